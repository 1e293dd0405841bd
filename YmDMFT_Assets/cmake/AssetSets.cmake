# The asset files of each variant, relative to YmDMFT_Assets/. Descriptions,
# the clip and (unless generated) the XML pair are supplied in the variant's
# folder. A weights blob, or the XML pair, that the folder does not supply is
# generated into the build from its description with the asset tools; the
# seeds make the stand-ins deterministic.
#
#   *_DESCRIPTIONS  description files
#   *_BLOBS         "blob|description|seed", or "blob|description|seed|dense" for
#                   the dense regression network, whose stand-in `ymdense`
#                   shapes to the value figures of its constants blob
#   *_XML_PAIRS     "xml|constants blob|description|weights blob", with "|dense"
#                   when the pair must also hold the dense regression
#                   network's value figures (`ymdense figures`)
#   *_CLIPS         clip files

set(YM_ASSETS_A_RC variant_a.rc)
set(YM_ASSETS_A_DESCRIPTIONS
  A/mask_224.cfg A/anchor_detector.cfg A/mask_160.cfg A/dense_regression.cfg)
set(YM_ASSETS_A_BLOBS
  "A/mask_224.weights|A/mask_224.cfg|103"
  "A/anchor_detector.weights|A/anchor_detector.cfg|106"
  "A/mask_160.weights|A/mask_160.cfg|108"
  "A/dense_regression.weights|A/dense_regression.cfg|112|dense")
set(YM_ASSETS_A_XML_PAIRS
  "A/dense_regression.xml|A/dense_regression.bin|A/dense_regression.cfg|A/dense_regression.weights|dense")
set(YM_ASSETS_A_CLIPS A/clip.mpg)

set(YM_ASSETS_B_RC variant_b.rc)
set(YM_ASSETS_B_DESCRIPTIONS
  B/patch_generator.cfg B/pooled_regressor.cfg B/anchor_detector.cfg)
set(YM_ASSETS_B_BLOBS
  "B/patch_generator_2.weights|B/patch_generator.cfg|107"
  "B/patch_generator.weights|B/patch_generator.cfg|108"
  "B/pooled_regressor.weights|B/pooled_regressor.cfg|110"
  # Variant A's anchor detector blob, byte for byte: same description, same seed.
  "B/anchor_detector.weights|B/anchor_detector.cfg|106")
set(YM_ASSETS_B_XML_PAIRS)
set(YM_ASSETS_B_CLIPS)

# ym_asset_set_missing(<variant> <out-var>): the supplied files the variant
# still lacks: descriptions and clips (blobs can be generated), and the other
# half of an XML pair of which only one file is supplied (the pair is
# generated together or supplied together).
function(ym_asset_set_missing variant out)
  set(missing)
  foreach(file IN LISTS YM_ASSETS_${variant}_DESCRIPTIONS YM_ASSETS_${variant}_CLIPS)
    if(NOT EXISTS ${YM_ASSETS_DIR}/${file})
      list(APPEND missing ${file})
    endif()
  endforeach()
  foreach(pair IN LISTS YM_ASSETS_${variant}_XML_PAIRS)
    ym_split_fields("${pair}" xml bin)
    if(EXISTS ${YM_ASSETS_DIR}/${xml} AND NOT EXISTS ${YM_ASSETS_DIR}/${bin})
      list(APPEND missing ${bin})
    elseif(EXISTS ${YM_ASSETS_DIR}/${bin} AND NOT EXISTS ${YM_ASSETS_DIR}/${xml})
      list(APPEND missing ${xml})
    endif()
  endforeach()
  set(${out} ${missing} PARENT_SCOPE)
endfunction()

# ym_asset_path(<file> <generated-root> <out-var>): the supplied file if the
# variant folder holds it, else where the build generates it.
function(ym_asset_path file gen_root out)
  if(EXISTS ${YM_ASSETS_DIR}/${file})
    set(${out} ${YM_ASSETS_DIR}/${file} PARENT_SCOPE)
  else()
    set(${out} ${gen_root}/${file} PARENT_SCOPE)
  endif()
endfunction()

# ym_xml_pair_supplied(<pair> <out-var>): TRUE when both files of the pair are
# supplied; the build then generates neither.
function(ym_xml_pair_supplied pair out)
  ym_split_fields("${pair}" xml bin)
  if(EXISTS ${YM_ASSETS_DIR}/${xml} AND EXISTS ${YM_ASSETS_DIR}/${bin})
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

# ym_rc_entries(<rc> <out-var>): "id|type|file" for each resource line of a
# resource script, in script order.
function(ym_rc_entries rc out)
  file(STRINGS ${rc} lines REGEX "^[0-9]+ +[A-Z0-9]+ +\"[^\"]+\"")
  set(entries)
  foreach(line IN LISTS lines)
    string(REGEX MATCH "^([0-9]+) +([A-Z0-9]+) +\"([^\"]+)\"" _ "${line}")
    list(APPEND entries "${CMAKE_MATCH_1}|${CMAKE_MATCH_2}|${CMAKE_MATCH_3}")
  endforeach()
  set(${out} ${entries} PARENT_SCOPE)
endfunction()
