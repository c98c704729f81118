// Contours around (or inside) a design at fixed distances: the selected
// objects are drawn into an offscreen raster, and the engine grows or shrinks
// that drawing with an exact distance transform and traces it back into
// closed outlines, in one call for all the distances. The new paths are not
// put on the page here; the cut-contour dialog and the effects do that.
import { Path, type FabricObject } from 'fabric';
import type { EdObject, Editor } from '../core/editor';
import { mmToPx } from '../core/units';
import { getEngine } from '../engine';

export type ContourMode = 'cut' | 'fill';

export interface ContourOptions {
  /** Distance of the single contour in mm; positive outwards, negative inwards. */
  offsetMm: number;
  /** `cut`: an unfilled line for the cutter; `fill`: a filled silhouette. */
  mode: ContourMode;
  /** Stroke colour in `cut` mode, fill colour in `fill` mode. */
  color: string;
  /** Smooth curves, else straight segments. */
  smooth: boolean;
  /** Fill every hole, so that only outer outlines remain. */
  outerOnly: boolean;
}

/** The raster's longer side, and the finest sampling of the page. */
export const MAX_RASTER_SIDE = 3000;
export const MAX_RASTER_SCALE = 12;
/** Alpha above this (of 255) is inside. */
export const COVERAGE_THRESHOLD = 100;
/** The cut line's width in mm. */
export const CUT_LINE_MM = 0.25;
/** Distances accepted, in mm either way. */
export const MAX_DISTANCE_MM = 1000;

export const contourMessages = {
  vanishedInward: 'Con esa distancia hacia adentro la forma desaparece. Usa un valor menor.',
  nothing: 'No se encontró nada que contornear.',
  badDistance: `La distancia debe ser un número entre −${MAX_DISTANCE_MM} y ${MAX_DISTANCE_MM} mm.`,
} as const;

export interface Bounds {
  left: number;
  top: number;
  width: number;
  height: number;
}

/** The union of the objects' boxes on the page (strokes included), in page pixels. */
export function unionBounds(objects: readonly FabricObject[]): Bounds {
  let x0 = Infinity, y0 = Infinity, x1 = -Infinity, y1 = -Infinity;
  for (const o of objects) {
    const b = o.getBoundingRect();
    x0 = Math.min(x0, b.left);
    y0 = Math.min(y0, b.top);
    x1 = Math.max(x1, b.left + b.width);
    y1 = Math.max(y1, b.top + b.height);
  }
  return { left: x0, top: y0, width: x1 - x0, height: y1 - y0 };
}

/**
 * How far a drawing may reach beyond its box: the spikes of mitred joins
 * and the overhang of letters (italics, swashes) that the box leaves out.
 */
function overhang(objects: readonly FabricObject[]): number {
  let extra = 0;
  const visit = (o: FabricObject, scale: number) => {
    const s = scale * Math.max(Math.abs(o.scaleX ?? 1), Math.abs(o.scaleY ?? 1));
    if (o.stroke && o.strokeWidth > 0 && (o.strokeLineJoin ?? 'miter') === 'miter') {
      extra = Math.max(extra, (o.strokeWidth / 2) * (o.strokeMiterLimit ?? 4) * (o.strokeUniform ? 1 : s));
    }
    const fontSize = (o as { fontSize?: number }).fontSize;
    if (typeof fontSize === 'number') extra = Math.max(extra, 0.3 * fontSize * s);
    for (const child of (o as { getObjects?: () => FabricObject[] }).getObjects?.() ?? []) visit(child, s);
  };
  for (const o of objects) visit(o, 1);
  return extra;
}

/**
 * The objects drawn into a raster of `width` × `height` pixels that shows the
 * page from (left, top) at `scale` raster pixels per page pixel, as the page
 * draws them (fills, strokes, texts in their faces, images with their
 * transparency), on a transparent background; gives each pixel's alpha.
 */
function drawAlpha(ed: Editor, objects: readonly FabricObject[], b: Bounds, scale: number, width: number, height: number): Uint8Array {
  const el = document.createElement('canvas');
  el.width = width;
  el.height = height;
  const ctx = el.getContext('2d', { willReadFrequently: true });
  if (!ctx) throw new Error('No se pudo preparar la imagen del diseño.');
  const c = ed.canvas;
  // Objects outside the view are not skipped: the raster is not the view.
  const skip = c.skipOffscreen;
  c.skipOffscreen = false;
  try {
    ctx.setTransform(scale, 0, 0, scale, -b.left * scale, -b.top * scale);
    for (const o of objects) o.render(ctx);
  } finally {
    c.skipOffscreen = skip;
  }
  const rgba = ctx.getImageData(0, 0, width, height).data;
  el.width = el.height = 0;
  const alpha = new Uint8Array(width * height);
  for (let i = 0, j = 3; i < alpha.length; i++, j += 4) alpha[i] = rgba[j];
  return alpha;
}

/** True when anything inside lies within `band` pixels of the raster's edge. */
function touchesEdge(alpha: Uint8Array, width: number, height: number, band: number): boolean {
  const b = Math.min(Math.ceil(band), Math.floor(width / 2), Math.floor(height / 2));
  for (let y = 0; y < height; y++) {
    const row = y * width;
    const full = y < b || y >= height - b;
    for (let x = 0; x < width; x++) {
      if (!full && x >= b && x < width - b) x = width - b;
      if (alpha[row + x] > COVERAGE_THRESHOLD) return true;
    }
  }
  return false;
}

