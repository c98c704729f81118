// Cutting a traced-like page in Debian's Chromium: 5,000 filled paths of 40
// curve nodes each (200,000 nodes), from "Guardar PLT" to the bytes of the
// job. The job reads the cut paths straight from the canvas objects; the same
// job through the page's SVG (copy of the page, SVG text, the renderer's
// layout) runs beside it, and the two PLT texts must be the same bytes.
// Prints the medians of 3 runs of each and the phases of the direct reading.
//
//   node bench/cut-page-bench.mjs        (after ./test.sh or scripts/build.sh)
import { openEditorPage } from './browser.mjs';
import { figure, median } from './figures.mjs';

const { page, close } = await openEditorPage();
try {
  const r = await page.evaluate(async () => {
    const { ed, history } = window.trazalia;
    const geo = await window.trazalia.cutGeometry();
    const jobs = await window.trazalia.cut();
    const engine = await window.trazalia.engine();
    // 5,000 blobs of 40 cubic nodes scattered over the 300 x 100 mm page.
    let s = 7;
    const rnd = () => ((s = (Math.imul(s, 1664525) + 1013904223) >>> 0) / 2 ** 32);
    const objects = [];
    for (let i = 0; i < 5000; i++) {
      const cx = rnd() * 1100, cy = rnd() * 370, rad = 3 + rnd() * 8;
      const path = [];
      for (let k = 0; k < 40; k++) {
        const a = (2 * Math.PI * k) / 40, b = (2 * Math.PI * (k + 1)) / 40;
        const r1 = rad * (0.8 + 0.2 * Math.sin(5 * a)), r2 = rad * (0.8 + 0.2 * Math.sin(5 * b));
        const x = cx + r2 * Math.cos(b), y = cy + r2 * Math.sin(b);
        if (k === 0) path.push(['M', cx + r1 * Math.cos(a), cy + r1 * Math.sin(a)]);
        path.push(['C', cx + r1 * Math.cos(a + 0.05), cy + r1 * Math.sin(a + 0.05), cx + r2 * Math.cos(b - 0.05), cy + r2 * Math.sin(b - 0.05), x, y]);
      }
      path.push(['Z']);
      objects.push({ type: 'Path', path, fill: `#${(i * 2654435761 >>> 8).toString(16).padStart(6, '0').slice(0, 6)}`, stroke: null });
    }
    await ed.canvas.loadFromJSON({ objects });
    // The page's undo snapshot, due 120 ms after the load, is taken before
    // the timing starts, not during it.
    while (history.timer) await new Promise((ok) => setTimeout(ok, 50));
    const profile = { unitsPerMm: 40, init: 'IN;', penSelect: 1, overcutMm: 0.5, end: 'PU0,0;SP0;', separator: 'lf' };
    const opts = { tolMm: 0.05, what: 'all', fromMarks: false };
    const runs = [];
    for (let run = 0; run < 3; run++) {
      const t0 = performance.now();
      const job = await jobs.pltJob(ed, { ...opts, optimize: true, profile });
      const t1 = performance.now();
      const old = await geo.collectCutPathsViaSvg(ed, opts);
      const oldText = engine.writeHpgl(engine.orderCutPaths(old.polys), profile);
      const t2 = performance.now();
      // The direct job's phases: reading the objects and the engine's
      // flattening, then the cut order and the HP-GL text.
      const { polys } = await geo.collectCutPathsDirect(ed, opts);
      const t3 = performance.now();
      engine.writeHpgl(engine.orderCutPaths(polys), profile);
      const t4 = performance.now();
      runs.push({ job: t1 - t0, old: t2 - t1, read: t3 - t2, write: t4 - t3, same: job.text === oldText, bytes: job.text.length, count: job.count });
    }
    return runs;
  });
  const f = (n) => `${n.toFixed(0)} ms`;
  const job = median(r.map((x) => x.job));
  const old = median(r.map((x) => x.old));
  const same = r.every((x) => x.same);
  console.log(`Página de 5.000 trazados rellenos (200.000 nodos): "Guardar PLT" hasta los bytes: ${f(job)} (mediana de 3, la primera vez ${f(r[0].job)}; ${r[0].count} contornos, ${(r[0].bytes / 1e6).toFixed(1)} MB)`);
  console.log(`  por el SVG de la página (como antes): ${f(old)} · ${(old / job).toFixed(1)} veces más lento · bytes ${same ? 'idénticos' : 'DISTINTOS'}`);
  console.log(`  lectura de los objetos + aplanado en el motor ${f(median(r.map((x) => x.read)))} · orden + HP-GL ${f(median(r.map((x) => x.write)))}`);
  figure('corte.pagina.5000', job, 3);
  if (!same) {
    console.error('El PLT leído de los objetos no es idéntico al leído del SVG de la página.');
    process.exitCode = 1;
  }
} finally {
  await close();
}
