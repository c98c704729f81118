#!/usr/bin/env bash
# Benchmarks: the native engine (Google Benchmark) and the same work in
# Chromium through the WebAssembly engine. Prints medians.
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh
scripts/build.sh > /dev/null
echo "== Nativo (Google Benchmark, mediana de 5) =="
build/native/engine/cut_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  --benchmark_display_aggregates_only=true 2>/dev/null | grep -E 'median|Benchmark|^-'
echo "== Fuentes instaladas: 2.000 archivos (Google Benchmark) =="
build/native/host/font_scan_bench --benchmark_repetitions=3 --benchmark_report_aggregates_only=true \
  --benchmark_display_aggregates_only=true 2>/dev/null | grep -E 'median|Benchmark|^-'
echo "== Navegador =="
node bench/cut-bench.mjs
node bench/editor-bench.mjs
node bench/project-bench.mjs
node bench/curves-bench.mjs
node bench/cut-page-bench.mjs
node bench/export-bench.mjs
