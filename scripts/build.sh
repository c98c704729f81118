#!/usr/bin/env bash
# Builds what is stale: the WebAssembly engine, the editor bundle, then the
# native engine and the desktop program (which packs the editor's files), all
# under build/.
set -euo pipefail
cd "$(dirname "$0")/.."
export NODE_PATH=/usr/share/nodejs
JOBS=${JOBS:-2}

# The web side first: the desktop program packs build/web into itself.
if [ ! -f build/wasm/CMakeCache.txt ]; then
  emcmake cmake -S . -B build/wasm -DCMAKE_BUILD_TYPE=Release > /dev/null
fi
cmake --build build/wasm -j "$JOBS"

node scripts/build-editor.mjs

if [ ! -f build/native/CMakeCache.txt ]; then
  cmake -S . -B build/native -DCMAKE_BUILD_TYPE=Release > /dev/null
fi
cmake --build build/native -j "$JOBS"

# The Windows edition, cross-built (scripts/build-windows.sh).
scripts/build-windows.sh
