// Hands medians of a Google Benchmark JSON report to the benchmark figures:
//
//   node bench/native-figures.mjs REPORT.json BENCHMARK=figure-id ...
//
// BENCHMARK is the run name without its aggregate suffix, for example
// "BM_OrderAndWriteHpgl/10000"; the figure is its median real time in
// milliseconds.
import { readFileSync } from 'node:fs';
import { figure } from './figures.mjs';

const TO_MS = { ns: 1e-6, us: 1e-3, ms: 1, s: 1000 };

const [report, ...pairs] = process.argv.slice(2);
const { benchmarks = [] } = JSON.parse(readFileSync(report, 'utf8'));
for (const pair of pairs) {
  const [name, id] = pair.split('=');
  const med = benchmarks.find((b) => b.run_name === name && b.aggregate_name === 'median');
  if (!med) {
    console.error(`Sin mediana para ${name} en ${report}`);
    process.exitCode = 1;
    continue;
  }
  figure(id, med.real_time * TO_MS[med.time_unit], med.repetitions);
}
