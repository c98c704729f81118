// The editable model of a path: sub-paths made of nodes with absolute Bézier
// handles, read from and written back to the canvas library's absolute command
// list, plus every edit the node tool makes on it (splitting, deleting,
// joining, reversing, bending a segment) and its hit tests. Pure functions over
// plain records; nothing here touches the drawing surface, so all of it runs
// under plain Node in the tests.

export interface Pt {
  x: number;
  y: number;
}

export type NodeType = 'cusp' | 'smooth' | 'symmetric';
export type HandleSide = 'in' | 'out';

/** One node in the command frame; handles are absolute points, not offsets. */
export interface PathNode {
  x: number;
  y: number;
  /** Second control point of the segment that ends here. */
  in: Pt | null;
  /** First control point of the segment that starts here. */
  out: Pt | null;
  type: NodeType;
}

export interface Subpath {
  nodes: PathNode[];
  closed: boolean;
}

/** One absolute drawing command: a letter followed by its coordinates. */
export type PathCommand = [string, ...number[]];

/** A handle closer than this to its node has no direction. */
export const DEGENERATE = 1e-6;
/** Per-axis tolerance for "the same point" when reading and cleaning handles. */
export const COINCIDENCE = 0.001;
/** Bound on the sine between the two handle directions of an aligned node. */
export const COLLINEARITY = 0.02;
/** Bound on the relative length difference of the handles of a symmetric node. */
export const EQUAL_LENGTH = 0.02;
/** Cubic approximation of a quarter ellipse. */
export const CIRCLE_RATIO = 0.5522847498;
/** Two ends at most this far apart become one node when joined. */
export const JOIN_DISTANCE = 0.01;
/** The parameter of a bent segment stays inside this range. */
export const SEGMENT_T_MIN = 0.1;
export const SEGMENT_T_MAX = 0.9;

// ---------------------------------------------------------------- basics

const dist = (a: Pt, b: Pt): number => Math.hypot(a.x - b.x, a.y - b.y);
const coincide = (a: Pt, b: Pt): boolean => Math.abs(a.x - b.x) < COINCIDENCE && Math.abs(a.y - b.y) < COINCIDENCE;
const pt = (x: number, y: number): Pt => ({ x, y });
const copyPt = (p: Pt | null): Pt | null => (p ? { x: p.x, y: p.y } : null);

function newNode(x: number, y: number): PathNode {
  return { x, y, in: null, out: null, type: 'cusp' };
}

export function copyNode(n: PathNode): PathNode {
  return { x: n.x, y: n.y, in: copyPt(n.in), out: copyPt(n.out), type: n.type };
}

/** A deep copy: every node and every handle point is a new record. */
export function copySubpaths(subs: readonly Subpath[]): Subpath[] {
  return subs.map((s) => ({ closed: s.closed, nodes: s.nodes.map(copyNode) }));
}

export function countNodes(subs: readonly Subpath[]): number {
  return subs.reduce((n, s) => n + s.nodes.length, 0);
}

/** A segment is straight when neither of its inner control points exists. */
export function isStraight(a: PathNode, b: PathNode): boolean {
  return !a.out && !b.in;
}

/** Index of the node after i (the first one again across the closing segment), or -1. */
export function nextIndex(sp: Subpath, i: number): number {
  const n = sp.nodes.length;
  if (i < n - 1) return i + 1;
  return sp.closed && n >= 2 ? 0 : -1;
}

/** Index of the node before i (the last one across the closing segment), or -1. */
export function prevIndex(sp: Subpath, i: number): number {
  if (i > 0) return i - 1;
  const n = sp.nodes.length;
  return sp.closed && n >= 2 ? n - 1 : -1;
}

/** True for the first and last node of an open sub-path. */
export function isEnd(sp: Subpath, i: number): boolean {
  return !sp.closed && (i === 0 || i === sp.nodes.length - 1);
}

// ------------------------------------------------------------- node keys

/** The selection key of a node: sub-path index and node index joined by a colon. */
export function nodeKey(si: number, ni: number): string {
  return `${si}:${ni}`;
}

