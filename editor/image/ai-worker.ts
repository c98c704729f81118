// The AI worker: runs the enlargement and background models with the
// inference runtime (WebGPU when the view offers it, else the CPU engine),
// off the page's thread. It finds each model's bytes (held in memory, served
// by the application, or downloaded once and cached), keeps one session per
// model and engine, enlarges in tiles with margins that hide the seams, and
// turns the background model's map into a mask at the image's size.
import * as ort from 'onnxruntime-web';

import {
  DEFAULT_ADDRESSES,
  MATTE_MODEL,
  MATTE_SIZE,
  MEAN,
  MODEL_CACHE,
  SHIPPED_UPSCALE_MODEL,
  UPSCALE_MODEL,
  tilesOf,
  workerMessages,
} from './ai-common';

/** The worker's own scope, as far as it is used here. */
interface WorkerScope {
  postMessage(message: unknown, transfer?: Transferable[]): void;
  onmessage: ((e: MessageEvent) => void) | null;
  location: Location;
  crossOriginIsolated: boolean;
}
const scope = self as unknown as WorkerScope;

// ---------------------------------------------------------------------------
// Runtime set-up

// Inside the Host the page is served from the application's own scheme.
const insideHost = scope.location.protocol === 'trazalia:';
ort.env.wasm.wasmPaths = new URL('/ort/', scope.location.href).href;
ort.env.wasm.numThreads = insideHost || !scope.crossOriginIsolated ? 1 : Math.min(4, (navigator.hardwareConcurrency || 4) - 1);
ort.env.wasm.proxy = false;

// ---------------------------------------------------------------------------
// Model bytes

const modelBytes = new Map<string, Uint8Array>();
const addresses: Record<string, string> = { ...DEFAULT_ADDRESSES };
let downloadReport: ((fraction: number) => void) | undefined;

/** The page origin's copy of a model, when it is a real file (the application answers unknown paths with its start page). */
async function served(name: string): Promise<Uint8Array | undefined> {
  try {
    const res = await fetch(new URL(`/models/${name}.onnx`, scope.location.href));
    if (!res.ok) return undefined;
    const bytes = new Uint8Array(await res.arrayBuffer());
    return bytes.length > 1024 && bytes[0] !== 60 ? bytes : undefined;
  } catch {
    return undefined;
  }
}

async function downloaded(name: string, address: string): Promise<Uint8Array> {
  const cache = typeof caches !== 'undefined' ? await caches.open(MODEL_CACHE).catch(() => undefined) : undefined;
  const hit = await cache?.match(address);
  if (hit) return new Uint8Array(await hit.arrayBuffer());
  let res: Response;
  try {
    res = await fetch(address, { mode: 'cors' });
  } catch {
    throw new Error(workerMessages.offline);
  }
  if (!res.ok || !res.body) throw new Error(workerMessages.status(res.status));
  const total = Number(res.headers.get('content-length')) || 0;
  const chunks: Uint8Array[] = [];
  let received = 0;
  const reader = res.body.getReader();
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      chunks.push(value);
      received += value.length;
      if (total) downloadReport?.(received / total);
    }
  } catch {
    throw new Error(workerMessages.incomplete(name));
  }
  // A cut connection or an error page must not be kept as the model.
  if ((total && received !== total) || received === 0) throw new Error(workerMessages.incomplete(name));
  const bytes = new Uint8Array(received);
  let at = 0;
  for (const c of chunks) {
    bytes.set(c, at);
    at += c.length;
  }
  if (bytes[0] === 60) throw new Error(workerMessages.incomplete(name));
  await cache
    ?.put(address, new Response(bytes, { headers: { 'content-type': 'application/octet-stream' } }))
    .catch(() => undefined);
  return bytes;
}

/**
 * Forgets a model that turned out damaged or of the wrong shape (its
 * sessions, its bytes in memory, its downloaded copy), so that the next
 * request reads the file again and a replaced file is picked up.
 */
async function forget(name: string): Promise<void> {
  for (const key of [`${name}:gpu`, `${name}:cpu`]) {
    const made = sessions.get(key);
    sessions.delete(key);
    void made?.then((s) => s.session.release()).catch(() => undefined);
  }
  modelBytes.delete(name);
  const address = addresses[name];
  if (address && typeof caches !== 'undefined') {
    await caches.open(MODEL_CACHE).then((c) => c.delete(address)).catch(() => undefined);
  }
}

/** A model's bytes: held in memory, served by the application, or downloaded (and cached). */
async function bytesOf(name: string): Promise<Uint8Array> {
  const held = modelBytes.get(name);
  if (held) return held;
  const local = await served(name);
  if (local) return local;
  const address = addresses[name];
  if (!address) throw new Error(workerMessages.missing(name));
  return downloaded(name, address);
}

