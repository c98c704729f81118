// Text to curves in Debian's Chromium: a 2,000-character text block in
// Roboto converted with "Convertir a curvas". Prints the median of 5 runs.
//
//   node bench/curves-bench.mjs        (after ./test.sh or scripts/build.sh)
import { openEditorPage } from './browser.mjs';
import { figure } from './figures.mjs';

const { page, close } = await openEditorPage();
try {
  const r = await page.evaluate(async () => {
    const { ed, shell } = window.trazalia;
    const words = 'rótulo vinilo corte letras plotter diseño imprenta cartel tienda señal';
    let text = '';
    for (let i = 0; text.length < 2000; i++) text += words.split(' ')[i % 10] + (i % 12 === 11 ? '\n' : ' ');
    text = text.slice(0, 2000);
    ed.style.fontSizePt = 12;
    const times = [];
    let commands = 0;
    for (let run = 0; run < 6; run++) {
      const t = await ed.addText({ x: 500, y: 180 }, text);
      t.exitEditing();
      t.set({ width: 1000 });
      t.initDimensions();
      ed.canvas.setActiveObject(t);
      const start = performance.now();
      await shell.actions.toCurves.perform();
      const ms = performance.now() - start;
      const path = ed.canvas.getActiveObject();
      commands = path.path.length;
      if (run > 0) times.push(ms); // the first run also loads the font parser
      ed.deleteSelected();
    }
    times.sort((a, b) => a - b);
    return { median: times[Math.floor(times.length / 2)], chars: text.length, commands };
  });
  console.log(`Texto de ${r.chars} caracteres a curvas: mediana ${r.median.toFixed(0)} ms (5 ejecuciones; ${r.commands} órdenes de trazado)`);
  figure('curvas.texto.2000', r.median, 5);
} finally {
  await close();
}
