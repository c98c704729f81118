// Imports of hostile and heavy drawings in Debian's Chromium, through
// "Importar imagen o SVG…": how long each hostile file takes to be refused
// or brought in with its message (a spline whose weights overflow,
// coordinates of 1e308, a `use` chain doubling fifty times written deepest
// first, a drawing nested 5,000 deep), how long 1.9 million points take to
// be read (up to the question) and then simplified and placed, and how the
// editor answers after importing a drawing of the size past which the import
// asks first: Ctrl+Z to the page drawn, and recording a change, for a
// drawing at both limits (points and paths) and at each alone. The limits
// were chosen by these (the undo budget). Prints medians.
//
//   node bench/import-bench.mjs        (after ./test.sh or scripts/build.sh)
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { openEditorPage } from './browser.mjs';
import { figure, median } from './figures.mjs';
import { deepSvg, hugeCoordinatesDxf, manyPointsDxf, reversedUseChainSvg, splineWeightsDxf } from './hostile-files.mjs';

const RUNS = 3;
/** The limits past which an import asks (editor/import/import-size.ts, MAX_IMPORT_POINTS and MAX_IMPORT_OBJECTS). */
const MAX_POINTS = 200_000;
const MAX_OBJECTS = 1_200;

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const folder = join(root, 'build', 'bench');
mkdirSync(folder, { recursive: true });

const { page, close } = await openEditorPage();

async function choose(name, file) {
  const chooser = page.waitForEvent('filechooser');
  await page.locator('.menu-title', { hasText: 'Archivo' }).click();
  await page.locator('.menu.open .menu-item', { hasText: 'Importar imagen o SVG…' }).first().click();
  await (await chooser).setFiles(typeof file === 'string' ? file : { name, mimeType: name.endsWith('.svg') ? 'image/svg+xml' : 'application/octet-stream', buffer: file });
}

async function emptyPage() {
  await page.evaluate(() => {
    const { ed } = window.trazalia;
    ed.canvas.remove(...ed.canvas.getObjects());
    document.getElementById('toast').textContent = '';
  });
}

/** From the choice to the toast matching `message` (a text the page tests with a regular expression). */
async function timeToToast(name, file, message) {
  await emptyPage();
  const t = Date.now();
  await choose(name, file);
  await page.waitForFunction((m) => new RegExp(m).test(document.getElementById('toast')?.textContent ?? ''), message, { timeout: 120_000 });
  return Date.now() - t;
}

/** From the choice to the question about a heavy drawing, then from "Simplificar" to the drawing placed. */
async function heavyImport(file) {
  await emptyPage();
  const t = Date.now();
  await choose('puntos.dxf', file);
  await page.locator('.modal-body', { hasText: 'El dibujo tiene' }).waitFor({ timeout: 120_000 });
  const asked = Date.now() - t;
  const t1 = Date.now();
  await page.locator('.modal-foot button', { hasText: 'Simplificar' }).click();
  await page.waitForFunction(() => /Se redujeron sus nodos/.test(document.getElementById('toast')?.textContent ?? ''), null, { timeout: 120_000 });
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  return { asked, simplified: Date.now() - t1 };
}

/**
 * After importing `file` (no question asked): recording a change, and Ctrl+Z
 * from the key press to the page drawn after the restore; medians of RUNS.
 */
