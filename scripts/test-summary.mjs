// Adds up JUnit reports of every test tier and prints the closing line
// "N passed, N failed[, N skipped]". A tier whose report is missing counts as
// one failure. Exit status 1 when anything failed.
//
//   node scripts/test-summary.mjs TIER=report.xml ...
import { existsSync, readFileSync } from 'node:fs';

let passed = 0, failed = 0, skipped = 0;
for (const arg of process.argv.slice(2)) {
  const [tier, file] = arg.split('=');
  if (!existsSync(file)) {
    console.log(`${tier}: sin informe (${file}); cuenta como un fallo`);
    failed++;
    continue;
  }
  const xml = readFileSync(file, 'utf8');
  let p = 0, f = 0, s = 0;
  for (const m of xml.matchAll(/<testcase\b[^>]*?(?:\/>|>([\s\S]*?)<\/testcase>)/g)) {
    const body = m[1] ?? '';
    if (/<(failure|error)\b/.test(body)) f++;
    else if (/<skipped\b/.test(body)) s++;
    else p++;
  }
  console.log(`${tier}: ${p} passed, ${f} failed${s ? `, ${s} skipped` : ''}`);
  passed += p;
  failed += f;
  skipped += s;
}
console.log(`${passed} passed, ${failed} failed${skipped ? `, ${skipped} skipped` : ''}`);
process.exit(failed ? 1 : 0);
