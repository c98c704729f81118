// Walks a PDF page's operator list (as pdf.js's reader gives it) with the
// graphics state of the PDF imaging model and collects what it paints:
// filled and stroked outlines in page pixels, placed images with their
// matrices, and counts of what cannot be carried over. No DOM, no canvas
// library: the caller turns the records into objects.

/** 2-D affine matrix [a, b, c, d, e, f]: x' = a·x + c·y + e, y' = b·x + d·y + f. */
export type Mat = [number, number, number, number, number, number];

/**
 * pdf.js's operator numbers (`OPS`) for the operators this walker reads.
 * The importer checks them against the library at load time, so a new
 * version that renumbers them fails loudly instead of drawing nonsense.
 */
export const PDF_OPS = {
  setLineWidth: 2,
  setLineCap: 3,
  setLineJoin: 4,
  setMiterLimit: 5,
  setDash: 6,
  setGState: 9,
  save: 10,
  restore: 11,
  transform: 12,
  stroke: 20,
  closeStroke: 21,
  fill: 22,
  eoFill: 23,
  fillStroke: 24,
  eoFillStroke: 25,
  closeFillStroke: 26,
  closeEOFillStroke: 27,
  endPath: 28,
  clip: 29,
  eoClip: 30,
  beginText: 31,
  setCharSpacing: 33,
  setWordSpacing: 34,
  setHScale: 35,
  setLeading: 36,
  setFont: 37,
  setTextRenderingMode: 38,
  setTextRise: 39,
  moveText: 40,
  setLeadingMoveText: 41,
  setTextMatrix: 42,
  nextLine: 43,
  showText: 44,
  setStrokeColorN: 53,
  setFillColorN: 55,
  setStrokeRGBColor: 58,
  setFillRGBColor: 59,
  shadingFill: 62,
  paintFormXObjectBegin: 74,
  paintFormXObjectEnd: 75,
  beginGroup: 76,
  endGroup: 77,
  paintImageMaskXObject: 83,
  paintImageMaskXObjectGroup: 84,
  paintImageXObject: 85,
  paintInlineImageXObject: 86,
  paintInlineImageXObjectGroup: 87,
  paintImageXObjectRepeat: 88,
  paintImageMaskXObjectRepeat: 89,
  paintSolidColorImageMask: 90,
  constructPath: 91,
  setStrokeTransparent: 92,
  setFillTransparent: 93,
} as const;

/** pdf.js's path buffer commands (`DrawOPS`). */
const DRAW = { moveTo: 0, lineTo: 1, curveTo: 2, quadraticCurveTo: 3, closePath: 4 } as const;

const O = PDF_OPS;

/** A paint: the colour as the page shows it, and the file's own CMYK (0–100) when it was written in CMYK. */
export interface Paint {
  hex: string;
  cmyk?: [number, number, number, number];
}

/** One path command in page pixels, as the canvas library takes them (absolute M, L, C, Q, Z). */
export type PathCommand = ['M', number, number] | ['L', number, number] | ['C', number, number, number, number, number, number] | ['Q', number, number, number, number] | ['Z'];

/** A clipping outline in page pixels. */
export interface ClipShape {
  d: PathCommand[];
  evenOdd: boolean;
  box: Box;
  /** An axis-aligned rectangle (its box is the shape). */
  rect: boolean;
}

/** [minX, minY, maxX, maxY] */
export type Box = [number, number, number, number];

export interface PathRecord {
  kind: 'path';
  d: PathCommand[];
  box: Box;
  fill: Paint | null;
  evenOdd: boolean;
  stroke: Paint | null;
  strokeWidth: number;
  lineCap: 'butt' | 'round' | 'square';
  lineJoin: 'miter' | 'round' | 'bevel';
  miterLimit: number;
  dash: number[] | null;
  dashOffset: number;
  opacity: number;
  /** Clipping outlines that cut into this shape, outermost first. */
  clips: ClipShape[];
  /** A text's glyph outlines rather than a drawn path. */
  text: boolean;
}

export interface ImageRecord {
  kind: 'image';
  /** The image's object id in the page's or the document's objects, or the inline image itself. */
  ref: string | InlineImage;
  /** Maps image pixels (x right, y down, 0…width × 0…height) to page pixels. */
  matrix: Mat;
  box: Box;
  opacity: number;
  clips: ClipShape[];
}

