// The one typed facade over the WebAssembly engine. The module is loaded on
// first use and shared; the facade works on the page's main thread and inside
// module workers alike.
//
// Cut paths cross the boundary packed (`CutPaths`): every point of every path
// in one Float64Array, so a job with a million points crosses in one copy.
// `packCutPaths` and `unpackCutPaths` convert from and to the readable
// `CutPath` records.

/** One flattened path in millimetres. */
export interface CutPath {
  pts: [number, number][];
  closed: boolean;
  /** "#" followed by six lower-case hexadecimal digits. */
  color: string;
}

/** A list of cut paths, packed for crossing into the engine. */
export interface CutPaths {
  /** x and y of every point of every path, interleaved. */
  xy: Float64Array;
  /** Number of points of each path. */
  counts: Uint32Array;
  /** 1 for a closed path, 0 for an open one. */
  closed: Uint8Array;
  /** Colour of each path. */
  colors: string[];
}

export interface Polyline {
  pts: [number, number][];
  closed: boolean;
}

export interface Bounds {
  x0: number;
  y0: number;
  x1: number;
  y1: number;
}

/** A result of the cutting aids: the value, or a Spanish text saying why there is none. */
export type ShopOutcome<T> = { value: T; error?: undefined } | { value?: undefined; error: string };

/** One panel of a tiled job in its own coordinates. */
export interface TilePanel {
  paths: CutPaths;
  offsetX: number;
  offsetY: number;
  /** The band of the job (job Y) this panel covers. */
  y0: number;
  y1: number;
}

/** HP-GL settings of a plotter profile. */
export interface HpglSettings {
  unitsPerMm?: number;
  mirrorX?: boolean;
  mirrorY?: boolean;
  swapXY?: boolean;
  init?: string;
  end?: string;
  penSelect?: number;
  speedCmS?: number;
  forceG?: number;
  overcutMm?: number;
  maxPointsPerCmd?: number;
  separator?: string;
}

export interface LaserOptions {
  feed: number;
  power: number;
  passes: number;
  travel?: number;
}

/** The element attributes that shape an outline; null or absent means missing. */
export type ElementAttrName =
  | 'd' | 'x' | 'y' | 'width' | 'height' | 'rx' | 'ry' | 'r' | 'cx' | 'cy'
  | 'x1' | 'y1' | 'x2' | 'y2' | 'points';

/** One drawable element of the page SVG as the renderer resolved it. */
export interface PageElement {
  tag: string;
  attrs: Partial<Record<ElementAttrName, string | null>>;
  /** Transformation to the root's user space: [a, b, c, d, e, f]. */
  matrix: ArrayLike<number>;
  /** Computed stroke and fill ("none" or empty when unset). */
  stroke?: string;
  fill?: string;
}

/** Where cut coordinates start: (right ? ox - x : x - ox, bottom ? oy - y : y - oy). */
export interface CutFrame {
  ox: number;
  oy: number;
  right: boolean;
  bottom: boolean;
}

/**
 * A DXF drawing as the engine reads it, packed like the cut paths: every
 * point of every path in `xy` (millimetres, Y down). Path i has
 * `verbCount[i]` segments after its first point: one point per line (verb 0)
 * and three per cubic Bézier (verb 1: two controls and the end).
 */
export interface DxfDrawing {
  xy: Float64Array;
  verbs: Uint8Array;
  verbCount: Uint32Array;
  closed: Uint8Array;
  /** Colour of each path, 0xRRGGBB. */
  rgb: Uint32Array;
  /** Index of each path's layer in `layers`. */
  layer: Uint32Array;
  /** The layers that hold paths, with their own colours (0xRRGGBB). */
  layers: { name: string; rgb: number }[];
  /** Entity kinds not drawn (HATCH, TEXT, …) and how many, most frequent first. */
  skipped: { kind: string; count: number }[];
  /** Entities on frozen or off layers, or invisible. */
  hidden: number;
  /** Entities of paper space (layouts), not of the model. */
  paperSpace: number;
  /** Splines given by fit points only, interpolated. */
  interpolatedSplines: number;
  /** The file ended before its end marker: only complete entities are here. */
  incomplete: boolean;
  /** $INSUNITS and the scale applied to reach millimetres. */
  insunits: number;
  mmPerUnit: number;
  /**
   * Extents of the paths in millimetres (of the curves, not of their control
   * points); all zero when nothing was drawn. Always finite (within ±1e30):
   * a file may still be absurdly large, which is for the caller to judge.
   */
  bounds: { minX: number; minY: number; maxX: number; maxY: number };
}

/** The engine's streaming DXF reader as embind hands it out. */
interface EngineDxfReader {
  buffer(n: number): Uint8Array | null;
  feed(n: number): boolean;
  finish(): {
    error: string; xy: Float64Array; verbs: Uint8Array; verbCount: Uint32Array; closed: Uint8Array;
    rgb: Uint32Array; layer: Uint32Array; layerNames: string; layerRgb: Uint32Array;
    skippedKinds: string; skippedCounts: Uint32Array; hidden: number; paperSpace: number;
    interpolatedSplines: number; incomplete: boolean; insunits: number; mmPerUnit: number;
    bounds: { minX: number; minY: number; maxX: number; maxY: number };
  };
  delete(): void;
}

interface PackedOut {
  xy: Float64Array;
  counts: Uint32Array;
  closed: Uint8Array;
  colors?: string;
}

/** How an outline splits into parts (see `Engine.planParts`). */
export interface PartsPlan {
  /** Some contours cross, touch or overlap, or one crosses itself: resolve them first. */
  contact: boolean;
  /** Per contour: 0 draws nothing of its own, 1 outer contour, 2 hole. */
  roles: Uint8Array;
  /** Per contour: the outer contour it belongs to (itself for an outer), −1 for none. */
  owner: Int32Array;
  /** The outer contours, largest first. */
  outers: Uint32Array;
}

/** RGBA pixels, 4 bytes a pixel, straight alpha: an `ImageData` or alike. */
export interface PixelBuffer {
  data: Uint8ClampedArray;
  width: number;
  height: number;
}

/** A rectangle of pixels; `empty` (with w = h = 0) when it holds none. */
/** The image panel's adjustments as the engine takes them (0 = unused; `sharpen` is the unsharp amount, 0…4). */
export interface ImageAdjustments {
  brightness: number;
  contrast: number;
  saturation: number;
  hue: number;
  temperature: number;
  sharpen: number;
  radius: number;
}

