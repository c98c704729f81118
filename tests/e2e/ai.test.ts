// The local AI as the image panel uses it, run by the real worker and
// inference runtime in Chromium (no WebGPU here, so on the processor):
// enlargement in tiles whose margins leave no seams, its quality on real
// photographs, where the models come from and what a damaged one says, the
// background model downloaded once and then taken from the cache, a worker
// that stops answering, and images too large to process.
//
// The independent references are scikit-image/PIL/NumPy (ai_quality.py) for
// photographs and measurements, and the same model run untiled in Node.
import { expect, test as base, type Page, type Route } from '@playwright/test';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import * as ort from 'onnxruntime-web';
// @ts-expect-error: plain JavaScript module without type declarations
import { attr, encodeModel, floatTensor, int64Tensor, node, tensorInfo } from '../../scripts/onnx-writer.mjs';
import { openEditor } from './app';

// eslint-disable-next-line @typescript-eslint/no-explicit-any
type Any = any;

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const SHIPPED_MODEL = join(root, 'build/web/models/esrgan-slim-x4.onnx');
const TEST_MODELS = join(root, 'build/test-models');
const PYTHON = '/usr/bin/python3';
const ORACLE = join(root, 'tests/e2e/ai_quality.py');

const NO_ANSWER = 'La IA no respondió. Cierra y vuelve a abrir Trazalia, e inténtalo de nuevo.';
const ENGINE_ERROR = 'Error en el motor de IA';
const OFFLINE = 'La primera vez, esta función descarga su IA (170 MB) y necesita internet. Conéctate y vuelve a intentar.';
const ADDED_MODEL = '**/models/realesr-general-x4v3.onnx';
const SHIPPED_URL = '**/models/esrgan-slim-x4.onnx';

/** One editor page kept for the tests that only run the shipped model (the runtime takes a while to start). */
const test = base.extend<object, { shared: Page }>({
  shared: [
    async ({ browser }, use) => {
      const context = await browser.newContext();
      const page = await context.newPage();
      await openEditor(page);
      await use(page);
      await context.close();
    },
    { scope: 'worker' },
  ],
});

// ---------------------------------------------------------------- helpers

function oracle(...args: string[]): Any {
  return JSON.parse(execFileSync(PYTHON, [ORACLE, ...args], { encoding: 'utf8' }));
}

/** A PNG file's pixels as RGBA bytes, decoded by PIL. */
function decodePng(file: string): { w: number; h: number; rgba: Buffer } {
  const script = 'import sys; from PIL import Image; im = Image.open(sys.argv[1]).convert("RGBA"); '
    + 'sys.stdout.buffer.write(b"%d %d\\n" % im.size + im.tobytes())';
  const out = execFileSync(PYTHON, ['-c', script, file], { maxBuffer: 1 << 28 });
  const nl = out.indexOf(10);
  const [w, h] = out.subarray(0, nl).toString().split(' ').map(Number);
  return { w, h, rgba: out.subarray(nl + 1) };
}

function varint(n: number): Buffer {
  const out: number[] = [];
  while (n > 0x7f) {
    out.push((n & 0x7f) | 0x80);
    n >>>= 7;
  }
  out.push(n);
  return Buffer.from(out);
}

/**
 * The model file with a metadata entry of filler appended (protobuf field 14),
 * so that it is larger than the smallest file the application takes as a model.
 */
function padded(model: Uint8Array): Buffer {
  const key = Buffer.from('relleno');
  const value = Buffer.alloc(2000, 0x2e);
  const entry = Buffer.concat([Buffer.from([0x0a, key.length]), key, Buffer.from([0x12]), varint(value.length), value]);
  return Buffer.concat([Buffer.from(model), Buffer.from([0x72]), varint(entry.length), entry]);
}

/**
 * A ×4 model that shows what each tile gave it: red is the width of its
 * input region and green its height (as values ÷ 255), blue is the input's
 * blue enlarged by repeating each pixel 4 × 4.
 */
