// Projective maps of page geometry: 3 × 3 matrices in row order
// (a b c / d e f / g h i), a point (x, y) going to ((a x + b y + c) ÷ w,
// (d x + e y + f) ÷ w) with w = g x + h y + i. Outlines are warped by sending
// their points through the map: straight lines stay exact (a projective map
// keeps lines straight) and curves are first split into short pieces, so that
// mapping their control points stays close to the mapped curve. The
// homography from the unit square to a quadrilateral and the inverse come from
// the engine; this module only applies, combines and flattens.
import type { Path } from 'fabric';
import { commandFrameToPage } from './outlines';

export type Cmd = ['M', number, number] | ['L', number, number] | ['C', number, number, number, number, number, number] | ['Z'];

export type Mat3 = ArrayLike<number>;

export interface Pt {
  x: number;
  y: number;
}

export const IDENTITY3: readonly number[] = [1, 0, 0, 0, 1, 0, 0, 0, 1];

/** Fewest and most pieces a curve is split into before its points are mapped. */
export const MIN_PIECES = 2;
export const MAX_PIECES = 16;

/** The point (x, y) through m. */
export function applyMat(m: Mat3, x: number, y: number): Pt {
  const w = m[6] * x + m[7] * y + m[8];
  return { x: (m[0] * x + m[1] * y + m[2]) / w, y: (m[3] * x + m[4] * y + m[5]) / w };
}

/** a × b: b applied first. */
export function mulMat(a: Mat3, b: Mat3): number[] {
  const out = new Array<number>(9);
  for (let r = 0; r < 3; r++) {
    for (let c = 0; c < 3; c++) {
      out[r * 3 + c] = a[r * 3] * b[c] + a[r * 3 + 1] * b[3 + c] + a[r * 3 + 2] * b[6 + c];
    }
  }
  return out;
}

/** The affine map taking unit (u, v) to o + u (px − o) + v (py − o). */
export function affineFrame(o: Pt, px: Pt, py: Pt): number[] {
  return [px.x - o.x, py.x - o.x, o.x, px.y - o.y, py.y - o.y, o.y, 0, 0, 1];
}

/** A 2D affine matrix [a, b, c, d, e, f] (the canvas library's form) as a 3 × 3 matrix. */
export function fromAffine(t: ArrayLike<number>): number[] {
  return [t[0], t[2], t[4], t[1], t[3], t[5], 0, 0, 1];
}

/** The four corners in order as eight numbers (x0, y0, … x3, y3). */
export function quadNumbers(corners: readonly Pt[]): number[] {
  return corners.flatMap((p) => [p.x, p.y]);
}

/** The axis-aligned box around points. */
export function boundsOf(points: readonly Pt[]): { x: number; y: number; w: number; h: number } {
  let x0 = Infinity, y0 = Infinity, x1 = -Infinity, y1 = -Infinity;
  for (const p of points) {
    x0 = Math.min(x0, p.x);
    y0 = Math.min(y0, p.y);
    x1 = Math.max(x1, p.x);
    y1 = Math.max(y1, p.y);
  }
  return { x: x0, y: y0, w: x1 - x0, h: y1 - y0 };
}

/** The four unit corners through m, in corner order (top-left, top-right, bottom-right, bottom-left). */
export function mappedUnitCorners(m: Mat3): Pt[] {
  return [applyMat(m, 0, 0), applyMat(m, 1, 0), applyMat(m, 1, 1), applyMat(m, 0, 1)];
}

/**
 * Pushes the cubic p0…p3 split into d pieces of equal parameter length: cut
 * at t = 1/k for k = d, d − 1, … 2 from what remains, the first part emitted
 * each time and the rest last.
 */