/** The bitmap tracer's settings, named as tracers usually name them (missing keys keep their defaults). */
export interface TraceSettings {
  ltres?: number;
  qtres?: number;
  pathomit?: number;
  rightangleenhance?: boolean;
  colorsampling?: number;
  numberofcolors?: number;
  mincolorratio?: number;
  colorquantcycles?: number;
  strokewidth?: number;
  linefilter?: boolean;
  scale?: number;
  roundcoords?: number;
  viewbox?: boolean;
  desc?: boolean;
  blurradius?: number;
  blurdelta?: number;
  /** A fixed palette; its length wins over `numberofcolors`. */
  pal?: { r: number; g: number; b: number; a: number }[];
  /** Most paths to write (0 or missing: no limit); past it nothing is written and the paths are only counted. */
  maxpaths?: number;
}

export interface PixelRect {
  x: number;
  y: number;
  w: number;
  h: number;
  empty: boolean;
}

/** One dab of the retouch brush, centred on (cx, cy) in image pixels. */
export interface DabOptions {
  cx: number;
  cy: number;
  radius: number;
  /** 0…100: share of the radius painted at full strength. */
  hardness: number;
  mode: 'clone' | 'erase' | 'restore';
  /** Clone: the source is read this far from the dab (source minus destination). */
  dx?: number;
  dy?: number;
}

/** The engine's colour manager as embind hands it out. */
interface EngineColour {
  setWorkingSpace(icc: Uint8Array): boolean;
  addProfile(id: string, icc: Uint8Array): string;
  has(id: string): boolean;
  description(id: string): string;
  rgbToCmyk(id: string, intent: number, bpc: boolean, pureBlack: boolean, rgb: Uint8Array): { error: string; cmyk: Float64Array };
  cmykToRgb(id: string, intent: number, bpc: boolean, cmyk: Float64Array): { error: string; rgb: Uint8Array };
  pixels(bytes: number): Uint8Array;
  imageToCmyk(id: string, intent: number, bpc: boolean, overWhite: boolean, bytes: number): string;
  softProof(id: string, intent: number, bpc: boolean, paperWhite: boolean, bytes: number): string;
  plateView(id: string, intent: number, bpc: boolean, plate: number, r: number, g: number, b: number, pureBlack: boolean, bytes: number): string;
  delete(): void;
}

/** The engine's brush canvas as embind hands it out. */
interface EnginePixelCanvas {
  setWork(rgba: Uint8Array, width: number, height: number): boolean;
  setSource(rgba: Uint8Array, width: number, height: number): boolean;
  clearSource(): void;
  snapshot(): void;
  width(): number;
  height(): number;
  dab(cx: number, cy: number, radius: number, hardness: number, mode: string, dx: number, dy: number): PixelRect;
  readRect(x: number, y: number, width: number, height: number): Uint8Array;
  read(): Uint8Array;
  delete(): void;
}

/** The engine's perspective warper as embind hands it out. */
interface EngineWarper {
  source(width: number, height: number): Uint8Array | null;
  prepare(): void;
  render(m: ArrayLike<number>, outWidth: number, outHeight: number, y0: number, y1: number): Uint8Array | null;
  release(): void;
  delete(): void;
}

interface EngineModule {
  pathDataToPolylines(d: string, tolerance: number): PackedOut;
  elementsToCutPaths(records: string, matrices: Float64Array, tolMm: number,
    ox: number, oy: number, right: boolean, bottom: boolean): PackedOut;
  cutOrder(xy: Float64Array, counts: Uint32Array, closed: Uint8Array): Uint32Array;
  cutBounds(xy: Float64Array, counts: Uint32Array): Bounds;
  compensateBlade(xy: Float64Array, counts: Uint32Array, closed: Uint8Array, colors: string,
    offsetMm: number, cornerAngleDeg: number): PackedOut & { error: string };
  weedingFrame(xy: Float64Array, counts: Uint32Array, closed: Uint8Array, colors: string,
    marginMm: number): PackedOut & { error: string };
  weedingLines(xy: Float64Array, counts: Uint32Array, closed: Uint8Array, colors: string,
    x0: number, y0: number, x1: number, y1: number, frameColor: string,
    horizontal: boolean, vertical: boolean, clearanceMm: number): PackedOut;
  tileJob(xy: Float64Array, counts: Uint32Array, closed: Uint8Array, colors: string, mediaWidthMm: number,
    overlapMm: number, maxTiles: number, registrationLine: boolean): {
    panels: (PackedOut & { offsetX: number; offsetY: number; y0: number; y1: number })[];
    error: string;
  };
  writeHpgl(xy: Float64Array, counts: Uint32Array, closed: Uint8Array, profile: Required<HpglSettings>): string;
  writeDxf(xy: Float64Array, counts: Uint32Array, closed: Uint8Array, colors: string, layerByColor: boolean): string;
  writeGcode(xy: Float64Array, counts: Uint32Array, closed: Uint8Array, options: Required<LaserOptions>): string;
  writeEps(xy: Float64Array, counts: Uint32Array, closed: Uint8Array, colors: string, w: number, h: number): string;
  num4(v: number): string;
  cutFrame(hasMarks: boolean, xPx: number, yPx: number, corner: string, docHeightMm: number): CutFrame;
  stampPng(bytes: Uint8Array, dpi: number): { bytes: Uint8Array; error: string };
  stampJpeg(bytes: Uint8Array, dpi: number): { bytes: Uint8Array; error: string };
  planParts(contours: string, evenOdd: boolean, filled: boolean, flatness: number, touch: number): PartsPlan;
  simplifyPaths(verbs: string, verbCounts: Uint32Array, coords: Float64Array, matrices: Float64Array,
    tolerance: number, keepCorners: boolean, cornerAngle: number):
    { data: string; before: Uint32Array; after: Uint32Array; errors: string };
  traceRasterContours(alpha: Uint8Array, width: number, height: number, distances: Float64Array,
    outerOnly: boolean, smooth: boolean, threshold: number, minArea: number, tolerance: number,
    left: number, top: number, scale: number): { paths: string; count: number; vanished: boolean };
  squaredDistance(feature: Uint8Array, width: number, height: number): Float32Array;
  matteToAlpha(rgba: Uint8Array, mask: Uint8Array, hardness: number): Uint8Array | null;
  removeColor(rgba: Uint8Array, width: number, height: number, r: number, g: number, b: number,
    tolerance: number, fromEdges: boolean): Uint8Array | null;
  autoLevels(rgba: Uint8Array): Uint8Array | null;
  temperature(rgba: Uint8Array, t: number): Uint8Array | null;
  unsharpMask(rgba: Uint8Array, width: number, height: number, amount: number, radius: number): Uint8Array | null;
  adjust(rgba: Uint8Array, width: number, height: number, a: ImageAdjustments): Uint8Array | null;
  trace(rgba: Uint8Array, width: number, height: number, options: TraceSettings): { svg: string; error: string; paths: number; tooMany: boolean };
  bleedIntoTransparent(rgba: Uint8Array, width: number, height: number, threshold: number): Uint8Array | null;
  dominantEdgeColour(rows: Uint8Array, columns: Uint8Array, width: number, height: number): { r: number; g: number; b: number; found: boolean };
  cropBounds(rgba: Uint8Array, width: number, height: number, threshold: number): PixelRect;
  PixelCanvas: new () => EnginePixelCanvas;
  homography(quad: ArrayLike<number>): Float64Array | null;
  invert3(m: ArrayLike<number>): Float64Array | null;
  validQuad(quad: ArrayLike<number>): boolean;
  Warper: new () => EngineWarper;
  ColourEngine: new () => EngineColour;
  f3(v: number): string;
  fm(v: number): string;
  deflate(bytes: Uint8Array): BytesOrError;
  plateCoverage(rgba: Uint8Array | Uint8ClampedArray, marksAlpha: Uint8Array | null): BytesOrError;
  splitInks(cmyk: Uint8Array, invert: boolean): Bytes[];
  pathOps(codes: Uint8Array, coords: Float64Array, dx: number, dy: number): string;
  pdfTextHex(text: string): string;
  PdfWriter: new () => EnginePdfWriter;
  TiffBuilder: new () => EngineTiffBuilder;
  Screen: new (dot: number, dpi: number, lpi: number) => EngineScreen;
  DxfReader: new () => EngineDxfReader;
  HEAP8: Int8Array;
}