export function parseKey(key: string): { si: number; ni: number } {
  const [a, b] = key.split(':');
  return { si: Number(a), ni: Number(b) };
}

/** The node a key names, or null when it names none. */
export function nodeAt(subs: readonly Subpath[], key: string): PathNode | null {
  const { si, ni } = parseKey(key);
  return subs[si]?.nodes[ni] ?? null;
}

/** The keys that still name a node, in selection order. */
export function liveKeys(subs: readonly Subpath[], keys: Iterable<string>): string[] {
  return [...keys].filter((k) => nodeAt(subs, k) !== null);
}

/** Node indices selected in each sub-path. */
function selectedBySubpath(subs: readonly Subpath[], keys: Iterable<string>): Map<number, number[]> {
  const by = new Map<number, number[]>();
  for (const k of liveKeys(subs, keys)) {
    const { si, ni } = parseKey(k);
    const list = by.get(si) ?? [];
    if (!list.includes(ni)) list.push(ni);
    by.set(si, list);
  }
  return by;
}

export function allKeys(subs: readonly Subpath[]): string[] {
  const out: string[] = [];
  subs.forEach((s, si) => s.nodes.forEach((_, ni) => out.push(nodeKey(si, ni))));
  return out;
}

// ------------------------------------------------------- reading, writing

/**
 * Reads an absolute command list (M, L, C, Q, Z) into sub-paths. A closing
 * node that repeats the first one is merged into it; quadratic segments are
 * raised to cubics; handles lying on their node are dropped and every node is
 * classified from its geometry.
 */
export function parseSubpaths(commands: readonly (readonly (string | number)[])[]): Subpath[] {
  const subs: Subpath[] = [];
  let cur: Subpath | null = null;
  // Where a drawing command without a preceding M starts.
  let restart: Pt = pt(0, 0);
  const current = (): Subpath => {
    if (!cur) {
      cur = { nodes: [newNode(restart.x, restart.y)], closed: false };
      subs.push(cur);
    }
    return cur;
  };
  const last = (s: Subpath): PathNode => s.nodes[s.nodes.length - 1];
  for (const cmd of commands) {
    const letter = String(cmd[0]);
    const v = cmd.slice(1).map(Number);
    switch (letter) {
      case 'M':
        cur = { nodes: [newNode(v[0], v[1])], closed: false };
        subs.push(cur);
        break;
      case 'L': {
        current().nodes.push(newNode(v[0], v[1]));
        break;
      }
      case 'C': {
        const s = current();
        last(s).out = pt(v[0], v[1]);
        const n = newNode(v[4], v[5]);
        n.in = pt(v[2], v[3]);
        s.nodes.push(n);
        break;
      }
      case 'Q': {
        const s = current();
        const p0 = last(s);
        const q = pt(v[0], v[1]);
        const n = newNode(v[2], v[3]);
        p0.out = pt(p0.x + (2 / 3) * (q.x - p0.x), p0.y + (2 / 3) * (q.y - p0.y));
        n.in = pt(n.x + (2 / 3) * (q.x - n.x), n.y + (2 / 3) * (q.y - n.y));
        s.nodes.push(n);
        break;
      }
      case 'Z':
      case 'z': {
        if (!cur) break;
        const s: Subpath = cur;
        s.closed = true;
        const first = s.nodes[0];
        if (s.nodes.length > 1 && coincide(first, last(s))) {
          first.in = last(s).in;
          s.nodes.pop();
        }
        restart = pt(first.x, first.y);
        cur = null;
        break;
      }
      default:
        // Letters outside the simplified set carry nothing we can edit.
        break;
    }
  }
  const out = subs.filter((s) => s.nodes.length > 0);
  for (const s of out) {
    for (const n of s.nodes) {
      if (n.in && coincide(n.in, n)) n.in = null;
      if (n.out && coincide(n.out, n)) n.out = null;
      n.type = classifyNode(n);
    }
  }
  return out;
}

