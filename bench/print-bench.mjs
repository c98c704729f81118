// The print-shop outputs in Debian's Chromium:
// - halftone films of a 1 × 0.5 m sign at 1200 dpi with marks (four 1-bit
//   TIFF files of 48,378 × 24,756 px): time, the browser's peak memory and
//   the screening rate in megapixels per second over the four plates;
// - the CMYK TIFF of a 2 × 1 m banner at 150 dpi (11,811 × 5,906 px): time
//   and peak memory;
// - the CMYK PDF of a page with 5,000 traced-looking paths and two
//   photographs: time (median of 3) and size.
//
//   node bench/print-bench.mjs        (after ./test.sh or scripts/build.sh)
import { openEditorPage } from './browser.mjs';
import { figure, median } from './figures.mjs';
import { peakMemoryDuring } from './memory.mjs';

const mb = (n) => `${(n / 2 ** 20).toFixed(0)} MB`;
const s = (n) => `${(n / 1000).toFixed(1)} s`;

/** A sign: a coloured panel, lettering-like shapes and a photograph, on a page of w × h mm. */
async function sign(page, w, h) {
  await page.evaluate(
    async ({ w, h }) => {
      const { ed } = window.trazalia;
      ed.canvas.remove(...ed.canvas.getObjects());
      ed.setDocSize(w, h);
      const mm = (v) => (v * 96) / 25.4;
      const photo = document.createElement('canvas');
      photo.width = 1600;
      photo.height = 1000;
      const g = photo.getContext('2d');
      const grad = g.createLinearGradient(0, 0, 1600, 1000);
      grad.addColorStop(0, '#1e88e5');
      grad.addColorStop(1, '#fdd835');
      g.fillStyle = grad;
      g.fillRect(0, 0, 1600, 1000);
      for (let i = 0; i < 400; i++) {
        g.fillStyle = `hsl(${(i * 37) % 360} 70% 50% / 0.5)`;
        g.beginPath();
        g.arc((i * 97) % 1600, (i * 61) % 1000, 10 + (i % 40), 0, Math.PI * 2);
        g.fill();
      }
      ed.suspendHistory++;
      ed.tool = 'rect';
      const panel = ed.buildShape('rect', { x: mm(w * 0.05), y: mm(h * 0.05) }, { x: mm(w * 0.95), y: mm(h * 0.95) }, false);
      panel.set({ fill: '#fff2cc', stroke: '#e53935', strokeWidth: mm(5) });
      ed.canvas.add(panel);
      for (let i = 0; i < 12; i++) {
        ed.tool = i % 2 ? 'star' : 'ellipse';
        const x = w * (0.08 + 0.07 * i);
        const o = ed.buildShape(ed.tool, { x: mm(x), y: mm(h * 0.1) }, { x: mm(x + w * 0.06), y: mm(h * 0.4) }, false);
        o.set({ fill: ['#e53935', '#000000', '#43a047'][i % 3] });
        ed.canvas.add(o);
      }
      const img = await ed.addImage(photo.toDataURL('image/jpeg', 0.9), 'foto');
      img.set({ left: mm(w * 0.55), top: mm(h * 0.5), scaleX: mm(w * 0.4) / 1600, scaleY: mm(w * 0.4) / 1600, originX: 'left', originY: 'top' });
      ed.setTool('select');
      ed.canvas.discardActiveObject();
      ed.suspendHistory--;
    },
    { w, h },
  );
}