export interface InlineImage {
  width: number;
  height: number;
  kind?: number;
  data?: Uint8Array | Uint8ClampedArray;
  bitmap?: unknown;
}

export type DrawRecord = PathRecord | ImageRecord;

/** What the page had that is left out or simplified, counted for the user's notice. */
export interface Omitted {
  /** Glyphs whose outlines the file does not carry (fonts not embedded, Type 3, vertical). */
  glyphs: number;
  /** Fills and strokes with gradients, patterns or shadings. */
  shadings: number;
  /** Stencil masks (one-colour bitmaps painted with the fill colour). */
  masks: number;
  /** Shapes with more than one clipping outline, kept with only the innermost. */
  clipsSimplified: number;
}

/** A loaded font as pdf.js's display side describes it. */
export interface FontInfo {
  fontMatrix?: number[];
  missingFile?: boolean;
  isType3Font?: boolean;
  vertical?: boolean;
}

export interface Glyph {
  fontChar: string;
  unicode?: string;
  width: number;
  isSpace?: boolean;
  isInFont?: boolean;
  accent?: { fontChar: string; offset: { x: number; y: number } } | null;
}

/** Access to fonts, glyph outlines and images by name (pdf.js's page and common objects). */
export interface PageObjects {
  font(loadedName: string): FontInfo | null;
  /** The glyph's outline in pdf.js's path buffer form, in units of the font size, or null. */
  glyphPath(loadedName: string, fontChar: string): ArrayLike<number> | null;
  /** An image's size in pixels, or null when the page does not have it. */
  imageSize(objId: string): [number, number] | null;
}

export interface WalkLimits {
  /** Deepest nesting of Form XObjects and transparency groups. */
  maxDepth: number;
  /** Most shapes and images collected. */
  maxRecords: number;
}

export class PdfLimitError extends Error {
  constructor(readonly kind: 'depth' | 'records') {
    super(kind === 'depth' ? 'El PDF anida demasiados niveles de formas.' : 'El PDF tiene demasiados objetos para importarlo.');
  }
}

interface TextState {
  font: string | null;
  fontSize: number;
  fontDirection: number;
  charSpacing: number;
  wordSpacing: number;
  hScale: number;
  leading: number;
  rise: number;
  mode: number;
  matrix: Mat;
  x: number;
  y: number;
  lineX: number;
  lineY: number;
}

interface GState {
  ctm: Mat;
  fill: Paint | null;
  stroke: Paint | null;
  lineWidth: number;
  lineCap: number;
  lineJoin: number;
  miterLimit: number;
  dash: number[] | null;
  dashOffset: number;
  fillAlpha: number;
  strokeAlpha: number;
  /** Intersection of the rectangular clips so far (page pixels), or null for none. */
  clipRect: Box | null;
  /** Other clipping outlines, outermost first. */
  clipShapes: ClipShape[];
  text: TextState;
}

export const IDENTITY: Mat = [1, 0, 0, 1, 0, 0];

/** m · n as PDF composes them: n applied first, then m ("n cm" under m). */
export function compose(m: Mat, n: Mat): Mat {
  return [
    n[0] * m[0] + n[1] * m[2],
    n[0] * m[1] + n[1] * m[3],
    n[2] * m[0] + n[3] * m[2],
    n[2] * m[1] + n[3] * m[3],
    n[4] * m[0] + n[5] * m[2] + m[4],
    n[4] * m[1] + n[5] * m[3] + m[5],
  ];
}

function apply(m: Mat, x: number, y: number): [number, number] {
  return [m[0] * x + m[2] * y + m[4], m[1] * x + m[3] * y + m[5]];
}

const CAPS = ['butt', 'round', 'square'] as const;
const JOINS = ['miter', 'round', 'bevel'] as const;

/**
 * One path buffer (pdf.js's `DrawOPS` form) through matrix m: commands in
 * page pixels, their control-point box, and whether the path is an
 * axis-aligned rectangle (four corners, straight sides).
 */