function regionModel(): Buffer {
  return padded(encodeModel({
    graph: {
      name: 'region_probe',
      nodes: [
        node('Shape', ['input'], ['shape']),
        node('Gather', ['shape', 'at3'], ['w_int']),
        node('Gather', ['shape', 'at2'], ['h_int']),
        node('Cast', ['w_int'], ['w_float'], { to: attr.int(1) }),
        node('Cast', ['h_int'], ['h_float'], { to: attr.int(1) }),
        node('Div', ['w_float', 'k255'], ['w_value']),
        node('Div', ['h_float', 'k255'], ['h_value']),
        node('Resize', ['input', '', 'scales'], ['big'], {
          mode: attr.string('nearest'),
          coordinate_transformation_mode: attr.string('asymmetric'),
          nearest_mode: attr.string('floor'),
        }),
        node('Slice', ['big', 'from2', 'to3', 'axis1'], ['blue']),
        node('Mul', ['blue', 'zero'], ['flat']),
        node('Add', ['flat', 'w_value'], ['red']),
        node('Add', ['flat', 'h_value'], ['green']),
        node('Concat', ['red', 'green', 'blue'], ['output'], { axis: attr.int(1) }),
      ],
      initializers: [
        int64Tensor('at3', [1], [3]),
        int64Tensor('at2', [1], [2]),
        floatTensor('k255', [], [255]),
        floatTensor('scales', [4], [1, 1, 4, 4]),
        int64Tensor('from2', [1], [2]),
        int64Tensor('to3', [1], [3]),
        int64Tensor('axis1', [1], [1]),
        floatTensor('zero', [], [0]),
      ],
      inputs: [tensorInfo('input', [1, 3, 'height', 'width'])],
      outputs: [tensorInfo('output', [1, 3, null, null])],
    },
    producerName: 'trazalia ai tests',
  }));
}

/** The shipped model run once on the whole image in Node, as 4w × 4h RGBA. */
async function untiled(rgba: Buffer, w: number, h: number): Promise<Buffer> {
  ort.env.wasm.numThreads = 1;
  const session = await ort.InferenceSession.create(readFileSync(SHIPPED_MODEL), { graphOptimizationLevel: 'all' });
  const n = w * h;
  const input = new Float32Array(3 * n);
  for (let i = 0; i < n; i++) for (let c = 0; c < 3; c++) input[c * n + i] = rgba[i * 4 + c] / 255;
  const result = await session.run({ [session.inputNames[0]]: new ort.Tensor('float32', input, [1, 3, h, w]) });
  const out = result[session.outputNames[0]];
  expect(out.dims).toEqual([1, 3, 4 * h, 4 * w]);
  const data = out.data as Float32Array;
  const N = 16 * n;
  const pixels = Buffer.alloc(4 * N);
  for (let i = 0; i < N; i++) {
    for (let c = 0; c < 3; c++) pixels[i * 4 + c] = Math.max(0, Math.min(255, Math.round(data[c * N + i] * 255)));
    pixels[i * 4 + 3] = 255;
  }
  await session.release();
  return pixels;
}

interface Enlarged {
  w: number;
  h: number;
  ep: string;
  engine: string;
  progress: [number, string][];
  rgba: Buffer;
}

/** upscaleAI on the page for the RGBA pixels, with every progress report. */
async function upscale(page: Page, w: number, h: number, rgba: Buffer): Promise<Enlarged> {
  const r = await page.evaluate(async ({ w, h, b64 }) => {
    const ai = await (window.trazalia as Any).ai();
    const bytes = Uint8ClampedArray.from(atob(b64), (c) => c.charCodeAt(0));
    const progress: [number, string][] = [];
    const out = await ai.upscaleAI(new ImageData(bytes, w, h), (f: number, ep: string) => progress.push([f, ep]));
    const u = new Uint8Array(out.data.data.buffer);
    let s = '';
    for (let i = 0; i < u.length; i += 0x8000) s += String.fromCharCode(...u.subarray(i, i + 0x8000));
    return { w: out.data.width, h: out.data.height, ep: out.ep, engine: ai.epName(out.ep), progress, rgba: btoa(s) };
  }, { w, h, b64: rgba.toString('base64') });
  return { ...r, rgba: Buffer.from(r.rgba, 'base64') };
}

/** Adds an image to the page from a data address, selects it and shows the image panel. */
async function addImage(page: Page, src: string, name: string): Promise<void> {
  await page.evaluate(async ({ src, name }) => {
    const ed = window.trazalia!.ed as Any;
    const img = await ed.addImage(src, name);
    ed.canvas.setActiveObject(img);
    ed.emit('selection');
  }, { src, name });
  const tab = page.locator('.tab[data-tab=image]');
  if (!(await page.locator('#tab-image').isVisible())) await tab.click();
  await expect(page.locator('#tab-image')).toBeVisible();
}

