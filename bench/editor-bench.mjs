// Editor benchmarks in Debian's Chromium:
//  - start-up: from navigation start to "Listo" in the status bar (fresh
//    browser context each time, so nothing is cached);
//  - undo history: recording and restoring a page of 1,000 mixed objects.
// Prints medians.
//
//   node bench/editor-bench.mjs        (after ./test.sh or scripts/build.sh)
import { startWebEdition } from '../scripts/web-edition.mjs';
import { launchBrowser } from './browser.mjs';

const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
const { url, stop } = await startWebEdition();
const browser = await launchBrowser();
try {
  const starts = [];
  for (let i = 0; i < 7; i++) {
    const context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
    const page = await context.newPage();
    await page.goto(url);
    await page.waitForFunction(() => document.getElementById('st-msg')?.textContent === 'Listo');
    starts.push(await page.evaluate(() => performance.getEntriesByName('trazalia-listo')[0].startTime));
    await context.close();
  }
  console.log(`Arranque (carga de la página hasta "Listo"): mediana ${median(starts).toFixed(0)} ms ` +
    `(mín ${Math.min(...starts).toFixed(0)}, máx ${Math.max(...starts).toFixed(0)}, 7 cargas)`);

  const context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
  const page = await context.newPage();
  await page.goto(url);
  await page.waitForFunction(() => document.getElementById('st-msg')?.textContent === 'Listo');
  const r = await page.evaluate(async () => {
    const { ed, history } = window.trazalia;
    // 1,000 objects: 900 rectangles, ellipses, stars, lines and polygons, and 100 texts
    const kinds = ['rect', 'ellipse', 'star', 'line', 'polygon'];
    ed.suspendHistory++;
    for (let i = 0; i < 900; i++) {
      const tool = kinds[i % kinds.length];
      const x = (i % 40) * 28 + 10, y = Math.floor(i / 40) * 14 + 10;
      ed.tool = tool;
      const shape = ed.buildShape(tool, { x, y }, { x: x + 20, y: y + 10 }, false);
      ed.canvas.add(shape);
    }
    for (let i = 0; i < 100; i++) await ed.addText({ x: 40 + i * 5, y: 300 }, `Texto ${i}`);
    ed.canvas.discardActiveObject();
    ed.setTool('select');
    ed.suspendHistory--;
    const rec = [], res = [];
    for (let i = 0; i < 7; i++) {
      ed.canvas.setActiveObject(ed.canvas.getObjects()[0]); // restores replace the objects
      ed.nudge(0.1, 0);
      clearTimeout(history.timer);
      let t = performance.now();
      history.record();
      rec.push(performance.now() - t);
      t = performance.now();
      await history.undo();
      res.push(performance.now() - t);
      await history.redo();
    }
    if (history.idx < 7) throw new Error('nothing was recorded');
    const med = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
    return { count: ed.canvas.getObjects().length, record: med(rec), restore: med(res), size: history.stack[history.idx].length };
  });
  console.log(`Historial con ${r.count} objetos: registrar ${r.record.toFixed(1)} ms, restaurar ${r.restore.toFixed(1)} ms ` +
    `(mediana de 7; instantánea de ${(r.size / 1024).toFixed(0)} KiB)`);
  await context.close();
} finally {
  await browser.close();
  stop();
}