/** A byte result of the print kernels: `bytes`, or null with the reason in `error`. */
interface BytesOrError {
  bytes: Bytes | null;
  error: string;
}

/** The engine's PDF object writer as embind hands it out. */
interface EnginePdfWriter {
  reserve(): number;
  set(n: number, dict: string, stream: Uint8Array | null): string;
  add(dict: string, stream: Uint8Array | null): number;
  build(catalogue: number, info: number, id: Uint8Array | null): BytesOrError;
  delete(): void;
}

/** The engine's TIFF builder as embind hands it out. */
interface EngineTiffBuilder {
  addStrip(compressed: Uint8Array): void;
  build(width: number, height: number, dpi: number, rowsPerStrip: number, icc: Uint8Array | null, bilevel: boolean): BytesOrError;
  delete(): void;
}

/** The engine's halftone screen as embind hands it out. */
interface EngineScreen {
  error(): string;
  strip(coverage: Uint8Array | Uint8ClampedArray, width: number, rows: number, y0: number, angleDeg: number): BytesOrError;
  delete(): void;
}

/** Bytes made by the engine: always over a plain ArrayBuffer, so they go straight into a Blob. */
export type Bytes = Uint8Array<ArrayBuffer>;

/** The bytes of a print kernel's result, or its error thrown. */
function bytesOrThrow(r: BytesOrError): Bytes {
  if (r.error || !r.bytes) throw new Error(r.error || 'El motor no devolvió datos.');
  return r.bytes;
}

const ATTR_ORDER: ElementAttrName[] = [
  'd', 'x', 'y', 'width', 'height', 'rx', 'ry', 'r', 'cx', 'cy', 'x1', 'y1', 'x2', 'y2', 'points',
];
// Record and field separators: control characters that XML documents cannot hold.
const RS = '\x1e';
const US = '\x1f';

function clean(v: string | null | undefined): string {
  return v == null ? '' : String(v).replace(/[\x1e\x1f]/g, ' ');
}

function unpackPolylines(p: Pick<PackedOut, 'xy' | 'counts' | 'closed'>): Polyline[] {
  const out: Polyline[] = [];
  let at = 0;
  for (let i = 0; i < p.counts.length; i++) {
    const pts: [number, number][] = [];
    for (let k = 0; k < p.counts[i]; k++, at += 2) pts.push([p.xy[at], p.xy[at + 1]]);
    out.push({ pts, closed: p.closed[i] !== 0 });
  }
  return out;
}

function fromOut(p: PackedOut): CutPaths {
  return {
    xy: p.xy,
    counts: p.counts,
    closed: p.closed,
    colors: p.colors ? p.colors.split('\n') : p.counts.length ? new Array(p.counts.length).fill('#000000') : [],
  };
}

/** Packs readable records for the engine. */
export function packCutPaths(list: readonly CutPath[]): CutPaths {
  let total = 0;
  for (const p of list) total += p.pts.length;
  const xy = new Float64Array(total * 2);
  const counts = new Uint32Array(list.length);
  const closed = new Uint8Array(list.length);
  const colors: string[] = [];
  let at = 0;
  list.forEach((p, i) => {
    for (const [x, y] of p.pts) {
      xy[at++] = x;
      xy[at++] = y;
    }
    counts[i] = p.pts.length;
    closed[i] = p.closed ? 1 : 0;
    colors.push(p.color);
  });
  return { xy, counts, closed, colors };
}

/** Unpacks engine output into readable records. */
export function unpackCutPaths(p: CutPaths): CutPath[] {
  return unpackPolylines(p).map((pl, i) => ({ ...pl, color: p.colors[i] ?? '#000000' }));
}

/** The same paths in the order given by a permutation of their indices. */
export function reorderCutPaths(p: CutPaths, order: ArrayLike<number>): CutPaths {
  const starts = new Uint32Array(p.counts.length + 1);
  for (let i = 0; i < p.counts.length; i++) starts[i + 1] = starts[i] + p.counts[i];
  const xy = new Float64Array(p.xy.length);
  const counts = new Uint32Array(order.length);
  const closed = new Uint8Array(order.length);
  const colors: string[] = new Array(order.length);
  let at = 0;
  for (let k = 0; k < order.length; k++) {
    const i = order[k];
    xy.set(p.xy.subarray(starts[i] * 2, starts[i + 1] * 2), at);
    at += p.counts[i] * 2;
    counts[k] = p.counts[i];
    closed[k] = p.closed[i];
    colors[k] = p.colors[i];
  }
  return { xy: xy.subarray(0, at), counts, closed, colors };
}

function hpglDefaults(s: HpglSettings): Required<HpglSettings> {
  const n = (v: number | undefined, d: number) => (typeof v === 'number' && Number.isFinite(v) ? v : d);
  return {
    unitsPerMm: n(s.unitsPerMm, 40),
    mirrorX: !!s.mirrorX,
    mirrorY: !!s.mirrorY,
    swapXY: !!s.swapXY,
    init: s.init ?? '',
    end: s.end ?? '',
    penSelect: n(s.penSelect, 0),
    speedCmS: n(s.speedCmS, 0),
    forceG: n(s.forceG, 0),
    overcutMm: n(s.overcutMm, 0),
    maxPointsPerCmd: Math.trunc(n(s.maxPointsPerCmd, 100)),
    separator: s.separator ?? 'lf',
  };
}

/** The loaded engine. Every call is synchronous and pure. */
export class Engine {
  constructor(private readonly m: EngineModule) {}

  /** Flattens SVG path data into polylines in its own units. */
  pathDataToPolylines(d: string, tolerance: number): Polyline[] {
    return unpackPolylines(this.m.pathDataToPolylines(d, tolerance));
  }