export function bufferToPath(buf: ArrayLike<number>, m: Mat): { d: PathCommand[]; box: Box; rect: boolean } | null {
  const d: PathCommand[] = [];
  const box: Box = [Infinity, Infinity, -Infinity, -Infinity];
  const corners: [number, number][] = [];
  let lines = 0;
  let moves = 0;
  let curves = 0;
  const [a, b, c, dd, e, f] = m;
  // The i-th point of the buffer in page pixels, added to the box.
  const px = (i: number) => {
    const x = a * buf[i] + c * buf[i + 1] + e;
    if (x < box[0]) box[0] = x;
    if (x > box[2]) box[2] = x;
    return x;
  };
  const py = (i: number) => {
    const y = b * buf[i] + dd * buf[i + 1] + f;
    if (y < box[1]) box[1] = y;
    if (y > box[3]) box[3] = y;
    return y;
  };
  for (let i = 0; i < buf.length; ) {
    switch (buf[i++]) {
      case DRAW.moveTo: {
        moves++;
        const cmd: PathCommand = ['M', px(i), py(i)];
        corners.push([cmd[1], cmd[2]]);
        d.push(cmd);
        i += 2;
        break;
      }
      case DRAW.lineTo: {
        lines++;
        const cmd: PathCommand = ['L', px(i), py(i)];
        corners.push([cmd[1], cmd[2]]);
        d.push(cmd);
        i += 2;
        break;
      }
      case DRAW.curveTo:
        curves++;
        d.push(['C', px(i), py(i), px(i + 2), py(i + 2), px(i + 4), py(i + 4)]);
        i += 6;
        break;
      case DRAW.quadraticCurveTo:
        curves++;
        d.push(['Q', px(i), py(i), px(i + 2), py(i + 2)]);
        i += 4;
        break;
      case DRAW.closePath:
        d.push(['Z']);
        break;
      default:
        // An unknown command: the buffer cannot be read further.
        i = buf.length;
    }
  }
  if (!d.length || !Number.isFinite(box[0]) || !Number.isFinite(box[1]) || !Number.isFinite(box[2]) || !Number.isFinite(box[3])) return null;
  let rect = false;
  if (moves === 1 && curves === 0 && (lines === 3 || lines === 4)) {
    const q = corners.slice(0, 4);
    const eq = (u: number, v: number) => Math.abs(u - v) < 1e-6 * (1 + Math.abs(u));
    const axis = (p: [number, number], r: [number, number]) => eq(p[0], r[0]) || eq(p[1], r[1]);
    rect = axis(q[0], q[1]) && axis(q[1], q[2]) && axis(q[2], q[3]) && axis(q[3], q[0]);
    if (lines === 4) rect &&= eq(corners[4][0], q[0][0]) && eq(corners[4][1], q[0][1]);
  }
  return { d, box, rect };
}

function inside(a: Box, b: Box): boolean {
  return a[0] >= b[0] - 1e-6 && a[1] >= b[1] - 1e-6 && a[2] <= b[2] + 1e-6 && a[3] <= b[3] + 1e-6;
}

function intersect(a: Box, b: Box): Box {
  return [Math.max(a[0], b[0]), Math.max(a[1], b[1]), Math.min(a[2], b[2]), Math.min(a[3], b[3])];
}

function disjoint(a: Box, b: Box): boolean {
  return a[2] < b[0] || a[0] > b[2] || a[3] < b[1] || a[1] > b[3];
}

function rectShape(b: Box): ClipShape {
  const d: PathCommand[] = [['M', b[0], b[1]], ['L', b[2], b[1]], ['L', b[2], b[3]], ['L', b[0], b[3]], ['Z']];
  return { d, evenOdd: false, box: b, rect: true };
}

/** Linear scale of a matrix for line widths: the square root of its area factor. */
function lengthScale(m: Mat): number {
  return Math.sqrt(Math.abs(m[0] * m[3] - m[1] * m[2]));
}

