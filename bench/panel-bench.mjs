// The properties panel in Debian's Chromium: a full rebuild of the panel on
// a page of 10,000 objects (rectangles, ellipses, stars and texts) with 1,000
// of them selected together, as it happens on every change of the selection,
// up to the panel laid out. Prints the median of several rebuilds.
//
//   node bench/panel-bench.mjs        (after ./test.sh or scripts/build.sh)
import { openEditorPage } from './browser.mjs';
import { figure, median } from './figures.mjs';

const RUNS = 15;
const { page, close } = await openEditorPage();
try {
  const r = await page.evaluate(async (RUNS) => {
    const { ed, shell } = window.trazalia;
    const kinds = ['rect', 'ellipse', 'star'];
    ed.suspendHistory++;
    const made = [];
    for (let i = 0; i < 10000; i++) {
      const x = (i % 100) * 11 + 5, y = Math.floor(i / 100) * 3.7 + 5;
      if (i % 10 === 9) {
        const t = await ed.addText({ x, y }, `Texto ${i}`);
        t.exitEditing();
        t.set({ fontSize: 8 });
        made.push(t);
        continue;
      }
      ed.tool = kinds[i % kinds.length];
      const o = ed.buildShape(ed.tool, { x, y }, { x: x + 8, y: y + 3 }, false);
      ed.nameObject(o);
      made.push(o);
    }
    ed.canvas.add(...made.filter((o) => !o.canvas));
    ed.setTool('select');
    ed.suspendHistory--;
    ed.select(made.slice(0, 1000));
    const times = [];
    for (let i = 0; i < RUNS; i++) {
      const t0 = performance.now();
      shell.propsPanel.render();
      // Laid out as well, as the user gets to see it.
      void document.getElementById('tab-props').offsetHeight;
      times.push(performance.now() - t0);
    }
    const med = [...times].sort((a, b) => a - b)[Math.floor(times.length / 2)];
    return { med, min: Math.min(...times), max: Math.max(...times), count: ed.canvas.getObjects().length, selected: ed.selected().length, times };
  }, RUNS);
  console.log(`Panel de propiedades: reconstrucción con ${r.selected} de ${r.count} objetos seleccionados: ` +
    `mediana ${r.med.toFixed(1)} ms (mín ${r.min.toFixed(1)}, máx ${r.max.toFixed(1)}, ${RUNS} veces)`);
  figure('panel.reconstruir.1000', median(r.times), RUNS);
} finally {
  await close();
}