/** The enlargement model: the one a user added under its own name, else the shipped one. */
async function upscaleModel(): Promise<{ name: string; bytes: Uint8Array }> {
  const added = modelBytes.get(UPSCALE_MODEL) ?? (await served(UPSCALE_MODEL));
  if (added) return { name: UPSCALE_MODEL, bytes: added };
  return { name: SHIPPED_UPSCALE_MODEL, bytes: await bytesOf(SHIPPED_UPSCALE_MODEL) };
}

// ---------------------------------------------------------------------------
// Sessions

interface Session {
  session: ort.InferenceSession;
  engine: string;
}
const sessions = new Map<string, Promise<Session>>();

function gpuOffered(): boolean {
  return typeof navigator !== 'undefined' && 'gpu' in navigator && !!(navigator as { gpu?: unknown }).gpu;
}

/** One session per model and engine, created once; a failed creation is forgotten so a later request tries again. */
function sessionFor(name: string, bytes: () => Promise<Uint8Array>, preferGpu: boolean): Promise<Session> {
  const key = `${name}:${preferGpu ? 'gpu' : 'cpu'}`;
  let made = sessions.get(key);
  if (!made) {
    made = (async () => {
      const engines = preferGpu && gpuOffered() ? ['webgpu', 'wasm'] : ['wasm'];
      const model = await bytes();
      let last: unknown;
      for (const engine of engines) {
        try {
          const session = await ort.InferenceSession.create(model, {
            executionProviders: [engine],
            graphOptimizationLevel: 'all',
          });
          return { session, engine };
        } catch (err) {
          last = err;
        }
      }
      const detail = last instanceof Error ? last.message : String(last);
      await forget(name);
      throw new Error(workerMessages.damaged(name, detail.split('\n')[0].slice(0, 200)));
    })();
    sessions.set(key, made);
    made.catch(() => sessions.delete(key));
  }
  return made;
}

// ---------------------------------------------------------------------------
// Enlargement

async function upscale(id: number, rgba: Uint8Array, w: number, h: number): Promise<void> {
  const model = await upscaleModel();
  let current = await sessionFor(model.name, async () => model.bytes, true);
  const W = 4 * w, H = 4 * h;
  const out = new Uint8Array(W * H * 4);
  const tiles = tilesOf(w, h);
  let done = 0;
  for (const t of tiles) {
    const bw = t.px1 - t.px0, bh = t.py1 - t.py0;
    const input = new Float32Array(3 * bw * bh);
    const plane = bw * bh;
    for (let y = 0; y < bh; y++) {
      for (let x = 0; x < bw; x++) {
        const s = ((t.py0 + y) * w + t.px0 + x) * 4, d = y * bw + x;
        input[d] = rgba[s] / 255;
        input[plane + d] = rgba[s + 1] / 255;
        input[2 * plane + d] = rgba[s + 2] / 255;
      }
    }
    const run = async (s: Session) => {
      const feeds = { [s.session.inputNames[0]]: new ort.Tensor('float32', input, [1, 3, bh, bw]) };
      const results = await s.session.run(feeds);
      return results[s.session.outputNames[0]];
    };
    let tensor: ort.Tensor;
    try {
      tensor = await run(current);
    } catch (err) {
      if (current.engine !== 'webgpu') throw err;
      // The GPU gave up: the CPU engine takes this tile and every later one.
      current = await sessionFor(model.name, async () => model.bytes, false);
      tensor = await run(current);
    }
    const dims = tensor.dims;
    if (dims.length !== 4 || dims[0] !== 1 || dims[1] !== 3 || dims[2] !== 4 * bh || dims[3] !== 4 * bw) {
      const got = `[${dims.join(', ')}]`;
      tensor.dispose();
      await forget(model.name);
      throw new Error(workerMessages.shape(model.name, `[1, 3, ${4 * bh}, ${4 * bw}]`, got));
    }
    const data = (await tensor.getData()) as Float32Array;
    const ow = 4 * bw, oplane = ow * 4 * bh;
    for (let oy = 4 * (t.y0 - t.py0); oy < 4 * (t.y1 - t.py0); oy++) {
      for (let ox = 4 * (t.x0 - t.px0); ox < 4 * (t.x1 - t.px0); ox++) {
        const s = oy * ow + ox, d = ((4 * t.py0 + oy) * W + 4 * t.px0 + ox) * 4;
        out[d] = Math.max(0, Math.min(255, Math.round(data[s] * 255)));
        out[d + 1] = Math.max(0, Math.min(255, Math.round(data[oplane + s] * 255)));
        out[d + 2] = Math.max(0, Math.min(255, Math.round(data[2 * oplane + s] * 255)));
        out[d + 3] = 255;
      }
    }
    tensor.dispose();
    done++;
    scope.postMessage({ id, progress: done / tiles.length, ep: current.engine });
  }
  scope.postMessage({ id, result: { rgba: out.buffer, w: W, h: H, ep: current.engine } }, [out.buffer]);
}

