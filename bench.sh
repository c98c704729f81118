#!/usr/bin/env bash
# Benchmarks: the native engine (Google Benchmark) and the same work in
# Chromium through the WebAssembly engine, the editor's start-up and undo,
# the properties and layers panels, guides, projects, text to curves, cutting a page,
# exporting and importing DXF. Prints medians.
#
#   ./bench.sh            run them all and print the figures
#   ./bench.sh --check    also compare every figure with bench/budgets.json;
#                         exits with 1 when one is over budget beyond the margin
set -euo pipefail
cd "$(dirname "$0")"

check=0
case "${1:-}" in
  --check) check=1 ;;
  "") ;;
  *) echo "Uso: ./bench.sh [--check]" >&2; exit 2 ;;
esac

scripts/setup.sh
scripts/build.sh > /dev/null

out=build/bench
mkdir -p "$out"
export TRAZALIA_BENCH_FIGURES=$PWD/$out/figures.jsonl
rm -f "$TRAZALIA_BENCH_FIGURES"

gbench() {
  "$1" --benchmark_repetitions="$2" --benchmark_report_aggregates_only=true \
    --benchmark_display_aggregates_only=true --benchmark_out="$3" --benchmark_out_format=json 2>/dev/null |
    grep -E 'median|Benchmark|^-'
}

echo "== Nativo (Google Benchmark, mediana de 5) =="
gbench build/native/engine/cut_bench 5 "$out/cut.json"
node bench/native-figures.mjs "$out/cut.json" BM_OrderAndWriteHpgl/10000=corte.nativo.10000
echo "== Reducir nodos: 5.000 trazados y un trazado de 100.000 nodos (Google Benchmark, mediana de 5) =="
gbench build/native/engine/geometry_bench 5 "$out/geometry.json"
node bench/native-figures.mjs "$out/geometry.json" BM_SimplifyTracedPage=nodos.reducir.nativo.5000
echo "== Píxeles: 6000 × 4000 px (Google Benchmark, mediana de 5) =="
gbench build/native/engine/pixels_bench 5 "$out/pixels.json"
node bench/native-figures.mjs "$out/pixels.json" BM_UnsharpMask/12=imagen.nitidez.nativo BM_RemoveColorFromEdges=imagen.quitar_color.nativo \
  BM_PerspectiveWarp=imagen.perspectiva.cpu.nativo
echo "== Trazado de mapas de bits: logo, foto y ruido (Google Benchmark, mediana de 3) =="
gbench build/native/engine/trace_bench 3 "$out/trace.json"
node bench/native-figures.mjs "$out/trace.json" BM_TraceLogo=trazo.logo.nativo BM_TracePhoto=trazo.foto.nativo BM_TraceNoise/iterations:1=trazo.ruido.nativo
echo "== Tramado de fotolitos: franjas de 47.244 × 169 px (Google Benchmark, mediana de 3) =="
gbench build/native/engine/print_bench 3 "$out/print.json"
node bench/native-figures.mjs "$out/print.json" BM_strip/tints/real_time=impresion.tramado.nativo
echo "== Fuentes instaladas: 2.000 archivos (Google Benchmark) =="
gbench build/native/host/font_scan_bench 3 "$out/fonts.json"
node bench/native-figures.mjs "$out/fonts.json" BM_ListSystemFonts/iterations:5/repeats:3=fuentes.escaneo.2000
echo "== Navegador =="
node bench/cut-bench.mjs
node bench/editor-bench.mjs
node bench/panel-bench.mjs
node bench/layers-bench.mjs
node bench/project-bench.mjs
node bench/curves-bench.mjs
node bench/cut-page-bench.mjs
node bench/export-bench.mjs
node bench/shapes-bench.mjs
node bench/contour-bench.mjs
node bench/effects-bench.mjs
node bench/perspective-bench.mjs
node bench/dxf-bench.mjs
node bench/import-bench.mjs
node bench/image-bench.mjs
node bench/trace-bench.mjs
node bench/trace-compare-bench.mjs
node bench/colour-bench.mjs
node bench/print-bench.mjs
node bench/pdf-bench.mjs

if ((check)); then
  echo "== Presupuestos (bench/budgets.json) =="
  node bench/check.mjs bench/budgets.json "$TRAZALIA_BENCH_FIGURES"
fi
