# Host tests of the asset library: the entry function and the runtime entry
# (same sources as the image), the fixture image read and checked by yat_pe
# and the package's image policy, the resource scripts against the variant
# tables, llvm-readobj against the reader, and, with a
# Windows build at hand, the built variants checked and loaded under Wine.

ym_add_gtest(ymdmft_assets_entry_test
  SOURCES tests/entry_test.cpp dllmain.cpp runtime/dll_entry.cpp)
target_include_directories(ymdmft_assets_entry_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})

# The runtime entry alone, linked against a recording DllMain that refuses
# when a case asks it to.
ym_add_gtest(ymdmft_assets_runtime_entry_test
  SOURCES tests/runtime_entry_test.cpp runtime/dll_entry.cpp)
target_include_directories(ymdmft_assets_runtime_entry_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})

# The asset checks of the image build stop on a broken asset with the tool's
# message naming the file and the fault, and name a tool that is not built.
set(run_tool ${CMAKE_COMMAND} -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/RunAssetTool.cmake)
if(TARGET ymdesc)
  add_test(NAME ymdmft_assets_build_stops_on_a_broken_asset
    COMMAND ${run_tool} ${CMAKE_CURRENT_BINARY_DIR}/broken.ok $<TARGET_FILE:ymdesc> check
            ${CMAKE_CURRENT_SOURCE_DIR}/tests/fixtures/broken/height_not_a_number.cfg)
  set_tests_properties(ymdmft_assets_build_stops_on_a_broken_asset PROPERTIES LABELS unit
    PASS_REGULAR_EXPRESSION "height_not_a_number\\.cfg:2: expected[^\n]*\n.*asset check failed: ymdesc check")
endif()
add_test(NAME ymdmft_assets_build_names_a_missing_tool
  COMMAND ${run_tool} - ${CMAKE_CURRENT_BINARY_DIR}/no-such-dir/ymmpeg check clip.mpg)
set_tests_properties(ymdmft_assets_build_names_a_missing_tool PROPERTIES LABELS unit
  PASS_REGULAR_EXPRESSION "asset tool not found:.*no-such-dir/ymmpeg")

if(NOT YM_RESOURCE_DLL_TOOLS OR NOT TARGET yat_pe)
  return()
endif()

# The fixture linked a second time from scratch: the two must be equal.
set(YM_FIXTURE_REPEAT_DLL ${CMAKE_CURRENT_BINARY_DIR}/fixture-repeat/YmDMFT_Assets.dll)
ym_resource_dll(NAME YmDMFT_Assets_fixture_repeat RC ${YM_FIXTURE_RC} OUTPUT ${YM_FIXTURE_REPEAT_DLL}
  DEPENDS ${YM_FIXTURE_FILES} ${YM_ASSETS_DIR}/YmDMFT_Assets.manifest ALL)

ym_add_gtest(ymdmft_assets_image_test
  SOURCES tests/image_test.cpp tests/script_test.cpp
  LIBS yat_package_image)
add_dependencies(ymdmft_assets_image_test YmDMFT_Assets_fixture YmDMFT_Assets_fixture_repeat)
target_compile_definitions(ymdmft_assets_image_test PRIVATE
  YM_ASSETS_SOURCE_DIR="${YM_ASSETS_DIR}"
  YM_FIXTURE_DLL="${YM_FIXTURE_DLL}"
  YM_FIXTURE_REPEAT_DLL="${YM_FIXTURE_REPEAT_DLL}")

# llvm-readobj and the reader agree on an image.
find_program(YM_LLVM_READOBJ NAMES llvm-readobj-16)
add_executable(ymdmft_readobj_crosscheck tests/readobj_crosscheck.cpp)
target_link_libraries(ymdmft_readobj_crosscheck PRIVATE yat_pe)
ym_warnings(ymdmft_readobj_crosscheck)
add_dependencies(ymdmft_readobj_crosscheck YmDMFT_Assets_fixture)
if(YM_LLVM_READOBJ)
  add_test(NAME ymdmft_assets_readobj_fixture
    COMMAND ymdmft_readobj_crosscheck ${YM_LLVM_READOBJ} ${YM_FIXTURE_DLL})
  set_tests_properties(ymdmft_assets_readobj_fixture PROPERTIES LABELS unit)
endif()