const { page, close } = await openEditorPage();
try {
  // ---------------------------------------------------------------- films
  await sign(page, 1000, 500);
  const films = await peakMemoryDuring(() =>
    page.evaluate(async () => {
      const { ed, separations } = window.trazalia;
      const { exportHalftonePlates, plateSize } = await separations();
      const opts = { dpi: 1200, lpi: 150, angles: [15, 75, 0, 45], dot: 'redondo', marks: true, marginMm: 12 };
      const size = plateSize(ed, opts);
      const t0 = performance.now();
      const r = await exportHalftonePlates(ed, opts);
      const ms = performance.now() - t0;
      const bytes = r.plates.reduce((n, p) => n + p.blob.size, 0);
      return { ms, w: size.w, h: size.h, bytes };
    }),
  );
  const f = films.result;
  const rate = (4 * f.w * f.h) / 1e6 / (f.ms / 1000);
  console.log(`Fotolitos de 1 × 0,5 m a 1200 dpi (4 × ${f.w} × ${f.h} px): ${s(f.ms)}, ${rate.toFixed(0)} MP/s tramados; ` +
    `memoria máxima ${mb(films.peak)} (${mb(films.peak - films.before)} más); ${mb(f.bytes)} en 4 archivos`);
  figure('impresion.fotolitos.1x05m', f.ms, 1);
  figure('impresion.fotolitos.memoria', (films.peak - films.before) / 2 ** 20, 1);

  // ------------------------------------------------------------ CMYK TIFF
  await sign(page, 2000, 1000);
  const tiff = await peakMemoryDuring(() =>
    page.evaluate(async () => {
      const { ed, separations } = window.trazalia;
      const { exportTiffCmyk } = await separations();
      const t0 = performance.now();
      const r = await exportTiffCmyk(ed, { dpi: 150, hideCutLines: true });
      return { ms: performance.now() - t0, bytes: r.blob.size };
    }),
  );
  console.log(`TIFF CMYK de 2 × 1 m a 150 dpi (11811 × 5906 px): ${s(tiff.result.ms)}; memoria máxima ${mb(tiff.peak)} ` +
    `(${mb(tiff.peak - tiff.before)} más); ${mb(tiff.result.bytes)}`);
  figure('impresion.tiff.2x1m', tiff.result.ms, 1);
  figure('impresion.tiff.memoria', (tiff.peak - tiff.before) / 2 ** 20, 1);

  // ------------------------------------------------------------- CMYK PDF
  const pdf = await page.evaluate(async () => {
    const { ed, cmykPdf } = window.trazalia;
    ed.canvas.remove(...ed.canvas.getObjects());
    ed.setDocSize(600, 400);
    const { trace } = window.trazalia;
    const shapes = [];
    ed.suspendHistory++;
    // 5,000 closed curves with a few dozen nodes each, as a traced photograph gives.
    let seed = 3;
    const rnd = () => ((seed = (seed * 1103515245 + 12345) >>> 0) / 2 ** 32);
    for (let i = 0; i < 5000; i++) {
      const cx = rnd() * 2200, cy = rnd() * 1500, r = 5 + rnd() * 30;
      let d = `M ${cx + r} ${cy}`;
      for (let k = 1; k <= 12; k++) {
        const a = (k / 12) * Math.PI * 2, b = ((k - 0.5) / 12) * Math.PI * 2;
        const rr = r * (0.7 + rnd() * 0.6);
        d += ` Q ${cx + Math.cos(b) * rr * 1.2} ${cy + Math.sin(b) * rr * 1.2} ${cx + Math.cos(a) * rr} ${cy + Math.sin(a) * rr}`;
      }
      shapes.push(`<path fill="${['#e53935', '#1e88e5', '#43a047', '#fdd835', '#000000'][i % 5]}" d="${d} Z"/>`);
    }
    // The tracer's own way onto the page: its shapes in one group.
    const t = await trace();
    ed.canvas.add(t.tracedGroup(t.shapesFromSvg(`<svg>${shapes.join('')}</svg>`)));
    for (const n of [0, 1]) {
      const c = document.createElement('canvas');
      c.width = 2000;
      c.height = 1400;
      const g = c.getContext('2d');
      const grad = g.createRadialGradient(1000, 700, 10, 1000, 700, 1200);
      grad.addColorStop(0, n ? '#e53935' : '#43a047');
      grad.addColorStop(1, '#1e88e5');
      g.fillStyle = grad;
      g.fillRect(0, 0, 2000, 1400);
      const img = await ed.addImage(c.toDataURL('image/jpeg', 0.9), `foto ${n}`);
      img.set({ left: 300 + n * 1000, top: 800, scaleX: 0.4, scaleY: 0.4 });
    }
    ed.canvas.discardActiveObject();
    ed.suspendHistory--;
    const { exportPdfCmyk } = await cmykPdf();
    const times = [];
    let size = 0;
    for (let r = 0; r < 3; r++) {
      const t0 = performance.now();
      const out = await exportPdfCmyk(ed, { hideCutLines: false, includeImages: true });
      times.push(performance.now() - t0);
      size = out.blob.size;
    }
    return { times, size, count: ed.canvas.getObjects().length };
  });
  const pm = median(pdf.times);
  console.log(`PDF CMYK de ${pdf.count} objetos (5.000 trazados y dos fotografías): ${s(pm)} (mediana de 3), ${mb(pdf.size)}`);
  figure('impresion.pdfcmyk.5000', pm, 3);
} finally {
  await close();
}
