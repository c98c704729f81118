// Project benchmark in Debian's Chromium: a page holding a 20-megapixel
// photograph and texts in three user fonts is saved (project text built) and
// reopened; then 50 undo snapshots are recorded and their size in memory is
// reported next to the size of the photograph (interning keeps one copy).
//
//   node bench/project-bench.mjs        (after ./test.sh or scripts/build.sh)
import { makeFont } from './font-file.mjs';
import { figure, median } from './figures.mjs';
import { startWebEdition } from '../scripts/web-edition.mjs';
import { launchBrowser } from './browser.mjs';

const { url, stop } = await startWebEdition();
const browser = await launchBrowser();
try {
  const page = await browser.newPage({ viewport: { width: 1440, height: 900 } });
  await page.goto(url);
  await page.waitForFunction(() => document.getElementById('st-msg')?.textContent === 'Listo');
  const fonts = ['Banco Uno', 'Banco Dos', 'Banco Tres'].map((f) => ({ family: f, bytes: makeFont(f) }));
  const r = await page.evaluate(async (fonts) => {
    const { ed, history, project, fonts: lib } = window.trazalia;
    for (const f of fonts) await lib.addUserFont(new Uint8Array(f.bytes), 'usuario', `${f.family}.ttf`);
    // A 20-megapixel "photograph": smooth colour fields with grain, as a JPEG.
    const w = 5472, h = 3648;
    const c = document.createElement('canvas');
    c.width = w;
    c.height = h;
    const ctx = c.getContext('2d');
    const g = ctx.createLinearGradient(0, 0, w, h);
    g.addColorStop(0, '#2b5876');
    g.addColorStop(0.5, '#e0c3fc');
    g.addColorStop(1, '#4e4376');
    ctx.fillStyle = g;
    ctx.fillRect(0, 0, w, h);
    const img = ctx.getImageData(0, 0, w, h);
    let s = 12345;
    for (let i = 0; i < img.data.length; i += 4) {
      s = (s * 1103515245 + 12345) >>> 0;
      const n = (s >>> 24) - 128;
      img.data[i] += n >> 3;
      img.data[i + 1] += n >> 3;
      img.data[i + 2] += n >> 3;
    }
    ctx.putImageData(img, 0, 0);
    const blob = await new Promise((ok) => c.toBlob(ok, 'image/jpeg', 0.9));
    await ed.addImage(URL.createObjectURL(blob), 'Foto');
    for (const [i, f] of fonts.entries()) {
      ed.style.fontFamily = f.family;
      await ed.addText({ x: 300 + i * 250, y: 200 }, `Texto ${f.family}`);
      ed.canvas.getActiveObject().exitEditing();
    }
    ed.style.fontFamily = 'Roboto';
    const saves = [], opens = [];
    let text = '';
    for (let i = 0; i < 3; i++) {
      let t = performance.now();
      text = await project.buildProjectText();
      saves.push(performance.now() - t);
      t = performance.now();
      await project.openProjectText(text);
      opens.push(performance.now() - t);
    }
    // 50 undo snapshots of changes to the page holding the photograph.
    for (let i = 0; i < 50; i++) {
      const o = ed.canvas.getObjects()[1 + (i % 3)];
      ed.canvas.setActiveObject(o);
      ed.nudge(0.5, 0);
      clearTimeout(history.timer);
      history.record();
    }
    const snapshots = history.stack.reduce((a, s) => a + s.length, 0);
    const interned = [...history.images.values()].reduce((a, s) => a + s.length, 0);
    const med = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
    return {
      jpeg: blob.size, projectBytes: new TextEncoder().encode(text).length, firstSave: saves[0], save: med(saves), open: med(opens),
      count: history.stack.length, snapshots, interned, entries: history.images.size,
    };
  }, fonts);
  const mb = (n) => (n / 1e6).toFixed(1);
  console.log(`Foto de 20 MP (JPEG ${mb(r.jpeg)} MB) y 3 fuentes de usuario; proyecto de ${mb(r.projectBytes)} MB`);
  console.log(`  guardar (texto del proyecto): ${r.firstSave.toFixed(0)} ms la primera vez (la foto se codifica una vez), ` +
    `${r.save.toFixed(0)} ms después; reabrir: ${r.open.toFixed(0)} ms (medianas de 3)`);
  console.log(`  ${r.count} instantáneas de deshacer: ${mb(r.snapshots)} MB de texto + ${mb(r.interned)} MB de imágenes internadas ` +
    `(${r.entries} entrada${r.entries === 1 ? '' : 's'})`);
  figure('proyecto.guardar', r.save, 3);
  figure('proyecto.abrir', r.open, 3);
  figure('proyecto.deshacer.memoria', (r.snapshots + r.interned) / 1e6, 1);
} finally {
  await browser.close();
  stop();
}
