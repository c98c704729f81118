#!/usr/bin/env bash
# Runs the path-data fuzzer for a bounded time (default 60 s).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
for p in clang libclang-rt-14-dev; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || {
    apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends clang libclang-rt-14-dev
    break
  }
done
if [ ! -f build/fuzz/CMakeCache.txt ]; then
  CXX=clang++ cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTRAZALIA_FUZZ=ON > /dev/null
fi
cmake --build build/fuzz -j 2 --target path_data_fuzz
mkdir -p build/fuzz/corpus
cd build/fuzz
./engine/path_data_fuzz -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
  corpus ../../engine/fuzz/corpus
