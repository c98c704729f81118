#!/usr/bin/env bash
# The Windows edition, cross-built with Debian's mingw-w64 after the native
# build (whose packer packs the editor's files): trazalia.exe,
# trazalia-cutfile.exe and the test programs under build/windows, and the
# package build/windows/Trazalia-windows-x64.zip.
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS=${JOBS:-2}
if [ ! -f build/windows/CMakeCache.txt ]; then
  cmake -S . -B build/windows -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" > /dev/null
fi
cmake --build build/windows -j "$JOBS"