/** A PNG made on the page: w × h pixels from a small colour rule. */
async function canvasPng(page: Page, w: number, h: number, rule: 'noise' | 'two-tone'): Promise<string> {
  return page.evaluate(({ w, h, rule }) => {
    const c = document.createElement('canvas');
    c.width = w;
    c.height = h;
    const g = c.getContext('2d')!;
    const data = g.createImageData(w, h);
    let seed = 12345;
    for (let i = 0; i < w * h; i++) {
      const x = i % w;
      for (let k = 0; k < 3; k++) {
        seed = (Math.imul(seed, 1664525) + 1013904223) >>> 0;
        data.data[i * 4 + k] = rule === 'noise' ? seed >>> 24 : x < w / 2 ? 20 : 235;
      }
      data.data[i * 4 + 3] = 255;
    }
    g.putImageData(data, 0, 0);
    return c.toDataURL('image/png');
  }, { w, h, rule });
}

interface ImageState {
  w: number;
  h: number;
  src: string;
  edited: boolean;
  count: number;
}

/** The named image's natural size, source and whether it was edited; the number of objects. */
function imageState(page: Page, name: string): Promise<ImageState> {
  return page.evaluate((name) => {
    const ed = window.trazalia!.ed as Any;
    const img = ed.canvas.getObjects().find((o: Any) => o.name === name);
    const el = img.getElement();
    return {
      w: el.naturalWidth || el.width,
      h: el.naturalHeight || el.height,
      src: img.getSrc(),
      edited: !!img.origSrc,
      count: ed.canvas.getObjects().length,
    };
  }, name);
}

/** The named image's pixels, RGBA, as a PNG data address and as bytes. */
async function imagePixels(page: Page, name: string): Promise<{ w: number; h: number; png: string; rgba: Buffer }> {
  const r = await page.evaluate((name) => {
    const ed = window.trazalia!.ed as Any;
    const el = ed.canvas.getObjects().find((o: Any) => o.name === name).getElement();
    const w = el.naturalWidth || el.width, h = el.naturalHeight || el.height;
    const c = document.createElement('canvas');
    c.width = w;
    c.height = h;
    const g = c.getContext('2d', { willReadFrequently: true })!;
    g.drawImage(el, 0, 0);
    const u = new Uint8Array(g.getImageData(0, 0, w, h).data.buffer);
    let s = '';
    for (let i = 0; i < u.length; i += 0x8000) s += String.fromCharCode(...u.subarray(i, i + 0x8000));
    return { w, h, png: c.toDataURL('image/png'), rgba: btoa(s) };
  }, name);
  return { ...r, rgba: Buffer.from(r.rgba, 'base64') };
}

/** Clicks a panel button and waits for the toast it leads to. */
async function clickFor(page: Page, button: string, expected: string | RegExp): Promise<void> {
  await page.evaluate(() => (document.getElementById('toast')!.textContent = ''));
  await page.locator('#tab-image').getByRole('button', { name: button, exact: true }).click();
  await expect(page.locator('#toast')).toHaveText(expected, { timeout: 45_000 });
}

const enlargedToast = (w: number, h: number) => new RegExp(`^Escalada a ${w} × ${h} px en \\d+,\\d s \\(procesador\\)$`);

function workerRunning(page: Page): Promise<boolean> {
  return page.evaluate(async () => (await (window.trazalia as Any).ai()).aiWorkerRunning());
}

function setAiTimeout(page: Page, ms: number): Promise<void> {
  return page.evaluate(async (ms) => (await (window.trazalia as Any).ai()).setAiTimeout(ms), ms);
}

function setModelAddress(page: Page, url: string): Promise<void> {
  return page.evaluate(async (url) => (await (window.trazalia as Any).ai()).setModelAddress('isnet-general-use', url), url);
}

async function listen(server: Server): Promise<number> {
  await new Promise<void>((ok) => server.listen(0, '127.0.0.1', ok));
  return (server.address() as AddressInfo).port;
}

async function stopServer(server: Server): Promise<void> {
  server.closeAllConnections();
  await new Promise<void>((ok) => server.close(() => ok()));
}

// ------------------------------------------------------------- enlargement

