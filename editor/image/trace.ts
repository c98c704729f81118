// Vectorization: the selected bitmap becomes a group of filled shapes lying
// exactly over it. The page prepares a raster (scaled, flattened on white,
// optionally black and white or grey levels), the engine's tracer turns it
// into SVG text in a worker, and the page loads the shapes, filters white,
// places the group over the image, reduces nodes and records one step.
import { Group, Path, Point, util, type FabricImage, type FabricObject } from 'fabric';

import type { Editor, EdObject } from '../core/editor';
import type { TraceSettings } from '../engine';
import { formatNumberEs } from '../core/units';
import { context, elementOf, newSurface, stillOnPage } from './surfaces';

export type TraceMode = 'color' | 'bn' | 'grises';
export type TraceDetail = 'maximo' | 'alto' | 'medio' | 'bajo';

export interface TraceOptions {
  mode: TraceMode;
  colors: number;
  detail: TraceDetail;
  smooth: number;
  noise: number;
  threshold: number;
  invert: boolean;
  removeWhite: boolean;
  maxSide: number;
  fillGaps: boolean;
  hideOriginal: boolean;
  simplify: boolean;
}

export const DEFAULT_OPTIONS: Readonly<TraceOptions> = Object.freeze({
  mode: 'color',
  colors: 8,
  detail: 'alto',
  smooth: 0,
  noise: 8,
  threshold: 128,
  invert: false,
  removeWhite: true,
  maxSide: 2000,
  fillGaps: true,
  hideOriginal: true,
  simplify: true,
});

/** Tracer tolerance of each detail level, in raster pixels. */
export const DETAIL_TOLERANCE: Readonly<Record<TraceDetail, number>> = Object.freeze({ maximo: 0.25, alto: 0.5, medio: 1, bajo: 2 });

export interface Preset {
  name: string;
  description: string;
  values: Partial<TraceOptions>;
}

export const PRESETS: readonly Preset[] = Object.freeze([
  { name: 'Logo', description: 'Pocos colores planos', values: { mode: 'color', colors: 6, detail: 'alto', smooth: 0, noise: 8, removeWhite: true } },
  { name: 'Corte vinilo', description: 'Silueta en negro', values: { mode: 'bn', detail: 'alto', smooth: 1, noise: 12, threshold: 128, removeWhite: true } },
  { name: 'Ilustración', description: '16 colores', values: { mode: 'color', colors: 16, detail: 'alto', smooth: 1, noise: 6, removeWhite: false } },
  { name: 'Foto', description: '32 colores, más formas', values: { mode: 'color', colors: 32, detail: 'medio', smooth: 2, noise: 4, removeWhite: false } },
  { name: 'Grabado láser', description: 'Grises por capas', values: { mode: 'grises', colors: 5, detail: 'alto', smooth: 1, noise: 8, removeWhite: true } },
  { name: 'Máximo detalle', description: 'Lento, muy preciso', values: { mode: 'color', colors: 12, detail: 'maximo', smooth: 0, noise: 2, maxSide: 3000 } },
] as Preset[]);

/** The options of a preset: the defaults overlaid with its values (keys it does not name go back to their defaults). */
export function presetOptions(name: string): TraceOptions {
  const preset = PRESETS.find((p) => p.name === name);
  return { ...DEFAULT_OPTIONS, ...(preset?.values ?? {}) };
}

export const traceMessages = {
  noShapes: 'No se encontraron formas. Prueba otro umbral o más colores.',
  workerDied: 'El trazador se detuvo (quizá por falta de memoria). Prueba con menos resolución o menos colores.',
  unreadable: 'No se pueden leer los píxeles de esta imagen.',
  replaced: 'La imagen ya no está en la página (se deshizo o se abrió otro documento); no se cambió nada.',
  tooMany: (n: number) =>
    `El resultado tendría ${formatNumberEs(n)} formas, demasiadas para editarlas con fluidez. Sube «Quitar ruido» o baja «Colores» o la «Resolución».`,
} as const;

/**
 * Most shapes a trace may put on the page. Making, grouping and reducing
 * them runs on the page's thread, about 0.13 ms a shape (78,500 shapes took
 * 10 s), and every later undo step and save carries them all: past this the
 * tracer only counts the paths and the user is told how many there would be.
 */
export const MAX_SHAPES = 15_000;

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

/** Grey levels of `grises` mode: k levels from black to white. */
export function greyLevels(k: number): number[] {
  return Array.from({ length: k }, (_, i) => Math.round((i / (k - 1)) * 255));
}