/** Raster pixels per page pixel for a drawing of bounds `b`: as fine as allowed, within the longest side. */
function rasterScale(b: { width: number; height: number }): number {
  return Math.min(MAX_RASTER_SCALE, MAX_RASTER_SIDE / Math.max(b.width, b.height, 1e-9));
}

/**
 * Raster pixels per page pixel at which `makeContours` first draws these
 * objects for these distances (a design that touches the raster's edge is
 * drawn again a little coarser). Distances below half of such a pixel leave
 * the outline where it is: the effects use it to refuse results that would
 * not show.
 */
export function contourScale(objects: readonly FabricObject[], distancesMm: readonly number[]): number {
  const shown = objects.filter((o) => o.visible !== false);
  if (!shown.length) return MAX_RASTER_SCALE;
  const box = unionBounds(shown);
  const margin = mmToPx(Math.max(0, ...distancesMm)) + mmToPx(1) + overhang(shown);
  return rasterScale({ width: box.width + 2 * margin, height: box.height + 2 * margin });
}

/** The distance as written in names: the number as passed in ("3", "-1.5"). */
function distanceText(mm: number): string {
  return String(mm);
}

/** A contour path in page coordinates, no transform, with the look of its mode. */
function contourPath(data: string, mm: number, options: Omit<ContourOptions, 'offsetMm'>): Path {
  const cut = options.mode === 'cut';
  const path = new Path(data, {
    fill: cut ? null : options.color,
    stroke: cut ? options.color : null,
    strokeWidth: cut ? mmToPx(CUT_LINE_MM) : 0,
    strokeUniform: true,
    fillRule: 'evenodd',
    strokeLineJoin: 'round',
  });
  path.set({ left: path.pathOffset.x, top: path.pathOffset.y });
  const extra = path as EdObject;
  extra.name = cut ? `Contorno de corte ${distanceText(mm)} mm` : `Silueta ${distanceText(mm)} mm`;
  if (cut) extra.vRole = 'corte';
  return path;
}

/** Where the time of a call went, in milliseconds (for the benchmarks). */
export interface ContourTiming {
  draw: number;
  engine: number;
  write: number;
  rasterWidth: number;
  rasterHeight: number;
}

/**
 * Contours of the objects at each distance (mm, in the order given), one
 * path per distance, possibly fewer when a later distance leaves nothing.
 * (The design is drawn from the page's own objects into the raster, which
 * draws them exactly as the page does without rebuilding a copy.)
 * The objects are top-level objects of the page, not inside a selection.
 * Fails with the message for the user when the first distance leaves
 * nothing or a distance is not a number of reasonable size.
 */
export async function makeContours(
  ed: Editor,
  objects: readonly FabricObject[],
  distancesMm: readonly number[],
  options: Omit<ContourOptions, 'offsetMm'>,
  timing?: ContourTiming,
): Promise<Path[]> {
  if (!distancesMm.length) return [];
  if (distancesMm.some((d) => !Number.isFinite(d) || Math.abs(d) > MAX_DISTANCE_MM)) throw new Error(contourMessages.badDistance);
  const shown = objects.filter((o) => o.visible !== false);
  if (!shown.length) throw new Error(contourMessages.nothing);
  const engine = await getEngine();
  const box = unionBounds(shown);
  if (!(box.width >= 0 && box.height >= 0) || !Number.isFinite(box.width + box.height)) throw new Error(contourMessages.nothing);
  const grow = mmToPx(Math.max(0, ...distancesMm)) + mmToPx(1);
  // Drawings that reach beyond their boxes get room; should anything still
  // touch the edge (a grown contour would be cut flat there), the margin
  // grows and the design is drawn again.
  let margin = grow + overhang(shown);
  for (let attempt = 0; ; attempt++) {
    const b = { left: box.left - margin, top: box.top - margin, width: box.width + 2 * margin, height: box.height + 2 * margin };
    const scale = rasterScale(b);
    const width = Math.max(1, Math.ceil(b.width * scale)), height = Math.max(1, Math.ceil(b.height * scale));
    let t = performance.now();
    const alpha = drawAlpha(ed, shown, b, scale, width, height);
    if (timing) Object.assign(timing, { draw: performance.now() - t, rasterWidth: width, rasterHeight: height });
    if (attempt < 2 && touchesEdge(alpha, width, height, (grow - mmToPx(1)) * scale + 1)) {
      margin += Math.max(box.width, box.height) / 4 + mmToPx(5);
      continue;
    }
    const pxPerMmRaster = mmToPx(1) * scale;
    t = performance.now();
    const result = engine.traceRasterContours(alpha, width, height, {
      distances: distancesMm.map((d) => mmToPx(d) * scale),
      outerOnly: options.outerOnly,
      smooth: options.smooth,
      threshold: COVERAGE_THRESHOLD,
      minArea: (0.3 * pxPerMmRaster) ** 2,
      tolerance: Math.max(0.6, 0.03 * pxPerMmRaster),
      left: b.left,
      top: b.top,
      scale,
    });
    if (timing) timing.engine = performance.now() - t;
    if (result.vanished || !result.paths.length) {
      throw new Error(distancesMm[0] < 0 ? contourMessages.vanishedInward : contourMessages.nothing);
    }
    t = performance.now();
    const paths = result.paths.map((data, i) => contourPath(data, distancesMm[i], options));
    if (timing) timing.write = performance.now() - t;
    return paths;
  }
}

/** The one contour of `offsetMm`. */
export async function makeContour(ed: Editor, objects: readonly FabricObject[], options: ContourOptions): Promise<Path> {
  const [path] = await makeContours(ed, objects, [options.offsetMm], options);
  return path;
}
