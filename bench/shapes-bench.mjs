// Shape operations and node reduction in Debian's Chromium:
//  - node reduction of a traced-like page, 5,000 closed paths of 40 curve
//    nodes (200,000 nodes), at 0.1 mm: ours (the engine, one call for the
//    page) against the page library's own `simplify` on the same paths in the
//    same run: time, nodes out and the worst distance between the old and the
//    new outlines, measured on the page;
//  - weld of 200 converted letters, and break apart of one path of 5,000
//    contours, from the menu command to the page changed.
// Prints medians.
//
//   node bench/shapes-bench.mjs        (after ./test.sh or scripts/build.sh)
import { openEditorPage } from './browser.mjs';
import { figure } from './figures.mjs';

const RUNS = 3;
const { page, close } = await openEditorPage();
try {
  const r = await page.evaluate(async (RUNS) => {
    const { ed, shell } = window.trazalia;
    const simplify = await window.trazalia.simplify();
    const shapes = await window.trazalia.shapes();
    const scope = await shapes.getGeometryLibrary();
    const { getEngine } = await import(`${location.origin}/engine.js`);
    const engine = await getEngine();
    const med = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
    const pxPerMm = 96 / 25.4;

    // 5,000 blobs of 40 cubic nodes over the 300 × 100 mm page.
    const blobs = () => {
      let s = 7;
      const rnd = () => ((s = (Math.imul(s, 1664525) + 1013904223) >>> 0) / 2 ** 32);
      const out = [];
      for (let i = 0; i < 5000; i++) {
        const cx = rnd() * 1100, cy = rnd() * 370, rad = 3 + rnd() * 8;
        let d = '';
        for (let k = 0; k < 40; k++) {
          const a = (2 * Math.PI * k) / 40, b = (2 * Math.PI * (k + 1)) / 40;
          const r1 = rad * (0.8 + 0.2 * Math.sin(5 * a)), r2 = rad * (0.8 + 0.2 * Math.sin(5 * b));
          if (k === 0) d += `M ${cx + r1 * Math.cos(a)} ${cy + r1 * Math.sin(a)} `;
          d += `C ${cx + r1 * Math.cos(a + 0.05)} ${cy + r1 * Math.sin(a + 0.05)} ${cx + r2 * Math.cos(b - 0.05)} ${cy + r2 * Math.sin(b - 0.05)} ${cx + r2 * Math.cos(b)} ${cy + r2 * Math.sin(b)} `;
        }
        out.push(`${d}Z`);
      }
      return out;
    };
    const datas = blobs();
    const load = async () => {
      await ed.canvas.loadFromJSON({ objects: datas.map((d) => ({ type: 'Path', path: d, fill: '#224488', stroke: null })) });
      ed.canvas.renderAll();
    };
    const outline = (o) => {
      const m = o.calcTransformMatrix(), off = o.pathOffset;
      const d = o.path.map((c) => c.join(' ')).join(' ');
      return engine.pathDataToPolylines(d, 0.02).map((p) => p.pts.map(([x, y]) => [m[0] * (x - off.x) + m[2] * (y - off.y) + m[4], m[1] * (x - off.x) + m[3] * (y - off.y) + m[5]]));
    };
    // Largest distance from any point of one outline to the other, both ways.
    const segDist = (p, a, b) => {
      const dx = b[0] - a[0], dy = b[1] - a[1], L = dx * dx + dy * dy;
      const t = L > 0 ? Math.max(0, Math.min(1, ((p[0] - a[0]) * dx + (p[1] - a[1]) * dy) / L)) : 0;
      return Math.hypot(p[0] - a[0] - t * dx, p[1] - a[1] - t * dy);
    };
    const oneWay = (from, to) => {
      let worst = 0;
      for (const ring of from)
        for (const p of ring) {
          let best = Infinity;
          for (const r of to) for (let i = 0; i < r.length; i++) best = Math.min(best, segDist(p, r[i], r[(i + 1) % r.length]));
          worst = Math.max(worst, best);
        }
      return worst;
    };
    const before = datas.map((d) => null);
    const worstDeviation = (objects) => {
      let worst = 0;
      objects.forEach((o, i) => {
        const a = before[i], b = outline(o);
        worst = Math.max(worst, oneWay(a, b), oneWay(b, a));
      });
      return worst;
    };

    // Ours, through the same call the dialog makes.
    await load();
    ed.canvas.getObjects().forEach((o, i) => (before[i] = outline(o)));
    const ours = [];
    let oursNodes = 0;
    // One run first, not counted: the engine's code is compiled to its fast
    // tier on first use, once a session.
    for (let run = -1; run < 5; run++) {
      await load();
      const t = performance.now();
      const res = await simplify.simplifyObjects(ed, ed.canvas.getObjects(), { toleranceMm: 0.1, keepCorners: true, cornerAngle: 40 });
      if (run >= 0) ours.push(performance.now() - t);
      oursNodes = res.after;
    }
    const oursWorst = worstDeviation(ed.canvas.getObjects());

    // The page library's simplify on the same paths, at the same nominal
    // tolerance and at finer ones until its worst deviation is within 0.1 mm.
    // Nodes are counted as ours are: the move, then one per segment, a
    // straight closing segment left to the close.
    const library = [];
    for (const factor of [1, 1 / 4, 1 / 16]) {
      const times = [];
      let nodes = 0, worst = 0;
      for (let run = 0; run < (factor === 1 ? RUNS : 1); run++) {
        await load();
        const objects = ed.canvas.getObjects();
        const t = performance.now();
        const items = objects.map((o) => {
          const m = o.calcTransformMatrix(), off = o.pathOffset;
          const p = new scope.Path({ pathData: o.path.map((c) => c.join(' ')).join(' '), insert: false });
          p.transform(new scope.Matrix(m[0], m[1], m[2], m[3], m[4] - m[0] * off.x - m[2] * off.y, m[5] - m[1] * off.x - m[3] * off.y));
          p.simplify(0.1 * pxPerMm * factor);
          return p;
        });
        const out = items.map((p) => p.pathData);
        times.push(performance.now() - t);
        nodes = items.reduce((a, p) => {
          const curves = p.curves;
          const last = curves[curves.length - 1];
          return a + 1 + curves.length - (p.closed && last && last.isStraight() ? 1 : 0);
        }, 0);
        if (run === 0) {
          const polylines = out.map((d) => engine.pathDataToPolylines(d, 0.02).map((q) => q.pts));
          polylines.forEach((b, i) => (worst = Math.max(worst, oneWay(before[i], b), oneWay(b, before[i]))));
        }
        scope.project.clear();
      }
      library.push({ factor, time: med(times), nodes, worst: worst / pxPerMm });
      if (worst / pxPerMm <= 0.1) break;
    }
    const theirs = library[0].time;
    const matched = library.find((l) => l.worst <= 0.1) ?? library[library.length - 1];

    // Weld of 200 letters, each its own text converted to curves, each
    // touching its neighbours as script lettering does.
    const weld = [];
    let letters = 0;
    for (let run = 0; run < RUNS; run++) {
      ed.canvas.clear();
      ed.style.fontSizePt = 24;
      const word = 'ROTULOSYCARTELES';
      for (let i = 0; i < 200; i++) {
        const t = await ed.addText({ x: 40 + (i % 40) * 14, y: 60 + Math.floor(i / 40) * 60 }, word[i % word.length]);
        t.exitEditing();
      }
      ed.select(ed.canvas.getObjects());
      await shell.actions.toCurves.perform();
      letters = ed.canvas.getObjects().length;
      ed.select(ed.canvas.getObjects());
      const t0 = performance.now();
      await shapes.booleanOp(ed, 'weld');
      weld.push(performance.now() - t0);
    }
    ed.style.fontSizePt = 72;

    // Break apart of one path of 5,000 contours: 2,500 rings (a circle with a hole).
    const rings = [];
    for (let i = 0; i < 2500; i++) {
      const cx = 10 + (i % 50) * 22, cy = 10 + Math.floor(i / 50) * 7.4, r = 3.5;
      const k = 0.5523;
      const circle = (rr, rev) => {
        const p = rev ? [[cx + rr, cy], [cx, cy - rr], [cx - rr, cy], [cx, cy + rr]] : [[cx + rr, cy], [cx, cy + rr], [cx - rr, cy], [cx, cy - rr]];
        let d = `M ${p[0][0]} ${p[0][1]} `;
        for (let q = 0; q < 4; q++) {
          const a = p[q], b = p[(q + 1) % 4];
          const ta = [a[1] - cy, -(a[0] - cx)].map((v) => (rev ? -v : v) * k), tb = [b[1] - cy, -(b[0] - cx)].map((v) => (rev ? -v : v) * k);
          d += `C ${a[0] - ta[0]} ${a[1] - ta[1]} ${b[0] + tb[0]} ${b[1] + tb[1]} ${b[0]} ${b[1]} `;
        }
        return `${d}Z `;
      };
      rings.push(circle(r, false) + circle(r / 2, true));
    }
    const apart = [];
    let partsMade = 0;
    for (let run = 0; run < RUNS; run++) {
      await ed.canvas.loadFromJSON({ objects: [{ type: 'Path', path: rings.join(''), fill: '#aa2200', stroke: null, name: 'Anillos' }] });
      ed.select(ed.canvas.getObjects());
      const t0 = performance.now();
      await shapes.breakApart(ed);
      apart.push(performance.now() - t0);
      partsMade = ed.canvas.getObjects().length;
    }
    return {
      ours: med(ours), oursNodes, oursWorst: oursWorst / pxPerMm,
      theirs, library, matched,
      weld: med(weld), letters,
      apart: med(apart), partsMade,
    };
  }, RUNS);
  const ms = (v) => `${v.toFixed(0)} ms`;
  console.log(`Reducir nodos, 5.000 trazados (200.000 nodos) a 0,1 mm (medianas: 5 ejecuciones nuestras, ${RUNS} de la biblioteca):`);
  console.log(`  motor ${ms(r.ours)}, ${r.oursNodes} nodos, desvío máximo ${r.oursWorst.toFixed(3)} mm`);
  for (const l of r.library) {
    console.log(`  simplify de la biblioteca a ${(0.1 * l.factor).toFixed(4)} mm: ${ms(l.time)}, ${l.nodes} nodos, desvío máximo ${l.worst.toFixed(3)} mm`);
  }
  console.log(`  ${(r.theirs / r.ours).toFixed(1)} veces más rápido que la biblioteca a la misma tolerancia; ` +
    `${r.matched.nodes} nodos de la biblioteca para quedar dentro de 0,1 mm (${(r.oursNodes / r.matched.nodes).toFixed(2)} × los suyos)`);
  console.log(`Soldar ${r.letters} letras convertidas (cada una toca a sus vecinas): ${ms(r.weld)} · separar partes de 5.000 contornos en ${r.partsMade} objetos: ${ms(r.apart)} (medianas de ${RUNS})`);
  figure('nodos.reducir.5000', r.ours, 5);
  figure('nodos.reducir.frente-biblioteca', r.ours / r.theirs, RUNS);
  figure('nodos.reducir.nodos-frente-biblioteca', r.oursNodes / r.matched.nodes, 1);
  figure('nodos.reducir.desvio', r.oursWorst, 1);
  figure('formas.soldar.200', r.weld, RUNS);
  figure('formas.separar.5000', r.apart, RUNS);
} finally {
  await close();
}
