// The path-geometry library (paper.js, its core without the script runner),
// one shared instance with a drawing area of 1 × 1 that is never shown, and
// the work done with it that does not touch the page: uniting many items as a
// balanced tree, and splitting an outline into parts (outer contours with
// their holes) without changing what it draws.
import type { Engine, PartsPlan } from '../engine';
import { GeometryInputError, MAX_COMPUTED_NODES, outlineNodes, tooManyNodes, type FillRule } from './outlines';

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
 * The union of the items. Each item is first made to fill with winding one
 * exactly where it is filled (its crossings resolved, its outer contours
 * turned one way and its holes the other), so that all the contours put
 * together are filled where any item was; one resolution of them all is then
 * the union. Items whose boxes do not meet cannot change each other: such
 * clusters are resolved each on its own and put side by side.
 */
export function uniteAll(scope: Scope, items: readonly paper.PathItem[]): paper.PathItem {
  if (!items.length) return new scope.Path({ insert: false });
  const united = clusters(items.map((it) => it.bounds)).map((members) => {
    // A lone item keeps its contours; an even-odd one is resolved, since the
    // union is drawn by the non-zero rule.
    if (members.length === 1) {
      const only = items[members[0]];
      return only.fillRule === 'evenodd' ? resolve(scope, only) : only;
    }
    const all = new scope.CompoundPath({ insert: false });
    all.fillRule = 'nonzero';
    for (const i of members) {
      // (The library's typings leave out `resolveCrossings`, which it has.)
      const copy = items[i].clone({ insert: false }) as paper.PathItem & { resolveCrossings(): paper.PathItem };
      const prepared = copy.resolveCrossings().reorient(items[i].fillRule !== 'evenodd', true);
      all.addChildren(contoursOf(prepared));
    }
    return resolve(scope, all);
  });
  if (united.length === 1) return united[0];
  const all = new scope.CompoundPath({ insert: false });
  for (const u of united) all.addChildren(contoursOf(u).map((c) => c.clone({ insert: false })));
  all.fillRule = 'nonzero';
  return all;
}

/** The item with its crossings and its fill rule settled: contours that do not meet, each hole turned against its outline. */
export function resolve(scope: Scope, item: paper.PathItem): paper.PathItem {
  return item.unite(new scope.Path({ insert: false }), { insert: false });
}

/**
 * Groups of indices whose boxes meet, directly or through others, in order of
 * their first member: a sweep along x compares each box only with the boxes
 * still open at its left edge.
 */
function clusters(boxes: readonly paper.Rectangle[]): number[][] {
  const parent = boxes.map((_, i) => i);
  const find = (i: number): number => {
    while (parent[i] !== i) i = parent[i] = parent[parent[i]];
    return i;
  };
  const order = boxes.map((_, i) => i).sort((a, b) => boxes[a].x - boxes[b].x);
  let open: number[] = [];
  for (const i of order) {
    const b = boxes[i];
    open = open.filter((j) => boxes[j].x + boxes[j].width >= b.x);
    for (const j of open) {
      const o = boxes[j];
      if (o.y <= b.y + b.height && b.y <= o.y + o.height) parent[find(i)] = find(j);
    }
    open.push(i);
  }
  const groups = new Map<number, number[]>();
  boxes.forEach((_, i) => {
    const root = find(i);
    const list = groups.get(root);
    if (list) list.push(i);
    else groups.set(root, [i]);
  });
  return [...groups.values()];
}

/** One outline of an operand: path data in page coordinates and its fill rule. */
export interface Outline {
  data: string;
  rule: FillRule;
}

function contoursOf(item: paper.PathItem): paper.Path[] {
  const list = item.className === 'CompoundPath' ? ((item as paper.CompoundPath).children as paper.Path[]) : [item as paper.Path];
  return list.filter((p) => p.segments && p.segments.length > 0);
}

/**
 * The contours of outline data, one piece of data each (every contour starts
 * with a move); a move that draws nothing is not a contour.
 */
export function contourPieces(data: string): string[] {
  return data
    .split(/(?=[Mm])/)
    .map((d) => d.trim())
    .filter((d) => /^[Mm][^A-Za-z]*[A-LN-Za-ln-z]/.test(d) && /[0-9]/.test(d));
}

/** Each outer contour followed by its holes, largest outer first. */
function assemble(pieces: readonly string[], plan: PartsPlan): string[] {
  const holes = new Map<number, string[]>();
  plan.roles.forEach((role, i) => {
    if (role !== 2) return;
    const list = holes.get(plan.owner[i]);
    if (list) list.push(pieces[i]);
    else holes.set(plan.owner[i], [pieces[i]]);
  });
  return [...plan.outers].map((o) => [pieces[o], ...(holes.get(o) ?? [])].join(' '));
}

/**
 * Splits an operand's outlines into parts that together draw exactly what
 * the operand draws: each part an outer contour followed by its holes (for
 * an even-odd path), largest outer first. `contours` is how many contours
 * the operand has (one alone has nothing to split). Filled outlines are
 * classified by winding under their fill rule; where contours cross, touch
 * or overlap (or the operand is a group of several outlines) the library
 * first resolves them into contours that do not meet. Outlines without fill
 * keep every contour and are grouped by nesting.
 */
export async function separateParts(
  library: () => Promise<Scope>,
  engine: Engine,
  outlines: readonly Outline[],
  paintsFill: boolean,
): Promise<{ contours: number; parts: string[] }> {
  const own = outlines.flatMap((o) => contourPieces(o.data));
  if (own.length < 2) return { contours: own.length, parts: [] };
  if (!paintsFill) return { contours: own.length, parts: assemble(own, engine.planParts(own, { evenOdd: false, filled: false })) };
  let pieces = own;
  let plan = outlines.length === 1 ? engine.planParts(own, { evenOdd: outlines[0].rule === 'evenodd', filled: true }) : null;
  if (!plan || plan.contact) {
    const nodes = outlineNodes(own);
    if (nodes > MAX_COMPUTED_NODES) throw new GeometryInputError(tooManyNodes(nodes));
    const scope = await library();
    const items = outlines.map((o) => {
      const item = new scope.CompoundPath({ pathData: o.data, insert: false });
      item.fillRule = o.rule;
      return item;
    });
    const resolved = items.length > 1 ? uniteAll(scope, items) : resolve(scope, items[0]);
    pieces = contoursOf(resolved).map((c) => c.pathData);
    plan = engine.planParts(pieces, { evenOdd: false, filled: true });
  }
  return { contours: own.length, parts: assemble(pieces, plan) };
}
