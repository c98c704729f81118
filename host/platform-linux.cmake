# The Linux window system: GTK 3, WebKitGTK 4.1 and libsoup 3.
pkg_check_modules(WEBVIEW REQUIRED IMPORTED_TARGET webkit2gtk-4.1 gtk+-3.0 libsoup-3.0)
enable_language(ASM)

add_library(trazalia_host_platform STATIC
  src/platform/bridge.cpp
  src/platform/web_edition.cpp
  src/platform/linux/window.cpp)
target_link_libraries(trazalia_host_platform PUBLIC trazalia_host_core PkgConfig::WEBVIEW httplib)
target_compile_options(trazalia_host_platform PRIVATE -Wall -Wextra)

# The editor's built files, packed at build time and linked into the program.
set(TRAZALIA_WEB_DIR ${PROJECT_SOURCE_DIR}/build/web CACHE PATH "Where the web edition's files are built")
file(GLOB_RECURSE WEB_FILES CONFIGURE_DEPENDS ${TRAZALIA_WEB_DIR}/*)
set(PACK_FILE ${CMAKE_CURRENT_BINARY_DIR}/packaged.bin)
add_custom_command(OUTPUT ${PACK_FILE}
  COMMAND trazalia_pack ${TRAZALIA_WEB_DIR} ${PACK_FILE}
  DEPENDS trazalia_pack ${WEB_FILES}
  COMMENT "Empaquetando los archivos del editor")
set(PACK_ASM ${CMAKE_CURRENT_BINARY_DIR}/packaged_blob.S)
file(WRITE ${PACK_ASM} "\
  .section .rodata\n\
  .balign 16\n\
  .global trazalia_packaged_start\n\
trazalia_packaged_start:\n\
  .incbin \"${PACK_FILE}\"\n\
  .global trazalia_packaged_end\n\
trazalia_packaged_end:\n\
  .byte 0\n\
  .section .note.GNU-stack,\"\",@progbits\n")
set_source_files_properties(${PACK_ASM} PROPERTIES OBJECT_DEPENDS ${PACK_FILE})

add_executable(trazalia src/main.cpp ${PACK_ASM})
target_link_libraries(trazalia PRIVATE trazalia_host_platform)

# The real window under a virtual display: listed and run through xvfb-run.
file(GLOB HOST_WINDOW_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/window/*_test.cpp)
if(HOST_WINDOW_TESTS)
  add_executable(host_window_tests ${HOST_WINDOW_TESTS} ${PACK_ASM})
  target_link_libraries(host_window_tests PRIVATE trazalia_host_platform GTest::gtest GTest::gtest_main)
  target_compile_definitions(host_window_tests PRIVATE TRAZALIA_TEST_OUTPUT="${PROJECT_SOURCE_DIR}/build/test-results"
    TRAZALIA_SOURCE_DIR="${PROJECT_SOURCE_DIR}" TRAZALIA_BIN="$<TARGET_FILE:trazalia>")
  add_dependencies(host_window_tests trazalia)
  set_target_properties(host_window_tests PROPERTIES CROSSCOMPILING_EMULATOR "xvfb-run;-a;-s;-screen 0 1600x1000x24")
  gtest_discover_tests(host_window_tests DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT 180 RUN_SERIAL TRUE)
endif()
