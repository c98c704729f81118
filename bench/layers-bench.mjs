// The "Capas" tab and the guide layer in Debian's Chromium:
//  - the list of a page of 10,000 objects brought up to date on a change of
//    selection (alternately one object and 1,000 objects selected), from the
//    objects to the list laid out; printed beside it, the first build and the
//    whole selection change as the surface makes it, every listener included;
//  - one frame of dragging an object across a page with 200 guides and 200
//    objects: the mouse move handled (snapping included) and the surface
//    drawn with its guides and rulers, as the user waits for it.
// Prints medians of several runs.
//
//   node bench/layers-bench.mjs        (after ./test.sh or scripts/build.sh)
import { openEditorPage } from './browser.mjs';
import { figure, median } from './figures.mjs';

const RUNS = 21;
const FRAMES = 60;

const { page, close } = await openEditorPage();
try {
  await page.click('#tabs .tab[data-tab="layers"]');
  const list = await page.evaluate(async (RUNS) => {
    const { ed, layers } = window.trazalia;
    const kinds = ['rect', 'ellipse', 'star'];
    ed.suspendHistory++;
    const made = [];
    for (let i = 0; i < 10000; i++) {
      const x = (i % 100) * 11 + 5, y = Math.floor(i / 100) * 3.7 + 5;
      ed.tool = kinds[i % kinds.length];
      const o = ed.buildShape(ed.tool, { x, y }, { x: x + 8, y: y + 3 }, false);
      ed.nameObject(o);
      made.push(o);
    }
    ed.canvas.add(...made);
    ed.setTool('select');
    ed.suspendHistory--;
    const tab = document.getElementById('tab-layers');
    const t0 = performance.now();
    layers.render();
    void tab.offsetHeight;
    const build = performance.now() - t0;
    const times = [], whole = [];
    for (let i = 0; i < RUNS; i++) {
      const pick = i % 2 ? made.slice(2000, 3000) : [made[9990 - i]];
      // The selection as the surface makes it, with every listener (the list included)...
      const t = performance.now();
      ed.select(pick);
      void tab.offsetHeight;
      whole.push(performance.now() - t);
      // ...and the list alone brought up to date for it, from the 10,000 objects.
      const u = performance.now();
      layers.render();
      void tab.offsetHeight;
      times.push(performance.now() - u);
    }
    const rows = tab.querySelectorAll('.layer-row').length;
    const marked = tab.querySelectorAll('.layer-row.selected').length;
    return { build, rows, times, whole, marked };
  }, RUNS);
  console.log(`Capas con 10.000 objetos: primera construcción ${list.build.toFixed(1)} ms (${list.rows} filas a la vista); ` +
    `lista puesta al día tras un cambio de selección (1 ↔ 1.000 objetos): mediana ${median(list.times).toFixed(1)} ms ` +
    `(mín ${Math.min(...list.times).toFixed(1)}, máx ${Math.max(...list.times).toFixed(1)}, ${RUNS} veces); ` +
    `la selección entera con todos sus oyentes: mediana ${median(list.whole).toFixed(1)} ms`);
  figure('capas.seleccion.10000', median(list.times), RUNS);

  // A fresh page for the drag: 200 objects, 100 vertical and 100 horizontal guides.
  await page.reload();
  await page.waitForFunction(() => document.getElementById('st-msg')?.textContent === 'Listo');
  const drag = await page.evaluate(async (FRAMES) => {
    const { ed } = window.trazalia;
    ed.setDocSize(1000, 600);
    const k = 96 / 25.4;
    ed.suspendHistory++;
    for (let i = 0; i < 200; i++) {
      const x = (i % 20) * 48 + 10, y = Math.floor(i / 20) * 55 + 20;
      ed.tool = i % 2 ? 'ellipse' : 'rect';
      const o = ed.buildShape(ed.tool, { x: x * k, y: y * k }, { x: (x + 30) * k, y: (y + 30) * k }, false);
      ed.canvas.add(o);
    }
    ed.setTool('select');
    ed.suspendHistory--;
    ed.doc.guides = [];
    for (let i = 0; i < 100; i++) ed.doc.guides.push({ axis: 'x', pos: (i * 10 + 3.3) * k }, { axis: 'y', pos: (i * 6 + 1.7) * k });
    ed.canvas.renderAll();
    const c = ed.canvas;
    const target = c.getObjects()[0];
    const el = c.upperCanvasEl;
    const r = el.getBoundingClientRect();
    const v = c.viewportTransform;
    const start = { x: r.left + target.left * v[0] + v[4], y: r.top + target.top * v[3] + v[5] };
    const mouse = (type, x, y) =>
      el.dispatchEvent(new MouseEvent(type, { clientX: x, clientY: y, button: 0, buttons: type === 'mouseup' ? 0 : 1, bubbles: true, cancelable: true, view: window }));
    mouse('mousemove', start.x, start.y);
    mouse('mousedown', start.x, start.y);
    const times = [];
    let snapped = 0;
    for (let i = 1; i <= FRAMES; i++) {
      const t = performance.now();
      mouse('mousemove', start.x + i * 7.3, start.y + i * 3.1);
      c.renderAll();
      times.push(performance.now() - t);
      if (window.trazalia.guides.snapLines.length) snapped++;
    }
    mouse('mouseup', start.x + FRAMES * 7.3, start.y + FRAMES * 3.1);
    const moved = c.getObjects()[0].left - target.left;
    return { times, snapped, guides: ed.doc.guides.length, objects: c.getObjects().length, moved };
  }, FRAMES);
  const ms = median(drag.times);
  console.log(`Arrastrar un objeto con ${drag.guides} guías y ${drag.objects} objetos: fotograma mediano ${ms.toFixed(2)} ms ` +
    `(${(1000 / ms).toFixed(0)} fotogramas/s; máx ${Math.max(...drag.times).toFixed(2)} ms; ajustado en ${drag.snapped} de ${FRAMES})`);
  figure('guias.arrastre.200', ms, FRAMES);
} finally {
  await close();
}
