// What the print-shop outputs share: the page's drawable leaves with their
// inherited opacity, the CMYK value of each paint (exact values, pure black,
// or the Document's profile, cached per colour for one export), an object's
// outline as PDF path operators, its placement and line width in points,
// its pixels at natural size, and the printer's marks of a sheet.
import { util, type FabricImage, type FabricObject, type Group, type Path, type StaticCanvas } from 'fabric';
import type { DocColor, Editor } from '../core/editor';
import { renderPageCopy } from '../cut/cut-geometry';
import { getEngine, type Engine } from '../engine';
import { shapePathData } from '../geometry/shapes-to-curves';
import { toHex } from '../ui/toolkit';
import { docColor, hexToRgb, type Cmyk } from './doc-color';

/** One drawable object and the product of its own opacity and its groups'. */
export interface Leaf {
  o: FabricObject;
  opacity: number;
}

const num = (v: unknown, fallback: number) => (typeof v === 'number' && Number.isFinite(v) ? v : fallback);

/**
 * The drawable objects in stacking order, hidden ones and their contents
 * left out, groups opened. Walked with a stack of its own, so no nesting
 * depth can exhaust the call stack.
 */
export function leaves(objects: readonly FabricObject[]): Leaf[] {
  const out: Leaf[] = [];
  const stack: { list: readonly FabricObject[]; i: number; opacity: number }[] = [{ list: objects, i: 0, opacity: 1 }];
  while (stack.length) {
    const top = stack[stack.length - 1];
    if (top.i >= top.list.length) {
      stack.pop();
      continue;
    }
    const o = top.list[top.i++];
    if (o.visible === false) continue;
    const opacity = top.opacity * Math.min(1, Math.max(0, num(o.opacity, 1)));
    if (o.type === 'group' || o.type === 'activeselection') stack.push({ list: (o as Group).getObjects(), i: 0, opacity });
    else out.push({ o, opacity });
  }
  return out;
}

/** Objects the print outputs draw as pixels. */
export const isImage = (o: FabricObject) => o.type === 'image';
/** Texts that stayed texts (their font has no file): the print outputs leave them out. */
export const isText = (o: FabricObject) => o.type === 'text' || o.type === 'i-text' || o.type === 'textbox';

type Paint = 'fill' | 'stroke';

/** A paint the CMYK outputs can express: a plain colour text. */
function colourOf(o: FabricObject, paint: Paint): string | null {
  const v = (o as unknown as Record<string, unknown>)[paint];
  if (typeof v !== 'string') return null;
  const t = v.trim().toLowerCase();
  if (t === '' || t === 'none' || t === 'transparent') return null;
  return toHex(t);
}

/** Whether a paint is something the CMYK outputs cannot write as one ink value (a gradient or pattern). */
export function isComplexPaint(o: FabricObject, paint: Paint): boolean {
  const v = (o as unknown as Record<string, unknown>)[paint];
  return v !== null && v !== undefined && typeof v === 'object';
}

/**
 * The CMYK value of an object's paint in percent, or null for none: the
 * object's exact values when it has them, pure black as K only, otherwise
 * the colour through the Document's profile. Conversions are made once per
 * colour for the life of the painter (one export).
 */
export function cmykPainter(ed: Editor): (o: FabricObject, paint: Paint) => Promise<Cmyk | null> {
  const settings = { ...docColor(ed) };
  const cache = new Map<string, Promise<Cmyk>>();
  return async (o, paint) => {
    const hex = colourOf(o, paint);
    if (hex === null) return null;
    const exact = (o as { vCmyk?: Record<string, unknown> }).vCmyk?.[paint];
    if (Array.isArray(exact) && exact.length === 4 && exact.every((v) => typeof v === 'number' && Number.isFinite(v)))
      return exact.map((v) => Math.min(100, Math.max(0, v))) as Cmyk;
    if (settings.pureBlack && hex === '#000000') return [0, 0, 0, 100];
    let p = cache.get(hex);
    if (!p) {
      p = import('./colour').then((c) => c.rgbToCmyk(hexToRgb(hex), settings));
      cache.set(hex, p);
    }
    return p;
  };
}

/** Pure black 100: no C, M or Y and full K (what overprints). */
export function isPureBlack(c: Cmyk | null): boolean {
  return !!c && c[0] < 0.5 && c[1] < 0.5 && c[2] < 0.5 && c[3] > 99.5;
}

export type Matrix = [number, number, number, number, number, number];

/** a × b as the canvas library composes transforms (b applied first). */
export function multiply(a: Matrix, b: Matrix): Matrix {
  return util.multiplyTransformMatrices(a, b) as Matrix;
}

/** The object's full transform in page pixels (its groups' included). */
export function objectMatrix(o: FabricObject): Matrix {
  return o.calcTransformMatrix() as Matrix;
}