function pushSplitCubic(out: Cmd[], p0: Pt, p1: Pt, p2: Pt, p3: Pt, tolerance: number): void {
  const length = Math.hypot(p1.x - p0.x, p1.y - p0.y) + Math.hypot(p2.x - p1.x, p2.y - p1.y) + Math.hypot(p3.x - p2.x, p3.y - p2.y);
  const d = Math.min(MAX_PIECES, Math.max(MIN_PIECES, Math.ceil(length / tolerance) || MIN_PIECES));
  let a = p0, b = p1, c = p2;
  const e = p3;
  for (let k = d; k >= 2; k--) {
    const t = 1 / k;
    const ab = lerp(a, b, t), bc = lerp(b, c, t), ce = lerp(c, e, t);
    const abc = lerp(ab, bc, t), bce = lerp(bc, ce, t);
    const mid = lerp(abc, bce, t);
    out.push(['C', ab.x, ab.y, abc.x, abc.y, mid.x, mid.y]);
    a = mid;
    b = bce;
    c = ce;
  }
  out.push(['C', b.x, b.y, c.x, c.y, e.x, e.y]);
}

const lerp = (p: Pt, q: Pt, t: number): Pt => ({ x: p.x + (q.x - p.x) * t, y: p.y + (q.y - p.y) * t });

/**
 * The path's commands in page (scene) coordinates through its full transform,
 * ready to be warped: moves and lines keep their (mapped) points, quadratics
 * become cubics, every cubic is split into 2 … 16 pieces, about one per
 * `tolerance` of its control polygon's length, and closes stay.
 */
export function flattenPath(path: Path, tolerance: number): Cmd[] {
  const [a, b, c, d, e, f] = commandFrameToPage(path);
  const page = (x: unknown, y: unknown): Pt => {
    const px = Number(x), py = Number(y);
    return { x: a * px + c * py + e, y: b * px + d * py + f };
  };
  const tol = tolerance > 0 && Number.isFinite(tolerance) ? tolerance : 1;
  const out: Cmd[] = [];
  let current: Pt = { x: 0, y: 0 };
  let start: Pt = current;
  for (const cmd of (path.path ?? []) as unknown as (string | number)[][]) {
    const letter = String(cmd[0]).toUpperCase();
    switch (letter) {
      case 'M':
        current = start = page(cmd[1], cmd[2]);
        out.push(['M', current.x, current.y]);
        break;
      case 'L':
        current = page(cmd[1], cmd[2]);
        out.push(['L', current.x, current.y]);
        break;
      case 'Q': {
        const q = page(cmd[1], cmd[2]), end = page(cmd[3], cmd[4]);
        const c1 = lerp(current, q, 2 / 3), c2 = lerp(end, q, 2 / 3);
        pushSplitCubic(out, current, c1, c2, end, tol);
        current = end;
        break;
      }
      case 'C': {
        const c1 = page(cmd[1], cmd[2]), c2 = page(cmd[3], cmd[4]), end = page(cmd[5], cmd[6]);
        pushSplitCubic(out, current, c1, c2, end, tol);
        current = end;
        break;
      }
      case 'Z':
        out.push(['Z']);
        current = start;
        break;
      default:
        break;
    }
  }
  return out;
}

/** Every point of the commands through m. */
export function mapCommands(cmds: readonly Cmd[], m: Mat3): Cmd[] {
  return cmds.map((cmd): Cmd => {
    switch (cmd[0]) {
      case 'M':
      case 'L': {
        const p = applyMat(m, cmd[1], cmd[2]);
        return [cmd[0], p.x, p.y];
      }
      case 'C': {
        const p1 = applyMat(m, cmd[1], cmd[2]), p2 = applyMat(m, cmd[3], cmd[4]), p3 = applyMat(m, cmd[5], cmd[6]);
        return ['C', p1.x, p1.y, p2.x, p2.y, p3.x, p3.y];
      }
      default:
        return ['Z'];
    }
  });
}

/** Number of points (control points included) in the commands. */
export function commandPoints(cmds: readonly Cmd[]): number {
  let n = 0;
  for (const c of cmds) n += (c.length - 1) / 2;
  return n;
}