/** Writes sub-paths back as M, L, C and Z commands; a straight closing segment is left to Z. */
export function toCommands(subs: readonly Subpath[]): PathCommand[] {
  const out: PathCommand[] = [];
  const seg = (a: PathNode, b: PathNode): PathCommand => {
    if (isStraight(a, b)) return ['L', b.x, b.y];
    const c1 = a.out ?? a, c2 = b.in ?? b;
    return ['C', c1.x, c1.y, c2.x, c2.y, b.x, b.y];
  };
  for (const s of subs) {
    const ns = s.nodes;
    if (!ns.length) continue;
    out.push(['M', ns[0].x, ns[0].y]);
    for (let i = 1; i < ns.length; i++) out.push(seg(ns[i - 1], ns[i]));
    if (s.closed) {
      if (ns.length > 1 && !isStraight(ns[ns.length - 1], ns[0])) out.push(seg(ns[ns.length - 1], ns[0]));
      out.push(['Z']);
    }
  }
  return out;
}

// ------------------------------------------------------ node geometry

/** The node's type as its handles show it. */
export function classifyNode(n: PathNode): NodeType {
  if (!n.in || !n.out) return 'cusp';
  const ax = n.x - n.in.x, ay = n.y - n.in.y;
  const bx = n.out.x - n.x, by = n.out.y - n.y;
  const la = Math.hypot(ax, ay), lb = Math.hypot(bx, by);
  if (la < DEGENERATE || lb < DEGENERATE) return 'cusp';
  const sine = (ax * by - ay * bx) / (la * lb);
  const cosine = (ax * bx + ay * by) / (la * lb);
  if (Math.abs(sine) < COLLINEARITY && cosine > 0) {
    return Math.abs(la - lb) / Math.max(la, lb) < EQUAL_LENGTH ? 'symmetric' : 'smooth';
  }
  return 'cusp';
}

const lerp = (p: Pt, q: Pt, t: number): Pt => pt(p.x + t * (q.x - p.x), p.y + t * (q.y - p.y));

/** The point of the segment from a to b at parameter t (Bernstein form, a missing handle at its node). */
export function pointAt(a: PathNode, b: PathNode, t: number): Pt {
  const p1 = a.out ?? a, p2 = b.in ?? b;
  const u = 1 - t;
  const w0 = u * u * u, w1 = 3 * u * u * t, w2 = 3 * u * t * t, w3 = t * t * t;
  return pt(w0 * a.x + w1 * p1.x + w2 * p2.x + w3 * b.x, w0 * a.y + w1 * p1.y + w2 * p2.y + w3 * b.y);
}


/**
 * The point at parameter t as the node tool understands it: on a curve the
 * Bézier point, on a straight segment a + t·(b − a). Splitting a straight
 * segment at t, and bending it (which first puts its handles at the thirds),
 * both use that uniform parameter; hit testing samples with it too, so the
 * node a double click adds and the point a drag grabs lie under the pointer.
 */
export function pointOnSegment(a: PathNode, b: PathNode, t: number): Pt {
  return isStraight(a, b) ? lerp(a, b, t) : pointAt(a, b, t);
}

/**
 * Splits the segment from a to b at t and returns the new node; a straight
 * segment gets a handle-less corner, a curve is cut by de Casteljau so that
 * it keeps its exact shape (a.out and b.in change).
 */
export function splitSegment(a: PathNode, b: PathNode, t: number): PathNode {
  if (isStraight(a, b)) {
    const p = lerp(a, b, t);
    return newNode(p.x, p.y);
  }
  const p1 = a.out ?? pt(a.x, a.y), p2 = b.in ?? pt(b.x, b.y);
  const q0 = lerp(a, p1, t), q1 = lerp(p1, p2, t), q2 = lerp(p2, b, t);
  const r0 = lerp(q0, q1, t), r1 = lerp(q1, q2, t);
  const s = lerp(r0, r1, t);
  a.out = q0;
  b.in = q2;
  return { x: s.x, y: s.y, in: r0, out: r1, type: 'smooth' };
}

