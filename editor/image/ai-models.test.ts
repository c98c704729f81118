// The AI model files the build writes: the converted ×4 enlargement network
// gives the same pixels as the original TensorFlow.js model, the test
// stand-in for background removal keeps that model's contract, and the ONNX
// writer's files load in the same runtime the editor uses.
import { mkdtemp, readFile, rm, stat, utimes } from 'node:fs/promises';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import * as tf from '@tensorflow/tfjs';
import * as ort from 'onnxruntime-web';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
// @ts-expect-error: plain JavaScript module without type declarations
import { buildModels, buildTestModels } from '../../scripts/build-models.mjs';
// @ts-expect-error: plain JavaScript module without type declarations
import { attr, encodeModel, floatTensor, int64Tensor, node, tensorInfo } from '../../scripts/onnx-writer.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const packageDir = path.join(root, 'node_modules/@upscalerjs/esrgan-slim');

ort.env.wasm.numThreads = 1;

let dir = '';
let modelsDir = '';
let testModelsDir = '';

beforeAll(async () => {
  dir = await mkdtemp(path.join(os.tmpdir(), 'trazalia-models-'));
  modelsDir = path.join(dir, 'models');
  testModelsDir = path.join(dir, 'test-models');
});

afterAll(async () => {
  if (dir) await rm(dir, { recursive: true, force: true });
});

async function session(file: string): Promise<ort.InferenceSession> {
  return ort.InferenceSession.create(await readFile(file), { graphOptimizationLevel: 'all' });
}

async function runFirst(s: ort.InferenceSession, data: Float32Array, dims: number[]) {
  const result = await s.run({ [s.inputNames[0]]: new ort.Tensor('float32', data, dims) });
  const out = result[s.outputNames[0]];
  return { dims: [...out.dims], data: out.data as Float32Array };
}

/** A planar RGB image [3, h, w] in 0…1 made from a per-pixel function. */
function planar(w: number, h: number, pixel: (x: number, y: number) => [number, number, number]): Float32Array {
  const out = new Float32Array(3 * w * h);
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w; x++) {
      const rgb = pixel(x, y);
      for (let c = 0; c < 3; c++) out[(c * h + y) * w + x] = rgb[c];
    }
  }
  return out;
}

function noise(seed: number): () => number {
  let s = seed >>> 0;
  return () => {
    s = (Math.imul(s, 1664525) + 1013904223) >>> 0;
    return s / 2 ** 32;
  };
}

