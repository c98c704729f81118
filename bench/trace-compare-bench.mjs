// Our bitmap tracer (the engine in WebAssembly, in the trace worker) next to
// the reference bitmap tracer in JavaScript (ImageTracer.js 1.2.6, a dev
// dependency used only here), in the same Debian Chromium, with the same
// settings, on four images:
//   - a 2000 × 2000 px logo with 8 flat colours and anti-aliased edges;
//   - a 2000 × 2000 px photograph (scikit-image's astronaut) with 32 colours;
//   - a 2250 × 3000 px photograph (scikit-image's coffee) with 64 colours;
//   - 4000 × 4000 px of random pixels with 64 colours.
// Each tracer runs in a fresh page, so that its memory is its own, once to
// warm up and once measured. Prints
// for both: time, the browser's peak memory over the page's own (sum of the
// proportional set sizes of its processes), paths and nodes (segments of
// the paths). Then, for the large photograph, the page-thread time of
// turning our SVG into shapes and of reducing their nodes, as "Vectorizar"
// does after the worker answers.
//
//   node bench/trace-compare-bench.mjs   (after ./test.sh or scripts/build.sh)
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { launchBrowser } from './browser.mjs';
import { figure } from './figures.mjs';
import { paintLogo } from './logo.mjs';
import { peakMemoryDuring } from './memory.mjs';

const require = createRequire(import.meta.url);
const REFERENCE = require.resolve('imagetracerjs');
const PHOTO = '/usr/lib/python3/dist-packages/skimage/data';
const dataUrl = (file) => `data:image/png;base64,${readFileSync(`${PHOTO}/${file}`).toString('base64')}`;

/** The tracer settings of the panel for a preset with its colours changed. */
async function settingsFor(page, preset, colors) {
  return page.evaluate(async ({ preset, colors }) => {
    const t = await window.trazalia.trace();
    return t.tracerSettings({ ...t.presetOptions(preset), colors });
  }, { preset, colors });
}

const CASES = [
  { id: 'logo', label: 'logo 2000 × 2000, 8 colores', w: 2000, h: 2000, image: 'logo', preset: 'Logo', colors: 8 },
  { id: 'foto', label: 'foto 2000 × 2000, 32 colores', w: 2000, h: 2000, image: dataUrl('astronaut.png'), preset: 'Foto', colors: 32 },
  { id: 'grande', label: 'foto 2250 × 3000, 64 colores', w: 2250, h: 3000, image: dataUrl('coffee.png'), preset: 'Foto', colors: 64 },
  { id: 'ruido', label: 'ruido 4000 × 4000, 64 colores', w: 4000, h: 4000, image: 'noise', preset: 'Logo', colors: 64 },
];

/** Builds the case's image in the page as `window.benchRaster` (ImageData). */
async function makeRaster(page, c) {
  if (c.image === 'logo') await page.evaluate(paintLogo);
  return page.evaluate(async ({ w, h, image }) => {
    const canvas = document.createElement('canvas');
    canvas.width = w;
    canvas.height = h;
    const g = canvas.getContext('2d');
    g.fillStyle = '#ffffff';
    g.fillRect(0, 0, w, h);
    if (image === 'logo') {
      g.drawImage(window.benchLogo, 0, 0);
    } else if (image === 'noise') {
      const d = g.getImageData(0, 0, w, h);
      let s = 0x9e3779b9;
      for (let i = 0; i < d.data.length; i += 4) {
        s ^= s << 13; s ^= s >>> 17; s ^= s << 5;
        d.data[i] = s & 255; d.data[i + 1] = (s >>> 8) & 255; d.data[i + 2] = (s >>> 16) & 255; d.data[i + 3] = 255;
      }
      g.putImageData(d, 0, 0);
    } else {
      const img = new Image();
      img.src = image;
      await img.decode();
      g.imageSmoothingQuality = 'high';
      g.drawImage(img, 0, 0, w, h);
    }
    window.benchRaster = g.getImageData(0, 0, w, h);
  }, c);
}

/** Paths and nodes (line and curve segments) of a tracer's SVG text. */
function countSvg(svg) {
  let paths = 0, nodes = 0;
  for (const m of svg.matchAll(/<path\b[^>]*?\sd="([^"]*)"/g)) {
    paths++;
    nodes += (m[1].match(/[LQ]/g) ?? []).length;
  }
  return { paths, nodes };
}

