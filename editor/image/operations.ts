// The pixel operations of the image panel, on surfaces: enlargement by the
// model or by resampling, the background matte, removal by colour, colour and
// sharpness adjustments, auto levels and the bounds of the visible pixels.
// Per-pixel work is done by the engine, one call an operation.
import { getEngine, type ImageAdjustments } from '../engine';
import { context, newSurface, type Surface } from './surfaces';

/** The largest side of an enlargement result, and its largest area (also of the model's own 4× intermediate). */
export const MAX_SIDE = 16000;
export const MAX_AREA = 150_000_000;

/** The panel's six sliders: the engine's adjustments without the radius, with "Nitidez" (`sharpen`) 0…100. */
export type Adjustments = Omit<ImageAdjustments, 'radius'>;

export const NO_ADJUSTMENTS: Readonly<Adjustments> = Object.freeze({
  brightness: 0, contrast: 0, saturation: 0, hue: 0, temperature: 0, sharpen: 0,
});

export function isNeutral(a: Adjustments): boolean {
  return Object.values(a).every((v) => v === 0);
}

/** The pixels of a surface as image data (and back). */
export function pixelsOf(s: Surface): ImageData {
  return context(s).getImageData(0, 0, s.width, s.height);
}
export function putPixels(s: Surface, data: ImageData): void {
  context(s).putImageData(data, 0, 0);
}

/** True when some pixel is not fully opaque. */
export function hasTransparency(data: ImageData): boolean {
  const d = data.data;
  for (let i = 3; i < d.length; i += 4) if (d[i] < 255) return true;
  return false;
}

/** A copy of a surface drawn at another size with high-quality smoothing. */
export function resized(source: CanvasImageSource & { width: number; height: number }, w: number, h: number): Surface {
  const s = newSurface(w, h);
  const ctx = context(s);
  ctx.imageSmoothingEnabled = true;
  ctx.imageSmoothingQuality = 'high';
  ctx.drawImage(source, 0, 0, s.width, s.height);
  return s;
}

/** The enlargement's result size and whether it fits the limits (side and area). */
export function enlargedSize(w: number, h: number, factor: number): { w: number; h: number; fits: boolean } {
  const W = Math.round(w * factor), H = Math.round(h * factor);
  return { w: W, h: H, fits: Math.max(W, H) <= MAX_SIDE && W * H <= MAX_AREA };
}

/**
 * The source to give the 4× model for an enlargement by `factor`: for 4 the
 * source itself; for 2 and 3 the source first shrunk to factor/4 of its
 * size, so the model's 4× output is already the size asked for (running it
 * at 4× and shrinking afterwards would build a 16-times-larger intermediate).
 */
export function modelInput(source: Surface, factor: number): Surface {
  if (factor === 4) return source;
  return resized(source, Math.max(1, Math.round((source.width * factor) / 4)), Math.max(1, Math.round((source.height * factor) / 4)));
}

/**
 * The model's output as the result: the source's transparency carried over
 * (interpolated), and the exact size round(w × factor) × round(h × factor).
 */
export function finishUpscale(source: Surface, output: ImageData, factor: number): Surface {
  let out = newSurface(output.width, output.height);
  putPixels(out, output);
  if (hasTransparency(pixelsOf(source))) {
    const ctx = context(out);
    ctx.save();
    ctx.globalCompositeOperation = 'destination-in';
    ctx.imageSmoothingEnabled = true;
    ctx.imageSmoothingQuality = 'high';
    ctx.drawImage(source, 0, 0, out.width, out.height);
    ctx.restore();
  }
  const W = Math.round(source.width * factor), H = Math.round(source.height * factor);
  if (out.width !== W || out.height !== H) out = resized(out, W, H);
  return out;
}

/** Enlargement by resampling: successive doublings, one final step to the size, then a light sharpening. */
export async function fastUpscale(source: Surface, factor: number): Promise<Surface> {
  const W = Math.round(source.width * factor), H = Math.round(source.height * factor);
  let cur: Surface = source;
  while (cur.width * 2 <= W) cur = resized(cur, cur.width * 2, cur.height * 2);
  if (cur.width !== W || cur.height !== H) cur = resized(cur, W, H);
  if (cur === source) cur = resized(source, W, H);
  await unsharpMask(cur, 0.6, 1);
  return cur;
}

/** Sharpens the colour channels of a surface where they differ from their blur by more than 2 levels. */
export async function unsharpMask(s: Surface, amount: number, radius = 1.2): Promise<void> {
  const engine = await getEngine();
  const data = pixelsOf(s);
  engine.unsharpMask(data, amount, radius);
  putPixels(s, data);
}

/** The mask applied to the alpha of a copy of the source: "Borde" 0 is soft, 100 is cut out. */
export async function matteToAlpha(source: Surface, mask: Uint8Array, hardness: number): Promise<Surface> {
  const engine = await getEngine();
  const out = newSurface(source.width, source.height);
  const data = pixelsOf(source);
  engine.matteToAlpha(data, mask, hardness);
  putPixels(out, data);
  return out;
}