  /**
   * Flattens a whole page's elements (surface pixels) into cut paths in
   * millimetres, mapped into `frame` (page millimetres, top-left origin, when
   * absent). One crossing per job.
   */
  elementsToCutPaths(elements: readonly PageElement[], tolMm = 0.05, frame?: CutFrame): CutPaths {
    const records: string[] = [];
    const matrices = new Float64Array(elements.length * 6);
    elements.forEach((el, i) => {
      const fields = [clean(el.tag), ...ATTR_ORDER.map((k) => clean(el.attrs[k])), clean(el.stroke), clean(el.fill)];
      records.push(fields.join(US));
      for (let k = 0; k < 6; k++) matrices[i * 6 + k] = Number(el.matrix[k]);
    });
    const f = frame ?? { ox: 0, oy: 0, right: false, bottom: false };
    return fromOut(this.m.elementsToCutPaths(records.join(RS), matrices, tolMm, f.ox, f.oy, f.right, f.bottom));
  }

  /** Cutting order as indices: inner contours first, then nearest start. */
  cutOrder(paths: CutPaths): Uint32Array {
    return this.m.cutOrder(paths.xy, paths.counts, paths.closed);
  }

  /** The same paths in cutting order. */
  orderCutPaths(paths: CutPaths): CutPaths {
    return reorderCutPaths(paths, this.cutOrder(paths));
  }

  /** Smallest and largest x and y over all points ({0,0,0,0} when empty). */
  cutBounds(paths: CutPaths): Bounds {
    return this.m.cutBounds(paths.xy, paths.counts);
  }

  /**
   * The paths rewritten for a drag knife whose tip trails the holder by
   * `offsetMm` (0 leaves them as they are). Closed paths come back open,
   * with their lead-in and lap, so compensate after ordering.
   */
  compensateBlade(paths: CutPaths, offsetMm: number, cornerAngleDeg = 30): ShopOutcome<CutPaths> {
    const r = this.m.compensateBlade(paths.xy, paths.counts, paths.closed, paths.colors.join('\n'), offsetMm, cornerAngleDeg);
    return r.error ? { error: r.error } : { value: fromOut(r) };
  }

  /** The closed weeding frame `marginMm` outside every path. */
  weedingFrame(paths: CutPaths, marginMm: number): ShopOutcome<CutPaths> {
    const r = this.m.weedingFrame(paths.xy, paths.counts, paths.closed, paths.colors.join('\n'), marginMm);
    return r.error ? { error: r.error } : { value: fromOut(r) };
  }

  /** Weeding lines from the frame's box into the gaps between the paths, never touching them. */
  weedingLines(paths: CutPaths, frame: Bounds, frameColor: string, horizontal: boolean, vertical: boolean,
    clearanceMm = 0.5): CutPaths {
    return fromOut(this.m.weedingLines(paths.xy, paths.counts, paths.closed, paths.colors.join('\n'),
      frame.x0, frame.y0, frame.x1, frame.y1, frameColor, horizontal, vertical, clearanceMm));
  }

  /**
   * The job split into overlapping bands of the media width across Y, each
   * moved to its own origin (a panel point plus its offset is the job point).
   */
  tileJob(paths: CutPaths, mediaWidthMm: number, overlapMm: number, maxTiles = 100,
    registrationLine = false): ShopOutcome<TilePanel[]> {
    const r = this.m.tileJob(paths.xy, paths.counts, paths.closed, paths.colors.join('\n'), mediaWidthMm, overlapMm,
      Math.trunc(maxTiles), registrationLine);
    if (r.error) return { error: r.error };
    return {
      value: r.panels.map((p) => ({ paths: fromOut(p), offsetX: p.offsetX, offsetY: p.offsetY, y0: p.y0, y1: p.y1 })),
    };
  }

  writeHpgl(paths: CutPaths, profile: HpglSettings): string {
    return this.m.writeHpgl(paths.xy, paths.counts, paths.closed, hpglDefaults(profile));
  }

  writeDxf(paths: CutPaths, layerByColor = true): string {
    return this.m.writeDxf(paths.xy, paths.counts, paths.closed, paths.colors.join('\n'), layerByColor);
  }

  writeGcode(paths: CutPaths, options: LaserOptions): string {
    return this.m.writeGcode(paths.xy, paths.counts, paths.closed, {
      feed: options.feed,
      power: options.power,
      passes: Math.trunc(options.passes) || 0,
      travel: options.travel ?? 0,
    });
  }

  writeEps(paths: CutPaths, pageWidthMm: number, pageHeightMm: number): string {
    return this.m.writeEps(paths.xy, paths.counts, paths.closed, paths.colors.join('\n'), pageWidthMm, pageHeightMm);
  }

  /**
   * The cut frame: the registration-mark corner when there is one (position
   * in surface pixels, corner "tl", "tr", "br" or "bl"), otherwise the page's
   * bottom-left corner with Y pointing up.
   */
  cutFrame(marks: { xPx: number; yPx: number; corner: string } | null, docHeightMm: number): CutFrame {
    return marks
      ? this.m.cutFrame(true, marks.xPx, marks.yPx, marks.corner, docHeightMm)
      : this.m.cutFrame(false, 0, 0, '', docHeightMm);
  }

  /** The PNG with its physical resolution (pHYs) set to `dpi`; throws the error text for a file that is not a PNG. */
  stampPng(png: Uint8Array, dpi: number): Uint8Array {
    const r = this.m.stampPng(png, dpi);
    if (r.error) throw new Error(r.error);
    return r.bytes;
  }

  /** The JPEG with its JFIF density set to `dpi`; throws the error text for a file that is not a JPEG. */
  stampJpeg(jpeg: Uint8Array, dpi: number): Uint8Array {
    const r = this.m.stampJpeg(jpeg, dpi);
    if (r.error) throw new Error(r.error);
    return r.bytes;
  }

  /**
   * Which contours of an outline are outer contours, which are holes of
   * which, and which draw nothing of their own; one contour's path data each,
   * in page units. Filled outlines are judged by winding under their fill
   * rule (and `contact` says when contours meet, so that they must be
   * resolved first); outlines without fill keep every contour, by nesting.
   */
  planParts(contours: readonly string[], options: { evenOdd: boolean; filled: boolean; flatness?: number; touch?: number }): PartsPlan {
    return this.m.planParts(contours.join(RS), options.evenOdd, options.filled, options.flatness ?? 0.01, options.touch ?? 0.02);
  }

