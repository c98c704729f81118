// DXF import in Debian's Chromium, as a user does it: a generated 20 MB DXF
// of a sign maker's kind (closed outlines with arcs in their corners, circles,
// arcs, splines, lines, on five layers, and a block placed in an array)
// chosen in "Importar imagen o SVG…", from the choice to the group on the
// page and drawn (past the size the editor asks about, answered "Un trazado
// compuesto"). Prints the median of three imports, the engine's reading (in
// its worker) and the building of the objects apart, and the browser's
// memory peak.
//
//   node bench/dxf-bench.mjs        (after ./test.sh or scripts/build.sh)
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { openEditorPage } from './browser.mjs';
import { figure, median } from './figures.mjs';
import { makeDxf } from './dxf-file.mjs';
import { peakMemoryDuring } from './memory.mjs';

const RUNS = 3;
const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const folder = join(root, 'build', 'bench');
mkdirSync(folder, { recursive: true });
const file = join(folder, 'letrero-20mb.dxf');
const text = makeDxf(20 * 2 ** 20);
writeFileSync(file, text);
const mb = text.length / 2 ** 20;

const { page, close } = await openEditorPage();
try {
  const runs = [];
  const { before, peak } = await peakMemoryDuring(async () => {
    for (let run = 0; run < RUNS; run++) {
      await page.evaluate(() => {
        const { ed } = window.trazalia;
        ed.canvas.remove(...ed.canvas.getObjects());
        performance.clearMeasures();
      });
      const chooser = page.waitForEvent('filechooser');
      await page.locator('.menu-title', { hasText: 'Archivo' }).click();
      await page.locator('.menu.open .menu-item', { hasText: 'Importar imagen o SVG…' }).first().click();
      const t = Date.now();
      await (await chooser).setFiles(file);
      // Past the size the editor handles comfortably the import asks first; the whole drawing is wanted.
      await page.locator('.modal-foot button', { hasText: 'Un trazado compuesto' }).click({ timeout: 120_000 });
      await page.waitForFunction(() => window.trazalia.ed.canvas.getObjects().length === 1, null, { timeout: 120_000 });
      // Until the page is drawn with the drawing on it.
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      const total = Date.now() - t;
      const parts = await page.evaluate(() => {
        const m = (name) => performance.getEntriesByName(name).at(-1)?.duration ?? NaN;
        const g = window.trazalia.ed.canvas.getObjects()[0];
        const count = (o) => (o.type === 'group' ? o.getObjects().reduce((s, c) => s + count(c), 0) : 1);
        const subpaths = (o) => (o.type === 'group' ? o.getObjects().reduce((s, c) => s + subpaths(c), 0) : o.path.filter((c) => c[0] === 'M').length);
        return { read: m('trazalia:dxf-leer'), objects: m('trazalia:dxf-objetos'), paths: subpaths(g), canvasObjects: count(g) };
      });
      runs.push({ total, ...parts });
      await page.waitForTimeout(300);
    }
  });
  const total = median(runs.map((r) => r.total));
  const read = median(runs.map((r) => r.read));
  const objects = median(runs.map((r) => r.objects));
  console.log(`Importar un DXF de ${mb.toFixed(1)} MB (${runs[0].paths} trazados en ${runs[0].canvasObjects} objetos): ${total} ms de la elección al dibujo en la página ` +
    `(leer en el motor ${read.toFixed(0)} ms, crear los objetos ${objects.toFixed(0)} ms; medianas de ${RUNS})`);
  console.log(`  memoria del navegador ${(before / 2 ** 20).toFixed(0)} MB → pico ${(peak / 2 ** 20).toFixed(0)} MB (+${((peak - before) / 2 ** 20).toFixed(0)} MB)`);
  figure('dxf.importar.20mb', total, RUNS);
  figure('dxf.leer.20mb', read, RUNS);
  figure('dxf.importar.20mb.memoria', (peak - before) / 2 ** 20, 1);
} finally {
  await close();
  rmSync(file, { force: true });
}
