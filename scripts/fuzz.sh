#!/usr/bin/env bash
# Runs one libFuzzer target for a bounded time.
#   scripts/fuzz.sh [TARGET] [SECONDS] [LIBFUZZER FLAGS…]
# TARGET: path_data_fuzz (default), dxf_fuzz, percent_fuzz or font_face_fuzz.
# Flags after SECONDS go to libFuzzer after the script's own and override them.
set -euo pipefail
cd "$(dirname "$0")/.."
target=${1:-path_data_fuzz}
seconds=${2:-60}
shift $(($# < 2 ? $# : 2))
# The slowest input a target may take, in seconds: the DXF reader promises
# to finish any file within one.
timeout=10
case "$target" in
  path_data_fuzz) seeds=engine/fuzz/corpus/path_data; bin=engine/$target ;;
  dxf_fuzz) seeds=engine/fuzz/corpus/dxf; bin=engine/$target; timeout=1 ;;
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
"./$bin" -max_total_time="$seconds" -max_len=65536 -timeout="$timeout" -rss_limit_mb=2048 "$@" \
  "corpus-$target" "../../$seeds"
