# ym_asset_variant(<A|B>): checks every asset of the variant with the host
# asset tools, generates the blobs the variant folder does not supply, and
# links <build>/YmDMFT_Assets/<variant>/YmDMFT_Assets.dll. A variant whose
# supplied files are incomplete is left out of the default build; its target
# then fails with the list of missing files.

set(YM_ASSET_TOOLS ${YM_HOST_BUILD_DIR}/assettools)
set(YM_RUN_ASSET_TOOL ${CMAKE_COMMAND} -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/RunAssetTool.cmake)

# ym_asset_check(<asset> <comment> DEPENDS files... COMMAND tool args...):
# runs the check of one asset into the stamp <stamp_root>/<asset>.ok and adds
# the stamp to the caller's `stamps`. The stamp is touched only when the tool
# succeeds, so a broken asset stops every build until it is mended.
function(ym_asset_check asset comment)
  cmake_parse_arguments(ARG "" "" "DEPENDS;COMMAND" ${ARGN})
  set(stamp ${stamp_root}/${asset}.ok)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${YM_RUN_ASSET_TOOL} ${stamp} ${ARG_COMMAND}
    DEPENDS ${ARG_DEPENDS}
    COMMENT "${comment}"
    VERBATIM)
  set(stamps ${stamps} ${stamp} PARENT_SCOPE)
endfunction()

# ym_optional_field(<entry> <index> <out-var>): the optional field <index>
# (from 0) of an "a|b|c" asset table entry, empty when the entry has none.
function(ym_optional_field entry index out)
  string(REPLACE "|" ";" fields "${entry}")
  list(LENGTH fields count)
  set(value "")
  if(count GREATER index)
    list(GET fields ${index} value)
  endif()
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

function(ym_asset_variant variant)
  set(target YmDMFT_Assets_${variant})
  set(gen_root ${CMAKE_CURRENT_BINARY_DIR}/generated)
  set(stamp_root ${CMAKE_CURRENT_BINARY_DIR}/checked)
  ym_asset_set_missing(${variant} missing)
  if(missing)
    list(JOIN missing ", " shown)
    message(STATUS "YmDMFT_Assets: variant ${variant} left out of the build, missing asset files: ${shown}")
    add_custom_target(${target}
      COMMAND ${CMAKE_COMMAND} -E echo "YmDMFT_Assets variant ${variant}: missing asset files: ${shown}"
      COMMAND ${CMAKE_COMMAND} -E false
      VERBATIM)
    return()
  endif()
  if(NOT EXISTS ${YM_ASSET_TOOLS})
    message(STATUS "YmDMFT_Assets: no host build at ${YM_HOST_BUILD_DIR} yet; "
                   "the asset tools must be built there before variant ${variant} builds")
  endif()

  set(assets)
  set(stamps)
  foreach(desc IN LISTS YM_ASSETS_${variant}_DESCRIPTIONS)
    set(path ${YM_ASSETS_DIR}/${desc})
    ym_asset_check(${desc} "Checking the description ${desc}"
      DEPENDS ${path} COMMAND ${YM_ASSET_TOOLS}/netdesc/ymdesc check ${path})
    list(APPEND assets ${path})
  endforeach()

  foreach(entry IN LISTS YM_ASSETS_${variant}_BLOBS)
    ym_split_fields("${entry}" blob desc seed)
    # The generic stand-in, or the package's own for a network whose value
    # figures the generic generator does not meet.
    set(generator ${YM_ASSET_TOOLS}/weights/ymweights)
    ym_optional_field("${entry}" 3 stand_in)
    if(stand_in STREQUAL "dense")
      set(generator ${YM_ASSET_TOOLS}/package/networks/ymdense)
    elseif(stand_in)
      message(FATAL_ERROR "YmDMFT_Assets: ${blob}: unknown stand-in \"${stand_in}\"")
    endif()
    set(desc_path ${YM_ASSETS_DIR}/${desc})
    ym_asset_path(${blob} ${gen_root} path)
    if(NOT EXISTS ${YM_ASSETS_DIR}/${blob})
      add_custom_command(OUTPUT ${path}
        COMMAND ${YM_RUN_ASSET_TOOL} - ${generator} generate
                --description ${desc_path} --seed ${seed} --out ${path}
        DEPENDS ${desc_path} ${stamp_root}/${desc}.ok
        COMMENT "Generating the weights blob ${blob} (seed ${seed})"
        VERBATIM)
    endif()
    ym_asset_check(${blob} "Checking the weights blob ${blob} against ${desc}"
      DEPENDS ${desc_path} ${path}
      COMMAND ${YM_ASSET_TOOLS}/weights/ymweights check --description ${desc_path} ${path})
    list(APPEND assets ${path})
  endforeach()

  foreach(pair IN LISTS YM_ASSETS_${variant}_XML_PAIRS)
    ym_split_fields("${pair}" xml bin desc blob)
    set(desc_path ${YM_ASSETS_DIR}/${desc})
    ym_asset_path(${blob} ${gen_root} blob_path)
    ym_asset_path(${xml} ${gen_root} xml_path)
    ym_asset_path(${bin} ${gen_root} bin_path)
    ym_xml_pair_supplied("${pair}" supplied)
    if(NOT supplied)
      add_custom_command(OUTPUT ${xml_path} ${bin_path}
        COMMAND ${YM_RUN_ASSET_TOOL} - ${YM_ASSET_TOOLS}/irxml/ymir convert
                --description ${desc_path} --weights ${blob_path} --xml ${xml_path} --blob ${bin_path}
        DEPENDS ${desc_path} ${blob_path} ${stamp_root}/${desc}.ok ${stamp_root}/${blob}.ok
        COMMENT "Converting ${desc} to the XML network ${xml} and ${bin}"
        VERBATIM)
    endif()
    ym_asset_check(${xml} "Checking the XML network ${xml} with ${bin}"
      DEPENDS ${xml_path} ${bin_path} ${desc_path} ${blob_path}
      COMMAND ${YM_ASSET_TOOLS}/irxml/ymir check
              --xml ${xml_path} --blob ${bin_path} --description ${desc_path} --weights ${blob_path})
    # The dense regression pair also holds the stated value figures of its constants.
    ym_optional_field("${pair}" 4 figures)
    if(figures STREQUAL "dense")
      ym_asset_check(${bin}.figures "Counting the value figures of ${bin}"
        DEPENDS ${xml_path} ${bin_path} ${desc_path} ${blob_path}
        COMMAND ${YM_ASSET_TOOLS}/package/networks/ymdense figures
                --description ${desc_path} --weights ${blob_path} --xml ${xml_path} --blob ${bin_path})
    elseif(figures)
      message(FATAL_ERROR "YmDMFT_Assets: ${xml}: unknown figures \"${figures}\"")
    endif()
    list(APPEND assets ${xml_path} ${bin_path})
  endforeach()

  foreach(clip IN LISTS YM_ASSETS_${variant}_CLIPS)
    set(path ${YM_ASSETS_DIR}/${clip})
    ym_asset_check(${clip} "Checking the clip ${clip}"
      DEPENDS ${path} COMMAND ${YM_ASSET_TOOLS}/mpeg/ymmpeg check ${path})
    list(APPEND assets ${path})
  endforeach()

  ym_resource_dll(NAME ${target}
    RC ${YM_ASSETS_DIR}/${YM_ASSETS_${variant}_RC}
    OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${variant}/YmDMFT_Assets.dll
    INCLUDE_DIRS ${gen_root}
    DEPENDS ${assets} ${stamps} ${YM_ASSETS_DIR}/YmDMFT_Assets.manifest
    ALL)
endfunction()
