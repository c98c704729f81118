// The perspective warp in Debian's Chromium: a 20-megapixel photograph
// (5472 × 3648) warped to a quad at its own density on the graphics-card
// path (WebGL2, here on the software renderer) and on the engine's processor
// path, with the PNG encoding of the result apart; the live preview's frame
// (the 2048-pixel preview re-rendered for new corners, drawn with the page);
// and a group of 10,000 paths: entering the tool (outlines flattened), a
// preview frame and "Aplicar". Prints medians.
//
//   node bench/perspective-bench.mjs        (after ./test.sh or scripts/build.sh)
import { openEditorPage } from './browser.mjs';
import { figure } from './figures.mjs';
import { peakMemoryDuring } from './memory.mjs';

const RUNS = 3;
const { page, close } = await openEditorPage();
try {
  const { result: photo, before, peak } = await peakMemoryDuring(() =>
    page.evaluate(async (RUNS) => {
      const med = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
      const engine = await window.trazalia.engine();
      const { PerspectiveRenderer } = await window.trazalia.warp();
      const W = 5472, H = 3648;
      const src = document.createElement('canvas');
      src.width = W;
      src.height = H;
      const g = src.getContext('2d');
      const grad = g.createLinearGradient(0, 0, W, H);
      grad.addColorStop(0, '#203040');
      grad.addColorStop(0.5, '#d0a070');
      grad.addColorStop(1, '#3080c0');
      g.fillStyle = grad;
      g.fillRect(0, 0, W, H);
      let s = 3;
      const rnd = () => ((s = (Math.imul(s, 1664525) + 1013904223) >>> 0) / 2 ** 32);
      for (let i = 0; i < 3000; i++) {
        g.fillStyle = `hsl(${rnd() * 360} 60% ${30 + rnd() * 40}%)`;
        g.beginPath();
        g.arc(rnd() * W, rnd() * H, 5 + rnd() * 60, 0, 2 * Math.PI);
        g.fill();
      }
      // A sign seen from the left: the right edge shorter; the box holds about 20 megapixels.
      const quad = [0, 0, W * 1.05, H * 0.12, W * 1.05, H * 0.95, 0, H * 1.05];
      const Hm = engine.homography(quad);
      const box = { x: 0, y: 0, w: W * 1.05, h: H * 1.05 };
      const out = {};
      for (const cpu of [false, true]) {
        const r = PerspectiveRenderer.create(engine, src, W, H, cpu);
        out.software = out.software || r.softwareGl;
        const times = [];
        let surface = null;
        for (let run = 0; run < RUNS; run++) {
          if (surface) surface.width = surface.height = 1;
          const t = performance.now();
          surface = await r.renderLarge(Hm, box, 1, cpu ? 'cpu' : 'gpu');
          // The pixels are ready once they can be read.
          surface.getContext('2d').getImageData(0, 0, 1, 1);
          times.push(performance.now() - t);
        }
        out[cpu ? 'cpu' : 'gpu'] = { ms: med(times), gpu: r.usesGPU, size: `${surface.width} × ${surface.height}` };
        if (!cpu) {
          // Encoded as the tool encodes its result (an off-screen copy, PNG).
          const t = performance.now();
          const off = new OffscreenCanvas(surface.width, surface.height);
          off.getContext('2d').drawImage(surface, 0, 0);
          const blob = await off.convertToBlob({ type: 'image/png' });
          out.encode = { ms: performance.now() - t, mb: blob.size / 2 ** 20 };
        }
        surface.width = surface.height = 1;
        r.dispose();
      }
      return out;
    }, RUNS),
  );
  const ms = (v) => `${v.toFixed(0)} ms`;
  console.log(`Perspectiva de una foto de 20 MP (5472 × 3648 → ${photo.gpu.size} px): tarjeta gráfica ${ms(photo.gpu.ms)}` +
    `${photo.gpu.gpu ? (photo.software ? ' (WebGL2 dibujado por software: aquí no hay tarjeta gráfica)' : '') : ' (¡sin WebGL2!)'} · procesador (motor) ${ms(photo.cpu.ms)}; codificar el PNG del resultado ${ms(photo.encode.ms)} ` +
    `(${photo.encode.mb.toFixed(0)} MB) (medianas de ${RUNS})`);
  console.log(`  memoria del navegador ${(before / 2 ** 20).toFixed(0)} MB → pico ${(peak / 2 ** 20).toFixed(0)} MB (+${((peak - before) / 2 ** 20).toFixed(0)} MB)`);
  figure('perspectiva.foto20.gpu', photo.gpu.ms, RUNS);
  figure('perspectiva.foto20.cpu', photo.cpu.ms, RUNS);

  // The live preview: the same photograph placed on the page and the tool open, zoomed in so
  // that the preview reaches its 2048-pixel cap; each frame moves a corner.
  const frames = await page.evaluate(async () => {
    const med = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
    const { ed } = window.trazalia;
    const c = document.createElement('canvas');
    c.width = 5472;
    c.height = 3648;
    const g = c.getContext('2d');
    g.fillStyle = '#4080c0';
    g.fillRect(0, 0, c.width, c.height);
    g.fillStyle = '#f0c040';
    for (let i = 0; i < 40; i++) g.fillRect(i * 137, (i * 91) % 3600, 120, 120);
    const img = await ed.addImage(c.toDataURL('image/jpeg', 0.9), 'Foto');
    const s = ed.pageW / 2 / img.width;
    img.set({ scaleX: s, scaleY: s, left: ed.pageW / 4, top: 10 });
    img.setCoords();
    ed.canvas.setActiveObject(img);
    ed.setZoom(8);
    await window.trazalia.shell.actions.perspective.perform();
    const tool = window.trazalia.persp;
    const times = [];
    const base = tool.corners;
    for (let i = 0; i < 12; i++) {
      // Move corner 2 a little each frame, as a drag does.
      const q = base.map((p, k) => (k === 2 ? { x: p.x - i * 3, y: p.y - i * 2 } : p));
      const t = performance.now();
      tool.setCorners(q);
      ed.canvas.renderAll();
      times.push(performance.now() - t);
    }
    tool.cancel();
    ed.canvas.remove(...ed.canvas.getObjects());
    ed.setZoom(1);
    return { frame: med(times.slice(2)) };
  });
  console.log(`Vista previa en vivo a 2048 px (foto de 20 MP, tarjeta gráfica): ${ms(frames.frame)} por cuadro`);
  figure('perspectiva.vista_previa.2048', frames.frame, 10);

  // A group of 10,000 small paths with curves.
  const vec = await page.evaluate(async () => {
    const med = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
    const { ed } = window.trazalia;
    const objects = [];
    let s = 9;
    const rnd = () => ((s = (Math.imul(s, 1664525) + 1013904223) >>> 0) / 2 ** 32);
    for (let i = 0; i < 10000; i++) {
      const x = 20 + (i % 100) * 10, y = 20 + Math.floor(i / 100) * 3.5, r = 1.5 + rnd() * 2;
      objects.push({
        type: 'Path',
        path: `M ${x - r} ${y} C ${x - r} ${y - r} ${x + r} ${y - r} ${x + r} ${y} C ${x + r} ${y + r} ${x - r} ${y + r} ${x - r} ${y} Z`,
        fill: '#335577',
        stroke: '#000000',
        strokeWidth: 0.2,
      });
    }
    await ed.canvas.loadFromJSON({ objects });
    ed.select(ed.canvas.getObjects());
    ed.group();
    const enter = [], frame = [], apply = [];
    for (let run = 0; run < 3; run++) {
      ed.select([ed.canvas.getObjects()[0]]);
      let t = performance.now();
      await window.trazalia.shell.actions.perspective.perform();
      enter.push(performance.now() - t);
      const tool = window.trazalia.persp;
      const q = tool.corners.map((p, k) => (k === 1 ? { x: p.x - 60, y: p.y + 40 } : p));
      t = performance.now();
      tool.setCorners(q);
      ed.canvas.renderAll();
      frame.push(performance.now() - t);
      t = performance.now();
      await tool.applyAll();
      apply.push(performance.now() - t);
      ed.canvas.renderAll();
      window.trazalia.history.record();
      await window.trazalia.history.undo();
    }
    ed.canvas.remove(...ed.canvas.getObjects());
    return { enter: med(enter), frame: med(frame), apply: med(apply) };
  });
  console.log(`Grupo de 10.000 trazados: entrar en la herramienta ${ms(vec.enter)} · cuadro de vista previa ${ms(vec.frame)} · «Aplicar» ${ms(vec.apply)}`);
  figure('perspectiva.vectores.10000', vec.enter + vec.apply, 3);
} finally {
  await close();
}