/** One run of one tracer in a fresh page: time, peak memory over the page's own, paths and nodes. */
async function run(browser, url, c, which) {
  // The peer library goes into the page as a script of the benchmark's own,
  // which the served page's content policy (its own files only) would refuse.
  const context = await browser.newContext({ bypassCSP: true });
  const page = await context.newPage();
  try {
    await page.goto(url);
    await page.waitForFunction(() => document.getElementById('st-msg')?.textContent === 'Listo');
    const settings = await settingsFor(page, c.preset, c.colors);
    await makeRaster(page, c);
    if (which === 'referencia') await page.addScriptTag({ path: REFERENCE });
    else await page.evaluate(async () => (window.benchTrace = await window.trazalia.trace()));
    // Both run once on the image before the measured run: the worker and
    // its module started and optimised, the script compiled and optimised.
    const traceOnce = () => page.evaluate(async ({ which, settings }) => {
      const raster = window.benchRaster;
      if (which === 'referencia') {
        const t = performance.now();
        window.benchSvg = self.ImageTracer.imagedataToSVG(raster, { ...settings, layering: 0 });
        return performance.now() - t;
      }
      // The page hands its pixels over to the worker; each run gets its own copy.
      const copy = new ImageData(new Uint8ClampedArray(raster.data), raster.width, raster.height);
      const t = performance.now();
      window.benchSvg = await window.benchTrace.traceRaster(copy, settings);
      return performance.now() - t;
    }, { which, settings });
    // Memory over the first run (the module's memory never shrinks, so a
    // second run would show nothing), time from the second.
    const failed = (err) => ({ ok: false, error: String(err.message ?? err).split('\n')[0] });
    const { result, before, peak } = await peakMemoryDuring(() => traceOnce().then((ms) => ({ ok: true, ms }), failed));
    const mb = (peak - before) / 2 ** 20;
    if (!result.ok) return { ok: false, error: result.error, mb };
    const timed = await traceOnce().then((ms) => ({ ok: true, ms }), failed);
    if (!timed.ok) return { ok: false, error: timed.error, mb };
    const svg = await page.evaluate(() => window.benchSvg);
    return { ok: true, ms: timed.ms, mb, ...countSvg(svg), page, context };
  } catch (err) {
    return { ok: false, error: String(err.message ?? err).split('\n')[0], mb: 0 };
  } finally {
    if (which === 'referencia') await context.close().catch(() => {});
  }
}

const fmt = (n, d = 0) => n.toLocaleString('es-ES', { maximumFractionDigits: d, minimumFractionDigits: d, useGrouping: true });
const line = (name, r) => r.ok
  ? `  ${name.padEnd(11)} ${fmt(r.ms).padStart(8)} ms  ${fmt(r.mb).padStart(6)} MB  ${fmt(r.paths).padStart(7)} trazados  ${fmt(r.nodes).padStart(9)} nodos`
  : `  ${name.padEnd(11)} no terminó: ${r.error} (${fmt(r.mb)} MB al fallar)`;

const { startWebEdition } = await import('../scripts/web-edition.mjs');
const { url, stop } = await startWebEdition();
const browser = await launchBrowser();
try {
  for (const c of CASES) {
    console.log(`== ${c.label} (ajustes de «${c.preset}») ==`);
    const ours = await run(browser, url, c, 'Trazalia');
    console.log(line('Trazalia', ours));
    const ref = await run(browser, url, c, 'referencia');
    console.log(line('ImageTracer', ref));
    if (ours.ok && ref.ok) {
      console.log(`  ${fmt(ref.ms / ours.ms, 1)} veces más rápido, ${fmt((100 * ours.nodes) / ref.nodes, 1)} % de los nodos`);
      figure(`trazo.comparado.${c.id}.tiempo`, (100 * ours.ms) / ref.ms, 1);
      figure(`trazo.comparado.${c.id}.nodos`, (100 * ours.nodes) / ref.nodes, 1);
    } else if (ours.ok) {
      figure(`trazo.comparado.${c.id}.tiempo`, 0, 1);
      figure(`trazo.comparado.${c.id}.nodos`, 0, 1);
    }
    if (ours.ok) figure(`trazo.navegador.${c.id}`, ours.ms, 1);
    if (ours.ok && c.id === 'grande') {
      // What "Vectorizar" does on the page's thread once the worker answers.
      const ui = await ours.page.evaluate(async () => {
        const { ed } = window.trazalia;
        const t0 = performance.now();
        const objects = window.benchTrace.shapesFromSvg(window.benchSvg);
        const group = window.benchTrace.tracedGroup(objects);
        const t1 = performance.now();
        ed.canvas.add(group);
        const { simplifyObjects } = await window.trazalia.simplify();
        const t2 = performance.now();
        await simplifyObjects(ed, [group], { toleranceMm: 0.1, keepCorners: true, cornerAngle: 40 });
        const t3 = performance.now();
        return { shapes: objects.length, load: t1 - t0, reduce: t3 - t2 };
      });
      console.log(`  en la página: ${fmt(ui.shapes)} formas cargadas en ${fmt(ui.load)} ms, nodos reducidos en ${fmt(ui.reduce)} ms`);
      figure('trazo.grande.carga', ui.load, 1);
      figure('trazo.grande.nodos', ui.reduce, 1);
    }
    if (ours.context) await ours.context.close();
  }
} finally {
  await browser.close();
  stop();
}
