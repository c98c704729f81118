// Contours in Debian's Chromium: `makeContour` of a busy design (a text, 600
// traced-like blobs and an image with a transparent background) drawn at
// 3000 pixels, split into drawing, the engine and writing the path; and the
// engine part of a 30-band silhouette of the same design. Reports the
// browser's peak memory (the sum of its processes' proportional set sizes,
// sampled every 50 ms). Prints medians.
//
//   node bench/contour-bench.mjs        (after ./test.sh or scripts/build.sh)
import { openEditorPage } from './browser.mjs';
import { figure, median } from './figures.mjs';
import { peakMemoryDuring } from './memory.mjs';

const RUNS = 5;
const { page, close } = await openEditorPage();
try {
  await page.evaluate(async () => {
    const { ed } = window.trazalia;
    let s = 11;
    const rnd = () => ((s = (Math.imul(s, 1664525) + 1013904223) >>> 0) / 2 ** 32);
    const objects = [];
    for (let i = 0; i < 600; i++) {
      const cx = 80 + rnd() * 900, cy = 60 + rnd() * 260, rad = 4 + rnd() * 14;
      let d = '';
      for (let k = 0; k < 40; k++) {
        const a = (2 * Math.PI * k) / 40, r = rad * (0.7 + 0.3 * Math.sin(5 * a + i));
        d += `${k ? 'L' : 'M'} ${cx + r * Math.cos(a)} ${cy + r * Math.sin(a)} `;
      }
      objects.push({ type: 'Path', path: `${d}Z`, fill: '#335577', stroke: null });
    }
    const c = document.createElement('canvas');
    c.width = c.height = 600;
    const g = c.getContext('2d');
    g.fillStyle = '#aa3366';
    g.beginPath();
    g.arc(300, 300, 240, 0, 2 * Math.PI);
    g.fill();
    objects.push({ type: 'Image', src: c.toDataURL('image/png'), left: 900, top: 200, scaleX: 0.4, scaleY: 0.4 });
    await ed.canvas.loadFromJSON({ objects });
    ed.style.fontSizePt = 120;
    const t = await ed.addText({ x: 500, y: 190 }, 'Rótulos');
    t.exitEditing();
    ed.style.fontSizePt = 72;
    ed.canvas.discardActiveObject();
    await (await window.trazalia.contours()).makeContours(ed, ed.canvas.getObjects(), [3], { mode: 'cut', color: '#ff00ff', smooth: true, outerOnly: true });
  });
  const { result: r, before, peak } = await peakMemoryDuring(() =>
    page.evaluate(async (RUNS) => {
      const { ed } = window.trazalia;
      const { makeContours } = await window.trazalia.contours();
      const med = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
      const whole = [], draw = [], engine = [], write = [], bands = [];
      let size = '';
      for (let run = 0; run < RUNS; run++) {
        const timing = {};
        const t = performance.now();
        await makeContours(ed, ed.canvas.getObjects(), [3], { mode: 'cut', color: '#ff00ff', smooth: true, outerOnly: true }, timing);
        whole.push(performance.now() - t);
        draw.push(timing.draw);
        engine.push(timing.engine);
        write.push(timing.write);
        size = `${timing.rasterWidth} × ${timing.rasterHeight}`;
        const many = {};
        await makeContours(ed, ed.canvas.getObjects(), Array.from({ length: 30 }, (_, i) => 1 + i * 0.5), { mode: 'fill', color: '#ffffff', smooth: true, outerOnly: true }, many);
        bands.push(many.engine);
      }
      // The distance transform on its own: a 3000 × 3000 mask of scattered blobs.
      const engineApi = await (await import(`${location.origin}/engine.js`)).getEngine();
      const side = 3000, mask = new Uint8Array(side * side);
      let s = 5;
      const rnd = () => ((s = (Math.imul(s, 1664525) + 1013904223) >>> 0) / 2 ** 32);
      for (let i = 0; i < 400; i++) {
        const cx = rnd() * side, cy = rnd() * side, r = 10 + rnd() * 60;
        for (let y = Math.max(0, Math.floor(cy - r)); y < Math.min(side, cy + r); y++)
          for (let x = Math.max(0, Math.floor(cx - r)); x < Math.min(side, cx + r); x++)
            if ((x - cx) ** 2 + (y - cy) ** 2 < r * r) mask[y * side + x] = 1;
      }
      engineApi.squaredDistance(mask, side, side);
      const dt = [];
      for (let run = 0; run < RUNS; run++) {
        const t = performance.now();
        engineApi.squaredDistance(mask, side, side);
        dt.push(performance.now() - t);
      }
      return { whole: med(whole), draw: med(draw), engine: med(engine), write: med(write), bands: med(bands), size, dt: med(dt) };
    }, RUNS),
  );
  const ms = (v) => `${v.toFixed(0)} ms`;
  console.log(`Contorno de un diseño cargado (texto, 600 manchas y una imagen sin fondo) a ${r.size} px: ${ms(r.whole)} ` +
    `(dibujo ${ms(r.draw)} · motor ${ms(r.engine)} · trazado ${ms(r.write)}); silueta de 30 bandas, motor: ${ms(r.bands)} (medianas de ${RUNS})`);
  console.log(`Transformada de distancias de 3000 × 3000 px en WebAssembly: ${ms(r.dt)}, ${(9 / (r.dt / 1000)).toFixed(0)} megapíxeles por segundo ` +
    `(con la copia de la máscara hacia el motor y de las distancias de vuelta)`);
  console.log(`  memoria del navegador ${(before / 2 ** 20).toFixed(0)} MB → pico ${(peak / 2 ** 20).toFixed(0)} MB (+${((peak - before) / 2 ** 20).toFixed(0)} MB)`);
  figure('contorno.diseno.3000', r.whole, RUNS);
  figure('contorno.bandas.30', r.bands, RUNS);
  figure('contorno.memoria', (peak - before) / 2 ** 20, RUNS);
  figure('contorno.distancias', r.dt / 9, RUNS);
} finally {
  await close();
}
