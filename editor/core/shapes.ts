// Geometry of the shape tools: what a drag from S to E draws, with Shift as
// the constraint. Pure functions over scene points, so they are tested without
// a drawing surface.

export interface Pt {
  x: number;
  y: number;
}

export type ShapeTool = 'rect' | 'ellipse' | 'line' | 'polygon' | 'star';

export type ShapeGeometry =
  | { kind: 'rect'; cx: number; cy: number; width: number; height: number }
  | { kind: 'ellipse'; cx: number; cy: number; rx: number; ry: number }
  | { kind: 'line'; x1: number; y1: number; x2: number; y2: number }
  | { kind: 'polygon'; points: Pt[] };

/** The end point used when the pointer barely moved: d is 40 mm in scene pixels. */
export function defaultEnd(tool: ShapeTool, s: Pt, d: number): Pt {
  switch (tool) {
    case 'line':
      return { x: s.x + d, y: s.y };
    case 'polygon':
    case 'star':
      return { x: s.x + d / 2, y: s.y };
    default:
      return { x: s.x + d, y: s.y + d };
  }
}

/** A line direction rounded to the nearest multiple of 15°, length kept. */
export function snapLine(s: Pt, e: Pt): Pt {
  const dx = e.x - s.x, dy = e.y - s.y;
  const len = Math.hypot(dx, dy);
  const step = Math.PI / 12;
  const a = Math.round(Math.atan2(dy, dx) / step) * step;
  return { x: s.x + len * Math.cos(a), y: s.y + len * Math.sin(a) };
}

/** Vertices of a regular polygon (n ≥ 3) or star (2n vertices, inner radius 0.45 r) centred on c. */
export function polygonPoints(c: Pt, r: number, sides: number, star: boolean): Pt[] {
  const n = Math.max(3, Math.round(sides));
  const count = star ? 2 * n : n;
  const pts: Pt[] = [];
  for (let k = 0; k < count; k++) {
    const a = ((-90 + (k * (star ? 180 : 360)) / n) * Math.PI) / 180;
    const rad = star && k % 2 === 1 ? 0.45 * r : r;
    pts.push({ x: c.x + rad * Math.cos(a), y: c.y + rad * Math.sin(a) });
  }
  return pts;
}

export function shapeGeometry(
  tool: ShapeTool,
  s: Pt,
  e: Pt,
  shift: boolean,
  opts: { polygonSides: number; starPoints: number },
): ShapeGeometry {
  let dx = e.x - s.x, dy = e.y - s.y;
  if (shift && (tool === 'rect' || tool === 'ellipse')) {
    const m = Math.max(Math.abs(dx), Math.abs(dy));
    dx = (dx < 0 ? -1 : 1) * m;
    dy = (dy < 0 ? -1 : 1) * m;
  }
  switch (tool) {
    case 'rect':
      return { kind: 'rect', cx: s.x + dx / 2, cy: s.y + dy / 2, width: Math.abs(dx), height: Math.abs(dy) };
    case 'ellipse':
      return { kind: 'ellipse', cx: s.x + dx / 2, cy: s.y + dy / 2, rx: Math.abs(dx) / 2, ry: Math.abs(dy) / 2 };
    case 'line': {
      const end = shift ? snapLine(s, e) : e;
      return { kind: 'line', x1: s.x, y1: s.y, x2: end.x, y2: end.y };
    }
    case 'polygon':
      return { kind: 'polygon', points: polygonPoints(s, Math.hypot(dx, dy), opts.polygonSides, false) };
    case 'star':
      return { kind: 'polygon', points: polygonPoints(s, Math.hypot(dx, dy), opts.starPoints, true) };
  }
}

/** The zoom that shows the whole page with at least 40 screen pixels around it. */
export function fitZoom(surfaceW: number, surfaceH: number, pageW: number, pageH: number): number {
  const z = Math.min((surfaceW - 80) / pageW, (surfaceH - 80) / pageH);
  // A surface smaller than the margin would give zero or less: keep a tiny positive zoom.
  return Number.isFinite(z) && z > 0 ? z : Math.min(surfaceW / pageW, surfaceH / pageH, 1) / 10 || 0.001;
}

/** A zoom request limited to 64 at most and min(0.01, fit / 4) at least. */
export function clampZoom(z: number, fit: number): number {
  return Math.min(64, Math.max(Math.min(0.01, fit / 4), z));
}

/** Page size in millimetres kept within 1…50000. */
export function clampDocMm(v: number): number {
  if (!Number.isFinite(v)) return 1;
  return Math.min(50000, Math.max(1, v));
}