/** The tracer settings for the panel's options. */
export function tracerSettings(o: TraceOptions): TraceSettings {
  const tol = DETAIL_TOLERANCE[o.detail] ?? 0.5;
  const s: TraceSettings = {
    ltres: tol,
    qtres: tol,
    pathomit: o.noise,
    rightangleenhance: true,
    colorsampling: 2,
    numberofcolors: clamp(o.colors, 2, 64),
    mincolorratio: 0,
    colorquantcycles: 3,
    strokewidth: o.fillGaps && o.mode !== 'bn' ? 1 : 0,
    linefilter: o.smooth > 0,
    scale: 1,
    roundcoords: 2,
    viewbox: true,
    desc: false,
    blurradius: o.smooth,
    blurdelta: 20,
  };
  if (o.mode === 'bn') s.pal = [{ r: 0, g: 0, b: 0, a: 255 }, { r: 255, g: 255, b: 255, a: 255 }];
  else if (o.mode === 'grises') s.pal = greyLevels(clamp(o.colors, 2, 16)).map((v) => ({ r: v, g: v, b: v, a: 255 }));
  return s;
}

/** The raster to trace: the image scaled (at most 3 times up), flattened on white, levelled in `bn` and `grises`. */
export function prepareRaster(img: FabricImage, o: TraceOptions): { raster: ImageData; w: number; h: number } {
  const { el, w, h } = elementOf(img);
  if (!w || !h) throw new Error(traceMessages.unreadable);
  const a = Math.min(3, o.maxSide / Math.max(w, h));
  const W = Math.max(1, Math.round(w * a)), H = Math.max(1, Math.round(h * a));
  const s = newSurface(W, H);
  const ctx = context(s);
  ctx.fillStyle = '#ffffff';
  ctx.fillRect(0, 0, W, H);
  ctx.imageSmoothingEnabled = true;
  ctx.imageSmoothingQuality = 'high';
  let raster: ImageData;
  try {
    ctx.drawImage(el, 0, 0, W, H);
    raster = ctx.getImageData(0, 0, W, H);
  } catch {
    throw new Error(traceMessages.unreadable);
  }
  if (o.mode !== 'color') {
    const k = o.mode === 'bn' ? 2 : clamp(o.colors, 2, 16);
    const d = raster.data;
    for (let i = 0; i < d.length; i += 4) {
      let y = 0.2126 * d[i] + 0.7152 * d[i + 1] + 0.0722 * d[i + 2];
      if (o.invert) y = 255 - y;
      const v = o.mode === 'bn' ? (y < o.threshold ? 0 : 255) : Math.round((Math.round((y / 255) * (k - 1)) / (k - 1)) * 255);
      d[i] = d[i + 1] = d[i + 2] = v;
      d[i + 3] = 255;
    }
  }
  return { raster, w, h };
}

// ---------------------------------------------------------------- the worker

interface Pending {
  resolve(svg: string): void;
  reject(err: Error): void;
}

let worker: Worker | undefined;
let nextId = 1;
const pending = new Map<number, Pending>();

/** Fails every pending request and forgets the worker, so the next request makes a new one. */
function workerLost(message: string): void {
  for (const p of pending.values()) p.reject(new Error(message));
  pending.clear();
  worker?.terminate();
  worker = undefined;
}

function traceWorker(): Worker {
  if (worker) return worker;
  const w = new Worker(new URL('./trace-worker.js', import.meta.url), { type: 'module', name: 'trazalia-trazador' });
  w.onmessage = (e: MessageEvent) => {
    const msg = e.data as { id: number; svg?: string; tooMany?: number; error?: string; fatal?: boolean };
    const p = pending.get(msg.id);
    if (!p) return;
    pending.delete(msg.id);
    if (typeof msg.svg === 'string') p.resolve(msg.svg);
    else if (typeof msg.tooMany === 'number') p.reject(new Error(traceMessages.tooMany(msg.tooMany)));
    else p.reject(new Error(msg.error || traceMessages.workerDied));
    if (msg.fatal) workerLost(traceMessages.workerDied);
  };
  w.onerror = (e: ErrorEvent) => {
    e.preventDefault();
    workerLost(traceMessages.workerDied);
  };
  worker = w;
  return w;
}

/**
 * SVG text of a raster, traced in the worker; more paths than
 * `settings.maxpaths` fail with the count. The raster's pixels move to the
 * worker (the raster is left empty).
 */
export function traceRaster(raster: ImageData, settings: TraceSettings): Promise<string> {
  const w = traceWorker();
  const id = nextId++;
  return new Promise((resolve, reject) => {
    pending.set(id, { resolve, reject });
    // The pixels are handed over, not copied: the raster is of no further use here.
    w.postMessage({ id, imageData: { data: raster.data, width: raster.width, height: raster.height }, options: settings }, [raster.data.buffer]);
  });
}

// ----------------------------------------------------------- into the page