  /** Node reduction of many paths in one crossing; see the engine's geometry area. */
  simplifyPaths(
    paths: readonly { verbs: string; coords: ArrayLike<number>; matrix: readonly number[] }[],
    options: { tolerance: number; keepCorners: boolean; cornerAngle: number },
  ): { data: string; before: number; after: number; error: string }[] {
    // The engine takes each path's numbers as its verbs ask for them (M and L
    // 2, C 6, Q 4). A path whose verbs or numbers do not match crosses as the
    // verb "?" with no numbers, which the engine refuses with its error text,
    // so that the paths after it keep their own numbers.
    const arity = (v: string) => {
      let n = 0;
      for (const c of v) n += c === 'M' || c === 'L' ? 2 : c === 'C' ? 6 : c === 'Q' ? 4 : 0;
      return n;
    };
    const valid = paths.map((p) => /^[MLCQZz]*$/.test(p.verbs) && arity(p.verbs) === p.coords.length);
    const verbCounts = new Uint32Array(paths.length);
    const matrices = new Float64Array(paths.length * 6);
    let total = 0;
    paths.forEach((p, i) => (total += valid[i] ? p.coords.length : 0));
    const coords = new Float64Array(total);
    const verbs: string[] = [];
    let at = 0;
    paths.forEach((p, i) => {
      const v = valid[i] ? p.verbs : '?';
      verbs.push(v);
      verbCounts[i] = v.length;
      if (valid[i]) for (let k = 0; k < p.coords.length; k++) coords[at++] = Number(p.coords[k]);
      for (let k = 0; k < 6; k++) matrices[i * 6 + k] = Number(p.matrix[k] ?? NaN);
    });
    const r = this.m.simplifyPaths(verbs.join(''), verbCounts, coords, matrices,
      options.tolerance, options.keepCorners, options.cornerAngle);
    const data = r.data.split(RS), errors = r.errors.split(RS);
    return paths.map((p, i) => {
      const nodes = valid[i] ? 0 : p.verbs.replace(/[Zz]/g, '').length;
      return valid[i]
        ? { data: data[i] ?? '', before: r.before[i], after: r.after[i], error: errors[i] ?? '' }
        : { data: '', before: nodes, after: nodes, error: errors[i] ?? '' };
    });
  }

  /** The contours of a drawn design at the given distances; see the engine's geometry area. */
  /**
   * The exact squared Euclidean distance (raster pixels between centres) from
   * every pixel to the nearest pixel whose `feature` byte is not 0; 1e20
   * where there is none.
   */
  squaredDistance(feature: Uint8Array, width: number, height: number): Float32Array {
    return this.m.squaredDistance(feature, Math.trunc(width), Math.trunc(height));
  }

  traceRasterContours(
    alpha: Uint8Array,
    width: number,
    height: number,
    options: {
      distances: readonly number[]; outerOnly: boolean; smooth: boolean; threshold?: number;
      minArea: number; tolerance: number; left: number; top: number; scale: number;
    },
  ): { paths: string[]; vanished: boolean } {
    const r = this.m.traceRasterContours(alpha, Math.trunc(width), Math.trunc(height),
      Float64Array.from(options.distances), options.outerOnly, options.smooth,
      Math.trunc(options.threshold ?? 100), options.minArea, options.tolerance,
      options.left, options.top, options.scale);
    return { paths: r.count > 0 ? r.paths.split(RS) : [], vanished: r.vanished };
  }

  // Pixel operations work in place on an `ImageData`-like buffer: its bytes
  // are copied into the engine once and the result written back into
  // `data`. They return false (and leave the pixels) when the buffer does not
  // hold width × height pixels.

  /** Multiplies alpha by the AI mask (one byte per pixel), stretched by `hardness` (0 soft … 100 cut out). */
  matteToAlpha(img: PixelBuffer, mask: Uint8Array, hardness: number): boolean {
    return this.m.matteToAlpha(pixelBytes(img), mask, hardness) !== null;
  }

  /** Removes a key colour within `tolerance` (0…100); with `fromEdges` only background connected to the border. */
  removeColor(img: PixelBuffer, key: RgbKey, tolerance: number, fromEdges: boolean): boolean {
    const [r, g, b] = 'r' in key ? [key.r, key.g, key.b] : key;
    return this.m.removeColor(pixelBytes(img), img.width, img.height, Math.round(r), Math.round(g), Math.round(b),
      tolerance, fromEdges) !== null;
  }

  /** Stretches R, G and B to the full range, clipping 0.5 % at each end (visible pixels only). */
  autoLevels(img: PixelBuffer): boolean {
    return this.m.autoLevels(pixelBytes(img)) !== null;
  }

  /** Warms (t > 0) or cools (t < 0) the colour: red + 0.35 t, blue − 0.35 t. */
  temperature(img: PixelBuffer, t: number): boolean {
    return this.m.temperature(pixelBytes(img), t) !== null;
  }

  /** Sharpens with a Gaussian unsharp mask (σ = radius) where the detail exceeds 2 levels; alpha untouched. */
  unsharpMask(img: PixelBuffer, amount: number, radius = 1.2): boolean {
    return this.m.unsharpMask(pixelBytes(img), img.width, img.height, amount, radius) !== null;
  }

  /**
   * Colour and sharpness in one pass: brightness, contrast, saturation and
   * hue as the filter functions of those names act on sRGB colour, then the
   * temperature, then the unsharp mask (`sharpen` is its amount).
   */
  adjust(img: PixelBuffer, a: ImageAdjustments): boolean {
    return this.m.adjust(pixelBytes(img), img.width, img.height, a) !== null;
  }

  /**
   * Traces RGBA pixels into filled outlines: the SVG text (one path per
   * outline with its holes, layers in palette order) and its path count;
   * past `maxpaths`, only the count; or the failure in Spanish.
   */
  trace(img: PixelBuffer, options: TraceSettings): { svg: string; paths: number } | { tooMany: number } | { error: string } {
    const r = this.m.trace(pixelBytes(img), img.width, img.height, options);
    if (r.error) return { error: r.error };
    return r.tooMany ? { tooMany: r.paths } : { svg: r.svg, paths: r.paths };
  }

  /** Gives pixels with alpha ≤ `threshold` the colour of the nearest visible pixel, alpha unchanged. */
  bleedIntoTransparent(img: PixelBuffer, threshold = 8): boolean {
    return this.m.bleedIntoTransparent(pixelBytes(img), img.width, img.height, Math.trunc(threshold)) !== null;
  }

  /**
   * The most frequent visible border colour (5 bits a channel, centred) from
   * the image's edges: `rows` is width × 2 (top row, bottom row), `columns`
   * height × 2 (left column, right column, each laid as a row); `none` when no
   * sampled border pixel is visible.
   */
  dominantEdgeColour(rows: PixelBuffer, columns: PixelBuffer): { r: number; g: number; b: number; none: boolean } {
    const c = this.m.dominantEdgeColour(pixelBytes(rows), pixelBytes(columns), rows.width, columns.width);
    return { r: c.r, g: c.g, b: c.b, none: !c.found };
  }