/** Puts the handle opposite to `which` back in line with it, as the node's type asks. */
export function alignOpposite(n: PathNode, which: HandleSide): void {
  if (n.type === 'cusp') return;
  const h = n[which];
  if (!h) return;
  const len = dist(h, n);
  if (len < DEGENERATE) return;
  const other: HandleSide = which === 'in' ? 'out' : 'in';
  const o = n[other];
  const l = n.type === 'symmetric' || !o ? len : dist(o, n);
  const dx = (n.x - h.x) / len, dy = (n.y - h.y) / len;
  n[other] = pt(n.x + dx * l, n.y + dy * l);
}

/** Gives node i the type, creating or re-aligning its handles where needed. */
export function setNodeType(sp: Subpath, i: number, type: NodeType): void {
  const n = sp.nodes[i];
  if (!n) return;
  n.type = type;
  if (type === 'cusp') return;
  const pi = prevIndex(sp, i), ni = nextIndex(sp, i);
  const prev = pi >= 0 ? sp.nodes[pi] : null;
  const next = ni >= 0 ? sp.nodes[ni] : null;
  if (!n.in && !n.out) {
    const to = next ?? n, from = prev ?? n;
    let dx = to.x - from.x, dy = to.y - from.y;
    const len = Math.hypot(dx, dy);
    if (len > 0) {
      dx /= len;
      dy /= len;
    }
    if (prev) {
      const l = dist(n, prev) / 3;
      n.in = pt(n.x - dx * l, n.y - dy * l);
    }
    if (next) {
      const l = dist(next, n) / 3;
      n.out = pt(n.x + dx * l, n.y + dy * l);
    }
  }
  if (n.out) alignOpposite(n, 'out');
  else if (n.in) alignOpposite(n, 'in');
  if (type === 'symmetric' && n.in && n.out) {
    const li = dist(n.in, n), lo = dist(n.out, n);
    const mean = (li + lo) / 2;
    if (li > 0) n.in = pt(n.x + ((n.in.x - n.x) / li) * mean, n.y + ((n.in.y - n.y) / li) * mean);
    if (lo > 0) n.out = pt(n.x + ((n.out.x - n.x) / lo) * mean, n.y + ((n.out.y - n.y) / lo) * mean);
  }
}

/** Reverses the direction of a sub-path; its drawn shape stays the same. */
export function reverseSubpath(sp: Subpath): void {
  sp.nodes.reverse();
  for (const n of sp.nodes) {
    const h = n.in;
    n.in = n.out;
    n.out = h;
  }
}

/**
 * Bends the segment from `start` to `end` so that its point at parameter t
 * moves by `delta` from where it was at the press (`start0`, `end0` are the
 * two nodes as they were then). A straight segment first becomes the cubic
 * with handles at its thirds, which traces the same line with the same
 * parameter, so the grabbed point stays exactly under the pointer.
 */
export function bendSegment(
  start: PathNode,
  end: PathNode,
  start0: PathNode,
  end0: PathNode,
  t: number,
  delta: Pt,
): void {
  const u = 1 - t;
  const f = 1 / (3 * t * u * (u * u + t * t));
  const dx = end0.x - start0.x, dy = end0.y - start0.y;
  const p1 = start0.out ?? pt(start0.x + dx / 3, start0.y + dy / 3);
  const p2 = end0.in ?? pt(start0.x + (2 * dx) / 3, start0.y + (2 * dy) / 3);
  start.out = pt(p1.x + delta.x * u * f, p1.y + delta.y * u * f);
  end.in = pt(p2.x + delta.x * t * f, p2.y + delta.y * t * f);
  alignOpposite(start, 'out');
  alignOpposite(end, 'in');
}

// ------------------------------------------------------------ bar edits

/**
 * "+ Nodo": splits the segment after every selected node in its middle; in
 * each sub-path the highest index goes first so the lower keys stay valid.
 * Returns the number of nodes added.
 */
export function addNodesAfter(subs: Subpath[], keys: Iterable<string>): number {
  let added = 0;
  for (const [si, list] of selectedBySubpath(subs, keys)) {
    const sp = subs[si];
    for (const i of [...list].sort((a, b) => b - a)) {
      const j = nextIndex(sp, i);
      if (j < 0) continue;
      const n = splitSegment(sp.nodes[i], sp.nodes[j], 0.5);
      sp.nodes.splice(i + 1, 0, n);
      added++;
    }
  }
  return added;
}