async function afterImport(file) {
  await emptyPage();
  await page.evaluate(() => window.trazalia.history.reset());
  await choose('plano.dxf', file);
  await page.waitForFunction(() => window.trazalia.ed.canvas.getObjects().length === 1, null, { timeout: 120_000 });
  const points = await page.evaluate(() => {
    const count = (o) => (o.type === 'group' ? o.getObjects().reduce((s, c) => s + count(c), 0) : o.path.reduce((s, c) => s + (c.length - 1) / 2, 0));
    return count(window.trazalia.ed.canvas.getObjects()[0]);
  });
  await page.waitForTimeout(500);
  const records = [], undos = [];
  for (let run = 0; run < RUNS; run++) {
    records.push(await page.evaluate(() => {
      const { ed, history } = window.trazalia;
      ed.canvas.setActiveObject(ed.canvas.getObjects()[0]);
      ed.nudge(0.1, 0);
      clearTimeout(history.timer);
      const t = performance.now();
      history.record();
      return performance.now() - t;
    }));
    await page.evaluate(() => {
      const { ed } = window.trazalia;
      ed.canvas.renderAll();
      // The editor's events have no removal: one listener, armed per press.
      if (!window.benchArmed) {
        window.benchArmed = true;
        ed.on('history', () => {
          const done = window.benchDone;
          window.benchDone = null;
          if (!done) return;
          const drawn = () => {
            ed.canvas.off('after:render', drawn);
            done(performance.now());
          };
          ed.canvas.on('after:render', drawn);
        });
      }
      let pressed = NaN;
      window.addEventListener('keydown', (e) => (pressed = e.timeStamp), { capture: true, once: true });
      window.benchUndo = new Promise((ok) => (window.benchDone = (t) => ok(t - pressed)));
    });
    await page.keyboard.press('Control+z');
    undos.push(await page.evaluate(() => window.benchUndo));
    await page.waitForTimeout(300);
  }
  return { points, record: median(records), undo: median(undos) };
}

try {
  const hostile = [
    ['pesos', 'pesos.dxf', splineWeightsDxf(), 'curva dañada'],
    ['infinito', 'infinito.dxf', hugeCoordinatesDxf(), 'medidas imposibles'],
    ['cadena', 'cadena.svg', Buffer.from(reversedUseChainSvg()), '200\\.000 formas'],
    ['anidado', 'hondo.svg', Buffer.from(deepSvg(5000)), 'demasiado anidado'],
  ];
  const parts = [];
  for (const [id, name, bytes, message] of hostile) {
    const runs = [];
    for (let run = 0; run < RUNS; run++) runs.push(await timeToToast(name, bytes, message));
    parts.push(`${name} ${median(runs)} ms`);
    figure(`importar.hostil.${id}`, median(runs), RUNS);
  }
  console.log(`Archivos hostiles, de la elección al mensaje: ${parts.join(' · ')} (medianas de ${RUNS})`);

  const big = join(folder, 'puntos-1_9m.dxf');
  writeFileSync(big, manyPointsDxf(1900, 1000));
  const heavy = [];
  for (let run = 0; run < RUNS; run++) heavy.push(await heavyImport(big));
  rmSync(big, { force: true });
  const asked = median(heavy.map((r) => r.asked)), simplified = median(heavy.map((r) => r.simplified));
  console.log(`DXF de 1,9 millones de puntos: ${asked} ms hasta la pregunta (leído en el motor, fuera de la página); ` +
    `simplificado y colocado en ${simplified} ms (medianas de ${RUNS})`);
  figure('importar.dxf.1_9m.pregunta', asked, RUNS);
  figure('importar.dxf.1_9m.simplificar', simplified, RUNS);

  // The editor after importing drawings at the limits: what they were chosen by.
  const drawings = [
    ['en los dos límites', Math.round(MAX_OBJECTS * 0.95), Math.round((MAX_POINTS * 0.95) / Math.round(MAX_OBJECTS * 0.95)), true],
    ['en el de puntos', 190, Math.round((MAX_POINTS * 0.95) / 190), false],
    ['en el de trazados', Math.round(MAX_OBJECTS * 0.95), 20, false],
  ];
  for (const [what, count, per, headline] of drawings) {
    const file = join(folder, `plano-${count}x${per}.dxf`);
    writeFileSync(file, manyPointsDxf(count, per));
    const r = await afterImport(file);
    rmSync(file, { force: true });
    console.log(`Tras importar un dibujo ${what} (${r.points.toLocaleString('es-ES')} puntos en ${count.toLocaleString('es-ES')} trazados): ` +
      `deshacer (Ctrl+Z hasta la página dibujada) ${r.undo.toFixed(0)} ms, registrar un cambio ${r.record.toFixed(0)} ms (medianas de ${RUNS})`);
    if (headline) {
      figure('importar.limite.deshacer', r.undo, RUNS);
      figure('importar.limite.registrar', r.record, RUNS);
    }
  }
} finally {
  await close();
}
