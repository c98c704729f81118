# What the Windows build takes from Debian's source packages (unpacked by
# scripts/setup.sh into build/third_party) and from the mingw-w64 packages:
# brotli, GoogleTest, the JSON and HTTP headers. Everything is linked
# statically into the programs.
set(TRAZALIA_THIRD_PARTY ${PROJECT_SOURCE_DIR}/build/third_party)

set(BROTLI_DIR ${TRAZALIA_THIRD_PARTY}/brotli)
if(NOT EXISTS ${BROTLI_DIR}/c/dec/decode.c)
  message(FATAL_ERROR "Faltan las fuentes de brotli en ${BROTLI_DIR}: ejecuta scripts/setup.sh")
endif()
enable_language(C)
file(GLOB BROTLI_SOURCES ${BROTLI_DIR}/c/common/*.c ${BROTLI_DIR}/c/dec/*.c ${BROTLI_DIR}/c/enc/*.c)
add_library(brotli_static STATIC ${BROTLI_SOURCES})
target_include_directories(brotli_static SYSTEM PUBLIC ${BROTLI_DIR}/c/include)
target_compile_options(brotli_static PRIVATE -O2 -w)

# Header-only libraries: Debian's nlohmann-json headers are plain C++ and
# serve any target; cpp-httplib's full header comes from its source package.
set(TRAZALIA_HEADER_DIR ${CMAKE_BINARY_DIR}/third_party_include)
file(MAKE_DIRECTORY ${TRAZALIA_HEADER_DIR})
if(NOT EXISTS ${TRAZALIA_HEADER_DIR}/nlohmann)
  file(CREATE_LINK /usr/include/nlohmann ${TRAZALIA_HEADER_DIR}/nlohmann SYMBOLIC)
endif()
add_library(nlohmann_json INTERFACE)
target_include_directories(nlohmann_json SYSTEM INTERFACE ${TRAZALIA_HEADER_DIR})
add_library(nlohmann_json::nlohmann_json ALIAS nlohmann_json)

# GoogleTest from Debian's sources (googletest package).
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
