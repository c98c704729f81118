// The page side of the local AI: one module worker runs the models (4×
// enlargement, background mask) with the inference runtime, so the page stays
// responsive. Requests go out with an id and come back by it; a request that
// hears nothing for three minutes fails, and the worker is ended and made
// anew on the next request. In the desktop edition the background-removal
// model comes from the installation through the Host, once per worker life.
import { hostInvoke } from '../core/host';
import { storage } from '../core/storage';

export type ProgressReport = (fraction: number, engine: string) => void;

/** Three minutes without any message for a pending request. */
export const DEFAULT_TIMEOUT_MS = 180_000;

export const aiMessages = {
  noAnswer: 'La IA no respondió. Cierra y vuelve a abrir Trazalia, e inténtalo de nuevo.',
  engineError: 'Error en el motor de IA',
} as const;

/** The engine's name as the user reads it. */
export function epName(engine: string): string {
  if (engine === 'webgpu') return 'tarjeta de video';
  if (engine === 'descarga') return 'descarga';
  return 'procesador';
}

interface Pending {
  resolve(result: Record<string, unknown>): void;
  reject(err: Error): void;
  progress?: ProgressReport;
  timer: ReturnType<typeof setTimeout>;
}

let worker: Worker | undefined;
let nextId = 1;
const pending = new Map<number, Pending>();
let hostAsked = false;
let timeoutMs = DEFAULT_TIMEOUT_MS;
/** Where the model download addresses the user chose are kept between runs. */
const ADDRESSES_KEY = 'trazalia.ia.direcciones';

/** Download addresses given to every new worker: a setting kept in storage (tests point it at a stand-in server). */
const addresses: Record<string, string> = storedAddresses();

function storedAddresses(): Record<string, string> {
  const out: Record<string, string> = {};
  try {
    const raw = JSON.parse(storage()?.getItem(ADDRESSES_KEY) ?? '{}') as unknown;
    if (raw && typeof raw === 'object') {
      for (const [k, v] of Object.entries(raw)) if (typeof v === 'string' && /^https?:\/\//.test(v)) out[k] = v;
    }
  } catch {
    // a damaged setting falls back to the built-in addresses
  }
  return out;
}

/** Changes the inactivity time-out (tests). */
export function setAiTimeout(ms: number): void {
  timeoutMs = ms;
}

/** Sets the download address of a model, for this and every later worker. */
export function setModelAddress(name: string, url: string): void {
  addresses[name] = url;
  try {
    storage()?.setItem(ADDRESSES_KEY, JSON.stringify(addresses));
  } catch {
    // storage full or disabled: the address still holds for this run
  }
  worker?.postMessage({ type: 'config', addresses: { ...addresses } });
}

/** Ends the worker and fails every pending request with the message. */
function reset(message: string): void {
  for (const p of pending.values()) {
    clearTimeout(p.timer);
    p.reject(new Error(message));
  }
  pending.clear();
  worker?.terminate();
  worker = undefined;
  hostAsked = false;
}

function ensureWorker(): Worker {
  if (worker) return worker;
  const w = new Worker(new URL('./ai-worker.js', import.meta.url), { type: 'module', name: 'trazalia-ia' });
  w.onmessage = (e: MessageEvent) => {
    const msg = e.data as { id?: number; progress?: number; ep?: string; result?: Record<string, unknown>; error?: string };
    if (typeof msg.id !== 'number') return; // the start message
    const p = pending.get(msg.id);
    if (!p) return;
    if (typeof msg.progress === 'number') {
      clearTimeout(p.timer);
      p.timer = startTimer();
      p.progress?.(msg.progress, msg.ep ?? '');
      return;
    }
    clearTimeout(p.timer);
    pending.delete(msg.id);
    if (msg.result) p.resolve(msg.result);
    else p.reject(new Error(String(msg.error ?? aiMessages.engineError)));
  };
  w.onerror = (e: ErrorEvent) => {
    e.preventDefault();
    reset(e.message || aiMessages.engineError);
  };
  if (Object.keys(addresses).length) w.postMessage({ type: 'config', addresses: { ...addresses } });
  worker = w;
  return w;
}

function startTimer(): ReturnType<typeof setTimeout> {
  return setTimeout(() => reset(aiMessages.noAnswer), timeoutMs);
}

function request(
  type: 'upscale' | 'matte',
  image: ImageData,
  progress: ProgressReport | undefined,
  model?: ArrayBuffer,
): Promise<Record<string, unknown>> {
  const w = ensureWorker();
  const id = nextId++;
  return new Promise((resolve, reject) => {
    pending.set(id, { resolve, reject, progress, timer: startTimer() });
    const rgba = new Uint8Array(image.data); // a copy: the image stays the caller's
    const transfer: Transferable[] = [rgba.buffer];
    if (model) transfer.push(model);
    w.postMessage({ id, type, rgba, w: image.width, h: image.height, modelo: model }, transfer);
  });
}

/** The Host's copy of a model as bytes, or undefined (any failure only leads to the next source). */
async function hostModel(name: string): Promise<ArrayBuffer | undefined> {
  const invoke = hostInvoke();
  if (!invoke || hostAsked) return undefined;
  hostAsked = true;
  try {
    const answer = await invoke('leer_modelo', { nombre: name });
    if (answer instanceof ArrayBuffer) return answer;
    if (ArrayBuffer.isView(answer)) return new Uint8Array(answer.buffer, answer.byteOffset, answer.byteLength).slice().buffer;
    if (Array.isArray(answer)) return Uint8Array.from(answer as number[]).buffer;
  } catch {
    // not installed with the program: the worker looks further
  }
  return undefined;
}

/** The image enlarged 4× by the model, and the engine that ran it. */
export async function upscaleAI(image: ImageData, progress?: ProgressReport): Promise<{ data: ImageData; ep: string }> {
  const r = await request('upscale', image, progress);
  const w = Number(r.w), h = Number(r.h);
  return { data: new ImageData(new Uint8ClampedArray(r.rgba as ArrayBuffer), w, h), ep: String(r.ep) };
}

/** The foreground mask of the image, one byte a source pixel, and the engine that ran it. */
export async function matteAI(image: ImageData, progress?: ProgressReport): Promise<{ mask: Uint8Array; ep: string }> {
  const model = await hostModel('isnet-general-use');
  const r = await request('matte', image, progress, model);
  return { mask: new Uint8Array(r.mask as ArrayBuffer), ep: String(r.ep) };
}

/** Whether a worker is running (tests and diagnostics). */
export function aiWorkerRunning(): boolean {
  return !!worker;
}
