// Cutting a traced-like page in Debian's Chromium: 5,000 filled paths of 40
// curve nodes each (200,000 nodes), from "Guardar PLT" to the bytes of the
// job, split into its phases. Prints the median of 3 runs.
//
//   node bench/cut-page-bench.mjs        (after ./test.sh or scripts/build.sh)
import { openEditorPage } from './browser.mjs';
import { figure } from './figures.mjs';

const { page, close } = await openEditorPage();
try {
  const r = await page.evaluate(async () => {
    const { ed } = window.trazalia;
    const geo = await window.trazalia.cutGeometry();
    const jobs = await window.trazalia.cut();
    const { getEngine } = await import(`${location.origin}/engine.js`);
    const engine = await getEngine();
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
    const profile = { unitsPerMm: 40, init: 'IN;', penSelect: 1, overcutMm: 0.5, end: 'PU0,0;SP0;', separator: 'lf' };
    const runs = [];
    for (let run = 0; run < 3; run++) {
      const t0 = performance.now();
      const copy = await geo.renderPageCopy(ed, { textToCurves: true, excludeRoles: ['registro'] });
      copy.canvas.dispose();
      const t1 = performance.now();
      const { svg } = await geo.pageSvg(ed, { textToCurves: true, excludeRoles: ['registro'] });
      const t2 = performance.now();
      const polys = await geo.svgToCutPaths(svg, 0.05, engine.cutFrame(null, ed.doc.heightMm));
      const t3 = performance.now();
      const text = engine.writeHpgl(engine.orderCutPaths(polys), profile);
      const t4 = performance.now();
      const whole = await jobs.pltJob(ed, { tolMm: 0.05, what: 'all', fromMarks: false, optimize: true, profile });
      const t5 = performance.now();
      runs.push({ copy: t1 - t0, svg: t2 - t1 - (t1 - t0), walk: t3 - t2, engine: t4 - t3, job: t5 - t4, bytes: text.length, count: whole.count, svgBytes: svg.length });
    }
    runs.sort((a, b) => a.job - b.job);
    return runs[1];
  });
  const f = (n) => `${n.toFixed(0)} ms`;
  console.log(`Página de 5.000 trazados rellenos (200.000 nodos): "Guardar PLT" hasta los bytes: ${f(r.job)} (mediana de 3; ${r.count} contornos, ${(r.bytes / 1e6).toFixed(1)} MB)`);
  figure('corte.pagina.5000', r.job, 3);
  console.log(`  copia de la página ${f(r.copy)} · SVG ${f(r.svg)} (${(r.svgBytes / 1e6).toFixed(1)} MB) · estilos y matrices + aplanado en el motor ${f(r.walk)} · orden + HP-GL ${f(r.engine)}`);
} finally {
  await close();
}