/**
 * The colour most found along the border (visible pixels only) as "#rrggbb",
 * or null when the border is transparent. Only the four edges are read, so a
 * large image costs two thin strips, not a copy of all its pixels.
 */
export async function dominantBorderColour(source: CanvasImageSource, w: number, h: number): Promise<string | null> {
  const engine = await getEngine();
  const rows = newSurface(w, 2), columns = newSurface(h, 2);
  const r = context(rows), c0 = context(columns);
  r.imageSmoothingEnabled = false;
  c0.imageSmoothingEnabled = false;
  r.drawImage(source, 0, 0, w, 1, 0, 0, w, 1);
  r.drawImage(source, 0, h - 1, w, 1, 0, 1, w, 1);
  // A column drawn as a row: turned a quarter so the image's y runs along x.
  c0.setTransform(0, 1, 1, 0, 0, 0);
  c0.drawImage(source, 0, 0, 1, h, 0, 0, 1, h);
  c0.drawImage(source, w - 1, 0, 1, h, 1, 0, 1, h);
  const c = engine.dominantEdgeColour(pixelsOf(rows), pixelsOf(columns));
  if (c.none) return null;
  return `#${[c.r, c.g, c.b].map((v) => Math.min(255, v).toString(16).padStart(2, '0')).join('')}`;
}

/** "#rrggbb" as r, g, b. */
export function parseHex(hex: string): [number, number, number] {
  const m = /^#?([0-9a-f]{6})$/i.exec(hex.trim());
  const v = m ? parseInt(m[1], 16) : 0;
  return [(v >> 16) & 255, (v >> 8) & 255, v & 255];
}

/** Removes a colour (and what is close to it) by lowering alpha; from the edges only, or everywhere. */
export async function removeColor(s: Surface, key: string, tolerance: number, fromEdges: boolean): Promise<Surface> {
  const engine = await getEngine();
  const data = pixelsOf(s);
  engine.removeColor(data, parseHex(key), tolerance, fromEdges);
  putPixels(s, data);
  return s;
}

/** Each colour channel stretched so that 0.5 % of the visible pixels fall at each end. */
export async function autoLevels(s: Surface): Promise<Surface> {
  const engine = await getEngine();
  const data = pixelsOf(s);
  engine.autoLevels(data);
  putPixels(s, data);
  return s;
}

/** The smallest rectangle holding the pixels with alpha above 8, or null when there are none. */
export async function visibleBounds(s: Surface): Promise<{ x: number; y: number; w: number; h: number } | null> {
  const engine = await getEngine();
  const b = engine.cropBounds(pixelsOf(s), 8);
  return b.empty ? null : { x: b.x, y: b.y, w: b.w, h: b.h };
}

/** Transparent pixels take the colour of the visible pixels near them (alpha unchanged), before enlarging a cut-out. */
export async function bleedEdges(s: Surface): Promise<Surface> {
  const engine = await getEngine();
  const data = pixelsOf(s);
  if (!hasTransparency(data)) return s;
  const out = newSurface(s.width, s.height);
  engine.bleedIntoTransparent(data);
  // The model reads colour only: the bled colours, fully opaque.
  for (let i = 3; i < data.data.length; i += 4) data.data[i] = 255;
  putPixels(out, data);
  return out;
}

/**
 * The element with the adjustments, at most `limit` pixels on its longer side
 * (previews) or at full size: the pixels drawn at that size, then brightness,
 * contrast, saturation, hue, temperature and sharpening in one engine pass.
 */
export async function applyAdjustments(
  element: CanvasImageSource & { width: number; height: number },
  a: Adjustments,
  limit?: number,
  natural?: { w: number; h: number },
): Promise<Surface> {
  const w0 = natural?.w ?? element.width, h0 = natural?.h ?? element.height;
  const scale = limit ? Math.min(1, limit / Math.max(w0, h0)) : 1;
  const out = newSurface(Math.max(1, Math.round(w0 * scale)), Math.max(1, Math.round(h0 * scale)));
  const ctx = context(out);
  ctx.imageSmoothingEnabled = true;
  ctx.imageSmoothingQuality = 'high';
  ctx.drawImage(element, 0, 0, out.width, out.height);
  if (isNeutral(a)) return out;
  const data = pixelsOf(out);
  await adjustPixels(data, a, scale < 1);
  putPixels(out, data);
  return out;
}

/** The adjustments on pixels in place, in one engine pass (`reduced`: a preview smaller than the image, sharpened with a smaller radius). */
export async function adjustPixels(data: ImageData, a: Adjustments, reduced: boolean): Promise<void> {
  if (isNeutral(a)) return;
  const engine = await getEngine();
  engine.adjust(data, { ...a, sharpen: (a.sharpen / 100) * 1.2, radius: reduced ? 1 : 1.2 });
}