test.describe('enlargement', () => {
  // Tile geometry seen through a stand-in model placed under the name of the
  // model a user may add: each output pixel tells the width and height of
  // the input region it was computed from. Each range: first output column
  // (or row), the one after its last, the input region's width (or height).
  const tilings = [
    { w: 170, h: 90, widths: [[0, 640, 170], [640, 680, 20]], heights: [[0, 360, 90]] },
    { w: 160, h: 160, widths: [[0, 640, 160]], heights: [[0, 640, 160]] },
    { w: 330, h: 170, widths: [[0, 640, 170], [640, 1280, 180], [1280, 1320, 20]], heights: [[0, 640, 170], [640, 680, 20]] },
  ];

  // Photograph crops and their 4-times smaller versions, made by the reference.
  let dir = '';
  let photos: Record<string, [number, number]> = {};
  test.beforeAll(() => {
    dir = mkdtempSync(join(tmpdir(), 'trazalia-ia-'));
    photos = oracle('crops', dir);
  });
  test.afterAll(() => rmSync(dir, { recursive: true, force: true }));

  test('160-pixel tiles with 10-pixel margins, one progress report a tile, the added model before the shipped one', async ({ page }) => {
    test.setTimeout(120_000);
    const fetched: string[] = [];
    await page.route('**/models/*.onnx', async (route) => {
      const path = new URL(route.request().url()).pathname;
      fetched.push(path);
      if (path.endsWith('/realesr-general-x4v3.onnx')) await route.fulfill({ body: regionModel(), contentType: 'application/octet-stream' });
      else await route.fallback();
    });
    await openEditor(page);

    for (const { w, h, widths, heights } of tilings) {
      const source = Buffer.alloc(w * h * 4);
      for (let i = 0; i < w * h; i++) {
        const x = i % w, y = Math.floor(i / w);
        source[i * 4] = (x * 31) & 255; // red and green must not reach the output
        source[i * 4 + 1] = (y * 17) & 255;
        source[i * 4 + 2] = (x * 7 + y * 13) & 255;
        source[i * 4 + 3] = 255;
      }
      const out = await upscale(page, w, h, source);
      expect([out.w, out.h], `${w} × ${h}`).toEqual([4 * w, 4 * h]);
      expect(out.engine).toBe('procesador');
      const tiles = widths.length * heights.length;
      expect(out.progress, `${w} × ${h}`).toEqual(Array.from({ length: tiles }, (_, k) => [(k + 1) / tiles, out.ep]));

      const span = (table: number[][], at: number) => table.find(([a, b]) => at >= a && at < b)![2];
      let wrong = 0;
      let first = '';
      for (let Y = 0; Y < out.h; Y++) {
        for (let X = 0; X < out.w; X++) {
          const o = (Y * out.w + X) * 4;
          const want = [span(widths, X), span(heights, Y), source[((Y >> 2) * w + (X >> 2)) * 4 + 2], 255];
          const got = [out.rgba[o], out.rgba[o + 1], out.rgba[o + 2], out.rgba[o + 3]];
          if (got.some((v, k) => v !== want[k])) {
            if (!wrong) first = `(${X}, ${Y}): ${got} instead of ${want}`;
            wrong++;
          }
        }
      }
      expect(wrong, `${w} × ${h}, first at ${first}`).toBe(0);
    }
    expect(fetched.filter((p) => p.endsWith('/esrgan-slim-x4.onnx'))).toEqual([]);
  });

  test('a tiled enlargement equals the untiled model, with no step at the tile borders', async ({ shared }) => {
    test.setTimeout(120_000);
    const { w, h, rgba } = decodePng(join(dir, 'coffee_300x200.png'));
    expect([w, h]).toEqual([300, 200]);

    const out = await upscale(shared, w, h, rgba);
    expect([out.w, out.h]).toEqual([1200, 800]);
    expect(out.progress.map(([f]) => f)).toEqual([0.25, 0.5, 0.75, 1]);
    const reference = await untiled(rgba, w, h);

    writeFileSync(join(dir, 'tiled.rgba'), out.rgba);
    writeFileSync(join(dir, 'reference.rgba'), reference);
    const s = oracle('seams', join(dir, 'tiled.rgba'), join(dir, 'reference.rgba'), '1200', '800', '640');
    console.log(
      `costuras (300 × 200 → 1200 × 800, 4 teselas): diferencia máx ${s.max}, media ${s.mean.toFixed(4)}, `
      + `> 1 en ${(100 * s.over1).toFixed(3)} %; junto a los bordes ${s.border.toFixed(4)}, lejos ${s.elsewhere.toFixed(4)}; `
      + `salto en el borde ${s.stepTiled.toFixed(3)} (sin teselas ${s.stepReference.toFixed(3)}, típico ${s.stepTypical.toFixed(3)})`,
    );
    expect(s.max).toBeLessThanOrEqual(2);
    expect(s.over1).toBeLessThan(0.001);
    expect(s.border).toBeLessThanOrEqual(s.elsewhere + 0.05);
    expect(Math.abs(s.stepTiled - s.stepReference)).toBeLessThan(0.05);
  });

  test('on real photographs the model is closer to the original than bicubic on average, and sharper', async ({ shared }) => {
    test.setTimeout(120_000);
    for (const [name, [w, h]] of Object.entries(photos)) {
      const small = `data:image/png;base64,${readFileSync(join(dir, `${name}_lr.png`)).toString('base64')}`;
      await addImage(shared, small, `foto ${name}`);
      await clickFor(shared, 'Escalar con IA', enlargedToast(w, h));
      const result = await imagePixels(shared, `foto ${name}`);
      writeFileSync(join(dir, `${name}_ai.png`), Buffer.from(result.png.split(',')[1], 'base64'));
    }
    const scores = oracle('score', dir);
    const names = Object.keys(photos);
    for (const name of names) {
      const { ai, bicubic, bilinear } = scores[name];
      const row = (k: string, m: Any) =>
        `${k} PSNR ${m.psnr.toFixed(2)} dB (luma ${m.yPsnr.toFixed(2)} dB), SSIM ${m.ssim.toFixed(4)}, nitidez ${m.sharpness.toFixed(3)}`;
      const [w, h] = photos[name];
      console.log(`${name} (${w / 4} × ${h / 4} → ${w} × ${h}): ${row('IA', ai)} | ${row('bicúbica', bicubic)} | ${row('bilineal', bilinear)}`);
    }
    // Scored as enlargement models are (luma, border left out): on average
    // the result is closer to the original than bicubic. This small network
    // wins by tenths of a dB, not more, and loses a little on some photos,
    // so each photo is held to "about as faithful as bicubic, sharper, better
    // than bilinear"; a fault in the pipeline (a shift, a swapped channel, a
    // misplaced tile, a wrong value range) costs several dB.
    const mean = (k: 'ai' | 'bicubic') => names.reduce((s, n) => s + scores[n][k].yPsnr, 0) / names.length;
    console.log(`media de PSNR de luma: IA ${mean('ai').toFixed(2)} dB, bicúbica ${mean('bicubic').toFixed(2)} dB`);
    expect(mean('ai')).toBeGreaterThan(mean('bicubic'));
    for (const name of names) {
      const { ai, bicubic, bilinear } = scores[name];
      expect(ai.psnr, name).toBeGreaterThan(bilinear.psnr);
      expect(ai.psnr, name).toBeGreaterThan(bicubic.psnr - 0.5);
      expect(ai.ssim, name).toBeGreaterThan(bicubic.ssim - 0.06);
      expect(ai.sharpness, name).toBeGreaterThan(bicubic.sharpness);
      expect(ai.sharpness, name).toBeLessThan(1.1);
    }
  });
});