  /** The smallest rectangle holding every pixel with alpha above `threshold`. */
  cropBounds(img: PixelBuffer, threshold = 8): PixelRect {
    return this.m.cropBounds(pixelBytes(img), img.width, img.height, Math.trunc(threshold));
  }

  /** A brush canvas holding a work image (given here or later) and a source inside the engine; free it with `delete()`. */
  pixelCanvas(work?: PixelBuffer): PixelCanvas {
    const canvas = new PixelCanvas(new this.m.PixelCanvas());
    if (work && !canvas.setWork(work)) {
      canvas.delete();
      throw new Error(`pixel buffer of ${work.data.length} bytes is not ${work.width} × ${work.height} pixels`);
    }
    return canvas;
  }

  // Perspective: 3 × 3 matrices are nine numbers in row order (a b c / d e f
  // / g h i, mapping (x, y) to ((a x + b y + c) / w, (d x + e y + f) / w)
  // with w = g x + h y + i); quads are eight numbers, the corners top-left,
  // top-right, bottom-right, bottom-left as x, y pairs.

  /** The matrix taking the unit square's corners (0,0), (1,0), (1,1), (0,1) to the quad's; null for a degenerate or non-finite quad. */
  homography(quad: ArrayLike<number>): Float64Array | null {
    return this.m.homography(quad);
  }

  /** The inverse of a 3 × 3 matrix; null when it is singular (or nearly, for its size) or not finite. */
  invert3(m: ArrayLike<number>): Float64Array | null {
    return this.m.invert3(m);
  }

  /** Whether the quad is strictly convex with finite corners (not crossed, concave or degenerate). */
  validQuad(quad: ArrayLike<number>): boolean {
    return this.m.validQuad(quad);
  }

  /** The processor's perspective warp, holding one source picture inside the engine; free it with `dispose()`. */
  warper(): Warper {
    return new Warper(new this.m.Warper());
  }

  /**
   * A colour manager: CMYK output profiles by id over an RGB working space,
   * with its transforms made once and reused. Lives as long as the program.
   */
  colourEngine(): ColourEngine {
    return new ColourEngine(new this.m.ColourEngine());
  }

  /** Four decimals, half up, shortest form, never "-0". */
  num4(v: number): string {
    return this.m.num4(v);
  }

  // Print output: the pieces the separations, films, CMYK PDF and CMYK TIFF
  // are written with. Byte arrays cross once per call; failures throw.

  /** Three decimals, half up, shortest form, no exponent, never "-0" (PDF content numbers). */
  f3(v: number): string {
    return this.m.f3(v);
  }

  /** Transformation-matrix numbers: at least 6 significant digits and 3 decimals (0.0225 → "0.0225"). */
  fm(v: number): string {
    return this.m.fm(v);
  }

  /** zlib (RFC 1950) at level 6: FlateDecode in PDF, compression 8 in TIFF. */
  deflate(bytes: Uint8Array): Bytes {
    return bytesOrThrow(this.m.deflate(bytes));
  }

  /** A PDF object writer; free it with `delete()`. */
  pdfWriter(): PdfWriter {
    return new PdfWriter(new this.m.PdfWriter());
  }

  /** A baseline TIFF built from zlib-compressed strips added one by one; free it with `delete()`. */
  tiffBuilder(): TiffBuilder {
    return new TiffBuilder(new this.m.TiffBuilder());
  }

  /** A halftone screen (its threshold matrix built once) for a dot shape, output dpi and ruling; free it with `delete()`. */
  screen(dot: HalftoneDot, dpi: number, lpi: number): Screen {
    const code = HALFTONE_DOTS.indexOf(dot);
    if (code < 0) throw new Error(`Forma de punto desconocida: ${String(dot)}`);
    const s = new this.m.Screen(code, dpi, lpi);
    const error = s.error();
    if (error) {
      s.delete();
      throw new Error(error);
    }
    return new Screen(s);
  }

  /**
   * Ink coverage of a rendered grey plate, one byte per RGBA pixel:
   * (255 − red) × alpha / 255 rounded, and 255 wherever `marksAlpha` (one
   * byte per pixel) is above 100.
   */
  plateCoverage(rgba: Uint8Array | Uint8ClampedArray, marksAlpha?: Uint8Array | null): Bytes {
    return bytesOrThrow(this.m.plateCoverage(rgba, marksAlpha ?? null));
  }

  /** The four inks of CMYK bytes as separate planes; with `invert`, 255 − ink (white = no ink). */
  splitInks(cmyk: Uint8Array, invert: boolean): [Bytes, Bytes, Bytes, Bytes] {
    const p = this.m.splitInks(cmyk, invert);
    return [p[0], p[1], p[2], p[3]];
  }

  /**
   * PDF path operators of an absolute command list: `codes` the ASCII
   * letters M, L, C, Q, Z, `coords` their numbers in order (2, 2, 6, 4, 0),
   * each coordinate minus (dx, dy). Stops at the first command that lacks
   * numbers.
   */
  pathOps(codes: Uint8Array, coords: Float64Array, dx: number, dy: number): string {
    return this.m.pathOps(codes, coords, dx, dy);
  }

  /** A PDF text string in hexadecimal UTF-16 with byte-order mark: "<FEFF…>". */
  /** Size of the engine's WebAssembly memory in bytes (it grows and never shrinks). */
  memoryBytes(): number {
    return this.m.HEAP8.length;
  }

  /**
   * Reads a DXF file into paths in millimetres (Y down, grouped by layer).
   * The bytes cross in 1 MB pieces into the reader's own buffer, so the
   * module never holds the whole file, and reading stops at the first piece
   * past a limit (two million points). Throws the reader's Spanish message
   * for files it refuses (binary, not DXF, damaged, too many points).
   * `onProgress` hears the part of the file read after each piece.
   */
  readDxf(bytes: Uint8Array, onProgress?: (fraction: number) => void): DxfDrawing {
    const PIECE = 1 << 20;
    const reader = new this.m.DxfReader();
    try {
      for (let at = 0; at < bytes.length; at += PIECE) {
        const piece = bytes.subarray(at, Math.min(bytes.length, at + PIECE));
        const view = reader.buffer(piece.length);
        if (!view) break;
        view.set(piece);
        if (!reader.feed(piece.length)) break;
        onProgress?.((at + piece.length) / bytes.length);
      }
      const r = reader.finish();
      if (r.error) throw new Error(r.error);
      const names = r.layerNames ? r.layerNames.split(RS) : [];
      const kinds = r.skippedKinds ? r.skippedKinds.split(RS) : [];
      return {
        xy: r.xy, verbs: r.verbs, verbCount: r.verbCount, closed: r.closed, rgb: r.rgb, layer: r.layer,
        layers: names.map((name, i) => ({ name, rgb: r.layerRgb[i] })),
        skipped: kinds.map((kind, i) => ({ kind, count: r.skippedCounts[i] })),
        hidden: r.hidden, paperSpace: r.paperSpace, interpolatedSplines: r.interpolatedSplines,
        incomplete: r.incomplete, insunits: r.insunits, mmPerUnit: r.mmPerUnit, bounds: r.bounds,
      };
    } finally {
      reader.delete();
    }
  }