/**
 * "− Nodo": removes the selected nodes; the segments on both sides merge and
 * keep the outer handles. Open ends lose the handle that no longer leads
 * anywhere, and sub-paths left with fewer than two nodes go. Returns the
 * remaining sub-paths.
 */
export function deleteNodes(subs: readonly Subpath[], keys: Iterable<string>): Subpath[] {
  const by = selectedBySubpath(subs, keys);
  const out: Subpath[] = [];
  subs.forEach((sp, si) => {
    const drop = new Set(by.get(si) ?? []);
    const nodes = sp.nodes.filter((_, i) => !drop.has(i));
    if (nodes.length < 2) return;
    if (!sp.closed) {
      // A new end keeps no handle pointing past it.
      if (drop.has(0)) nodes[0].in = null;
      if (drop.has(sp.nodes.length - 1)) nodes[nodes.length - 1].out = null;
    }
    out.push({ nodes, closed: sp.closed });
  });
  return out;
}

/** "A línea" and "A curva" on the segment after every selected node. */
export function setSegmentType(subs: Subpath[], keys: Iterable<string>, kind: 'line' | 'curve'): void {
  for (const [si, list] of selectedBySubpath(subs, keys)) {
    const sp = subs[si];
    for (const i of list) {
      const j = nextIndex(sp, i);
      if (j < 0) continue;
      const a = sp.nodes[i], b = sp.nodes[j];
      if (kind === 'line') {
        a.out = null;
        b.in = null;
        b.type = 'cusp';
        if (!a.in) a.type = 'cusp';
      } else if (isStraight(a, b)) {
        a.out = pt(a.x + (b.x - a.x) / 3, a.y + (b.y - a.y) / 3);
        b.in = pt(a.x + (2 * (b.x - a.x)) / 3, a.y + (2 * (b.y - a.y)) / 3);
      }
    }
  }
}

/** "Cúspide", "Suave", "Simétrico" on every selected node. */
export function setNodesType(subs: Subpath[], keys: Iterable<string>, type: NodeType): void {
  for (const k of liveKeys(subs, keys)) {
    const { si, ni } = parseKey(k);
    setNodeType(subs[si], ni, type);
  }
}

export type BreakResult = { ok: true; selection: string[] } | { ok: false; reason: 'end' | 'none' };

/**
 * "Separar" at a node. A closed sub-path opens there (the node becomes both of
 * its ends); an open one is cut in two that share the node. An end of an open
 * sub-path cannot be cut.
 */
export function breakAt(subs: Subpath[], key: string): BreakResult {
  const { si, ni } = parseKey(key);
  const sp = subs[si];
  if (!sp || !sp.nodes[ni]) return { ok: false, reason: 'none' };
  if (sp.closed) {
    const rotated = [...sp.nodes.slice(ni), ...sp.nodes.slice(0, ni)];
    const node = rotated[0];
    const head: PathNode = { x: node.x, y: node.y, in: null, out: node.out, type: 'cusp' };
    const tail: PathNode = { x: node.x, y: node.y, in: copyPt(node.in), out: null, type: 'cusp' };
    sp.nodes = [head, ...rotated.slice(1), tail];
    sp.closed = false;
    return { ok: true, selection: [nodeKey(si, 0), nodeKey(si, sp.nodes.length - 1)] };
  }
  if (isEnd(sp, ni)) return { ok: false, reason: 'end' };
  const node = sp.nodes[ni];
  const first: Subpath = {
    closed: false,
    nodes: [...sp.nodes.slice(0, ni), { x: node.x, y: node.y, in: node.in, out: null, type: 'cusp' }],
  };
  const second: Subpath = {
    closed: false,
    nodes: [{ x: node.x, y: node.y, in: null, out: copyPt(node.out), type: 'cusp' }, ...sp.nodes.slice(ni + 1)],
  };
  for (const n of [...first.nodes, ...second.nodes]) n.type = 'cusp';
  subs.splice(si, 1, first, second);
  return { ok: true, selection: [nodeKey(si, ni), nodeKey(si + 1, 0)] };
}