// ---------------------------------------------------------- model lookup

test.describe('model lookup', () => {
  type Answer = Buffer | 'html' | 404 | 'pass';
  const html = Buffer.from(`<!doctype html><html lang="es"><head><meta charset="utf-8"><title>Trazalia</title></head><body>${'<div></div>'.repeat(200)}</body></html>`);

  test('files that are not a model fall back to the shipped one; damaged ones say so and the page keeps working', async ({ page }) => {
    test.setTimeout(120_000);
    const shipped = readFileSync(SHIPPED_MODEL);
    // A damaged or wrongly shaped model is forgotten at once: the same worker
    // picks up the file the user puts in its place.
    const enlarged = enlargedToast(64, 64);
    const cases: { what: string; added: Answer; shipped: Answer; toast: string | RegExp; fetched?: string[] }[] = [
      { what: 'the start page answered for a missing file', added: 'html', shipped: 'pass', toast: enlarged },
      { what: 'a file of 200 bytes', added: readFileSync(join(TEST_MODELS, 'broken.onnx')), shipped: 'pass', toast: enlarged },
      {
        what: 'a truncated model',
        added: shipped.subarray(0, 4096),
        shipped: 'pass',
        toast: /^No se pudo escalar: El modelo realesr-general-x4v3 está dañado o no es un modelo ONNX válido \(.+\)\.$/,
      },
      { what: 'no model anywhere', added: 404, shipped: 404, toast: 'No se pudo escalar: Falta el modelo esrgan-slim-x4.' },
      {
        what: 'a model that does not enlarge',
        added: padded(readFileSync(join(TEST_MODELS, 'wrong-shape.onnx'))),
        shipped: 'pass',
        toast: 'No se pudo escalar: El modelo realesr-general-x4v3 no tiene la forma esperada: se esperaba [1, 3, 64, 64] y da [1, 3, 16, 16].',
      },
      { what: 'the wrong file replaced by a working model', added: shipped, shipped: 404, toast: enlarged, fetched: ['added'] },
      { what: 'afterwards, only the shipped model', added: 404, shipped: 'pass', toast: enlarged },
    ];
    let current = cases[0];
    const fetched: string[] = [];
    const answer = async (route: Route, body: Answer) => {
      if (body === 'pass') await route.fallback();
      else if (body === 404) await route.fulfill({ status: 404, contentType: 'text/plain', body: 'no existe' });
      else if (body === 'html') await route.fulfill({ contentType: 'text/html', body: html });
      else await route.fulfill({ contentType: 'application/octet-stream', body });
    };
    await page.route(ADDED_MODEL, async (route) => {
      fetched.push('added');
      await answer(route, current.added);
    });
    await page.route(SHIPPED_URL, async (route) => {
      fetched.push('shipped');
      await answer(route, current.shipped);
    });
    await openEditor(page);
    const png = await canvasPng(page, 16, 16, 'noise');

    for (const [i, c] of cases.entries()) {
      current = c;
      fetched.length = 0;
      const name = `caso ${i + 1}`;
      await addImage(page, png, name);
      const before = await imageState(page, name);
      await clickFor(page, 'Escalar con IA', c.toast);
      const after = await imageState(page, name);
      if (c.toast === enlarged) {
        expect([after.w, after.h, after.edited], c.what).toEqual([64, 64, true]);
        expect(fetched, c.what).toEqual(c.fetched ?? ['added', 'shipped']);
      } else {
        expect(after, `${c.what}: nothing changed`).toEqual(before);
      }
      await expect(page.locator('.busy')).toHaveCount(0);
    }
    expect(await workerRunning(page)).toBe(true);
  });
});