describe('ESRGAN slim ×4 conversion', () => {
  let written: string[] = [];
  let onnx: ort.InferenceSession;
  let original: tf.LayersModel;
  let inMax = 0;
  let outMax = 0;

  beforeAll(async () => {
    written = await buildModels({ out: modelsDir });
    onnx = await session(path.join(modelsDir, 'esrgan-slim-x4.onnx'));

    // The package's own model definition: where the files are and the value ranges.
    const definition = createRequire(import.meta.url)('@upscalerjs/esrgan-slim/4x');
    expect(definition.inputRange[0]).toBe(0);
    expect(definition.outputRange[0]).toBe(0);
    inMax = definition.inputRange[1];
    outMax = definition.outputRange[1];
    const modelFile = path.join(packageDir, definition._internals.path);
    const modelDir = path.dirname(modelFile);
    const modelJson = JSON.parse(await readFile(modelFile, 'utf8'));
    const shards = await Promise.all(
      modelJson.weightsManifest.flatMap((g: { paths: string[] }) => g.paths).map((p: string) => readFile(path.join(modelDir, p))),
    );
    const weights = Buffer.concat(shards);
    await tf.setBackend('cpu');
    original = await tf.loadLayersModel(tf.io.fromMemory({
      modelTopology: modelJson.modelTopology,
      weightSpecs: modelJson.weightsManifest.flatMap((g: { weights: tf.io.WeightsManifestEntry[] }) => g.weights),
      weightData: weights.buffer.slice(weights.byteOffset, weights.byteOffset + weights.byteLength),
    }));
  });

  it('writes the model and the licence note, and rewrites only what is stale', async () => {
    const model = path.join(modelsDir, 'esrgan-slim-x4.onnx');
    const licence = path.join(modelsDir, 'LICENCIAS-modelos.txt');
    expect(written.sort()).toEqual([licence, model].sort());

    const text = await readFile(licence, 'utf8');
    const [first, ...rest] = text.split('\n');
    expect(first).toMatch(/^El modelo esrgan-slim-x4\.onnx \(ESRGAN slim, ×4\) .*@upscalerjs\/esrgan-slim 1\.0\.0/);
    expect(rest.join('\n')).toContain(await readFile(path.join(packageDir, 'LICENSE'), 'utf8'));

    expect(await buildModels({ out: modelsDir })).toEqual([]);
    const old = new Date('2000-01-01T00:00:00Z');
    await utimes(model, old, old);
    expect(await buildModels({ out: modelsDir })).toEqual([model]);
    expect((await stat(model)).mtimeMs).toBeGreaterThan(old.getTime());
  });

  const rand = noise(7);
  const images: [string, number, number, (x: number, y: number) => [number, number, number]][] = [
    ['gradients 16 × 16', 16, 16, (x, y) => [x / 15, y / 15, (x + y) / 30]],
    ['noise 16 × 16', 16, 16, () => [rand(), rand(), rand()]],
    ['a disc on a dark ground, 24 × 20', 24, 20, (x, y) => {
      const inside = (x - 11) ** 2 + (y - 9) ** 2 < 36;
      return inside ? [0.95, 0.8, 0.2] : [0.1, 0.15, 0.3 + 0.1 * rand()];
    }],
  ];

  it.each(images)('%s: the same pixels as the original network', async (_name, w, h, pixel) => {
    const input = planar(w, h, pixel);
    const out = await runFirst(onnx, input, [1, 3, h, w]);
    const W = 4 * w;
    const H = 4 * h;
    expect(out.dims).toEqual([1, 3, H, W]);

    // The original takes and gives channels-last values in the ranges its package declares.
    const nhwc = new Float32Array(h * w * 3);
    for (let y = 0; y < h; y++)
      for (let x = 0; x < w; x++)
        for (let c = 0; c < 3; c++) nhwc[(y * w + x) * 3 + c] = inMax * input[(c * h + y) * w + x];
    const predicted = original.predict(tf.tensor4d(nhwc, [1, h, w, 3])) as tf.Tensor;
    expect(predicted.shape).toEqual([1, H, W, 3]);
    const reference = predicted.dataSync();
    predicted.dispose();

    let worst = 0;
    for (let y = 0; y < H; y++) {
      for (let x = 0; x < W; x++) {
        for (let c = 0; c < 3; c++) {
          const got = out.data[(c * H + y) * W + x];
          const want = Math.min(1, Math.max(0, reference[(y * W + x) * 3 + c] / outMax));
          worst = Math.max(worst, Math.abs(got - want));
        }
      }
    }
    expect(worst).toBeLessThanOrEqual(1 / 255);
  });
});

describe('test models', () => {
  beforeAll(async () => {
    await buildModels({ out: modelsDir });
    await buildTestModels({ out: testModelsDir });
  });

  it('the background-removal stand-in is small and high on dark pixels, low on light ones', async () => {
    const file = path.join(testModelsDir, 'isnet-general-use.onnx');
    expect((await stat(file)).size).toBeLessThan(10 * 1024);
    const n = 1024;
    const means = [0.485, 0.456, 0.406];
    // Left half black, right half white, normalised as the worker does.
    const input = planar(n, n, (x) => means.map((m) => (x < n / 2 ? 0 : 1) - m) as [number, number, number]);
    const out = await runFirst(await session(file), input, [1, 3, n, n]);
    expect(out.dims).toEqual([1, 1, n, n]);
    let darkMin = Infinity;
    let lightMax = -Infinity;
    for (let y = 0; y < n; y++) {
      for (let x = 0; x < n; x++) {
        const v = out.data[y * n + x];
        if (x < n / 2) darkMin = Math.min(darkMin, v);
        else lightMax = Math.max(lightMax, v);
      }
    }
    expect(darkMin).toBeGreaterThan(lightMax);
  });

  it('broken.onnx is the truncated ×4 model and does not load; wrong-shape.onnx answers at 1×', async () => {
    const broken = await readFile(path.join(testModelsDir, 'broken.onnx'));
    const full = await readFile(path.join(modelsDir, 'esrgan-slim-x4.onnx'));
    expect(broken.length).toBe(200);
    expect(broken.equals(full.subarray(0, 200))).toBe(true);
    await expect(session(path.join(testModelsDir, 'broken.onnx'))).rejects.toThrow();

    const wrong = await session(path.join(testModelsDir, 'wrong-shape.onnx'));
    const out = await runFirst(wrong, new Float32Array(3 * 6 * 8), [1, 3, 6, 8]);
    expect(out.dims).toEqual([1, 3, 6, 8]);
  });
});