/** Six numbers and " cm", with enough digits that a placed image keeps its size. */
export function cmLine(engine: Engine, m: Matrix): string {
  return `${m.map((v) => engine.fm(v)).join(' ')} cm`;
}

/**
 * The line width in the object's own frame for a PDF matrix `m`: the stroke
 * width, divided by the object's scale when the outline keeps its width
 * whatever the object's size. `k` is the points per page pixel.
 */
export function lineWidth(o: FabricObject, m: Matrix, k: number): number {
  const w = Math.max(0, num(o.strokeWidth, 0));
  if (!o.strokeUniform) return w;
  const scale = Math.sqrt(Math.abs(m[0] * m[3] - m[1] * m[2])) / k;
  return scale > 0 ? w / scale : w;
}

/** Stroke width above zero and a stroke paint of some kind. */
export function hasStroke(o: FabricObject): boolean {
  return num(o.strokeWidth, 0) > 0;
}

/** The outline as absolute M, L, C, Q and Z commands in the object's own frame, with the offset to take off. */
function outline(o: FabricObject): { commands: readonly (readonly (string | number)[])[]; dx: number; dy: number } | null {
  if (o.type === 'path') {
    const p = o as Path;
    return { commands: p.path as unknown as (string | number)[][], dx: p.pathOffset.x, dy: p.pathOffset.y };
  }
  const d = shapePathData(o);
  if (!d) return null;
  return { commands: util.makePathSimpler(util.parsePath(d)) as unknown as (string | number)[][], dx: 0, dy: 0 };
}

/** The object's outline as PDF path operators in its own frame; empty for images, texts and anything else. */
export function pathOps(engine: Engine, o: FabricObject): string {
  const out = outline(o);
  if (!out) return '';
  const codes: number[] = [];
  const coords: number[] = [];
  for (const c of out.commands) {
    const op = String(c[0]);
    if (!'MLCQZ'.includes(op) || op.length !== 1) continue;
    codes.push(op.charCodeAt(0));
    for (let i = 1; i < c.length; i++) coords.push(Number(c[i]));
  }
  if (!codes.length) return '';
  return engine.pathOps(Uint8Array.from(codes), Float64Array.from(coords), out.dx, out.dy);
}

/** The paint operator of a path: fill and stroke, fill only or stroke only, even-odd when asked. */
export function paintOperator(fill: boolean, stroke: boolean, evenOdd: boolean): string {
  const star = evenOdd ? '*' : '';
  if (fill && stroke) return `B${star}`;
  if (fill) return `f${star}`;
  return 'S';
}

/** Line join and cap numbers of PDF. */
export function joinCap(o: FabricObject): string {
  const join = o.strokeLineJoin === 'round' ? 1 : o.strokeLineJoin === 'bevel' ? 2 : 0;
  const cap = o.strokeLineCap === 'round' ? 1 : o.strokeLineCap === 'square' ? 2 : 0;
  const miter = Math.max(1, num(o.strokeMiterLimit, 4));
  return `${join} j ${cap} J ${miter} M`;
}

/** A dash pattern in the object's frame ("[a b] 0 d"), or empty for a solid line. */
export function dashOperator(engine: Engine, o: FabricObject): string {
  const d = o.strokeDashArray;
  if (!Array.isArray(d) || !d.length) return '';
  const list = d.map((v) => Math.max(0, num(v, 0)));
  if (list.every((v) => v === 0)) return '';
  return `[${list.map((v) => engine.f3(v)).join(' ')}] ${engine.f3(num(o.strokeDashOffset, 0))} d`;
}

/** The image's own pixels at natural size (its crop applied). */
export function imagePixels(o: FabricObject): ImageData {
  const img = o as FabricImage;
  const w = Math.max(1, Math.round(img.width));
  const h = Math.max(1, Math.round(img.height));
  const canvas = document.createElement('canvas');
  canvas.width = w;
  canvas.height = h;
  const ctx = canvas.getContext('2d', { willReadFrequently: true });
  if (!ctx) throw new Error('No se pudo preparar la imagen (memoria insuficiente).');
  const el = img.getElement() as CanvasImageSource;
  ctx.drawImage(el, num(img.cropX, 0), num(img.cropY, 0), w, h, 0, 0, w, h);
  const data = ctx.getImageData(0, 0, w, h);
  canvas.width = canvas.height = 0;
  return data;
}

/** The alpha channel as its own bytes, or null when every pixel is opaque. */
export function alphaPlane(rgba: Uint8ClampedArray | Uint8Array): Uint8Array | null {
  const n = rgba.length >> 2;
  let opaque = true;
  for (let i = 3; i < rgba.length; i += 4) {
    if (rgba[i] !== 255) {
      opaque = false;
      break;
    }
  }
  if (opaque) return null;
  const a = new Uint8Array(n);
  for (let i = 0; i < n; i++) a[i] = rgba[i * 4 + 3];
  return a;
}

// ------------------------------------------------------------ printer's marks

