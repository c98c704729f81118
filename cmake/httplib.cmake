# cpp-httplib's full header, from Debian's source package (scripts/setup.sh
# unpacks it into build/third_party/cpp-httplib).
set(HTTPLIB_DIR ${PROJECT_SOURCE_DIR}/build/third_party/cpp-httplib)
if(NOT EXISTS ${HTTPLIB_DIR}/httplib.h)
  message(FATAL_ERROR "Falta cpp-httplib en ${HTTPLIB_DIR}: ejecuta scripts/setup.sh")
endif()
add_library(httplib INTERFACE)
target_include_directories(httplib SYSTEM INTERFACE ${HTTPLIB_DIR})
find_package(Threads REQUIRED)
target_link_libraries(httplib INTERFACE Threads::Threads)
if(WIN32)
  target_link_libraries(httplib INTERFACE ws2_32)
endif()