function paintFrom(args: unknown[]): Paint | null {
  const hex = args[0];
  if (typeof hex !== 'string' || !/^#[0-9a-f]{6}$/i.test(hex)) return null;
  const rest = args.slice(1, 5);
  if (rest.length === 4 && rest.every((v) => typeof v === 'number' && Number.isFinite(v))) {
    const cmyk = (rest as number[]).map((v) => Math.round(Math.min(1, Math.max(0, v)) * 10000) / 100) as Paint['cmyk'];
    return { hex: hex.toLowerCase(), cmyk };
  }
  return { hex: hex.toLowerCase() };
}

function cloneState(s: GState): GState {
  return { ...s, clipShapes: s.clipShapes, text: { ...s.text } };
}

/**
 * Walks the operator list. `base` maps the page's user space to page pixels
 * (pdf.js's viewport transform at 96/72).
 */
export function walkOperators(
  fnArray: ArrayLike<number>,
  argsArray: ArrayLike<unknown>,
  base: Mat,
  objects: PageObjects,
  limits: WalkLimits,
): { records: DrawRecord[]; omitted: Omitted } {
  const records: DrawRecord[] = [];
  const omitted: Omitted = { glyphs: 0, shadings: 0, masks: 0, clipsSimplified: 0 };
  const stack: GState[] = [];
  let depth = 0;
  let s: GState = {
    ctm: base,
    fill: { hex: '#000000' },
    stroke: { hex: '#000000' },
    lineWidth: 1,
    lineCap: 0,
    lineJoin: 0,
    miterLimit: 10,
    dash: null,
    dashOffset: 0,
    fillAlpha: 1,
    strokeAlpha: 1,
    clipRect: null,
    clipShapes: [],
    text: {
      font: null, fontSize: 0, fontDirection: 1, charSpacing: 0, wordSpacing: 0, hScale: 1, leading: 0, rise: 0, mode: 0,
      matrix: IDENTITY, x: 0, y: 0, lineX: 0, lineY: 0,
    },
  };
  let pendingClip: 'nonzero' | 'evenodd' | null = null;

  const push = (r: DrawRecord) => {
    if (records.length >= limits.maxRecords) throw new PdfLimitError('records');
    records.push(r);
  };

  /** The clipping outlines that cut into a box; null when the box lies wholly outside the clip. */
  const clipsFor = (box: Box): ClipShape[] | null => {
    const out: ClipShape[] = [];
    if (s.clipRect) {
      if (disjoint(box, s.clipRect) || s.clipRect[0] > s.clipRect[2] || s.clipRect[1] > s.clipRect[3]) return null;
      if (!inside(box, s.clipRect)) out.push(rectShape(s.clipRect));
    }
    for (const c of s.clipShapes) {
      if (disjoint(box, c.box)) return null;
      out.push(c);
    }
    return out;
  };

  const addClip = (d: PathCommand[], box: Box, rect: boolean, evenOdd: boolean) => {
    if (rect) s.clipRect = s.clipRect ? intersect(s.clipRect, box) : box;
    else s.clipShapes = [...s.clipShapes, { d, box, rect: false, evenOdd }];
  };

  const paintPath = (op: number, buf: ArrayLike<number> | null) => {
    const path = buf ? bufferToPath(buf, s.ctm) : null;
    const fills = op === O.fill || op === O.eoFill || op === O.fillStroke || op === O.eoFillStroke || op === O.closeFillStroke || op === O.closeEOFillStroke;
    const strokes = op === O.stroke || op === O.closeStroke || op === O.fillStroke || op === O.eoFillStroke || op === O.closeFillStroke || op === O.closeEOFillStroke;
    const evenOdd = op === O.eoFill || op === O.eoFillStroke || op === O.closeEOFillStroke;
    if (path && (fills || strokes)) {
      const fill = fills ? s.fill : null;
      const stroke = strokes ? s.stroke : null;
      if ((fills && !s.fill) || (strokes && !s.stroke)) omitted.shadings++;
      if (fill || stroke) {
        const scale = lengthScale(s.ctm);
        // A zero width is the thinnest line the device can draw: keep it visible as a hairline.
        const width = stroke ? Math.max(s.lineWidth * scale, s.lineWidth === 0 ? 0.25 : 0) : 0;
        const half = width / 2;
        const box: Box = [path.box[0] - half, path.box[1] - half, path.box[2] + half, path.box[3] + half];
        const clips = clipsFor(box);
        if (clips) {
          const dash = stroke && s.dash && s.dash.length && s.dash.some((v) => v > 0) ? s.dash.map((v) => v * scale) : null;
          push({
            kind: 'path',
            d: path.d,
            box: path.box,
            fill,
            evenOdd,
            stroke,
            strokeWidth: width,
            lineCap: CAPS[s.lineCap] ?? 'butt',
            lineJoin: JOINS[s.lineJoin] ?? 'miter',
            miterLimit: s.miterLimit,
            dash,
            dashOffset: dash ? s.dashOffset * scale : 0,
            opacity: fill ? s.fillAlpha : s.strokeAlpha,
            clips,
            text: false,
          });
        }
      }
    }
    if (pendingClip) {
      if (path) addClip(path.d, path.box, path.rect, pendingClip === 'evenodd');
      else s.clipRect = [0, 0, -1, -1]; // an empty clip hides everything after it
      pendingClip = null;
    }
  };

  const showText = (glyphs: unknown[]) => {
    const t = s.text;
    const font = t.font ? objects.font(t.font) : null;
    const visible = (t.mode & 3) !== 3;
    const glyphCount = glyphs.filter((g) => typeof g === 'object' && g !== null).length;
    if (!font || t.fontSize === 0) {
      if (visible) omitted.glyphs += glyphCount;
      return;
    }
    const fm = font.fontMatrix ?? [0.001, 0, 0, 0.001, 0, 0];
    const fontSize = t.fontSize;
    const h = t.hScale * t.fontDirection;
    const widthScale = fontSize * fm[0];
    // Text space for this run: the text matrix, moved to the current point and rise.
    const run = compose(compose(s.ctm, t.matrix), [1, 0, 0, 1, t.x, t.y + t.rise]);
    const usable = !font.isType3Font && !font.vertical && !font.missingFile;
    const buffers: PathCommand[] = [];
    const box: Box = [Infinity, Infinity, -Infinity, -Infinity];
    let x = 0;
    for (const g of glyphs) {
      if (typeof g === 'number') {
        x -= (g * fontSize) / 1000;
        continue;
      }
      const glyph = g as Glyph | null;
      if (!glyph || typeof glyph !== 'object') continue;
      const spacing = (glyph.isSpace ? t.wordSpacing : 0) + t.charSpacing;
      // Glyphs a font file lacks are not drawn by readers either; Type 3 glyphs are drawn by the file itself.
      if (visible && (glyph.isInFont !== false || !usable)) {
        const parts: [string, number, number][] = [[glyph.fontChar, x, 0]];
        if (glyph.accent?.fontChar) parts.push([glyph.accent.fontChar, x + fontSize * glyph.accent.offset.x, fontSize * glyph.accent.offset.y]);
        for (const [ch, gx, gy] of parts) {
          const buf = usable ? objects.glyphPath(t.font!, ch) : null;
          if (!buf) {
            // Blank glyphs (spaces) lose nothing; Type 3 glyphs have no font character, only their text.
            if (!glyph.isSpace && (ch.trim() !== '' || (glyph.unicode ?? '').trim() !== '')) omitted.glyphs++;
            continue;
          }
          if (!buf.length) continue;
          // Glyph units (1 = the font size, y up) to text space: scaled by the size,
          // placed at the advance, stretched by the horizontal scaling.
          const gm = compose(run, [h * fontSize, 0, 0, fontSize, h * gx, gy]);
          const p = bufferToPath(buf, gm);
          if (!p) continue;
          for (const cmd of p.d) buffers.push(cmd);
          box[0] = Math.min(box[0], p.box[0]);
          box[1] = Math.min(box[1], p.box[1]);
          box[2] = Math.max(box[2], p.box[2]);
          box[3] = Math.max(box[3], p.box[3]);
        }
      }
      x += glyph.width * widthScale + spacing * t.fontDirection;
    }
    t.x += x * h;
    if (!buffers.length) return;
    const mode = t.mode & 3;
    const fill = mode === 0 || mode === 2 ? s.fill : null;
    const stroke = mode === 1 || mode === 2 ? s.stroke : null;
    if (!fill && !stroke) {
      omitted.shadings++;
      return;
    }
    const scale = lengthScale(s.ctm);
    const width = stroke ? s.lineWidth * scale : 0;
    const clips = clipsFor(box);
    if (!clips) return;
    push({
      kind: 'path', d: buffers, box, fill, evenOdd: false, stroke, strokeWidth: width,
      lineCap: CAPS[s.lineCap] ?? 'butt', lineJoin: JOINS[s.lineJoin] ?? 'miter', miterLimit: s.miterLimit,
      dash: null, dashOffset: 0, opacity: fill ? s.fillAlpha : s.strokeAlpha, clips, text: true,
    });
  };

  const placeImage = (ref: ImageRecord['ref'], width: number, height: number, at: Mat) => {
    if (!(width > 0 && height > 0)) return;
    // The image fills the unit square of its space, first row at the top.
    const m = compose(at, [1 / width, 0, 0, -1 / height, 0, 1]);
    const pts = [apply(m, 0, 0), apply(m, width, 0), apply(m, width, height), apply(m, 0, height)];
    const box: Box = [
      Math.min(...pts.map((p) => p[0])), Math.min(...pts.map((p) => p[1])),
      Math.max(...pts.map((p) => p[0])), Math.max(...pts.map((p) => p[1])),
    ];
    const clips = clipsFor(box);
    if (!clips) return;
    push({ kind: 'image', ref, matrix: m, box, opacity: s.fillAlpha, clips });
  };

  const n = fnArray.length;
  for (let i = 0; i < n; i++) {
    const fn = fnArray[i];
    const args = (argsArray[i] ?? []) as unknown[];
    switch (fn) {
      case O.save:
        stack.push(cloneState(s));
        break;
      case O.restore:
        if (stack.length) s = stack.pop()!;
        break;
      case O.transform:
        s.ctm = compose(s.ctm, args as unknown as Mat);
        break;
      case O.setLineWidth:
        s.lineWidth = Math.abs(Number(args[0]) || 0);
        break;
      case O.setLineCap:
        s.lineCap = Number(args[0]) | 0;
        break;
      case O.setLineJoin:
        s.lineJoin = Number(args[0]) | 0;
        break;
      case O.setMiterLimit:
        s.miterLimit = Number(args[0]) || 10;
        break;
      case O.setDash:
        s.dash = Array.isArray(args[0]) ? (args[0] as number[]).map((v) => Math.abs(Number(v) || 0)) : null;
        s.dashOffset = Number(args[1]) || 0;
        break;
      case O.setGState:
        for (const [key, value] of (args[0] ?? []) as [string, unknown][]) {
          if (key === 'LW') s.lineWidth = Math.abs(Number(value) || 0);
          else if (key === 'LC') s.lineCap = Number(value) | 0;
          else if (key === 'LJ') s.lineJoin = Number(value) | 0;
          else if (key === 'ML') s.miterLimit = Number(value) || 10;
          else if (key === 'D' && Array.isArray(value)) {
            s.dash = Array.isArray(value[0]) ? (value[0] as number[]).map((v) => Math.abs(Number(v) || 0)) : null;
            s.dashOffset = Number(value[1]) || 0;
          } else if (key === 'ca') s.fillAlpha = Math.min(1, Math.max(0, Number(value)));
          else if (key === 'CA') s.strokeAlpha = Math.min(1, Math.max(0, Number(value)));
          else if (key === 'Font' && Array.isArray(value)) {
            s.text.font = String(value[0]);
            setFontSize(Number(value[1]) || 0);
          }
        }
        break;
      case O.setFillRGBColor:
        s.fill = paintFrom(args);
        break;
      case O.setStrokeRGBColor:
        s.stroke = paintFrom(args);
        break;
      case O.setFillColorN:
      case O.setFillTransparent:
        s.fill = null; // a pattern or shading paint
        break;
      case O.setStrokeColorN:
      case O.setStrokeTransparent:
        s.stroke = null;
        break;
      case O.constructPath: {
        const [op, data] = args as [number, [ArrayLike<number> | null]];
        paintPath(op, data?.[0] ?? null);
        break;
      }
      case O.clip:
        pendingClip = 'nonzero';
        break;
      case O.eoClip:
        pendingClip = 'evenodd';
        break;
      case O.beginText:
        Object.assign(s.text, { matrix: IDENTITY, x: 0, y: 0, lineX: 0, lineY: 0 });
        break;
      case O.setCharSpacing:
        s.text.charSpacing = Number(args[0]) || 0;
        break;
      case O.setWordSpacing:
        s.text.wordSpacing = Number(args[0]) || 0;
        break;
      case O.setHScale:
        s.text.hScale = (Number(args[0]) || 0) / 100;
        break;
      case O.setLeading:
        s.text.leading = -(Number(args[0]) || 0);
        break;
      case O.setFont:
        s.text.font = String(args[0]);
        setFontSize(Number(args[1]) || 0);
        break;
      case O.setTextRenderingMode:
        s.text.mode = Number(args[0]) | 0;
        break;
      case O.setTextRise:
        s.text.rise = Number(args[0]) || 0;
        break;
      case O.moveText:
        moveText(Number(args[0]) || 0, Number(args[1]) || 0);
        break;
      case O.setLeadingMoveText:
        s.text.leading = Number(args[1]) || 0;
        moveText(Number(args[0]) || 0, Number(args[1]) || 0);
        break;
      case O.setTextMatrix: {
        const m = args[0] as ArrayLike<number>;
        s.text.matrix = [m[0], m[1], m[2], m[3], m[4], m[5]];
        Object.assign(s.text, { x: 0, y: 0, lineX: 0, lineY: 0 });
        break;
      }
      case O.nextLine:
        moveText(0, s.text.leading);
        break;
      case O.showText:
        showText((args[0] ?? []) as unknown[]);
        break;
      case O.paintFormXObjectBegin: {
        if (++depth > limits.maxDepth) throw new PdfLimitError('depth');
        stack.push(cloneState(s));
        const [matrix, bbox] = args as [ArrayLike<number> | null, ArrayLike<number> | null];
        if (matrix) s.ctm = compose(s.ctm, [matrix[0], matrix[1], matrix[2], matrix[3], matrix[4], matrix[5]]);
        if (bbox) clipToBox(bbox, s.ctm);
        break;
      }
      case O.paintFormXObjectEnd:
        depth--;
        if (stack.length) s = stack.pop()!;
        break;
      case O.beginGroup: {
        if (++depth > limits.maxDepth) throw new PdfLimitError('depth');
        stack.push(cloneState(s));
        const g = args[0] as { matrix?: number[] | null; bbox?: ArrayLike<number> | null } | undefined;
        if (g?.bbox) clipToBox(g.bbox, g.matrix ? compose(s.ctm, g.matrix as Mat) : s.ctm);
        break;
      }
      case O.endGroup:
        depth--;
        if (stack.length) s = stack.pop()!;
        break;
      case O.paintImageXObject: {
        const [objId, w, h] = args as [string, number, number];
        const size = w > 0 && h > 0 ? [w, h] : objects.imageSize(objId);
        if (size) placeImage(objId, size[0], size[1], s.ctm);
        break;
      }
      case O.paintInlineImageXObject: {
        const img = args[0] as InlineImage;
        if (img) placeImage(img, img.width, img.height, s.ctm);
        break;
      }
      case O.paintImageXObjectRepeat: {
        // One image at several places: [objId, scaleX, scaleY, positions].
        const [objId, sx, sy, positions] = args as [string, number, number, ArrayLike<number>];
        const size = objects.imageSize(objId);
        for (let k = 0; size && k + 1 < (positions?.length ?? 0); k += 2)
          placeImage(objId, size[0], size[1], compose(s.ctm, [sx, 0, 0, sy, positions[k], positions[k + 1]]));
        break;
      }
      case O.paintInlineImageXObjectGroup:
        omitted.shadings++;
        break;
      case O.paintImageMaskXObject:
      case O.paintImageMaskXObjectGroup:
      case O.paintImageMaskXObjectRepeat:
      case O.paintSolidColorImageMask:
        omitted.masks++;
        break;
      case O.shadingFill:
        omitted.shadings++;
        break;
      default:
        break;
    }
  }
  for (const r of records) if (r.clips.length > 1) omitted.clipsSimplified++;
  return { records, omitted };

  function setFontSize(size: number) {
    s.text.fontDirection = size < 0 ? -1 : 1;
    s.text.fontSize = Math.abs(size);
  }

  function moveText(x: number, y: number) {
    s.text.x = s.text.lineX += x;
    s.text.y = s.text.lineY += y;
  }

  function clipToBox(bbox: ArrayLike<number>, m: Mat) {
    const [x0, y0, x1, y1] = [bbox[0], bbox[1], bbox[2], bbox[3]];
    const buf = [DRAW.moveTo, x0, y0, DRAW.lineTo, x1, y0, DRAW.lineTo, x1, y1, DRAW.lineTo, x0, y1, DRAW.closePath];
    const p = bufferToPath(buf, m);
    if (p) addClip(p.d, p.box, p.rect, false);
  }
}
