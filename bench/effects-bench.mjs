// Effects in Debian's Chromium: a blurred drop shadow (2 mm, the dialog's
// defaults) of a 60 cm banner (a 600 × 150 mm frame with a two-line text and
// 40 stars), from the press of "Crear sombra" to the image on the page, split
// into the contour, drawing the blurred raster, encoding it as PNG and
// decoding it into the image object. Prints medians.
//
//   node bench/effects-bench.mjs        (after ./test.sh or scripts/build.sh)
import { openEditorPage } from './browser.mjs';
import { figure } from './figures.mjs';

const RUNS = 5;
const { page, close } = await openEditorPage();
try {
  await page.evaluate(async () => {
    const { ed } = window.trazalia;
    const mm = 96 / 25.4;
    ed.setDocSize(700, 250);
    const objects = [
      { type: 'Rect', left: 350 * mm, top: 125 * mm, width: 600 * mm, height: 150 * mm, fill: null, stroke: '#1e88e5', strokeWidth: 4 * mm },
    ];
    for (let i = 0; i < 40; i++) {
      const cx = (70 + (i % 20) * 28) * mm, cy = (i < 20 ? 65 : 185) * mm, r = 6 * mm;
      const points = [];
      for (let k = 0; k < 10; k++) {
        const a = (Math.PI * k) / 5 - Math.PI / 2, rr = k % 2 ? r * 0.45 : r;
        points.push({ x: cx + rr * Math.cos(a), y: cy + rr * Math.sin(a) });
      }
      objects.push({ type: 'Polygon', points, fill: '#fdd835', strokeWidth: 0 });
    }
    await ed.canvas.loadFromJSON({ objects });
    ed.style.fontSizePt = 150;
    for (const [y, words] of [[105, 'GRAN OFERTA'], [150, 'Rótulos Luz']]) {
      const t = await ed.addText({ x: 350 * mm, y: y * mm }, words);
      t.exitEditing();
    }
    ed.canvas.discardActiveObject();
  });
  const r = await page.evaluate(async (RUNS) => {
    const { ed } = window.trazalia;
    const { createShadow, defaultShadow } = await window.trazalia.effects();
    const med = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
    const design = ed.canvas.getObjects().slice();
    const whole = [], contour = [], blur = [], encode = [], image = [];
    let size = '', bytes = 0;
    for (let run = 0; run <= RUNS; run++) {
      const timing = {};
      const t = performance.now();
      if (!(await createShadow(ed, design, { ...defaultShadow }, timing))) throw new Error(document.getElementById('toast')?.textContent ?? 'sin sombra');
      const ms = performance.now() - t;
      const [shadow] = ed.canvas.getObjects();
      bytes = shadow.getSrc().length;
      ed.suspendHistory++;
      ed.canvas.discardActiveObject();
      ed.canvas.remove(shadow);
      ed.suspendHistory--;
      if (run === 0) continue; // the first run loads the module and warms the engine
      whole.push(ms);
      contour.push(timing.contour);
      blur.push(timing.blur);
      encode.push(timing.encode);
      image.push(timing.image);
      size = `${timing.rasterWidth} × ${timing.rasterHeight}`;
    }
    return { whole: med(whole), contour: med(contour), blur: med(blur), encode: med(encode), image: med(image), size, bytes };
  }, RUNS);
  const ms = (v) => `${v.toFixed(0)} ms`;
  console.log(`Sombra difuminada (2 mm) de un cartel de 600 × 150 mm, imagen de ${r.size} px: ${ms(r.whole)} ` +
    `(contorno ${ms(r.contour)} · difuminado ${ms(r.blur)} · PNG ${ms(r.encode)} · imagen ${ms(r.image)}; ` +
    `${(r.bytes / 2 ** 20).toFixed(1)} MB en el proyecto; medianas de ${RUNS})`);
  figure('efectos.sombra.cartel.600', r.whole, RUNS);
} finally {
  await close();
}
