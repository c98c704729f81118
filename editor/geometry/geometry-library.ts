// The path-geometry library (paper.js, its core without the script runner),
// one shared instance with a drawing area of 1 × 1 that is never shown, and
// the work done with it that does not touch the page: uniting many items as a
// balanced tree, and splitting an outline into parts (outer contours with
// their holes) without changing what it draws.
import type { FillRule } from './outlines';

export type Scope = paper.PaperScope;

let library: Promise<Scope> | undefined;

/** The shared library instance, loaded and set up on first use; concurrent callers share the load. */
export function getGeometryLibrary(): Promise<Scope> {
  library ??= import('paper/dist/paper-core').then(
    (mod) => {
      const paperCore = ((mod as { default?: unknown }).default ?? mod) as Scope;
      const scope = new paperCore.PaperScope();
      scope.setup(new scope.Size(1, 1));
      return scope;
    },
    (err: unknown) => {
      library = undefined; // a later request may try again
      throw err;
    },
  );
  return library;
}

/**
 * The union of the items, paired off as a balanced tree: with n items each
 * union meets a result of about the same size, instead of an ever growing
 * one (a chain of 200 letters takes about six times as long).
 */
export function uniteAll(scope: Scope, items: readonly paper.PathItem[]): paper.PathItem {
  if (!items.length) return new scope.Path({ insert: false });
  let level = [...items];
  while (level.length > 1) {
    const next: paper.PathItem[] = [];
    for (let i = 0; i < level.length; i += 2) {
      next.push(i + 1 < level.length ? level[i].unite(level[i + 1], { insert: false }) : level[i]);
    }
    level = next;
  }
  // A single item is still resolved, so that its crossings and fill rule are settled.
  return items.length === 1 ? level[0].unite(new scope.Path({ insert: false }), { insert: false }) : level[0];
}

/** One outline of an operand: path data in page coordinates and its fill rule. */
export interface Outline {
  data: string;
  rule: FillRule;
}

interface Contour {
  path: paper.Path;
  area: number;
  box: paper.Rectangle;
  /** A point on the contour's own line (for classifying by winding). */
  edge: paper.Point;
  /** The point that tells which outer contour holds it. */
  probe: paper.Point;
  sign: number;
}

/**
 * Boxes in a uniform grid, so that a point meets only the boxes near it:
 * looking up who may contain each of n contours costs about n, not n².
 */
class BoxGrid {
  private readonly cells = new Map<number, number[]>();
  private readonly size: number;
  private readonly x0: number;
  private readonly y0: number;

  constructor(boxes: readonly paper.Rectangle[]) {
    let x0 = Infinity, y0 = Infinity, x1 = -Infinity, y1 = -Infinity;
    for (const b of boxes) {
      x0 = Math.min(x0, b.x);
      y0 = Math.min(y0, b.y);
      x1 = Math.max(x1, b.x + b.width);
      y1 = Math.max(y1, b.y + b.height);
    }
    this.x0 = Number.isFinite(x0) ? x0 : 0;
    this.y0 = Number.isFinite(y0) ? y0 : 0;
    const span = Math.max(x1 - x0, y1 - y0, 1e-9);
    this.size = span / Math.max(1, Math.ceil(Math.sqrt(boxes.length)));
    boxes.forEach((b, i) => {
      const [c0, r0] = this.cellOf(b.x, b.y), [c1, r1] = this.cellOf(b.x + b.width, b.y + b.height);
      for (let r = r0; r <= r1; r++)
        for (let c = c0; c <= c1; c++) {
          const key = r * 1_000_003 + c;
          const list = this.cells.get(key);
          if (list) list.push(i);
          else this.cells.set(key, [i]);
        }
    });
  }

  private cellOf(x: number, y: number): [number, number] {
    return [Math.floor((x - this.x0) / this.size), Math.floor((y - this.y0) / this.size)];
  }

  /** Indices of the boxes whose cell holds the point (a superset of the boxes containing it). */
  near(p: paper.Point): readonly number[] {
    const [c, r] = this.cellOf(p.x, p.y);
    return this.cells.get(r * 1_000_003 + c) ?? [];
  }

  /** Pairs of boxes that share a cell, each pair once. */
  pairs(): Array<[number, number]> {
    const seen = new Set<number>();
    const out: Array<[number, number]> = [];
    for (const list of this.cells.values())
      for (let i = 0; i < list.length; i++)
        for (let j = i + 1; j < list.length; j++) {
          const a = Math.min(list[i], list[j]), b = Math.max(list[i], list[j]);
          const key = a * 4_194_304 + b;
          if (seen.has(key)) continue;
          seen.add(key);
          out.push([a, b]);
        }
    return out;
  }
}

function boxesMeet(a: paper.Rectangle, b: paper.Rectangle): boolean {
  return a.x <= b.x + b.width && b.x <= a.x + a.width && a.y <= b.y + b.height && b.y <= a.y + a.height;
}

function boxHolds(b: paper.Rectangle, p: paper.Point): boolean {
  return p.x >= b.x && p.x <= b.x + b.width && p.y >= b.y && p.y <= b.y + b.height;
}

function contoursOf(item: paper.PathItem): paper.Path[] {
  const list = item.className === 'CompoundPath' ? ((item as paper.CompoundPath).children as paper.Path[]) : [item as paper.Path];
  return list.filter((p) => p.segments && p.segments.length > 0);
}

