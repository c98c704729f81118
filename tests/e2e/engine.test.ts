// The engine as the editor gets it: the WebAssembly module behind the typed
// facade, loaded in a real page (and a module worker) in Chromium, producing
// the same bytes as the native build.
import { expect, test, type Page } from '@playwright/test';
import { execFileSync } from 'node:child_process';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import type * as Facade from '../../editor/engine';

declare global {
  interface Window {
    facade: typeof Facade;
    engineReady: Promise<Facade.Engine>;
  }
}

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const cutfile = resolve(root, 'build/native/engine/trazalia-cutfile');

function native(args: string[], input: string): string {
  return execFileSync(cutfile, args, { input, encoding: 'utf8', maxBuffer: 1 << 28 });
}

function asCutfileInput(paths: Facade.CutPath[]): string {
  return paths.map((p) => `${p.closed ? 1 : 0} ${p.color} ${p.pts.flat().map(String).join(' ')}`).join('\n') + '\n';
}

async function openEnginePage(page: Page): Promise<void> {
  await page.goto(process.env.TRAZALIA_URL as string);
  await page.evaluate(async () => {
    window.facade = await import(`${location.origin}/engine.js`);
    window.engineReady = window.facade.getEngine();
    await window.engineReady;
  });
}

const factory: Facade.HpglSettings = {
  unitsPerMm: 40,
  init: 'IN;',
  penSelect: 1,
  overcutMm: 0.5,
  end: 'PU0,0;SP0;',
  separator: 'lf',
};

// A small deterministic generator so failures can be replayed.
function rng(seed: number): () => number {
  let s = seed >>> 0;
  return () => {
    s = (Math.imul(s, 1664525) + 1013904223) >>> 0;
    return s / 2 ** 32;
  };
}

function randomPaths(seed: number, n: number): Facade.CutPath[] {
  const r = rng(seed);
  const colors = ['#000000', '#ff8000', '#808080', '#00ff00', '#1234ab'];
  const out: Facade.CutPath[] = [];
  for (let i = 0; i < n; i++) {
    const cx = r() * 300 - 20, cy = r() * 100 - 5, rad = 0.5 + r() * 30;
    const count = 2 + Math.floor(r() * 40);
    const pts: [number, number][] = [];
    for (let k = 0; k < count; k++) {
      const a = (2 * Math.PI * k) / count;
      pts.push([cx + rad * Math.cos(a) * (0.5 + r()), cy + rad * Math.sin(a) * (0.5 + r())]);
    }
    out.push({ pts, closed: r() < 0.7, color: colors[Math.floor(r() * colors.length)] });
  }
  return out;
}

