# The Windows window system: a Win32 window with WebView2 (loaded at run time
# from WebView2Loader.dll beside the program), or the web edition in the
# user's browser when no WebView2 runtime is installed.
enable_language(ASM)
enable_language(RC)

add_library(trazalia_host_platform STATIC
  src/platform/bridge.cpp
  src/platform/web_edition.cpp
  src/platform/windows/window.cpp
  src/platform/windows/dialogs.cpp)
target_include_directories(trazalia_host_platform PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/third_party/webview2/include
  ${CMAKE_CURRENT_SOURCE_DIR}/src/platform/windows/compat)
target_link_libraries(trazalia_host_platform PUBLIC trazalia_host_core httplib
  ole32 oleaut32 uuid shell32 shlwapi user32 gdi32 comdlg32 comctl32 ws2_32)
target_compile_options(trazalia_host_platform PRIVATE -Wall -Wextra -Wno-unknown-pragmas)

# The editor's files, packed by the native build (the packer runs on this
# machine) and linked into the program as on Linux.
set(TRAZALIA_PACK_FILE ${PROJECT_SOURCE_DIR}/build/native/host/packaged.bin CACHE FILEPATH
  "The packed editor files, made by the native build")
if(NOT EXISTS ${TRAZALIA_PACK_FILE})
  message(FATAL_ERROR "Falta ${TRAZALIA_PACK_FILE}: compila antes la versión nativa (scripts/build.sh)")
endif()
set(PACK_ASM ${CMAKE_CURRENT_BINARY_DIR}/packaged_blob.S)
file(WRITE ${PACK_ASM} "\
  .section .rdata,\"dr\"\n\
  .balign 16\n\
  .global trazalia_packaged_start\n\
trazalia_packaged_start:\n\
  .incbin \"${TRAZALIA_PACK_FILE}\"\n\
  .global trazalia_packaged_end\n\
trazalia_packaged_end:\n\
  .byte 0\n")
set_source_files_properties(${PACK_ASM} PROPERTIES OBJECT_DEPENDS ${TRAZALIA_PACK_FILE})

# The program's icon, drawn from the packaged SVG at build time.
set(ICON_FILE ${CMAKE_CURRENT_BINARY_DIR}/trazalia.ico)
add_custom_command(OUTPUT ${ICON_FILE}
  COMMAND ${PROJECT_SOURCE_DIR}/scripts/make-icon.sh ${PROJECT_SOURCE_DIR}/resources/icon.svg ${ICON_FILE}
  DEPENDS ${PROJECT_SOURCE_DIR}/resources/icon.svg ${PROJECT_SOURCE_DIR}/scripts/make-icon.sh
  COMMENT "Icono de Windows")
set(RC_FILE ${CMAKE_CURRENT_BINARY_DIR}/trazalia.rc)
file(WRITE ${RC_FILE} "1 ICON \"${ICON_FILE}\"\n1 24 \"${CMAKE_CURRENT_SOURCE_DIR}/src/platform/windows/trazalia.manifest\"\n")
set_source_files_properties(${RC_FILE} PROPERTIES OBJECT_DEPENDS ${ICON_FILE})

add_executable(trazalia WIN32 src/main.cpp ${PACK_ASM} ${RC_FILE})
target_link_libraries(trazalia PRIVATE trazalia_host_platform)
