#!/usr/bin/env bash
# Runs one libFuzzer target for a bounded time.
#   scripts/fuzz.sh [TARGET] [SECONDS]
# TARGET: path_data_fuzz (default), percent_fuzz or font_face_fuzz.
set -euo pipefail
cd "$(dirname "$0")/.."
target=${1:-path_data_fuzz}
seconds=${2:-60}
case "$target" in
  path_data_fuzz) seeds=engine/fuzz/corpus; bin=engine/$target ;;
  percent_fuzz) seeds=host/fuzz/corpus/percent; bin=host/$target ;;
  font_face_fuzz) seeds=host/fuzz/corpus/font_face; bin=host/$target ;;
  *) echo "objetivo desconocido: $target" >&2; exit 2 ;;
esac
for p in clang libclang-rt-14-dev; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || {
    apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends clang libclang-rt-14-dev
    break
  }
done
CXX=clang++ cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTRAZALIA_FUZZ=ON > /dev/null
cmake --build build/fuzz -j 2 --target "$target"
mkdir -p "build/fuzz/corpus-$target"
cd build/fuzz
"./$bin" -max_total_time="$seconds" -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
  "corpus-$target" "../../$seeds"
