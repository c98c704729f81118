// Editor benchmarks in Debian's Chromium:
//  - start-up: from navigation start to "Listo" in the status bar (fresh
//    browser context each time, so nothing is cached);
//  - undo and redo as the user feels them: from the Ctrl+Z (Ctrl+Y) key press
//    to the page drawn again, on a page of 1,000 objects (900 shapes and 100
//    texts, half in an included family and half in a user font); the first
//    undo of a freshly built page on its own (it also draws every object for
//    the first time), and recording a snapshot.
// Prints medians.
//
//   node bench/editor-bench.mjs        (after ./test.sh or scripts/build.sh)
import { startWebEdition } from '../scripts/web-edition.mjs';
import { launchBrowser } from './browser.mjs';
import { makeFont } from './font-file.mjs';
import { figure, median } from './figures.mjs';
import { buildMixedPage } from './mixed-page.mjs';

const LOADS = 11;
const FRESH_PAGES = 3;
const STEPS = 7;

/** A new page at "Listo" in its own browser context. */
async function freshPage(browser, url) {
  const context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
  const page = await context.newPage();
  await page.goto(url);
  await page.waitForFunction(() => document.getElementById('st-msg')?.textContent === 'Listo');
  return { context, page };
}

/**
 * Arms the timing of a key on the page: from the key press to the first
 * drawing of the page after the restore it starts; and a change to undo.
 */
async function armTiming(page) {
  await page.evaluate(() => {
    const { ed, history } = window.trazalia;
    // Everything drawn once, as the user sees the page before pressing a key.
    ed.canvas.renderAll();
    let waiting = null;
    ed.on('history', () => {
      const done = waiting;
      waiting = null;
      if (!done) return;
      const drawn = () => {
        ed.canvas.off('after:render', drawn);
        done(performance.now());
      };
      ed.canvas.on('after:render', drawn);
    });
    window.benchArmKey = () => {
      let pressed = NaN;
      window.addEventListener('keydown', (e) => (pressed = e.timeStamp), { capture: true, once: true });
      window.benchKeyTime = new Promise((ok) => (waiting = (t) => ok(t - pressed)));
    };
    window.benchChange = () => {
      ed.canvas.setActiveObject(ed.canvas.getObjects()[0]); // restores replace the objects
      ed.nudge(0.1, 0);
      clearTimeout(history.timer);
      const t = performance.now();
      history.record();
      return performance.now() - t;
    };
  });
}

/** Presses a key and gives the time to the page drawn after its restore. */
async function timedKey(page, key, wantIdx) {
  await page.evaluate(() => window.benchArmKey());
  await page.keyboard.press(key);
  const ms = await page.evaluate(() => window.benchKeyTime);
  const idx = await page.evaluate(() => window.trazalia.history.idx);
  if (idx !== wantIdx) throw new Error(`${key} no cambió el historial (${idx}, se esperaba ${wantIdx})`);
  return ms;
}

const { url, stop } = await startWebEdition();
const browser = await launchBrowser();
try {
  const starts = [];
  for (let i = 0; i < LOADS; i++) {
    const { context, page } = await freshPage(browser, url);
    starts.push(await page.evaluate(() => performance.getEntriesByName('trazalia-listo')[0].startTime));
    await context.close();
  }
  console.log(`Arranque (carga de la página hasta "Listo"): mediana ${median(starts).toFixed(0)} ms ` +
    `(mín ${Math.min(...starts).toFixed(0)}, máx ${Math.max(...starts).toFixed(0)}, ${LOADS} cargas)`);
  figure('editor.arranque', median(starts), LOADS);

  const fontBytes = makeFont('Banco Uno');
  const words = Array.from({ length: 100 }, (_, i) => `Texto ${i}`);
  const firsts = [], records = [], undos = [], redos = [];
  let count = 0, size = 0;
  for (let p = 0; p < FRESH_PAGES; p++) {
    const { context, page } = await freshPage(browser, url);
    await buildMixedPage(page, { fontBytes, family: 'Banco Uno', words });
    await armTiming(page);
    records.push(await page.evaluate(() => window.benchChange()));
    let idx = await page.evaluate(() => window.trazalia.history.idx);
    firsts.push(await timedKey(page, 'Control+z', idx - 1));
    await timedKey(page, 'Control+y', idx);
    if (p === FRESH_PAGES - 1) {
      for (let i = 0; i < STEPS; i++) {
        records.push(await page.evaluate(() => window.benchChange()));
        idx = await page.evaluate(() => window.trazalia.history.idx);
        undos.push(await timedKey(page, 'Control+z', idx - 1));
        redos.push(await timedKey(page, 'Control+y', idx));
      }
      ({ count, size } = await page.evaluate(() => {
        const { ed, history } = window.trazalia;
        return { count: ed.canvas.getObjects().length, size: history.stack[history.idx].length };
      }));
    }
    await context.close();
  }
  const f = (v) => `${median(v).toFixed(0)} ms`;
  console.log(`Historial con ${count} objetos (100 textos; instantánea de ${(size / 1024).toFixed(0)} KiB), de la tecla a la página dibujada:`);
  console.log(`  deshacer (Ctrl+Z) ${f(undos)} · rehacer (Ctrl+Y) ${f(redos)} (medianas de ${STEPS}); ` +
    `primer deshacer de una página recién hecha ${f(firsts)} (mediana de ${FRESH_PAGES} páginas)`);
  console.log(`  registrar una instantánea ${median(records).toFixed(1)} ms (mediana de ${records.length})`);
  figure('editor.deshacer', median(undos), STEPS);
  figure('editor.rehacer', median(redos), STEPS);
  figure('editor.deshacer.primero', median(firsts), FRESH_PAGES);
  figure('editor.registrar', median(records), records.length);
} finally {
  await browser.close();
  stop();
}
