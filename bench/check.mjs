// Compares the benchmark figures of a run with their budgets:
//
//   node bench/check.mjs BUDGETS.json FIGURES.jsonl
//
// One line per budgeted figure: within budget, over budget but within the
// noise margin (the file's `noiseMargin`, or the figure's own `margin`), or
// over budget. Exits with 1 when a figure is over its budget
// by more than the margin, was not measured, or has no budget. A figure measured several times
// in one run keeps its last value.
import { readFileSync } from 'node:fs';

const [budgetFile, figureFile] = process.argv.slice(2);
const { noiseMargin, figures: budgets } = JSON.parse(readFileSync(budgetFile, 'utf8'));
const measured = new Map();
for (const line of readFileSync(figureFile, 'utf8').split('\n')) {
  if (!line.trim()) continue;
  const f = JSON.parse(line);
  measured.set(f.id, f);
}

const es = (n, digits) => n.toLocaleString('es-ES', { maximumFractionDigits: digits, minimumFractionDigits: digits, useGrouping: true });
const show = (n, unit) => `${es(n, Math.abs(n) < 1 ? 3 : Math.abs(n) < 100 ? 1 : 0)} ${unit}`;

let over = 0, within = 0;
const width = Math.max(...Object.values(budgets).map((b) => b.label.length));
for (const [id, b] of Object.entries(budgets)) {
  const f = measured.get(id);
  const head = `${b.label.padEnd(width)}  `;
  if (!f) {
    console.log(`${head}sin medir — fuera del presupuesto (${show(b.budget, b.unit)})`);
    over++;
    continue;
  }
  const ratio = f.value / b.budget - 1;
  // Figures that do not depend on the machine's speed (sizes, counts,
  // distances) set their own margin, usually none.
  const margin = b.margin ?? noiseMargin;
  const figures = `${show(f.value, b.unit)} de ${show(b.budget, b.unit)}`;
  if (ratio <= 0) {
    console.log(`${head}${figures}: dentro del presupuesto`);
    within++;
  } else if (ratio <= margin) {
    console.log(`${head}${figures}: dentro (+${Math.round(ratio * 100)} %, en el margen de ruido del ${Math.round(margin * 100)} %)`);
    within++;
  } else {
    console.log(`${head}${figures}: fuera del presupuesto (+${Math.round(ratio * 100)} %)`);
    over++;
  }
}
for (const id of measured.keys()) {
  if (budgets[id]) continue;
  // Every figure gets its budget when its benchmark is added.
  console.log(`${id}: cifra sin presupuesto en ${budgetFile} — fuera del presupuesto`);
  over++;
}
console.log(`${within} cifras dentro del presupuesto, ${over} fuera`);
if (over) process.exitCode = 1;