  pdfTextHex(text: string): string {
    return this.m.pdfTextHex(text);
  }
}

/** Dot shapes of the halftone films. */
export type HalftoneDot = 'redondo' | 'eliptico' | 'lineal';
const HALFTONE_DOTS: readonly HalftoneDot[] = ['redondo', 'eliptico', 'lineal'];

/** A PDF file written object by object (see `Engine.pdfWriter`). */
export class PdfWriter {
  constructor(private readonly w: EnginePdfWriter) {}

  /** The next object number, without body. */
  reserve(): number {
    return this.w.reserve();
  }

  /** The body of a reserved object: its dictionary (the caller writes /Length) and, when given, its stream bytes. */
  set(n: number, dict: string, stream?: Uint8Array): void {
    const error = this.w.set(Math.trunc(n), dict, stream ?? null);
    if (error) throw new Error(error);
  }

  /** Reserve and set; the object's number. */
  add(dict: string, stream?: Uint8Array): number {
    return this.w.add(dict, stream ?? null);
  }

  /** The file: objects, cross-reference table and trailer; with a 16-byte `id`, the trailer's /ID. */
  build(catalogue: number, info: number, id?: Uint8Array): Bytes {
    return bytesOrThrow(this.w.build(Math.trunc(catalogue), Math.trunc(info), id ?? null));
  }

  delete(): void {
    this.w.delete();
  }
}

/** A TIFF built from its compressed strips (see `Engine.tiffBuilder`). */
export class TiffBuilder {
  constructor(private readonly b: EngineTiffBuilder) {}

  /** The next strip, zlib-compressed rows. */
  addStrip(compressed: Uint8Array): void {
    this.b.addStrip(compressed);
  }

  /**
   * The file: CMYK (with the ICC profile when given) or 1-bit; needs
   * ceil(height / rowsPerStrip) strips, which a successful build releases
   * (the builder then holds none).
   */
  build(width: number, height: number, dpi: number, rowsPerStrip: number, icc: Uint8Array | null, bilevel: boolean): Bytes {
    return bytesOrThrow(this.b.build(Math.trunc(width), Math.trunc(height), Math.round(dpi), Math.trunc(rowsPerStrip), icc, bilevel));
  }

  delete(): void {
    this.b.delete();
  }
}

/** A halftone screen (see `Engine.screen`). */
export class Screen {
  constructor(private readonly s: EngineScreen) {}

  /**
   * One strip of a film: `rows` rows of coverage (one byte per pixel, 0 no
   * ink … 255 full, `width` per row) starting at the film's row `y0`,
   * screened at `angleDeg` and packed 8 pixels a byte (most significant bit
   * first, rows padded to whole bytes, 1 = ink), zlib-compressed.
   */
  strip(coverage: Uint8Array | Uint8ClampedArray, width: number, rows: number, y0: number, angleDeg: number): Bytes {
    return bytesOrThrow(this.s.strip(coverage, Math.trunc(width), Math.trunc(rows), Math.trunc(y0), angleDeg));
  }

  delete(): void {
    this.s.delete();
  }
}

/**
 * The perspective warp on the processor (see `Engine.warper`): the source
 * picture is copied into the engine once, then the output is rendered band
 * by band. Each output pixel is sampled at its centre through `m` (output
 * pixel → source unit square), bilinear on premultiplied colour, straight
 * RGBA out; outside the source, or behind the horizon, it is transparent.
 */
export class Warper {
  private disposed = false;

  constructor(private readonly w: EngineWarper) {}

  /** Copies straight RGBA pixels in (an `ImageData`'s data) and prepares them; false when the sizes do not match or memory is short. */
  setSource(rgba: Uint8Array | Uint8ClampedArray, width: number, height: number): boolean {
    if (!isInt32(width) || !isInt32(height) || width <= 0 || height <= 0 || rgba.length !== width * height * 4) return false;
    const view = this.w.source(width, height);
    if (!view) return false;
    view.set(rgba);
    this.w.prepare();
    return true;
  }

  /** Rows y0 … y1 − 1 of an outWidth × outHeight output as a new array of straight RGBA (`new ImageData(band, outWidth)`). */
  renderBand(m: ArrayLike<number>, outWidth: number, outHeight: number, y0: number, y1: number): Uint8ClampedArray<ArrayBuffer> {
    const view = this.render(m, outWidth, outHeight, y0, y1);
    const band = new Uint8ClampedArray(view.length);
    band.set(view);
    return band;
  }

  /**
   * Rows y0 … y1 − 1 copied into `target`, which holds either just the band
   * (outWidth × (y1 − y0) pixels, filled from its start) or the whole output
   * (outWidth × outHeight pixels, the band's own rows), without another array.
   */
  renderInto(m: ArrayLike<number>, outWidth: number, outHeight: number, y0: number, y1: number, target: Uint8ClampedArray): void {
    const bandBytes = outWidth * (y1 - y0) * 4;
    let at: number;
    if (target.length === bandBytes) at = 0;
    else if (target.length === outWidth * outHeight * 4) at = outWidth * y0 * 4;
    else throw new RangeError(`${target.length} bytes are neither the band's ${bandBytes} nor the output's`);
    target.set(this.render(m, outWidth, outHeight, y0, y1), at);
  }

  /** Frees the engine's copy of the source and its band buffer, and the warper itself. */
  dispose(): void {
    if (this.disposed) return;
    this.disposed = true;
    this.w.release();
    this.w.delete();
  }

  /** The band in the engine's memory, valid until the next call into the engine. */
  private render(m: ArrayLike<number>, outWidth: number, outHeight: number, y0: number, y1: number): Uint8Array {
    if (![outWidth, outHeight, y0, y1].every(isInt32)) throw new RangeError(`band ${y0}…${y1} of ${outWidth} × ${outHeight} is not in whole pixels`);
    const view = this.w.render(m, outWidth, outHeight, y0, y1);
    if (!view) throw new Error('El motor no pudo calcular la perspectiva: tamaño no admitido, sin imagen o sin memoria suficiente.');
    return view;
  }
}

/** Whether a number crosses into the engine's `int` unchanged. */
function isInt32(v: number): boolean {
  return Number.isInteger(v) && Math.abs(v) <= 0x7fffffff;
}

/** A key colour as [r, g, b] or {r, g, b}, 0…255 each. */
export type RgbKey = readonly [number, number, number] | { r: number; g: number; b: number };

/** The bytes of a pixel buffer as a Uint8Array over the same memory. */
function pixelBytes(img: PixelBuffer): Uint8Array {
  return new Uint8Array(img.data.buffer, img.data.byteOffset, img.data.byteLength);
}

