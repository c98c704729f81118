// Turning basic shapes and texts into path objects: the outline of each basic
// shape as path data in its own frame, the new path with the shape's paint,
// and the placement that puts the path exactly where the shape was. Every
// operation that needs outlines (node editing, boolean operations, the
// perspective warp, conversion to curves) goes through these.
import { Path, Point, util, type Circle, type Ellipse, type FabricObject, type Line, type Polyline, type Rect } from 'fabric';
import type { EdObject } from '../core/editor';
import { CIRCLE_RATIO, toCommands, type PathCommand, type Pt, type Subpath } from './path-model';

const TEXT_TYPES = new Set(['textbox', 'i-text', 'text']);
const SHAPE_TYPES = new Set(['rect', 'ellipse', 'circle', 'polygon', 'polyline', 'line']);

/** Rounded corners put their control points this fraction of the radius short of the corner. */
const CORNER_RATIO = 1 - CIRCLE_RATIO;

/** True for texts and for the basic shapes that have an exact outline. */
export function isCurvable(o: FabricObject | null | undefined): boolean {
  return !!o && (TEXT_TYPES.has(o.type) || SHAPE_TYPES.has(o.type));
}

/** A coordinate as path data: at most six decimals, no exponent, no negative zero. */
function num(v: number): string {
  const r = Math.round(v * 1e6) / 1e6;
  return r === 0 ? '0' : String(r);
}

function pts(...xy: number[]): string {
  const out: string[] = [];
  for (let i = 0; i < xy.length; i += 2) out.push(`${num(xy[i])} ${num(xy[i + 1])}`);
  return out.join(' ');
}

function rectData(w: number, h: number, rxIn: number, ryIn: number): string {
  const x0 = -w / 2, x1 = w / 2, y0 = -h / 2, y1 = h / 2;
  const rx = Math.min(Math.max(0, rxIn || 0), w / 2);
  const ry = Math.min(Math.max(0, ryIn || 0), h / 2);
  if (rx === 0 || ry === 0) return `M ${pts(x0, y0)} L ${pts(x1, y0)} L ${pts(x1, y1)} L ${pts(x0, y1)} Z`;
  const kx = CORNER_RATIO * rx, ky = CORNER_RATIO * ry;
  const d: string[] = [`M ${pts(x0 + rx, y0)}`];
  // A radius of half the side leaves no straight edge: no zero-length line then.
  const edge = (fx: number, fy: number, tx: number, ty: number) => {
    if (fx !== tx || fy !== ty) d.push(`L ${pts(tx, ty)}`);
  };
  edge(x0 + rx, y0, x1 - rx, y0);
  d.push(`C ${pts(x1 - kx, y0, x1, y0 + ky, x1, y0 + ry)}`);
  edge(x1, y0 + ry, x1, y1 - ry);
  d.push(`C ${pts(x1, y1 - ky, x1 - kx, y1, x1 - rx, y1)}`);
  edge(x1 - rx, y1, x0 + rx, y1);
  d.push(`C ${pts(x0 + kx, y1, x0, y1 - ky, x0, y1 - ry)}`);
  edge(x0, y1 - ry, x0, y0 + ry);
  d.push(`C ${pts(x0, y0 + ky, x0 + kx, y0, x0 + rx, y0)}`);
  d.push('Z');
  return d.join(' ');
}

function ellipseData(rx: number, ry: number): string {
  const kx = CIRCLE_RATIO * rx, ky = CIRCLE_RATIO * ry;
  return [
    `M ${pts(rx, 0)}`,
    `C ${pts(rx, ky, kx, ry, 0, ry)}`,
    `C ${pts(-kx, ry, -rx, ky, -rx, 0)}`,
    `C ${pts(-rx, -ky, -kx, -ry, 0, -ry)}`,
    `C ${pts(kx, -ry, rx, -ky, rx, 0)}`,
    'Z',
  ].join(' ');
}

/**
 * The outline of a basic shape as path data in the shape's own frame
 * (centred on its origin, before its transform); null for paths and for
 * every other kind of object.
 */