// -------------------------------------------------------- background mask

test('background removal: offline message, a cut download kept nowhere, one download with progress, then the cache without network', async ({ page }) => {
  test.setTimeout(120_000);
  const model = readFileSync(join(TEST_MODELS, 'isnet-general-use.onnx'));
  let answer: 'missing' | 'cut' | 'model' = 'missing';
  let hits = 0;
  const server = createServer((_req, res) => {
    hits++;
    const cors = { 'access-control-allow-origin': '*' };
    if (answer === 'missing') {
      res.writeHead(404, cors);
      res.end();
    } else if (answer === 'cut') {
      // The connection drops half-way through the file.
      res.writeHead(200, { ...cors, 'content-type': 'application/octet-stream', 'content-length': String(model.length) });
      res.write(model.subarray(0, model.length >> 1), () => res.destroy());
    } else {
      res.writeHead(200, { ...cors, 'content-type': 'application/octet-stream', 'content-length': String(model.length) });
      res.end(model);
    }
  });
  const port = await listen(server);
  const address = `http://127.0.0.1:${port}/trazalia/modelos/isnet-general-use.onnx`;
  const closed = createServer();
  const unreachable = `http://127.0.0.1:${await listen(closed)}/trazalia/modelos/isnet-general-use.onnx`;
  await stopServer(closed);

  /** matteAI on the named image, with its progress reports and the mask by columns. */
  const matte = (name: string) =>
    page.evaluate(async (name) => {
      const ai = await (window.trazalia as Any).ai();
      const ed = window.trazalia!.ed as Any;
      const el = ed.canvas.getObjects().find((o: Any) => o.name === name).getElement();
      const c = document.createElement('canvas');
      c.width = el.naturalWidth;
      c.height = el.naturalHeight;
      const g = c.getContext('2d')!;
      g.drawImage(el, 0, 0);
      const progress: [number, string][] = [];
      const r = await ai.matteAI(g.getImageData(0, 0, c.width, c.height), (f: number, ep: string) => progress.push([f, ep]));
      return { progress, mask: Array.from(r.mask as Uint8Array), ep: r.ep, engine: ai.epName(r.ep), w: c.width };
    }, name);
  /** The darkest value over the dark half's inside and the lightest over the light half's inside, by columns. */
  const halves = (values: number[], w: number, stride = 1, offset = 0) => {
    let darkMin = 255, lightMax = 0;
    for (let i = 0; i < values.length / stride; i++) {
      const x = i % w, v = values[i * stride + offset];
      if (x < w / 2 - 4) darkMin = Math.min(darkMin, v);
      if (x >= w / 2 + 4) lightMax = Math.max(lightMax, v);
    }
    return { darkMin, lightMax };
  };

  let firstMask: number[] = [];
  try {
    await openEditor(page);
    await addImage(page, await canvasPng(page, 64, 48, 'two-tone'), 'dos tonos');
    const before = await imageState(page, 'dos tonos');

    await setModelAddress(page, unreachable);
    await clickFor(page, 'Quitar fondo con IA', `No se pudo quitar el fondo: ${OFFLINE}`);
    expect(await imageState(page, 'dos tonos')).toEqual(before);

    await setModelAddress(page, address);
    await clickFor(page, 'Quitar fondo con IA', 'No se pudo quitar el fondo: No se pudo descargar la IA (código 404). Intenta más tarde.');
    expect(await imageState(page, 'dos tonos')).toEqual(before);
    expect(hits).toBe(1);

    answer = 'cut';
    await clickFor(page, 'Quitar fondo con IA', 'No se pudo quitar el fondo: La descarga del modelo isnet-general-use quedó incompleta. Vuelve a intentarlo.');
    expect(await imageState(page, 'dos tonos')).toEqual(before);
    expect(hits).toBe(2);

    // Nothing of the cut download was kept: the model is fetched again.
    answer = 'model';
    const first = await matte('dos tonos');
    expect(hits).toBe(3);
    expect(first.engine).toBe('procesador');
    expect(first.progress).toEqual([[1, 'descarga'], [0.1, first.ep], [0.3, first.ep], [0.85, first.ep]]);
    expect(first.mask).toHaveLength(64 * 48);
    // The stand-in model marks dark pixels: the dark half is kept, the light half is background.
    // (The enlargement to the model's input rings a little at the edge, so the
    // map's extremes lie there and the flat halves come a few levels short.)
    const kept = halves(first.mask, 64);
    expect(kept.darkMin).toBeGreaterThanOrEqual(240);
    expect(kept.lightMax).toBeLessThanOrEqual(15);
    firstMask = first.mask;
  } finally {
    await stopServer(server);
  }

  // A restart with no network: a new worker takes the model from the cache.
  await page.reload();
  await expect(page.locator('#st-msg')).toHaveText('Listo');
  await setModelAddress(page, address);
  await addImage(page, await canvasPng(page, 64, 48, 'two-tone'), 'otra vez');
  const again = await matte('otra vez');
  expect(again.progress.map(([, ep]) => ep)).not.toContain('descarga');
  expect(again.mask).toEqual(firstMask);
  await clickFor(page, 'Quitar fondo con IA', /^Fondo quitado en \d+,\d s\. Ajusta «Borde» si hace falta\.$/);
  const cut = await imagePixels(page, 'otra vez');
  expect([cut.w, cut.h]).toEqual([64, 48]);
  const alpha = halves([...cut.rgba], 64, 4, 3);
  const mask = halves(firstMask, 64);
  console.log(`máscara: mitad oscura ≥ ${mask.darkMin}, clara ≤ ${mask.lightMax}; alfa tras quitar el fondo: oscura ≥ ${alpha.darkMin}, clara ≤ ${alpha.lightMax}`);
  expect(alpha.darkMin).toBeGreaterThanOrEqual(240);
  expect(alpha.lightMax).toBeLessThanOrEqual(15);
  expect(hits).toBe(3);
});

