#!/usr/bin/env bash
# Builds what is stale: the native engine (library, tests, tools, benchmarks),
# the WebAssembly engine and the editor bundle, all under build/.
set -euo pipefail
cd "$(dirname "$0")/.."
export NODE_PATH=/usr/share/nodejs
JOBS=${JOBS:-2}

if [ ! -f build/native/CMakeCache.txt ]; then
  cmake -S . -B build/native -DCMAKE_BUILD_TYPE=Release > /dev/null
fi
cmake --build build/native -j "$JOBS"

if [ ! -f build/wasm/CMakeCache.txt ]; then
  emcmake cmake -S . -B build/wasm -DCMAKE_BUILD_TYPE=Release > /dev/null
fi
cmake --build build/wasm -j "$JOBS"

node scripts/build-editor.mjs