/**
 * "Unir". Two selected ends of one sub-path close it (merged when they
 * coincide within the join distance); two ends of different sub-paths chain
 * them, the first selected end's sub-path first; otherwise the open sub-path
 * of the first selected node is closed as it is. Returns false when nothing
 * could be joined.
 */
export function joinEnds(subs: Subpath[], keys: Iterable<string>): boolean {
  const live = liveKeys(subs, keys);
  const ends = live.filter((k) => {
    const { si, ni } = parseKey(k);
    return isEnd(subs[si], ni);
  });
  if (ends.length === 2) {
    const a = parseKey(ends[0]), b = parseKey(ends[1]);
    if (a.si === b.si) {
      const sp = subs[a.si];
      const ns = sp.nodes;
      if (ns.length > 1 && dist(ns[0], ns[ns.length - 1]) <= JOIN_DISTANCE) {
        ns[0].in = ns[ns.length - 1].in;
        ns.pop();
      }
      sp.closed = true;
      return true;
    }
    const spA = subs[a.si], spB = subs[b.si];
    if (a.ni === 0) reverseSubpath(spA);
    if (b.ni !== 0) reverseSubpath(spB);
    const endA = spA.nodes[spA.nodes.length - 1];
    let tail = spB.nodes;
    if (dist(endA, tail[0]) <= JOIN_DISTANCE) {
      endA.out = tail[0].out;
      tail = tail.slice(1);
    }
    spA.nodes.push(...tail);
    subs.splice(b.si, 1);
    return true;
  }
  for (const k of live) {
    const sp = subs[parseKey(k).si];
    if (!sp.closed) {
      sp.closed = true;
      return true;
    }
  }
  return false;
}

/** "Invertir": the sub-paths holding a selected node, or all when none is selected. */
export function reverseSelected(subs: Subpath[], keys: Iterable<string>): void {
  const by = selectedBySubpath(subs, keys);
  subs.forEach((sp, si) => {
    if (by.size === 0 || by.has(si)) reverseSubpath(sp);
  });
}

/** Moves the selected nodes with their handles by (dx, dy). */
export function moveNodes(subs: Subpath[], keys: Iterable<string>, dx: number, dy: number): void {
  for (const k of new Set(liveKeys(subs, keys))) {
    const n = nodeAt(subs, k) as PathNode;
    n.x += dx;
    n.y += dy;
    if (n.in) n.in = pt(n.in.x + dx, n.in.y + dy);
    if (n.out) n.out = pt(n.out.x + dx, n.out.y + dy);
  }
}

/**
 * During a node drag: each selected node and its handles at its position in
 * the press-time copy plus (dx, dy).
 */
export function placeMovedNodes(subs: Subpath[], copy: readonly Subpath[], keys: Iterable<string>, dx: number, dy: number): void {
  for (const k of liveKeys(subs, keys)) {
    const { si, ni } = parseKey(k);
    const o = copy[si]?.nodes[ni];
    const n = subs[si].nodes[ni];
    if (!o) continue;
    n.x = o.x + dx;
    n.y = o.y + dy;
    n.in = o.in ? pt(o.in.x + dx, o.in.y + dy) : null;
    n.out = o.out ? pt(o.out.x + dx, o.out.y + dy) : null;
  }
}

/** Keeps the parameter of a grabbed segment away from its ends. */
export function clampSegmentT(t: number): number {
  return Math.min(SEGMENT_T_MAX, Math.max(SEGMENT_T_MIN, t));
}

// ------------------------------------------------------------- hit tests

/** Maps a point of the command frame to the screen. */
export type ToScreen = (p: Pt) => Pt;

export interface HandleHit {
  si: number;
  ni: number;
  which: HandleSide;
}

export interface NodeHit {
  si: number;
  ni: number;
}

export interface SegmentHit {
  si: number;
  /** Index of the segment's start node. */
  ni: number;
  /** Index of its end node. */
  nj: number;
  t: number;
}

export const NODE_HIT_PX = 7;
export const HANDLE_HIT_PX = 6;
export const SEGMENT_HIT_PX = 6;
export const SEGMENT_SAMPLES = 32;

