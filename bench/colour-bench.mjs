// The colour engine in Debian's Chromium:
// - `imageToCmyk` of a 20-megapixel photograph-like image (5000 × 4000, smooth
//   gradients with grain) through the packaged FOGRA39L profile, in blocks that
//   yield to the page: megapixels per second and the longest task the main
//   thread ran meanwhile (long-task observer);
// - the print preview of a busy page (1,000 shapes and texts) on a 1440 × 900
//   window at device pixel ratio 1 and 2: the soft proof and the cyan plate,
//   from the settled redraw to the converted pixels on screen.
// Prints medians.
//
//   node bench/colour-bench.mjs        (after ./test.sh or scripts/build.sh)
import { startWebEdition } from '../scripts/web-edition.mjs';
import { launchBrowser } from './browser.mjs';
import { figure, median } from './figures.mjs';
import { makeFont } from './font-file.mjs';
import { buildMixedPage } from './mixed-page.mjs';

const RUNS = 3;
const { url, stop } = await startWebEdition();
const browser = await launchBrowser();
try {
  // ------------------------------------------------------- 20 MP to CMYK
  {
    const page = await browser.newPage({ viewport: { width: 1440, height: 900 } });
    await page.goto(url);
    await page.waitForFunction(() => document.getElementById('st-msg')?.textContent === 'Listo');
    const runs = await page.evaluate(async (runs) => {
      const colour = await window.trazalia.colour();
      const w = 5000, h = 4000;
      const px = new Uint8ClampedArray(w * h * 4);
      let seed = 7;
      for (let y = 0, p = 0; y < h; y++) {
        for (let x = 0; x < w; x++, p += 4) {
          seed = (seed * 1103515245 + 12345) >>> 0;
          const grain = (seed >>> 24) % 24;
          px[p] = ((x * 255) / w + grain) | 0;
          px[p + 1] = ((y * 255) / h + grain) | 0;
          px[p + 2] = (((x + y) * 255) / (w + h) + 128 + grain) & 255;
          px[p + 3] = 255;
        }
      }
      const settings = { profile: 'fogra39', intent: 'perceptual', bpc: true };
      await colour.imageToCmyk(px.subarray(0, 4096), 1024, 1, settings); // engine and transform ready
      let longest = 0;
      const obs = new PerformanceObserver((l) => l.getEntries().forEach((e) => (longest = Math.max(longest, e.duration))));
      // The image was made in one long task; it ends before the observer starts.
      await new Promise((r) => setTimeout(r, 50));
      obs.observe({ type: 'longtask' });
      const times = [];
      let blocks = 0;
      for (let r = 0; r < runs; r++) {
        const t0 = performance.now();
        blocks = 0;
        const out = await colour.imageToCmyk(px, w, h, settings, () => blocks++);
        times.push(performance.now() - t0);
        if (out.length !== w * h * 4) throw new Error('tamaño de salida');
      }
      await new Promise((r) => setTimeout(r, 100));
      obs.disconnect();
      return { times, longest, blocks, mp: (w * h) / 1e6 };
    }, RUNS);
    const ms = median(runs.times);
    const rate = runs.mp / (ms / 1000);
    console.log(`imageToCmyk de ${runs.mp} MP (FOGRA39L, perceptual): ${ms.toFixed(0)} ms = ${rate.toFixed(1)} MP/s ` +
      `(mediana de ${RUNS}, ${runs.blocks} bloques); tarea más larga del hilo principal: ${runs.longest ? `${runs.longest.toFixed(0)} ms` : 'ninguna de más de 50 ms'}`);
    figure('color.cmyk.20mp', ms, RUNS);
    figure('color.cmyk.tarea_larga', runs.longest, RUNS);
    await page.close();
  }

  // ------------------------------------------------- preview of a busy page
  const fontBytes = makeFont('Banco Uno');
  const words = Array.from({ length: 100 }, (_, i) => `Texto ${i}`);
  for (const dpr of [1, 2]) {
    const page = await browser.newPage({ viewport: { width: 1440, height: 900 }, deviceScaleFactor: dpr });
    await page.goto(url);
    await page.waitForFunction(() => document.getElementById('st-msg')?.textContent === 'Listo');
    await buildMixedPage(page, { fontBytes, family: 'Banco Uno', words });
    const got = await page.evaluate(async (runs) => {
      const { ed, preview } = window.trazalia;
      ed.fitPage();
      const once = async () => {
        performance.clearMeasures('vista-impresion');
        ed.canvas.requestRenderAll();
        await preview.settled();
        const m = performance.getEntriesByName('vista-impresion').at(-1);
        return m ? { ms: m.duration, size: `${m.detail.w} × ${m.detail.h}` } : { ms: NaN, size: '' };
      };
      await preview.toggle(true);
      await preview.settled();
      const proof = [];
      for (let r = 0; r < runs; r++) proof.push(await once());
      await preview.showPlate(0);
      await preview.settled();
      const plate = [];
      for (let r = 0; r < runs; r++) plate.push(await once());
      return { proof, plate };
    }, RUNS);
    const p = median(got.proof.map((r) => r.ms));
    const k = median(got.plate.map((r) => r.ms));
    console.log(`Vista de impresión, página de 1.000 objetos, ${got.proof[0].size} px (DPR ${dpr}): ` +
      `simulación ${p.toFixed(0)} ms, plancha Cian ${k.toFixed(0)} ms (mediana de ${RUNS}; tras los 120 ms de espera)`);
    figure(`color.vista.dpr${dpr}`, p, RUNS);
    figure(`color.plancha.dpr${dpr}`, k, RUNS);
    await page.close();
  }
} finally {
  await browser.close();
  stop();
}
