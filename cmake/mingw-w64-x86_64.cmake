# Cross build for 64-bit Windows with Debian's mingw-w64 (GCC, POSIX threads,
# so std::thread and std::mutex work). Programs run here under Wine: CTest
# starts the test programs through it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TRAZALIA_MINGW x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${TRAZALIA_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TRAZALIA_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${TRAZALIA_MINGW}-windres)
set(CMAKE_ASM_COMPILER ${TRAZALIA_MINGW}-gcc-posix)

set(CMAKE_FIND_ROOT_PATH /usr/${TRAZALIA_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One file to copy: the C and C++ runtimes and winpthreads go into each
# program instead of DLLs beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh)