// ---------------------------------------------------------------------------
// Background mask

async function matte(id: number, rgba: Uint8Array, w: number, h: number): Promise<void> {
  downloadReport = (f) => scope.postMessage({ id, progress: f, ep: 'descarga' });
  let s: Session;
  try {
    s = await sessionFor(MATTE_MODEL, () => bytesOf(MATTE_MODEL), true);
  } finally {
    downloadReport = undefined;
  }
  scope.postMessage({ id, progress: 0.1, ep: s.engine });

  const source = new OffscreenCanvas(w, h);
  source.getContext('2d')!.putImageData(new ImageData(new Uint8ClampedArray(rgba.buffer as ArrayBuffer, rgba.byteOffset, rgba.byteLength), w, h), 0, 0);
  const scaled = new OffscreenCanvas(MATTE_SIZE, MATTE_SIZE);
  const sctx = scaled.getContext('2d', { willReadFrequently: true })!;
  sctx.imageSmoothingEnabled = true;
  sctx.imageSmoothingQuality = 'high';
  sctx.drawImage(source, 0, 0, MATTE_SIZE, MATTE_SIZE);
  const px = sctx.getImageData(0, 0, MATTE_SIZE, MATTE_SIZE).data;
  let m = 0.000001;
  for (let i = 0; i < px.length; i += 4) m = Math.max(m, px[i] / 255, px[i + 1] / 255, px[i + 2] / 255);
  const plane = MATTE_SIZE * MATTE_SIZE;
  const input = new Float32Array(3 * plane);
  for (let i = 0, j = 0; i < plane; i++, j += 4) {
    input[i] = px[j] / 255 / m - MEAN[0];
    input[plane + i] = px[j + 1] / 255 / m - MEAN[1];
    input[2 * plane + i] = px[j + 2] / 255 / m - MEAN[2];
  }
  scope.postMessage({ id, progress: 0.3, ep: s.engine });

  const results = await s.session.run({ [s.session.inputNames[0]]: new ort.Tensor('float32', input, [1, 3, MATTE_SIZE, MATTE_SIZE]) });
  const tensor = results[s.session.outputNames[0]];
  if (tensor.data.length < plane) {
    const got = `[${tensor.dims.join(', ')}]`;
    tensor.dispose();
    await forget(MATTE_MODEL);
    throw new Error(workerMessages.shape(MATTE_MODEL, `un mapa de ${MATTE_SIZE} × ${MATTE_SIZE}`, got));
  }
  const map = (await tensor.getData()) as Float32Array;
  scope.postMessage({ id, progress: 0.85, ep: s.engine });
  let lo = Infinity, hi = -Infinity;
  for (let i = 0; i < plane; i++) {
    lo = Math.min(lo, map[i]);
    hi = Math.max(hi, map[i]);
  }
  const span = hi > lo ? hi - lo : 1;
  const alpha = new ImageData(MATTE_SIZE, MATTE_SIZE);
  for (let i = 0; i < plane; i++) alpha.data[i * 4 + 3] = Math.round(((map[i] - lo) / span) * 255);
  tensor.dispose();
  const small = new OffscreenCanvas(MATTE_SIZE, MATTE_SIZE);
  small.getContext('2d')!.putImageData(alpha, 0, 0);
  const back = new OffscreenCanvas(w, h);
  const bctx = back.getContext('2d', { willReadFrequently: true })!;
  bctx.imageSmoothingEnabled = true;
  bctx.imageSmoothingQuality = 'high';
  bctx.drawImage(small, 0, 0, w, h);
  const full = bctx.getImageData(0, 0, w, h).data;
  const mask = new Uint8Array(w * h);
  for (let i = 0; i < mask.length; i++) mask[i] = full[i * 4 + 3];
  scope.postMessage({ id, result: { mask: mask.buffer, w, h, ep: s.engine } }, [mask.buffer]);
}

// ---------------------------------------------------------------------------
// Messages

scope.onmessage = async (e: MessageEvent) => {
  const msg = e.data as { type: string; id: number; rgba: Uint8Array; w: number; h: number; modelo?: ArrayBuffer; addresses?: Record<string, string> };
  if (msg.type === 'config') {
    Object.assign(addresses, msg.addresses ?? {});
    return;
  }
  try {
    if (msg.type === 'matte' && msg.modelo) modelBytes.set(MATTE_MODEL, new Uint8Array(msg.modelo));
    if (msg.type === 'upscale') await upscale(msg.id, msg.rgba, msg.w, msg.h);
    else if (msg.type === 'matte') await matte(msg.id, msg.rgba, msg.w, msg.h);
    else throw new Error(`petición desconocida: ${msg.type}`);
  } catch (err) {
    scope.postMessage({ id: msg.id, error: err instanceof Error ? err.message : String(err) });
  }
};

scope.postMessage({ ready: true });
