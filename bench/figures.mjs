// The figures of the benchmarks. Each benchmark prints its figures for people
// and hands each headline figure to `figure`, which, when the environment
// variable TRAZALIA_BENCH_FIGURES names a file, appends it there as one JSON
// line; `./bench.sh --check` compares those lines with bench/budgets.json.
import { appendFileSync } from 'node:fs';

/** The middle value of a list of runs (the upper middle for an even count). */
export function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

/** Records a figure under its budget id; `value` is already a median of several runs. */
export function figure(id, value, runs) {
  const file = process.env.TRAZALIA_BENCH_FIGURES;
  if (!file) return;
  appendFileSync(file, `${JSON.stringify({ id, value, runs })}\n`);
}