test.describe('engine in the browser', () => {
  test.beforeEach(async ({ page }) => {
    await openEnginePage(page);
  });

  test('worked examples come out byte for byte', async ({ page }) => {
    const r = await page.evaluate(async (factory) => {
      const e = await window.engineReady;
      const f = window.facade;
      const square = f.packCutPaths([{ pts: [[0, 0], [10, 0], [10, 10], [0, 10]], closed: true, color: '#000000' }]);
      const long = f.packCutPaths([
        { pts: Array.from({ length: 250 }, (_, i) => [i, i % 2] as [number, number]), closed: false, color: '#000000' },
      ]);
      const colours = f.packCutPaths(
        ['#000000', '#ff8000', '#808080'].map((color) => ({ pts: [[0, 0], [1, 1]] as [number, number][], closed: false, color })),
      );
      const px = 96 / 25.4;
      const circles = [10, 1].map(
        (rMm) => e.elementsToCutPaths([{ tag: 'circle', attrs: { cx: String(50 * px), cy: String(40 * px), r: String(rMm * px) }, matrix: [1, 0, 0, 1, 0, 0], stroke: 'rgb(255, 0, 0)' }], 0.05),
      );
      const nested = f.packCutPaths(
        [[0, 0, 100], [200, 0, 10], [40, 40, 10]].map(([x, y, s]) => ({
          pts: [[x, y], [x + s, y], [x + s, y + s], [x, y + s]] as [number, number][],
          closed: true,
          color: '#000000',
        })),
      );
      return {
        hpgl: e.writeHpgl(square, factory),
        pdRuns: e.writeHpgl(long, factory).split('\n').filter((l) => l.startsWith('PD')).map((l) => (l.split(',').length) / 2),
        eps: e.writeEps(f.packCutPaths([]), 300, 100).split('\n').slice(2, 4),
        dxfColours: [...e.writeDxf(colours).matchAll(/\r\n62\r\n(\d+)\r\n/g)].map((m) => Number(m[1])),
        num4: [e.num4(-0.00004), e.num4(2.50004), e.num4(10)],
        circles: circles.map((c) => ({ count: c.counts[0], closed: c.closed[0], n: c.counts.length, color: c.colors[0] })),
        polylines: e.pathDataToPolylines('M0 0 L10 0 L10 10 Z L20 20', 0.1),
        order: Array.from(e.cutOrder(nested)),
      };
    }, factory);
    expect(r.hpgl).toBe('IN;\nSP1;\nPU0,0;\nPU0,0;\nPD400,0,400,400,0,400,0,0,20,0;\nPU0,0;\nSP0;\n');
    expect(r.pdRuns).toEqual([100, 100, 49]);
    expect(r.eps).toEqual(['%%BoundingBox: 0 0 851 284', '%%HiResBoundingBox: 0 0 850.394 283.465']);
    expect(r.dxfColours).toEqual([7, 30, 8]);
    expect(r.num4).toEqual(['0', '2.5', '10']);
    expect(r.circles).toEqual([
      { count: 32, closed: 1, n: 1, color: '#ff0000' },
      { count: 10, closed: 1, n: 1, color: '#ff0000' },
    ]);
    expect(r.polylines).toEqual([
      { pts: [[0, 0], [10, 0], [10, 10]], closed: true },
      { pts: [[0, 0], [20, 20]], closed: false },
    ]);
    expect(r.order).toEqual([2, 0, 1]);
  });

  test('random jobs: every writer and the order match the native build exactly', async ({ page }) => {
    const paths = randomPaths(20261213, 300);
    const input = asCutfileInput(paths);
    const fromPage = await page.evaluate(async ({ paths, factory }) => {
      const e = await window.engineReady;
      const packed = window.facade.packCutPaths(paths);
      return {
        order: Array.from(e.cutOrder(packed)),
        hpgl: e.writeHpgl(packed, factory),
        hpglMirror: e.writeHpgl(packed, { ...factory, mirrorX: true, swapXY: true, separator: 'crlf', maxPointsPerCmd: 7 }),
        dxf: e.writeDxf(packed),
        dxfSingle: e.writeDxf(packed, false),
        gcode: e.writeGcode(packed, { feed: 1234.5, power: 777.5, passes: 2 }),
        eps: e.writeEps(packed, 300, 100),
      };
    }, { paths, factory });
    const hp = ['unitsPerMm=40', 'init=IN;', 'penSelect=1', 'overcutMm=0.5', 'end=PU0,0;SP0;', 'separator=lf'];
    expect(fromPage.order.join('\n') + '\n').toBe(native(['order'], input));
    expect(fromPage.hpgl).toBe(native(['hpgl', ...hp], input));
    expect(fromPage.hpglMirror).toBe(
      native(['hpgl', ...hp, 'mirrorX=1', 'swapXY=1', 'separator=crlf', 'maxPointsPerCmd=7'], input),
    );
    expect(fromPage.dxf).toBe(native(['dxf'], input));
    expect(fromPage.dxfSingle).toBe(native(['dxf', 'layerByColor=0'], input));
    expect(fromPage.gcode).toBe(native(['gcode', 'feed=1234.5', 'power=777.5', 'passes=2'], input));
    expect(fromPage.eps).toBe(native(['eps', 'width=300', 'height=100'], input));
  });

  test('path data flattens to the native points (same structure, equal to the last bits of trigonometry)', async ({ page }) => {
    const r = rng(7);
    const n = () => (r() * 200 - 100).toFixed(3);
    const data = [
      `M${n()} ${n()} C${n()} ${n()} ${n()} ${n()} ${n()} ${n()} S${n()} ${n()} ${n()} ${n()} Z`,
      `M${n()},${n()} q${n()},${n()} ${n()},${n()} t${n()},${n()}`,
      `M0 0 A${Math.abs(+n())} ${Math.abs(+n())} ${n()} 1 0 ${n()} ${n()} a30 20 15 0 1 ${n()} ${n()}`,
      `M1.5.5-1-2e1 L3e-2 4E+1 h5 v-6 l1 1 z m 5 5 l 1 1`,
      'M0 0 L1e400 5',
      'garbage ((( M 1 2 L 3',
    ];
    const fromPage = await page.evaluate(async (data) => {
      const e = await window.engineReady;
      return data.map((d) => e.pathDataToPolylines(d, 0.01));
    }, data);
    const expected = native(['flatten', 'tol=0.01'], data.join('\n') + '\n')
      .split('-\n')
      .slice(0, data.length)
      .map((block) =>
        block
          .split('\n')
          .filter(Boolean)
          .map((line) => {
            const [closed, ...nums] = line.split(' ');
            const pts: [number, number][] = [];
            for (let i = 0; i < nums.length; i += 2) pts.push([Number(nums[i]), Number(nums[i + 1])]);
            return { pts, closed: closed === '1' };
          }),
      );
    // The C libraries' sine and cosine may differ in the last bit between the
    // native and the WebAssembly builds; everything else must be identical.
    expect(fromPage.map((ps) => ps.map((p) => [p.closed, p.pts.length]))).toEqual(
      expected.map((ps) => ps.map((p) => [p.closed, p.pts.length])),
    );
    fromPage.forEach((ps, i) =>
      ps.forEach((p, j) =>
        p.pts.forEach(([x, y], k) => {
          const [ex, ey] = expected[i][j].pts[k];
          expect(Math.abs(x - ex)).toBeLessThanOrEqual(1e-9 * Math.max(1, Math.abs(ex)));
          expect(Math.abs(y - ey)).toBeLessThanOrEqual(1e-9 * Math.max(1, Math.abs(ey)));
        }),
      ),
    );
    // Without arcs no trigonometry is involved: exact.
    expect(fromPage[0]).toEqual(expected[0]);
    expect(fromPage[3]).toEqual(expected[3]);
  });

  test('the facade works inside a module worker', async ({ page }) => {
    const paths = randomPaths(99, 50);
    const r = await page.evaluate(async ({ paths, factory }) => {
      // A module worker that loads the facade by itself and answers one job.
      const source = `
        import { getEngine, packCutPaths } from '${location.origin}/engine.js';
        self.onmessage = async (e) => {
          const { paths, profile } = e.data;
          try {
            const engine = await getEngine();
            postMessage({ hpgl: engine.writeHpgl(engine.orderCutPaths(packCutPaths(paths)), profile) });
          } catch (err) {
            postMessage({ error: String(err) });
          }
        };`;
      const worker = new Worker(URL.createObjectURL(new Blob([source], { type: 'text/javascript' })), { type: 'module' });
      const fromWorker = await new Promise<{ hpgl?: string; error?: string }>((ok) => {
        worker.onmessage = (e) => ok(e.data);
        worker.onerror = (e) => ok({ error: e.message });
        worker.postMessage({ id: 1, paths, profile: factory });
      });
      worker.terminate();
      const e = await window.engineReady;
      const packed = window.facade.packCutPaths(paths);
      return { fromWorker, fromPage: e.writeHpgl(e.orderCutPaths(packed), factory) };
    }, { paths, factory });
    expect(r.fromWorker.error).toBeUndefined();
    expect(r.fromWorker.hpgl).toBe(r.fromPage);
    expect(r.fromPage.startsWith('IN;\nSP1;\nPU0,0;\n')).toBe(true);
  });

  test('perspective: homographies and the processor warp give the expected numbers and bytes', async ({ page }) => {
    const r = await page.evaluate(async () => {
      const e = await window.engineReady;
      const pixels = (...px: number[][]) => Uint8ClampedArray.from(px.flat());
      // A 2 × 1 picture, opaque red beside a 20 % blue, drawn twice as wide:
      // the middle pixels blend the two in premultiplied terms.
      const w = e.warper();
      const loaded = w.setSource(pixels([255, 0, 0, 255], [0, 0, 255, 51]), 2, 1);
      const wide = w.renderBand(e.invert3(e.homography([0, 0, 4, 0, 4, 1, 0, 1])!)!, 4, 1, 0, 1);
      // Its own frame gives the picture back, here into a whole-output target.
      const frame = new Uint8ClampedArray(8);
      w.renderInto(e.invert3(e.homography([0, 0, 2, 0, 2, 1, 0, 1])!)!, 2, 1, 0, 1, frame);
      const refusals = [w.setSource(new Uint8Array(7), 2, 1), w.setSource(new Uint8Array(0), 0, 0)];
      w.dispose();
      const empty = e.warper();
      let unloaded = '';
      try {
        empty.renderBand([1, 0, 0, 0, 1, 0, 0, 0, 1], 2, 2, 0, 2);
      } catch (err) {
        unloaded = (err as Error).message;
      }
      empty.dispose();
      // Numbers with −0 read as 0.
      const numbers = (m: Float64Array | null) => Array.from(m ?? [], (v) => v + 0);
      return {
        parallelogram: numbers(e.homography([10, 5, 130, 25, 150, 105, 30, 85])),
        corner: numbers(e.homography(new Float64Array([0, 0, 1000, 300, 1000, 700, 0, 1000]))),
        degenerate: [e.homography([0, 0, 10, 0, 5, 5, 0, 10]), e.homography([1, 2, 3]), e.invert3([1, 2, 3, 4, 5, 6, 5, 7, 9])],
        inverse: numbers(e.invert3([2, 0, 4, 0, 4, 8, 0, 0, 1])),
        quads: [[0, 0, 100, 0, 100, 50, 0, 50], [0, 0, 100, 0, 0, 100, 100, 100], [0, 0, 50, 30, 100, 0, 50, 100], [0, 0, 1, 0, 1, NaN, 0, 1]].map((q) => e.validQuad(q)),
        loaded, wide: Array.from(wide), frame: Array.from(frame), refusals, unloaded,
      };
    });
    expect(r.parallelogram).toEqual([120, 20, 10, 20, 80, 5, 0, 0, 1]);
    // (1, 0) → (2500, 750) / 2.5, (1, 1) → (2500, 1750) / 2.5, (0, 1) → (0, 1000) / 1.
    expect(r.corner).toEqual([2500, 0, 0, 750, 1000, 0, 1.5, 0, 1]);
    expect(r.degenerate).toEqual([null, null, null]);
    expect(r.inverse).toEqual([0.5, 0, -2, 0, 0.25, -2, 0, 0, 1]);
    expect(r.quads).toEqual([true, false, false, false]);
    expect(r.loaded).toBe(true);
    // x = 1 samples 3/4 red, 1/4 blue: alpha 191.25 + 12.75 = 204, red 0.75 × 255 × 255 / 204 = 239.06,
    // blue 0.25 × 51 × 255 / 204 = 15.94; x = 2 the other way round. The edges are the edge pixels.
    expect(r.wide).toEqual([255, 0, 0, 255, 239, 0, 16, 204, 159, 0, 96, 102, 0, 0, 255, 51]);
    expect(r.frame).toEqual([255, 0, 0, 255, 0, 0, 255, 51]);
    expect(r.refusals).toEqual([false, false]);
    expect(r.unloaded).toMatch(/^El motor no pudo calcular la perspectiva/);
  });

  test('hostile input neither breaks nor hangs the module', async ({ page }) => {
    const r = await page.evaluate(async () => {
      const e = await window.engineReady;
      const bad = ['M', 'NaN', 'M0 0 C1e308 1e308 -1e308 1e308 1e308 -1e308', 'A'.repeat(100000), '\u0000\uffff M1 1 L2 2'];
      const sizes = bad.map((d) => e.pathDataToPolylines(d, 0.05).length);
      const els = e.elementsToCutPaths(
        [
          { tag: 'path', attrs: { d: 'M0 0 L1e308 1e308 L5 5' }, matrix: [1, 0, 0, 1, 0, 0] },
          { tag: 'rect', attrs: { width: 'abc', height: '\u001e\u001f' }, matrix: [NaN, 0, 0, 1, 0, 0] },
          { tag: 'script', attrs: {}, matrix: [1, 0, 0, 1, 0, 0] },
        ],
        0.05,
      );
      const finite = Array.from(els.xy).every(Number.isFinite);
      return { sizes, finite, stillWorks: e.num4(1.23456) };
    });
    expect(r.sizes).toEqual([0, 0, 1, 0, 1]);
    expect(r.finite).toBe(true);
    expect(r.stillWorks).toBe('1.2346');
  });
});

