# Builds resource-only images of the asset library with clang, llvm-rc and
# lld-link, called directly: the same commands in the host and the Windows
# configure, so the host tests can build small images of their own.

find_program(YM_CLANG NAMES clang-16)
find_program(YM_LLVM_RC NAMES llvm-rc-16)
find_program(YM_LLD_LINK NAMES lld-link-16)
if(YM_CLANG AND YM_LLVM_RC AND YM_LLD_LINK)
  set(YM_RESOURCE_DLL_TOOLS TRUE)
else()
  set(YM_RESOURCE_DLL_TOOLS FALSE)
  message(WARNING "YmDMFT_Assets: clang-16, llvm-rc-16 or lld-link-16 not found (run scripts/setup.sh); "
                  "no asset library image is built")
endif()

set(YM_DLL_OBJECT_DIR ${CMAKE_CURRENT_BINARY_DIR}/obj)
# -funwind-tables: the runtime entry saves registers and calls DllMain, so it
# needs a function table entry (.pdata) and unwind information (.xdata) for an
# exception or a stack walk to pass through it; freestanding code gets none
# by default.
set(YM_DLL_COMPILE_FLAGS
  --target=x86_64-pc-windows-msvc -std=c++20 -O2 -ffreestanding -fno-exceptions -fno-rtti -funwind-tables
  -Xclang -cfguard -Wall -Wextra -Wpedantic -Werror -I${CMAKE_CURRENT_SOURCE_DIR})

# The entry function and the runtime layer, compiled once for every image.
set(YM_DLL_OBJECTS)
foreach(source dllmain.cpp runtime/dll_entry.cpp runtime/load_config.s)
  get_filename_component(stem ${source} NAME_WE)
  set(object ${YM_DLL_OBJECT_DIR}/${stem}.obj)
  if(source MATCHES "\\.s$")
    set(flags --target=x86_64-pc-windows-msvc)
  else()
    set(flags ${YM_DLL_COMPILE_FLAGS})
  endif()
  add_custom_command(OUTPUT ${object}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${YM_DLL_OBJECT_DIR}
    COMMAND ${YM_CLANG} ${flags} -c ${CMAKE_CURRENT_SOURCE_DIR}/${source} -o ${object}
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${source} ${CMAKE_CURRENT_SOURCE_DIR}/dllmain.h
            ${CMAKE_CURRENT_SOURCE_DIR}/runtime/dll_entry.h
    COMMENT "Compiling ${source} for the asset library image"
    VERBATIM)
  list(APPEND YM_DLL_OBJECTS ${object})
endforeach()

# ym_resource_dll(NAME target RC script OUTPUT dll [INCLUDE_DIRS dirs...]
#                 [DEPENDS files...] [ALL])
# Compiles the script (its entries resolve against the script's folder first,
# then INCLUDE_DIRS, then YmDMFT_Assets/) and links the image. Reproducible:
# no time stamp, so the same inputs give the same bytes. The function table
# joins the read-only data (/merge:.pdata=.rdata): a section of its own would
# move the resource section and so every data RVA in the directory.
function(ym_resource_dll)
  cmake_parse_arguments(ARG "ALL" "NAME;RC;OUTPUT" "INCLUDE_DIRS;DEPENDS" ${ARGN})
  get_filename_component(out_dir ${ARG_OUTPUT} DIRECTORY)
  get_filename_component(rc_dir ${ARG_RC} DIRECTORY)
  set(res ${out_dir}/${ARG_NAME}.res)
  set(includes)
  foreach(dir IN LISTS ARG_INCLUDE_DIRS ITEMS ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND includes /I ${dir})
  endforeach()
  add_custom_command(OUTPUT ${res}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${out_dir}
    COMMAND ${YM_LLVM_RC} /no-preprocess ${includes} /fo ${res} -- ${ARG_RC}
    WORKING_DIRECTORY ${rc_dir}
    DEPENDS ${ARG_RC} ${ARG_DEPENDS}
    COMMENT "Compiling the resource script ${ARG_RC}"
    VERBATIM)
  add_custom_command(OUTPUT ${ARG_OUTPUT}
    COMMAND ${YM_LLD_LINK} /nologo /dll /nodefaultlib /entry:_DllMainCRTStartup
            /subsystem:windows,6.0 /osversion:6.0 /guard:cf /dynamicbase /highentropyva /nxcompat
            /manifest:no /noimplib /Brepro /merge:.pdata=.rdata /out:${ARG_OUTPUT} ${YM_DLL_OBJECTS} ${res}
    DEPENDS ${YM_DLL_OBJECTS} ${res}
    COMMENT "Linking ${ARG_OUTPUT}"
    VERBATIM)
  if(ARG_ALL)
    add_custom_target(${ARG_NAME} ALL DEPENDS ${ARG_OUTPUT})
  else()
    add_custom_target(${ARG_NAME} DEPENDS ${ARG_OUTPUT})
  endif()
endfunction()
