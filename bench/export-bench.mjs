// Export in Debian's Chromium:
//  - PNG of a 1 × 1 m page at 300 dpi (11811 × 11811 px, about 139
//    megapixels): time (median of 3), time of each phase and the browser's
//    peak memory (the sum of the proportional set sizes of its processes,
//    sampled every 50 ms);
//  - PDF of a page with 1,000 objects and two photographs: time (median of
//    3) and size.
//
//   node bench/export-bench.mjs        (after ./test.sh or scripts/build.sh)
import { openEditorPage } from './browser.mjs';
import { figure, median } from './figures.mjs';
import { peakMemoryDuring } from './memory.mjs';

const mb = (n) => `${(n / 2 ** 20).toFixed(0)} MB`;
const ms = (n) => `${(n / 1000).toFixed(1)} s`;

const { page, close } = await openEditorPage();
try {
  // A sign of 1 × 1 m: a background panel, big letters as shapes, a photograph.
  await page.evaluate(async () => {
    const { ed } = window.trazalia;
    ed.setDocSize(1000, 1000);
    const photo = document.createElement('canvas');
    photo.width = 1200;
    photo.height = 800;
    const g = photo.getContext('2d');
    const grad = g.createLinearGradient(0, 0, 1200, 800);
    grad.addColorStop(0, '#1e88e5');
    grad.addColorStop(1, '#fdd835');
    g.fillStyle = grad;
    g.fillRect(0, 0, 1200, 800);
    const objects = [
      { type: 'Rect', left: 1890, top: 1890, width: 3400, height: 3400, fill: '#fafafa', stroke: '#222222', strokeWidth: 8 },
      { type: 'Image', src: photo.toDataURL('image/jpeg', 0.9), left: 1890, top: 1200, scaleX: 2, scaleY: 2 },
    ];
    for (let i = 0; i < 40; i++)
      objects.push({ type: 'Circle', left: 200 + (i % 8) * 440, top: 2600 + Math.floor(i / 8) * 180, radius: 80, fill: `hsl(${i * 9}, 70%, 50%)` });
    await ed.canvas.loadFromJSON({ objects });
    ed.canvas.requestRenderAll();
  });
  const { result: png, before, peak } = await peakMemoryDuring(() =>
    page.evaluate(async () => {
      const ex = await window.trazalia.exporter();
      const { ed } = window.trazalia;
      const size = ex.rasterSize(ed, 300);
      const runs = [];
      let bytes;
      for (let i = 0; i < 3; i++) {
        const t0 = performance.now();
        bytes = await ex.exportRaster(ed, { dpi: 300, format: 'png', background: 'doc', quality: 1, hideCutLines: true });
        runs.push(performance.now() - t0);
      }
      return { w: size.w, h: size.h, runs, bytes: bytes.length };
    }),
  );
  // The phases, once more: drawing, encoding, stamping.
  const phases = await page.evaluate(async () => {
    const ex = await window.trazalia.exporter();
    const { ed } = window.trazalia;
    const { getEngine } = await import(`${location.origin}/engine.js`);
    const engine = await getEngine();
    const t0 = performance.now();
    const bitmap = ex.renderRaster(ed, 300, '#ffffff', true);
    const t1 = performance.now();
    const blob = await new Promise((ok) => bitmap.toBlob(ok, 'image/png'));
    bitmap.width = bitmap.height = 0;
    const t2 = performance.now();
    const stamped = engine.stampPng(new Uint8Array(await blob.arrayBuffer()), 300);
    const t3 = performance.now();
    return { draw: t1 - t0, encode: t2 - t1, stamp: t3 - t2, bytes: stamped.length };
  });
  console.log(
    `PNG de 1 × 1 m a 300 dpi (${png.w} × ${png.h} px, ${Math.round((png.w * png.h) / 1e6)} megapíxeles): ${ms(median(png.runs))} (mediana de 3), ` +
      `${(png.bytes / 1e6).toFixed(1)} MB; memoria del navegador ${mb(before)} → pico ${mb(peak)} (+${mb(peak - before)})`,
  );
  console.log(`  dibujo ${ms(phases.draw)} · codificación PNG ${ms(phases.encode)} · sello pHYs ${phases.stamp.toFixed(0)} ms`);
  figure('exportar.png.1m.300dpi', median(png.runs), 3);
  figure('exportar.png.1m.300dpi.memoria', (peak - before) / 2 ** 20, 3);

  // 1,000 objects and two photographs on the 300 × 100 mm page.
  const pdf = await page.evaluate(async () => {
    const { ed } = window.trazalia;
    ed.setDocSize(300, 100);
    const photo = (w, h, seed) => {
      const c = document.createElement('canvas');
      c.width = w;
      c.height = h;
      const g = c.getContext('2d');
      const img = g.createImageData(w, h);
      let s = seed;
      for (let i = 0; i < img.data.length; i += 4) {
        s = (Math.imul(s, 1664525) + 1013904223) >>> 0;
        const x = (i / 4) % w, y = Math.floor(i / 4 / w);
        img.data[i] = (x * 255) / w;
        img.data[i + 1] = (y * 255) / h;
        img.data[i + 2] = s >>> 24;
        img.data[i + 3] = 255;
      }
      g.putImageData(img, 0, 0);
      return c.toDataURL('image/jpeg', 0.85);
    };
    const objects = [];
    let s = 11;
    const rnd = () => ((s = (Math.imul(s, 1664525) + 1013904223) >>> 0) / 2 ** 32);
    for (let i = 0; i < 1000; i++) {
      const x = rnd() * 1100, y = rnd() * 370, r = 4 + rnd() * 12;
      const fill = `#${((rnd() * 0xffffff) | 0).toString(16).padStart(6, '0')}`;
      if (i % 3 === 0) objects.push({ type: 'Rect', left: x, top: y, width: r * 2, height: r, fill, stroke: '#000000', strokeWidth: 0.5 });
      else if (i % 3 === 1) objects.push({ type: 'Ellipse', left: x, top: y, rx: r, ry: r * 0.6, fill });
      else objects.push({ type: 'Path', path: [['M', x, y], ['C', x + r, y - r, x + 2 * r, y + r, x + 3 * r, y], ['L', x + r, y + r], ['Z']], fill });
    }
    objects.push({ type: 'Image', src: photo(2000, 1500, 1), left: 20, top: 20, scaleX: 0.15, scaleY: 0.15 });
    objects.push({ type: 'Image', src: photo(1600, 1200, 2), left: 700, top: 60, scaleX: 0.2, scaleY: 0.2 });
    await ed.canvas.loadFromJSON({ objects });
    const ex = await window.trazalia.exporter();
    const runs = [];
    for (let i = 0; i < 3; i++) {
      const t0 = performance.now();
      const { blob } = await ex.exportPdf(ed, true, true, true);
      runs.push({ t: performance.now() - t0, size: blob.size });
    }
    runs.sort((a, b) => a.t - b.t);
    return { ...runs[1], objects: ed.canvas.getObjects().length };
  });
  console.log(`PDF de ${pdf.objects} objetos (1.000 formas y 2 fotos): ${ms(pdf.t)} (mediana de 3), ${(pdf.size / 1e6).toFixed(2)} MB`);
  figure('exportar.pdf.1000', pdf.t, 3);
} finally {
  await close();
}