// ---------------------------------------------------- a worker that stops

test.describe('a worker that stops answering', () => {
  const stalls = [
    {
      what: 'the model file never arrives',
      message: NO_ANSWER,
      started: 1,
      stall: (page: Page, held: Route[]) => page.route(ADDED_MODEL, (route) => void held.push(route)),
      resume: (page: Page) => page.unroute(ADDED_MODEL),
    },
    {
      what: 'the worker script cannot be loaded',
      message: ENGINE_ERROR,
      started: 0,
      stall: (page: Page) => page.route('**/ai-worker.js', (route) => route.fulfill({ status: 404, body: 'no existe' })),
      resume: (page: Page) => page.unroute('**/ai-worker.js'),
    },
  ];

  for (const s of stalls) {
    test(`${s.what}: every pending request fails, the worker ends, the next request starts a new one`, async ({ page }) => {
      test.setTimeout(120_000);
      const workers: { closed: boolean }[] = [];
      page.on('worker', (w) => {
        const seen = { closed: false };
        workers.push(seen);
        w.on('close', () => (seen.closed = true));
      });
      const held: Route[] = [];
      await s.stall(page, held);
      await openEditor(page);
      await addImage(page, await canvasPng(page, 16, 16, 'noise'), 'foto');
      const before = await imageState(page, 'foto');
      await setAiTimeout(page, 1500);

      // A request of its own and the panel's, pending together.
      const other = page.evaluate(async () => {
        const ai = await (window.trazalia as Any).ai();
        return ai.upscaleAI(new ImageData(8, 8)).then(() => 'terminó', (e: Error) => e.message);
      });
      await clickFor(page, 'Escalar con IA', `No se pudo escalar: ${s.message}`);
      expect(await other).toBe(s.message);
      expect(await workerRunning(page)).toBe(false);
      // (A worker whose script never loaded is not reported to the test at all.)
      expect(workers.length).toBe(s.started);
      expect(workers.every((w) => w.closed)).toBe(true);
      expect(await imageState(page, 'foto')).toEqual(before);

      await s.resume(page);
      for (const route of held) await route.abort().catch(() => undefined);
      await setAiTimeout(page, 180_000);
      await clickFor(page, 'Escalar con IA', enlargedToast(64, 64));
      expect(await workerRunning(page)).toBe(true);
      expect(workers.map((w) => w.closed)).toEqual([...Array(s.started).fill(true), false]);
      expect((await imageState(page, 'foto')).w).toBe(64);
    });
  }
});

