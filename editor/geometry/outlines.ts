// Outlines in page coordinates and the page side of the shape operations: the
// outline data of a path object with its full transform applied, the look a
// result takes from an operand, one operation at a time, and the single
// replacement step that turns a computed result into one undo step.
import type { FabricObject, Path } from 'fabric';
import type { Editor } from '../core/editor';
import { formatNumberEs } from '../core/units';
import { toast } from '../ui/toolkit';

export type FillRule = 'nonzero' | 'evenodd';

/** Input the shape operations refuse, with its message for the user. */
export class GeometryInputError extends Error {}

/**
 * Computing a shape (weld, trim, intersect, exclude, or resolving crossing
 * contours) takes the geometry library about a second per 10,000 nodes;
 * beyond this many the page would stop answering for many seconds, so the
 * operation is refused and node reduction suggested.
 */
export const MAX_COMPUTED_NODES = 50_000;

/** Nodes of outline data: its commands other than the close. */
export function outlineNodes(datas: readonly string[]): number {
  return datas.reduce((sum, d) => sum + (d.match(/[MLCQHVSTAmlcqhvsta]/g)?.length ?? 0), 0);
}

/** The message for a selection with too many nodes to compute. */
export function tooManyNodes(nodes: number): string {
  return (
    `la selección tiene ${formatNumberEs(nodes)} nodos, demasiados para calcular la forma ` +
    `(máximo ${formatNumberEs(MAX_COMPUTED_NODES)}). Redúcelos antes con «Reducir nodos…».`
  );
}

/** Coordinates beyond this (in page pixels, about 2.6 km) are not a drawing but damaged data. */
export const MAX_COORDINATE = 1e7;

const POINTS_PER_COMMAND: Readonly<Record<string, number>> = { M: 1, L: 1, C: 3, Q: 2 };

/** A 2D affine matrix [a, b, c, d, e, f]: page = (a·x + c·y + e, b·x + d·y + f). */
export type Matrix = readonly [number, number, number, number, number, number] | readonly number[];

/** The matrix that maps a path's command frame to the page: its full transform after removing `pathOffset`. */
export function commandFrameToPage(path: Path): number[] {
  const [a, b, c, d, e, f] = path.calcTransformMatrix();
  const ox = path.pathOffset.x, oy = path.pathOffset.y;
  return [a, b, c, d, e - a * ox - c * oy, f - b * ox - d * oy];
}

/**
 * The path's outline in page coordinates: each command's letter followed by
 * its points through the path's full transform, each point as x and y with
 * four decimals separated by a space, points separated by spaces, `Z` alone,
 * commands not separated. Quadratic commands keep their two points. A point
 * that is not a finite coordinate of reasonable size refuses the path, named
 * by `label`, and so does a path without any point.
 */
export function pathOutlineData(path: Path, label: string): string {
  const [a, b, c, d, e, f] = commandFrameToPage(path);
  let out = '';
  let points = 0;
  // Every contour starts with its own move, also one drawn on from a closed
  // contour's start without a move of its own.
  let start = '';
  let closed = false;
  for (const cmd of (path.path ?? []) as unknown as (string | number)[][]) {
    const letter = String(cmd[0]).toUpperCase();
    if (letter === 'Z') {
      out += 'Z';
      closed = true;
      continue;
    }
    const count = POINTS_PER_COMMAND[letter];
    if (!count) continue;
    if (closed && letter !== 'M' && start) out += `M${start}`;
    closed = false;
    const pts: string[] = [];
    for (let k = 0; k < count; k++) {
      const x = Number(cmd[1 + 2 * k]), y = Number(cmd[2 + 2 * k]);
      const px = a * x + c * y + e, py = b * x + d * y + f;
      if (!(Math.abs(px) <= MAX_COORDINATE && Math.abs(py) <= MAX_COORDINATE)) {
        throw new GeometryInputError(`«${label}» tiene coordenadas no válidas.`);
      }
      pts.push(`${px.toFixed(4)} ${py.toFixed(4)}`);
      points++;
    }
    if (letter === 'M') start = pts[0];
    out += letter + pts.join(' ');
  }
  if (!points) throw new GeometryInputError(`«${label}» no tiene contorno.`);
  return out;
}

/**
 * The look a result takes from an operand: fill (none stays none, so a cut
 * line stays a line), stroke and its width, joins, caps and dashes; outlines
 * keep their width when the result is scaled.
 */
export function styleFrom(o: FabricObject): Partial<FabricObject> {
  return {
    fill: o.fill ?? null,
    stroke: o.stroke ?? null,
    strokeWidth: o.strokeWidth ?? 0,
    strokeLineJoin: o.strokeLineJoin,
    strokeLineCap: o.strokeLineCap,
    strokeDashArray: o.strokeDashArray ? [...o.strokeDashArray] : null,
    strokeUniform: true,
  };
}

/** True when the object paints its inside (a fill that is not none or fully transparent). */
export function paintsFill(o: FabricObject): boolean {
  const fill = o.fill;
  if (fill === null || fill === undefined || fill === '') return false;
  if (typeof fill !== 'string') return true; // gradients and patterns
  const f = fill.trim().toLowerCase();
  if (f === 'none' || f === 'transparent') return false;
  const rgba = /^rgba\(([^)]*)\)$/.exec(f);
  if (rgba) return Number(rgba[1].split(',')[3]) !== 0;
  const hex = /^#([0-9a-f]{8})$/.exec(f);
  if (hex) return hex[1].slice(6) !== '00';
  return true;
}

/** True when every object is still a top-level object of the page. */
export function allOnPage(ed: Editor, objects: readonly FabricObject[]): boolean {
  const all = new Set(ed.canvas.getObjects());
  return objects.every((o) => all.has(o));
}

let running = false;

/**
 * Runs one shape operation at a time: a second request while one is still
 * computing (waiting for a font, the library or the engine) is refused with
 * a message, so a double key press never gives two results.
 */
export async function runExclusive(work: () => Promise<void>): Promise<void> {
  if (running) {
    toast('Espera a que termine la operación en curso.');
    return;
  }
  running = true;
  try {
    await work();
  } finally {
    running = false;
  }
}

/**
 * The replacement step, one undo step: the selection is dropped; with undo
 * recording suspended the removed objects are taken off the page and the
 * results inserted where `at` pointed before the removal (less the removed
 * objects that stood below it); the results become the selection; `commit`
 * and `changed` are emitted.
 */
export function replaceObjects(ed: Editor, removed: readonly FabricObject[], results: readonly FabricObject[], at: number): void {
  const c = ed.canvas;
  c.discardActiveObject();
  ed.suspendHistory++;
  try {
    const all = c.getObjects();
    const below = removed.filter((o) => {
      const i = all.indexOf(o);
      return i >= 0 && i < at;
    }).length;
    for (const o of removed) c.remove(o);
    const index = Math.max(0, Math.min(at - below, c.getObjects().length));
    c.insertAt(index, ...results);
  } finally {
    ed.suspendHistory--;
  }
  ed.select(results);
  ed.emit('commit');
  ed.emit('changed');
}
