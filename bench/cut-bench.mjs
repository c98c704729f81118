// Browser benchmark: cutting order + HP-GL writing of 1,000 and 10,000 paths
// (100 points each) through the WebAssembly engine in Debian's Chromium.
// Prints the median of 7 runs per size.
//
//   node bench/cut-bench.mjs        (after ./test.sh or scripts/build.sh)
import { startWebEdition } from '../scripts/web-edition.mjs';
import { launchBrowser } from './browser.mjs';
import { figure } from './figures.mjs';

// Runs in the page: the engine through the facade, as the editor uses it.
const BENCH = async () => {
  const { getEngine } = await import(`${location.origin}/engine.js`);
  // N paths of 100 points: half nested rings (four around one centre), half
  // scattered circles, over a 3 x 3 m area; the same mix as the native benchmark.
  function layout(n, seed = 1234) {
    let s = seed >>> 0;
    const r = () => ((s = (Math.imul(s, 1664525) + 1013904223) >>> 0) / 2 ** 32);
    const xy = new Float64Array(n * 200);
    const counts = new Uint32Array(n).fill(100);
    const closed = new Uint8Array(n).fill(1);
    let at = 0, made = 0;
    const ring = (cx, cy, rad) => {
      const a0 = r() * 2 * Math.PI;
      for (let i = 0; i < 100; i++) {
        const a = a0 + (2 * Math.PI * i) / 100;
        xy[at++] = cx + rad * Math.cos(a);
        xy[at++] = cy + rad * Math.sin(a);
      }
      made++;
    };
    while (made < n) {
      const cx = r() * 3000, cy = r() * 3000;
      if (made % 8 < 4) for (let k = 0; k < 4 && made < n; k++) ring(cx, cy, 20 - 4 * k);
      else ring(cx, cy, 2 + r() * 13);
    }
    return { xy, counts, closed, colors: new Array(n).fill('#000000') };
  }

  const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];

  const run = async (runs) => {
    const e = await getEngine();
    const profile = { unitsPerMm: 40, init: 'IN;', penSelect: 1, overcutMm: 0.5, end: 'PU0,0;SP0;' };
    const results = [];
    for (const n of [1000, 10000]) {
      const paths = layout(n);
      const t = { total: [], order: [], write: [] };
      let bytes = 0;
      for (let i = 0; i < runs + 1; i++) {
        const t0 = performance.now();
        const ordered = e.orderCutPaths(paths);
        const t1 = performance.now();
        const text = e.writeHpgl(ordered, profile);
        const t2 = performance.now();
        bytes = text.length;
        if (i === 0) continue; // the first run warms the module up
        t.total.push(t2 - t0);
        t.order.push(t1 - t0);
        t.write.push(t2 - t1);
      }
      results.push({ n, total: median(t.total), order: median(t.order), write: median(t.write), bytes });
    }
    return results;
  };
  return run(7);
};

const { url, stop } = await startWebEdition();
const browser = await launchBrowser();
try {
  const page = await browser.newPage();
  await page.goto(url);
  await page.waitForFunction(() => document.getElementById('st-msg')?.textContent === 'Listo');
  const results = await page.evaluate(BENCH);
  console.log('Chromium (WebAssembly), mediana de 7 ejecuciones:');
  for (const r of results) {
    console.log(
      `  ${String(r.n).padStart(6)} trazos: orden + HP-GL ${r.total.toFixed(1)} ms ` +
        `(orden ${r.order.toFixed(1)} ms, HP-GL ${r.write.toFixed(1)} ms), ${(r.bytes / 1e6).toFixed(1)} MB`,
    );
    if (r.n === 10000) figure('corte.navegador.10000', r.total, 7);
  }
} finally {
  await browser.close();
  stop();
}