export interface MarkLine {
  x1: number;
  y1: number;
  x2: number;
  y2: number;
}
export interface MarkCircle {
  cx: number;
  cy: number;
  r: number;
}

/** The smallest margin the marks fit in without touching the artwork. */
export const MIN_MARGIN_MM = 6;

/** A margin for the marks: a number of at least 6 mm (anything else gives 6). */
export function marksMargin(mm: unknown): number {
  const v = Number(mm);
  return Number.isFinite(v) ? Math.min(100, Math.max(MIN_MARGIN_MM, v)) : MIN_MARGIN_MM;
}

/**
 * Crop marks and registration targets of a sheet: the page of w × h mm with
 * a margin m on every side, in millimetres from the sheet's top-left, Y down.
 */
export function printerMarks(w: number, h: number, m: number): { lines: MarkLine[]; circles: MarkCircle[] } {
  const lines: MarkLine[] = [];
  const circles: MarkCircle[] = [];
  const L = Math.min(6, m - 4);
  const corners: [number, number, number, number][] = [
    [m, m, -1, -1],
    [m + w, m, 1, -1],
    [m, m + h, -1, 1],
    [m + w, m + h, 1, 1],
  ];
  for (const [x, y, sx, sy] of corners) {
    lines.push({ x1: x + sx * 3, y1: y, x2: x + sx * (3 + L), y2: y });
    lines.push({ x1: x, y1: y + sy * 3, x2: x, y2: y + sy * (3 + L) });
  }
  const u = Math.min(3, (m - 2) / 2.5);
  const centres: [number, number][] = [
    [m + w / 2, m / 2],
    [m + w / 2, m + h + m / 2],
    [m / 2, m + h / 2],
    [m + w + m / 2, m + h / 2],
  ];
  for (const [cx, cy] of centres) {
    circles.push({ cx, cy, r: 0.6 * u });
    lines.push({ x1: cx - u, y1: cy, x2: cx + u, y2: cy });
    lines.push({ x1: cx, y1: cy - u, x2: cx, y2: cy + u });
  }
  return { lines, circles };
}

/** Text for a PDF literal string: Latin-1 only ("?" beyond), backslashes and parentheses escaped. */
export function pdfLiteral(text: string): string {
  let out = '';
  for (const ch of text) {
    const c = ch.codePointAt(0) ?? 63;
    const s = c > 255 ? '?' : ch;
    out += s === '\\' || s === '(' || s === ')' ? `\\${s}` : s;
  }
  return `(${out})`;
}

/** A content text as bytes, one byte per character (Latin-1). */
export function latin1(text: string): Uint8Array {
  const b = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    b[i] = c > 255 ? 63 : c;
  }
  return b;
}

/** Today in the Spanish short form: day/month/year without leading zeros. */
export function shortDate(d = new Date()): string {
  return `${d.getDate()}/${d.getMonth() + 1}/${d.getFullYear()}`;
}

// ------------------------------------------------------------- one print job

/** What every print output starts from: the engine, the colour settings, the paint cache and the page copy. */
export interface PrintJob {
  engine: Engine;
  colour: typeof import('./colour');
  settings: DocColor;
  say: (text: string) => void;
  paint: ReturnType<typeof cmykPainter>;
  warnings: Set<string>;
  /** The page copy with texts as curves and no background; the caller disposes of it. */
  canvas: StaticCanvas;
  missingFonts: string[];
}

export async function startPrintJob(
  ed: Editor,
  opts: { includeImages: boolean; hideCutLines: boolean; onProgress?: (text: string) => void },
): Promise<PrintJob> {
  const engine = await getEngine();
  const colour = await import('./colour');
  const { canvas, missingFonts } = await renderPageCopy(ed, {
    textToCurves: true,
    includeImages: opts.includeImages,
    background: false,
    excludeRoles: opts.hideCutLines ? ['corte'] : [],
  });
  return {
    engine,
    colour,
    settings: { ...docColor(ed) },
    say: opts.onProgress ?? (() => {}),
    paint: cmykPainter(ed),
    warnings: new Set<string>(),
    canvas,
    missingFonts,
  };
}

/**
 * An image's pixels at natural size and their CMYK bytes, with its alpha
 * apart (null when opaque). With alpha the colours are converted as they
 * are: whatever carries the alpha (a soft mask, a plate bitmap) applies it once.
 */
export async function imageInks(
  job: PrintJob,
  o: FabricObject,
  message: (w: number, h: number) => string,
): Promise<{ px: ImageData; alpha: Uint8Array | null; cmyk: Uint8Array }> {
  const px = imagePixels(o);
  job.say(message(px.width, px.height));
  const alpha = alphaPlane(px.data);
  const cmyk = await job.colour.imageToCmyk(px.data, px.width, px.height, job.settings, undefined, undefined, !alpha);
  return { px, alpha, cmyk };
}