test('the engine stamps the resolution into the surface\'s own PNG and JPEG files', async ({ page }) => {
  await openEnginePage(page);
  const r = await page.evaluate(async () => {
    const e = await window.engineReady;
    const c = document.createElement('canvas');
    c.width = 1772;
    c.height = 591;
    c.getContext('2d')!.fillRect(10, 10, 100, 100);
    const bytes = async (type: string) => new Uint8Array(await (await new Promise<Blob>((ok) => c.toBlob((b) => ok(b!), type, 0.9))).arrayBuffer());
    const png = e.stampPng(await bytes('image/png'), 150);
    const jpg = e.stampJpeg(await bytes('image/jpeg'), 150);
    const dv = new DataView(png.buffer);
    // the stamped files still decode
    const decoded = await Promise.all([png, jpg].map(async (b, i) => {
      const img = await createImageBitmap(new Blob([b as BlobPart], { type: i ? 'image/jpeg' : 'image/png' }));
      return [img.width, img.height];
    }));
    let refused = '';
    try {
      e.stampPng(new Uint8Array([1, 2, 3]), 150);
    } catch (err) {
      refused = (err as Error).message;
    }
    return {
      type: String.fromCharCode(...png.slice(37, 41)),
      ppm: [dv.getUint32(41), dv.getUint32(45)],
      unit: png[49],
      jfif: String.fromCharCode(...jpg.slice(6, 10)),
      density: [jpg[13], (jpg[14] << 8) | jpg[15], (jpg[16] << 8) | jpg[17]],
      decoded,
      refused,
    };
  });
  expect(r).toEqual({
    type: 'pHYs', ppm: [5906, 5906], unit: 1, jfif: 'JFIF', density: [1, 150, 150],
    decoded: [[1772, 591], [1772, 591]], refused: 'no es un archivo PNG válido',
  });
});