if(NOT YM_WINDOWS_BUILD_DIR)
  return()
endif()

set(win_dir ${YM_WINDOWS_BUILD_DIR}/YmDMFT_Assets)
set(loader ${win_dir}/ymloadtest.exe)

# ym_loader_args(<rc> <gen-root> <out-var>): --present for each resource line
# of the script, --manifest for its manifest.
function(ym_loader_args rc gen_root out)
  get_filename_component(rc_dir ${rc} DIRECTORY)
  ym_rc_entries(${rc} entries)
  set(args)
  foreach(entry IN LISTS entries)
    ym_split_fields("${entry}" id type file)
    if(EXISTS ${rc_dir}/${file})
      set(path ${rc_dir}/${file})
    elseif(EXISTS ${YM_ASSETS_DIR}/${file})
      set(path ${YM_ASSETS_DIR}/${file})
    else()
      set(path ${gen_root}/${file})
    endif()
    if(type STREQUAL "24")
      list(APPEND args --manifest ${path})
    else()
      list(APPEND args --present ${type} ${id} ${path})
    endif()
  endforeach()
  set(${out} ${args} PARENT_SCOPE)
endfunction()

ym_loader_args(${YM_FIXTURE_RC} "" fixture_args)
ym_add_wine_test(NAME ymdmft_assets_wine_fixture
  COMMAND wine ${loader} ${win_dir}/fixture/YmDMFT_Assets.dll ${fixture_args}
          --absent CFG 302 --absent MPG 301 --absent WEIGHTS 305)

# What each variant lacks, including IDs the other variant uses.
set(absent_A --absent CFG 113 --absent WEIGHTS 107 --absent WEIGHTS 110)
set(absent_B --absent MPG 104 --absent CFG 102 --absent CFG 107 --absent WEIGHTS 103 --absent CFG 110)

set(complete_variants)
foreach(variant A B)
  ym_asset_set_missing(${variant} missing)
  if(missing)
    continue()
  endif()
  list(APPEND complete_variants ${variant})
  set(dll ${win_dir}/${variant}/YmDMFT_Assets.dll)
  ym_loader_args(${YM_ASSETS_DIR}/${YM_ASSETS_${variant}_RC} ${win_dir}/generated args)
  ym_add_wine_test(NAME ymdmft_assets_wine_${variant}
    COMMAND wine ${loader} ${dll} ${args} ${absent_${variant}})
  add_test(NAME ymdmft_assets_check_${variant} COMMAND ympe check --variant ${variant} ${dll})
  set_tests_properties(ymdmft_assets_check_${variant} PROPERTIES LABELS unit)
  if(YM_LLVM_READOBJ)
    add_test(NAME ymdmft_assets_readobj_${variant}
      COMMAND ymdmft_readobj_crosscheck ${YM_LLVM_READOBJ} ${dll})
    set_tests_properties(ymdmft_assets_readobj_${variant} PROPERTIES LABELS unit)
  endif()
endforeach()
if(complete_variants STREQUAL "A;B")
  add_test(NAME ymdmft_assets_check_shared
    COMMAND ympe check --variant A ${win_dir}/A/YmDMFT_Assets.dll --other ${win_dir}/B/YmDMFT_Assets.dll)
  set_tests_properties(ymdmft_assets_check_shared PROPERTIES LABELS unit)
  # A sound first image and a hostile --other.
  add_test(NAME ymdmft_assets_check_hostile_other
    COMMAND bash ${PROJECT_SOURCE_DIR}/assettools/package/image/ympe_hostile_test.sh $<TARGET_FILE:ympe> 4194304
            ${win_dir}/A/YmDMFT_Assets.dll)
  set_tests_properties(ymdmft_assets_check_hostile_other PROPERTIES LABELS unit TIMEOUT 120)
endif()

# The loader test itself must fail on a resource that differs from its file
# (same size, other bytes).
ym_add_wine_test(NAME ymdmft_assets_wine_loader_sees_a_wrong_file
  COMMAND wine ${loader} ${win_dir}/fixture/YmDMFT_Assets.dll
          --present CFG 301 ${YM_ASSETS_DIR}/tests/fixtures/F/small_160.cfg)
set_tests_properties(ymdmft_assets_wine_loader_sees_a_wrong_file PROPERTIES WILL_FAIL TRUE)