describe('ONNX writer', () => {
  it('writes a model that loads and runs: int, ints, float and string attributes, int64 shapes, named dimensions', async () => {
    const C = 4;
    const weight = Array.from({ length: 2 * C * 9 }, (_, i) => ((i * 7) % 11) / 11 - 0.5);
    const bias = [0.25, -0.5];
    const bytes: Uint8Array = encodeModel({
      graph: {
        name: 'writer_check',
        nodes: [
          node('Conv', ['x', 'w', 'b'], ['conv'], {
            kernel_shape: attr.ints([3, 3]), pads: attr.ints([1, 1, 1, 1]), strides: attr.ints([1, 1]), group: attr.int(1),
          }),
          node('LeakyRelu', ['conv'], ['leaky'], { alpha: attr.float(0.125) }),
          node('Reshape', ['leaky', 'flat_shape'], ['flat']),
          node('DepthToSpace', ['x'], ['d2s'], { blocksize: attr.int(2), mode: attr.string('DCR') }),
        ],
        initializers: [
          floatTensor('w', [2, C, 3, 3], weight),
          floatTensor('b', [2], bias),
          int64Tensor('flat_shape', [2], [1, -1]),
        ],
        inputs: [tensorInfo('x', [1, C, 'height', 'width'])],
        outputs: [tensorInfo('flat', [1, null]), tensorInfo('d2s', [1, 1, 'height*2', 'width*2'])],
      },
    });
    const s = await ort.InferenceSession.create(bytes);
    expect(s.inputNames).toEqual(['x']);
    expect(s.outputNames).toEqual(['flat', 'd2s']);

    const h = 3;
    const w = 5;
    const x = Float32Array.from({ length: C * h * w }, (_, i) => Math.sin(i * 1.7));
    const at = (c: number, y: number, xx: number) => (y < 0 || y >= h || xx < 0 || xx >= w ? 0 : x[(c * h + y) * w + xx]);
    const result = await s.run({ x: new ort.Tensor('float32', x, [1, C, h, w]) });

    const flat = result.flat;
    expect([...flat.dims]).toEqual([1, 2 * h * w]);
    for (let o = 0; o < 2; o++) {
      for (let y = 0; y < h; y++) {
        for (let xx = 0; xx < w; xx++) {
          let sum = bias[o];
          for (let c = 0; c < C; c++)
            for (let ky = 0; ky < 3; ky++)
              for (let kx = 0; kx < 3; kx++) sum += weight[((o * C + c) * 3 + ky) * 3 + kx] * at(c, y + ky - 1, xx + kx - 1);
          const want = sum < 0 ? 0.125 * sum : sum;
          expect((flat.data as Float32Array)[(o * h + y) * w + xx]).toBeCloseTo(want, 5);
        }
      }
    }

    // DCR: output (y·2 + i, x·2 + j) takes input channel i·2 + j.
    const d2s = result.d2s;
    expect([...d2s.dims]).toEqual([1, 1, 2 * h, 2 * w]);
    for (let y = 0; y < 2 * h; y++)
      for (let xx = 0; xx < 2 * w; xx++)
        expect((d2s.data as Float32Array)[y * 2 * w + xx]).toBe(at((y % 2) * 2 + (xx % 2), y >> 1, xx >> 1));
  });
});