/** The first handle of a selected node (selection order, `in` before `out`) within the radius. */
export function hitHandle(
  subs: readonly Subpath[],
  keys: Iterable<string>,
  toScreen: ToScreen,
  p: Pt,
  radius = HANDLE_HIT_PX,
): HandleHit | null {
  for (const k of liveKeys(subs, keys)) {
    const { si, ni } = parseKey(k);
    const n = subs[si].nodes[ni];
    for (const which of ['in', 'out'] as const) {
      const h = n[which];
      if (h && dist(toScreen(h), p) <= radius) return { si, ni, which };
    }
  }
  return null;
}

/** The nearest node within the radius; of equally near ones the last wins. */
export function hitNode(subs: readonly Subpath[], toScreen: ToScreen, p: Pt, radius = NODE_HIT_PX): NodeHit | null {
  let best: NodeHit | null = null;
  let bestD = Infinity;
  for (let si = 0; si < subs.length; si++) {
    const ns = subs[si].nodes;
    for (let ni = 0; ni < ns.length; ni++) {
      const d = dist(toScreen(ns[ni]), p);
      if (d <= radius && d <= bestD) {
        bestD = d;
        best = { si, ni };
      }
    }
  }
  return best;
}

/** Every segment of the sub-paths, the closing ones included. */
export function segmentsOf(subs: readonly Subpath[]): { si: number; ni: number; nj: number }[] {
  const out: { si: number; ni: number; nj: number }[] = [];
  subs.forEach((sp, si) => {
    for (let i = 0; i < sp.nodes.length; i++) {
      const j = nextIndex(sp, i);
      if (j >= 0) out.push({ si, ni: i, nj: j });
    }
  });
  return out;
}

/**
 * The segment closest to p when closer than maxDist, with the parameter of
 * the closest point. Each segment is sampled at 32 steps and the pointer
 * projected onto the chords between samples; the first wins on ties.
 */
export function hitSegment(
  subs: readonly Subpath[],
  toScreen: ToScreen,
  p: Pt,
  maxDist = SEGMENT_HIT_PX,
): SegmentHit | null {
  let best: SegmentHit | null = null;
  let bestD = maxDist;
  for (const { si, ni, nj } of segmentsOf(subs)) {
    const a = subs[si].nodes[ni], b = subs[si].nodes[nj];
    let prev = toScreen(a);
    for (let k = 1; k <= SEGMENT_SAMPLES; k++) {
      const cur = toScreen(pointOnSegment(a, b, k / SEGMENT_SAMPLES));
      const ex = cur.x - prev.x, ey = cur.y - prev.y;
      const len2 = ex * ex + ey * ey;
      let f = len2 > 0 ? ((p.x - prev.x) * ex + (p.y - prev.y) * ey) / len2 : 0;
      f = Math.min(1, Math.max(0, f));
      const d = Math.hypot(prev.x + f * ex - p.x, prev.y + f * ey - p.y);
      if (d < bestD) {
        bestD = d;
        best = { si, ni, nj, t: (k - 1 + f) / SEGMENT_SAMPLES };
      }
      prev = cur;
    }
  }
  return best;
}

/** Keys of the nodes whose screen position lies inside the rectangle or on its edge. */
export function nodesInRect(
  subs: readonly Subpath[],
  toScreen: ToScreen,
  a: Pt,
  b: Pt,
): string[] {
  const x0 = Math.min(a.x, b.x), x1 = Math.max(a.x, b.x);
  const y0 = Math.min(a.y, b.y), y1 = Math.max(a.y, b.y);
  const out: string[] = [];
  subs.forEach((sp, si) =>
    sp.nodes.forEach((n, ni) => {
      const s = toScreen(n);
      if (s.x >= x0 && s.x <= x1 && s.y >= y0 && s.y <= y1) out.push(nodeKey(si, ni));
    }),
  );
  return out;
}

/** Arrow-key step in millimetres: 1, 10 with Shift, 0.1 with Alt (Shift wins). */
export function arrowStepMm(shift: boolean, alt: boolean): number {
  return shift ? 10 : alt ? 0.1 : 1;
}