export function shapePathData(o: FabricObject): string | null {
  switch (o.type) {
    case 'rect': {
      const r = o as Rect;
      return rectData(r.width, r.height, r.rx, r.ry);
    }
    case 'ellipse': {
      const e = o as Ellipse;
      return ellipseData(e.rx, e.ry);
    }
    case 'circle': {
      const c = o as Circle;
      return ellipseData(c.radius, c.radius);
    }
    case 'polygon':
    case 'polyline': {
      const p = o as Polyline;
      const list = p.points ?? [];
      if (!list.length) return null;
      const off = p.pathOffset;
      const d = list.map((q, i) => `${i ? 'L' : 'M'} ${pts(q.x - off.x, q.y - off.y)}`);
      if (o.type === 'polygon') d.push('Z');
      return d.join(' ');
    }
    case 'line': {
      const e = (o as Line).calcLinePoints();
      return `M ${pts(e.x1, e.y1)} L ${pts(e.x2, e.y2)}`;
    }
    default:
      return null;
  }
}

/**
 * Gives the path the source's placement: the source's full transform
 * decomposed into angle, scales and horizontal skew, centred where that
 * transform maps the path's own centre. A mirror comes out as a turned angle
 * with a negative vertical scale, never as a horizontal flip; the canvas
 * library stores a negative scale as a flip of that axis, so the flips are
 * cleared first and the scales set afterwards.
 */
export function adoptTransform(path: Path, source: FabricObject): void {
  const m = source.calcTransformMatrix();
  const d = util.qrDecompose(m);
  path.set({ flipX: false, flipY: false });
  path.set({ angle: d.angle, skewX: d.skewX, skewY: 0 });
  path.set('scaleX', d.scaleX);
  path.set('scaleY', d.scaleY);
  const centre = util.transformPoint(new Point(path.pathOffset.x, path.pathOffset.y), m);
  path.setPositionByOrigin(centre, 'center', 'center');
  path.setCoords();
}

/**
 * A new path equivalent to a text or basic shape, not yet on the page, or
 * null. Texts are outlined glyph by glyph (null when the font has no file);
 * shapes keep their paint and are named "{name} (curvas)".
 */
export async function convertToCurves(o: FabricObject): Promise<Path | null> {
  if (TEXT_TYPES.has(o.type)) {
    let mod: typeof import('../text/text-to-curves');
    try {
      mod = await import('../text/text-to-curves');
    } catch (err) {
      console.error(err);
      throw new Error('«Convertir a curvas» todavía no está disponible para textos en esta versión.');
    }
    return mod.textObjectToPath(o);
  }
  const data = shapePathData(o);
  if (data === null) return null;
  const path = new Path(data, {
    fill: o.fill,
    stroke: o.stroke,
    strokeWidth: o.strokeWidth,
    strokeUniform: o.strokeUniform,
    strokeLineJoin: o.strokeLineJoin,
    strokeLineCap: o.strokeLineCap,
    strokeDashArray: o.strokeDashArray,
    opacity: o.opacity,
    fillRule: o.fillRule,
  });
  adoptTransform(path, o);
  (path as EdObject).name = `${(o as EdObject).name || 'Forma'} (curvas)`;
  return path;
}

// ------------------------------------------------ path objects and the model

/**
 * Replaces the path's commands by the sub-paths. The bounding box, and with
 * it the object's centre and `pathOffset`, follows the new geometry; the
 * object is then moved by the page image of the change of `pathOffset`, so
 * the origin of its command frame, and with it every point that was not
 * edited, stays exactly where it was on the page.
 */
export function writeSubpaths(path: Path, subs: readonly Subpath[]): void {
  writeCommands(path, toCommands(subs));
}

/** As `writeSubpaths`, from a command list (absolute M, L, C, Q and Z) ready to use; also for a path inside a group. */
export function writeCommands(path: Path, commands: readonly PathCommand[]): void {
  const before = new Point(path.pathOffset.x, path.pathOffset.y);
  // Positions are in the plane of the path's parent (the page, or the group
  // that holds it), so the centre and its shift are taken there too.
  const centre = path.getRelativeCenterPoint();
  path.set({ path: commands as unknown as Path['path'] });
  path.setDimensions();
  const after = path.pathOffset;
  // Only the linear part of the path's own transform: the shift of its centre.
  const shift = util.transformPoint(new Point(after.x - before.x, after.y - before.y), path.calcOwnMatrix(), true);
  path.setPositionByOrigin(new Point(centre.x + shift.x, centre.y + shift.y), 'center', 'center');
  path.setCoords();
  path.dirty = true;
}

/** A displacement on the page (scene pixels) as a displacement in the path's command frame. */
export function pageDeltaToPath(path: Path, dx: number, dy: number): Pt {
  const d = util.transformPoint(new Point(dx, dy), util.invertTransform(path.calcTransformMatrix()), true);
  return { x: d.x, y: d.y };
}