/**
 * The retouch brush's images inside the engine: the work image is copied in
 * once, dabs paint into it there, and only the rectangles a dab touched need
 * to be read back. Call `delete()` when the stroke session ends.
 */
export class PixelCanvas {
  constructor(private readonly c: EnginePixelCanvas) {}

  /** Loads the image to paint on; false when the buffer does not hold width × height pixels. */
  setWork(img: PixelBuffer): boolean {
    return this.c.setWork(pixelBytes(img), img.width, img.height);
  }

  /** Loads the image dabs read from (the clone snapshot or the original). */
  setSource(img: PixelBuffer): boolean {
    return this.c.setSource(pixelBytes(img), img.width, img.height);
  }

  clearSource(): void {
    this.c.clearSource();
  }

  /** The source becomes a copy of the work image as it is now (a clone stroke samples the image as it began). */
  snapshot(): void {
    this.c.snapshot();
  }

  get width(): number {
    return this.c.width();
  }

  get height(): number {
    return this.c.height();
  }

  /** Paints one dab; returns the rectangle of the pixels it changed (`empty` when none). */
  dab(d: DabOptions): PixelRect {
    return this.c.dab(d.cx, d.cy, d.radius, d.hardness, d.mode, d.dx ?? 0, d.dy ?? 0);
  }

  /** The work pixels of a rectangle (transparent outside the image), ready for `new ImageData(bytes, w, h)`. */
  readRect(x: number, y: number, w: number, h: number): Uint8ClampedArray<ArrayBuffer> {
    const b = this.c.readRect(Math.trunc(x), Math.trunc(y), Math.trunc(w), Math.trunc(h));
    return new Uint8ClampedArray(b.buffer as ArrayBuffer, b.byteOffset, b.byteLength);
  }

  /** The work pixels of a rectangle, or of the whole image, as an `ImageData` (pages and workers). */
  read(rect?: { x: number; y: number; w: number; h: number }): ImageData {
    if (rect) return new ImageData(this.readRect(rect.x, rect.y, rect.w, rect.h), Math.trunc(rect.w), Math.trunc(rect.h));
    const b = this.c.read();
    return new ImageData(new Uint8ClampedArray(b.buffer as ArrayBuffer, b.byteOffset, b.byteLength), this.width, this.height);
  }

  /** Frees the engine's copy of the images. */
  delete(): void {
    this.c.delete();
  }

  /** Same as `delete()`. */
  dispose(): void {
    this.c.delete();
  }
}

let loading: Promise<Engine> | null = null;

/** The shared engine, loaded on first use. */
export function getEngine(): Promise<Engine> {
  if (!loading) {
    loading = (async () => {
      const url = new URL('./trazalia-engine.js', import.meta.url).href;
      const mod = (await import(/* @vite-ignore */ url)) as {
        default: (opts?: object) => Promise<EngineModule>;
      };
      return new Engine(await mod.default());
    })();
    loading.catch(() => {
      loading = null; // a failed load may be retried
    });
  }
  return loading;
}

/** How a colour conversion is made: the Little CMS intent number (0…3), black-point compensation and pure black. */
export interface ColourSettings {
  intent: number;
  bpc: boolean;
  pureBlack: boolean;
}

/** The engine's colour manager (see `Engine.colourEngine`); every call fails with a Spanish message. */
export class ColourEngine {
  constructor(private readonly c: EngineColour) {}

  /** The RGB working space; false when the bytes could not be used and the built-in sRGB is used instead. */
  setWorkingSpace(icc: Uint8Array): boolean {
    return this.c.setWorkingSpace(icc);
  }

  /** Opens a CMYK output profile under `id`; throws with the reason it cannot be used. */
  addProfile(id: string, icc: Uint8Array): void {
    const error = this.c.addProfile(id, icc);
    if (error) throw new Error(error);
  }

  has(id: string): boolean {
    return this.c.has(id);
  }

  /** The profile's own description ("" when it has none). */
  description(id: string): string {
    return this.c.description(id);
  }

  /** RGB triples (0…255) to CMYK percentages, four per colour. */
  rgbToCmyk(id: string, s: ColourSettings, rgb: Uint8Array): Float64Array {
    const r = this.c.rgbToCmyk(id, Math.trunc(s.intent), s.bpc, s.pureBlack, rgb);
    if (r.error) throw new Error(r.error);
    return r.cmyk;
  }

  /** CMYK percentages (four per colour) to RGB triples. */
  cmykToRgb(id: string, s: ColourSettings, cmyk: Float64Array): Uint8Array {
    const r = this.c.cmykToRgb(id, Math.trunc(s.intent), s.bpc, cmyk);
    if (r.error) throw new Error(r.error);
    return r.rgb;
  }

  /**
   * A block of RGBA pixels, composited over white, to CMYK bytes (four per
   * pixel, 0…255 = 0…100 % ink), written into `out` (the pixels' own array
   * when not given). The block crosses through the module's buffer.
   */
  imageToCmyk(
    id: string,
    s: ColourSettings,
    rgba: Uint8Array | Uint8ClampedArray,
    out?: Uint8Array | Uint8ClampedArray,
    overWhite = true,
  ): Uint8Array | Uint8ClampedArray {
    const n = rgba.byteLength;
    this.c.pixels(n).set(rgba);
    const error = this.c.imageToCmyk(id, Math.trunc(s.intent), s.bpc, overWhite, n);
    if (error) throw new Error(error);
    const target = out ?? new Uint8Array(n);
    target.set(this.c.pixels(n));
    return target;
  }

  /** RGBA pixels in place as they will print (alpha kept); `paperWhite` shows the paper's own colour. */
  softProof(id: string, s: ColourSettings, rgba: Uint8Array | Uint8ClampedArray, paperWhite = false): void {
    const n = rgba.byteLength;
    this.c.pixels(n).set(rgba);
    const error = this.c.softProof(id, Math.trunc(s.intent), s.bpc, paperWhite, n);
    if (error) throw new Error(error);
    rgba.set(this.c.pixels(n));
  }

  /**
   * RGBA pixels in place as one ink plate (0…3: C, M, Y, K) shows them: the
   * coverage painted in the ink's display colour `ink`; with `pureBlack` an
   * exactly black pixel is full K only. Alpha kept.
   */
  plateView(id: string, s: ColourSettings, plate: number, ink: readonly [number, number, number], rgba: Uint8Array | Uint8ClampedArray): void {
    const n = rgba.byteLength;
    this.c.pixels(n).set(rgba);
    const error = this.c.plateView(id, Math.trunc(s.intent), s.bpc, plate, ink[0], ink[1], ink[2], s.pureBlack, n);
    if (error) throw new Error(error);
    rgba.set(this.c.pixels(n));
  }
}