// -------------------------------------------------------------- large images

test.describe('images too large', () => {
  // SVG pictures declaring their size in pixels: the panel sees their natural
  // size without the browser holding gigabytes of pixels.
  const svg = (w: number, h: number) =>
    `data:image/svg+xml;base64,${Buffer.from(
      `<svg xmlns="http://www.w3.org/2000/svg" width="${w}" height="${h}"><rect width="${w}" height="${h}" fill="#c8d8e8"/>`
      + `<circle cx="${w / 2}" cy="${h / 2}" r="${Math.min(w, h) / 3}" fill="#203040"/></svg>`,
    ).toString('base64')}`;
  const cases: { w: number; h: number; factor: '× 2' | '× 3' | '× 4'; result: string; fits: boolean }[] = [
    { w: 4000, h: 40, factor: '× 4', result: '16000 × 160', fits: true },
    { w: 4001, h: 40, factor: '× 4', result: '16004 × 160', fits: false },
    { w: 4001, h: 40, factor: '× 3', result: '12003 × 120', fits: true },
    { w: 3100, h: 3100, factor: '× 4', result: '12400 × 12400', fits: false },
    { w: 3100, h: 3100, factor: '× 3', result: '9300 × 9300', fits: true },
    { w: 20000, h: 20000, factor: '× 2', result: '40000 × 40000', fits: false },
  ];

  test('the enlargement is refused past 16000 pixels a side or 150 megapixels, with the reason', async ({ page }) => {
    await openEditor(page);
    const errors: string[] = [];
    page.on('pageerror', (e) => errors.push(String(e)));
    for (const c of cases) {
      const name = `${c.w} × ${c.h}`;
      await addImage(page, svg(c.w, c.h), name);
      const panel = page.locator('#tab-image');
      await panel.getByRole('button', { name: c.factor, exact: true }).click();
      const line = panel.locator('.img-line', { hasText: 'Resultado:' });
      // thousands may be grouped with points
      await expect.poll(async () => (await line.innerText()).replace(/(\d)\.(\d{3})/g, '$1$2'), `${name} ${c.factor}`)
        .toMatch(new RegExp(`^Resultado: ${c.result} px → \\d+ dpi\\.${c.fits ? '$' : ' Demasiado grande: usa un factor menor\\.$'}`));
      await expect(panel.getByRole('button', { name: 'Escalar con IA', exact: true }), `${name} ${c.factor}`)[c.fits ? 'toBeEnabled' : 'toBeDisabled']();
    }
    expect(errors).toEqual([]);
  });

  test('a 20000 × 20000 image: the panel shows it, background removal says it is too large, nothing is lost', async ({ page }) => {
    const errors: string[] = [];
    await openEditor(page, errors);
    await addImage(page, svg(20000, 20000), 'enorme');
    const panel = page.locator('#tab-image');
    await expect(panel.locator('.img-line').first()).toContainText(/Ahora: 20\.?000 × 20\.?000 px/);
    const before = await imageState(page, 'enorme');
    await clickFor(page, 'Quitar fondo con IA',
      'No se pudo quitar el fondo: La imagen es demasiado grande para procesarla (400 megapíxeles; el máximo son 150).');
    expect(await imageState(page, 'enorme')).toEqual(before);
    expect(await workerRunning(page)).toBe(false);
    expect(errors.filter((e) => !e.includes('demasiado grande'))).toEqual([]);
  });
});