/** White as the tracer and SVG files write it: rgb()/rgba() above 240 in each channel, fff, ffffff or "white". */
export function isWhite(fill: unknown): boolean {
  if (typeof fill !== 'string') return false;
  const f = fill.trim().toLowerCase();
  if (f === 'white') return true;
  if (/^#?(fff|ffffff)$/.test(f)) return true;
  const m = /^rgba?\(\s*(\d+(?:\.\d+)?)\s*,\s*(\d+(?:\.\d+)?)\s*,\s*(\d+(?:\.\d+)?)\s*(?:,[^)]*)?\)$/.exec(f);
  return !!m && Number(m[1]) > 240 && Number(m[2]) > 240 && Number(m[3]) > 240;
}

/**
 * The shapes of the tracer's SVG text, one path each, in the order written.
 * The text is the engine's own (one `<path>` element per line with its
 * colours and `d`), so the paths are made directly, without the SVG parser
 * and its style machinery: several times faster on traces of thousands of
 * shapes. Paths without any extent are left out.
 */
export function shapesFromSvg(svg: string): FabricObject[] {
  const shapes: FabricObject[] = [];
  const attr = (tag: string, name: string): string | undefined => {
    const at = tag.indexOf(` ${name}="`);
    if (at < 0) return undefined;
    const from = at + name.length + 3;
    return tag.slice(from, tag.indexOf('"', from));
  };
  for (let at = svg.indexOf('<path'); at >= 0; at = svg.indexOf('<path', at + 5)) {
    const end = svg.indexOf('/>', at);
    if (end < 0) break;
    const tag = svg.slice(at, end);
    const d = attr(tag, 'd');
    if (!d) continue;
    const width = Number(attr(tag, 'stroke-width') ?? 0);
    const opacity = Number(attr(tag, 'opacity') ?? 1);
    const path = new Path(d, {
      fill: attr(tag, 'fill') ?? null,
      stroke: width > 0 ? (attr(tag, 'stroke') ?? null) : null,
      strokeWidth: width > 0 ? width : 0,
      opacity: Number.isFinite(opacity) ? opacity : 1,
    });
    if ((path.width ?? 0) > 0 || (path.height ?? 0) > 0) shapes.push(path);
  }
  return shapes;
}

/** The traced shapes as one group, drawn from one cached bitmap; its shapes get none of their own. */
export function tracedGroup(objects: FabricObject[]): Group {
  return new Group(objects, { subTargetCheck: false, interactive: false, objectCaching: true });
}

/** Traces the image into a group over it (one undo step is left to the caller). */
export async function traceImage(ed: Editor, img: FabricImage, o: TraceOptions): Promise<{ group: Group; paths: number }> {
  const { raster, w } = prepareRaster(img, o);
  const W = raster.width;
  const svg = await traceRaster(raster, { ...tracerSettings(o), maxpaths: MAX_SHAPES });
  if (!stillOnPage(ed, img)) throw new Error(traceMessages.replaced);
  const t0 = performance.now();
  let objects = shapesFromSvg(svg);
  if (o.removeWhite) objects = objects.filter((x) => !isWhite(x.fill));
  if (o.mode === 'bn') for (const x of objects) x.set({ stroke: null, strokeWidth: 0 });
  if (!objects.length) throw new Error(traceMessages.noShapes);

  // A cache canvas per shape costs more than drawing thousands of shapes.
  const group = tracedGroup(objects);
  performance.measure('trazalia:vectorizar-formas', { start: t0 });
  // Placement: raster pixels → image pixels (g), then the image's transform.
  const g = w / W;
  const { w: iw, h: ih } = elementOf(img);
  const gc = group.getCenterPoint();
  const local = new Point(gc.x * g - iw / 2, gc.y * g - ih / 2);
  const m = img.calcTransformMatrix();
  const centre = util.transformPoint(local, m);
  const d = util.qrDecompose(m);
  // A mirrored image decomposes with a negative vertical scale: the group takes it as a flip.
  group.set({ scaleX: d.scaleX * g, scaleY: Math.abs(d.scaleY) * g, angle: d.angle, skewX: d.skewX, skewY: 0, flipX: false, flipY: d.scaleY < 0 });
  group.setPositionByOrigin(centre, 'center', 'center');
  group.setCoords();
  const n = objects.length;
  (group as unknown as EdObject).name = `Vectorizado (${n} formas)`;

  ed.suspendHistory++;
  try {
    const index = ed.canvas.getObjects().indexOf(img);
    ed.canvas.insertAt(index + 1, group);
    if (o.simplify) {
      const { simplifyObjects } = await import('../geometry/simplify');
      const t1 = performance.now();
      await simplifyObjects(ed, [group], { toleranceMm: 0.1, keepCorners: true, cornerAngle: 40 });
      performance.measure('trazalia:vectorizar-nodos', { start: t1 });
    }
    if (o.hideOriginal) img.set({ visible: false });
  } finally {
    ed.suspendHistory--;
  }
  ed.canvas.discardActiveObject();
  ed.canvas.setActiveObject(group);
  ed.canvas.requestRenderAll();
  ed.emit('changed');
  ed.emit('commit');
  return { group, paths: n };
}