function describe(paths: readonly paper.Path[]): Contour[] {
  return paths.map((path) => {
    const signed = path.area;
    const edge = path.length > 0 ? path.getPointAt(path.length * 0.5) : path.firstSegment.point;
    return { path, area: Math.abs(signed), box: path.bounds, edge, probe: edge, sign: signed >= 0 ? 1 : -1 };
  });
}

/** True when two contours cross, touch or share a stretch, or one crosses itself. */
function anyContact(list: readonly Contour[]): boolean {
  for (const c of list) if (c.path.getIntersections().length) return true;
  const grid = new BoxGrid(list.map((c) => c.box));
  for (const [i, j] of grid.pairs()) {
    if (!boxesMeet(list[i].box, list[j].box)) continue;
    if (list[i].path.getIntersections(list[j].path).length) return true;
  }
  return false;
}

function filled(winding: number, rule: FillRule): boolean {
  return rule === 'nonzero' ? winding !== 0 : Math.abs(winding) % 2 === 1;
}

/**
 * Parts of filled outlines, classified by winding. The contours do not meet
 * each other, so the winding of all the others is the same on both sides of
 * a contour; the contour itself adds its own direction inside. Filled inside
 * and empty outside: an outer contour. Empty inside and filled outside: a
 * hole. Filled on both sides (a same-direction contour inside another under
 * the non-zero rule): it changes nothing that is drawn and is dropped.
 */
function partsByWinding(list: readonly Contour[], rule: FillRule): string[] {
  const grid = new BoxGrid(list.map((c) => c.box));
  const outers: Contour[] = [];
  const holes: Contour[] = [];
  for (let i = 0; i < list.length; i++) {
    const c = list[i];
    if (c.area <= 0) continue;
    let around = 0;
    for (const j of grid.near(c.edge)) {
      if (j === i || !boxHolds(list[j].box, c.edge)) continue;
      if (list[j].path.contains(c.edge)) around += list[j].sign;
    }
    const inside = filled(around + c.sign, rule), outside = filled(around, rule);
    if (inside && !outside) outers.push(c);
    else if (!inside && outside) holes.push(c);
  }
  return assemble(outers, holes);
}

/**
 * Parts by nesting, for outlines that only draw their line (no fill): every
 * contour is kept; sorted by area, a contour inside an even number of larger
 * ones starts a part, inside an odd number it is a hole of the smallest part
 * around it (or of the last part started when none holds it).
 */
function partsByNesting(list: readonly Contour[]): string[] {
  const order = [...list].sort((a, b) => b.area - a.area);
  const grid = new BoxGrid(order.map((c) => c.box));
  const outers: Contour[] = [];
  const holes: Contour[] = [];
  for (let i = 0; i < order.length; i++) {
    const c = order[i];
    let depth = 0;
    if (c.path.closed && c.area > 0) {
      c.probe = c.path.interiorPoint ?? c.path.firstSegment.point;
      for (const j of grid.near(c.probe)) {
        if (j >= i || !(order[j].area > c.area) || !boxHolds(order[j].box, c.probe)) continue;
        if (order[j].path.contains(c.probe)) depth++;
      }
    }
    (depth % 2 === 0 ? outers : holes).push(c);
  }
  return assemble(outers, holes);
}

/**
 * Each outer contour with the holes whose smallest containing outer it is
 * (a hole no outer holds goes with the smallest outer larger than it, the
 * last one started); largest outer first.
 */
function assemble(outers: Contour[], holes: readonly Contour[]): string[] {
  outers.sort((a, b) => b.area - a.area);
  const grid = new BoxGrid(outers.map((c) => c.box));
  const members: Contour[][] = outers.map((o) => [o]);
  for (const h of holes) {
    const p = h.probe;
    let best = -1;
    for (const j of grid.near(p)) {
      if (!(outers[j].area > h.area) || !boxHolds(outers[j].box, p)) continue;
      if (best >= 0 && outers[j].area >= outers[best].area) continue;
      if (outers[j].path.contains(p)) best = j;
    }
    if (best < 0) {
      for (let j = outers.length - 1; j >= 0; j--)
        if (outers[j].area > h.area) {
          best = j;
          break;
        }
    }
    if (best >= 0) members[best].push(h);
  }
  return members.map((list) => list.map((c) => c.path.pathData).join(' '));
}

/**
 * Splits an operand's outlines into parts that together draw exactly what
 * the operand draws: each part an outer contour followed by its holes (for
 * an even-odd path), largest outer first. `contours` is how many contours
 * the operand has (one alone has nothing to split). Filled outlines are
 * classified by winding under their fill rule; where contours cross, touch
 * or overlap (or the operand is a group of several outlines) they are first
 * resolved by the library into contours that do not meet. Outlines without
 * fill keep every contour and are grouped by nesting.
 */
export function separateParts(scope: Scope, outlines: readonly Outline[], paintsFill: boolean): { contours: number; parts: string[] } {
  const items = outlines.map((o) => {
    const item = new scope.CompoundPath({ pathData: o.data, insert: false });
    item.fillRule = o.rule;
    return item;
  });
  const own = items.flatMap(contoursOf);
  if (own.length < 2) return { contours: own.length, parts: [] };
  if (!paintsFill) return { contours: own.length, parts: partsByNesting(describe(own)) };
  let list = describe(own);
  let rule = outlines[0].rule;
  if (items.length > 1 || anyContact(list)) {
    list = describe(contoursOf(uniteAll(scope, items)));
    rule = 'nonzero';
  }
  return { contours: own.length, parts: partsByWinding(list, rule) };
}
