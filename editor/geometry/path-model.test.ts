import { describe, expect, it } from 'vitest';
import {
  addNodesAfter,
  alignOpposite,
  bendSegment,
  breakAt,
  classifyNode,
  copyNode,
  copySubpaths,
  deleteNodes,
  hitHandle,
  hitNode,
  hitSegment,
  joinEnds,
  nodesInRect,
  parseSubpaths,
  pointAt,
  pointOnSegment,
  reverseSubpath,
  setNodeType,
  setSegmentType,
  splitSegment,
  toCommands,
  type PathNode,
  type Pt,
  type Subpath,
} from './path-model';

const node = (x: number, y: number, inH: Pt | null = null, out: Pt | null = null): PathNode => ({
  x,
  y,
  in: inH,
  out,
  type: 'cusp',
});

const close = (p: Pt, q: Pt, digits = 9) => {
  expect(p.x).toBeCloseTo(q.x, digits);
  expect(p.y).toBeCloseTo(q.y, digits);
};

/** Points along every segment of the sub-paths, in drawing order. */
function trace(subs: Subpath[], steps = 8): Pt[] {
  const out: Pt[] = [];
  for (const sp of subs) {
    const ns = sp.nodes;
    const count = sp.closed ? ns.length : ns.length - 1;
    for (let i = 0; i < count; i++) {
      for (let k = 0; k < steps; k++) out.push(pointOnSegment(ns[i], ns[(i + 1) % ns.length], k / steps));
    }
  }
  return out;
}

const SQUARE = [['M', 0, 0], ['L', 10, 0], ['L', 10, 10], ['L', 0, 10], ['L', 0, 0], ['Z']];

describe('reading and writing commands', () => {
  it('merges the repeated closing node of a square and writes it back with Z', () => {
    const subs = parseSubpaths(SQUARE);
    expect(subs).toHaveLength(1);
    expect(subs[0].closed).toBe(true);
    expect(subs[0].nodes.map((n) => [n.x, n.y, n.type])).toEqual([
      [0, 0, 'cusp'], [10, 0, 'cusp'], [10, 10, 'cusp'], [0, 10, 'cusp'],
    ]);
    expect(toCommands(subs)).toEqual([['M', 0, 0], ['L', 10, 0], ['L', 10, 10], ['L', 0, 10], ['Z']]);
  });

  it('raises a quadratic to the same cubic and never writes Q', () => {
    const [sp] = parseSubpaths([['M', 0, 0], ['Q', 10, 20, 20, 0]]);
    close(sp.nodes[0].out!, { x: 20 / 3, y: 40 / 3 });
    close(sp.nodes[1].in!, { x: 40 / 3, y: 40 / 3 });
    const cmds = toCommands([sp]);
    expect(cmds.map((c) => c[0])).toEqual(['M', 'C']);
    for (const t of [0.1, 0.35, 0.5, 0.8]) {
      const u = 1 - t;
      const quad = { x: 2 * u * t * 10 + t * t * 20, y: 2 * u * t * 20 };
      close(pointAt(sp.nodes[0], sp.nodes[1], t), quad);
    }
  });

  it.each([
    {
      name: 'a curved closing segment is written as C before Z; the closing node takes the last handle',
      input: [['M', 0, 0], ['L', 10, 0], ['C', 12, 5, 3, 8, 0, 0], ['Z']],
      output: [['M', 0, 0], ['L', 10, 0], ['C', 12, 5, 3, 8, 0, 0], ['Z']],
      nodes: 2,
    },
    {
      name: 'a command after Z without M starts again at the first node of the closed sub-path',
      input: [['M', 5, 5], ['L', 9, 5], ['L', 9, 9], ['Z'], ['L', 1, 1]],
      output: [['M', 5, 5], ['L', 9, 5], ['L', 9, 9], ['Z'], ['M', 5, 5], ['L', 1, 1]],
      nodes: 5,
    },
    {
      name: 'a drawing command before any M starts at the origin',
      input: [['L', 4, 3]],
      output: [['M', 0, 0], ['L', 4, 3]],
      nodes: 2,
    },
    {
      name: 'handles lying on their node are dropped, so the segment is straight again',
      input: [['M', 0, 0], ['C', 0.0004, -0.0002, 10, 0.0009, 10, 0]],
      output: [['M', 0, 0], ['L', 10, 0]],
      nodes: 2,
    },
    {
      name: 'a closed sub-path of one node is M and Z',
      input: [['M', 3, 3], ['Z']],
      output: [['M', 3, 3], ['Z']],
      nodes: 1,
    },
  ])('$name', ({ input, output, nodes }) => {
    const subs = parseSubpaths(input);
    expect(subs.reduce((n, s) => n + s.nodes.length, 0)).toBe(nodes);
    expect(toCommands(subs)).toEqual(output);
  });

  it('classifies every node from its handles when reading', () => {
    // The middle node joins two curves smoothly with equal handles.
    const [sp] = parseSubpaths([['M', 0, 0], ['C', 0, 5, 5, 10, 10, 10], ['C', 15, 10, 20, 5, 20, 0]]);
    expect(sp.nodes.map((n) => n.type)).toEqual(['cusp', 'symmetric', 'cusp']);
  });
});

describe('classifyNode', () => {
  /** A node at the origin whose handles point along angles a (in, measured backwards) and b (out). */
  const withHandles = (lenIn: number, lenOut: number, degBetween: number): PathNode => {
    const r = (degBetween * Math.PI) / 180;
    return node(0, 0, { x: -lenIn, y: 0 }, { x: lenOut * Math.cos(r), y: lenOut * Math.sin(r) });
  };
  it.each([
    { name: '1°, lengths 10 and 10.1', n: withHandles(10, 10.1, 1), type: 'symmetric' },
    { name: '1°, lengths 10 and 11', n: withHandles(10, 11, 1), type: 'smooth' },
    { name: '2°, equal lengths', n: withHandles(10, 10, 2), type: 'cusp' },
    { name: 'both handles on the same side', n: node(0, 0, { x: 10, y: 0 }, { x: 10, y: 0.1 }), type: 'cusp' },
    { name: 'only one handle', n: node(0, 0, null, { x: 5, y: 0 }), type: 'cusp' },
    { name: 'a handle shorter than 1e-6', n: node(0, 0, { x: -5e-7, y: 0 }, { x: 5, y: 0 }), type: 'cusp' },
  ])('$name → $type', ({ n, type }) => {
    expect(classifyNode(n)).toBe(type);
  });
});

describe('splitting segments', () => {
  it.each([0.1, 0.3, 0.5, 0.77])('a curve split at %s keeps its shape', (t) => {
    const a = node(0, 0, null, { x: 2, y: 12 });
    const b = node(20, 0, { x: 25, y: -9 }, null);
    const a0 = copyNode(a), b0 = copyNode(b);
    const m = splitSegment(a, b, t);
    expect(m.type).toBe('smooth');
    close(m, pointAt(a0, b0, t));
    for (const u of [0, 0.2, 0.5, 0.9, 1]) {
      close(pointAt(a, m, u), pointAt(a0, b0, t * u));
      close(pointAt(m, b, u), pointAt(a0, b0, t + (1 - t) * u));
    }
    expect(classifyNode(m)).not.toBe('cusp'); // the new node is really smooth
  });

  it('a straight segment gets a corner without handles on the line', () => {
    const a = node(0, 0), b = node(10, 20);
    const m = splitSegment(a, b, 0.25);
    expect(m).toEqual({ x: 2.5, y: 5, in: null, out: null, type: 'cusp' });
    expect(a.out).toBeNull();
    expect(b.in).toBeNull();
  });

  it('"+ Nodo" splits the following segments in the middle, none after the last node of an open path', () => {
    const subs = parseSubpaths([['M', 0, 0], ['C', 0, 10, 10, 10, 10, 0], ['L', 20, 0]]);
    const before = trace(subs, 16);
    const added = addNodesAfter(subs, ['0:2', '0:0', '0:1']);
    expect(added).toBe(2);
    expect(subs[0].nodes.map((n) => [n.x, n.y])).toEqual([[0, 0], [5, 7.5], [10, 0], [15, 0], [20, 0]]);
    // The drawn curve is unchanged: every old sample lies on the new path.
    const after = trace(subs, 32);
    for (const p of before) expect(Math.min(...after.map((q) => Math.hypot(p.x - q.x, p.y - q.y)))).toBeLessThan(0.4);
  });
});

describe('handles and node types', () => {
  it.each([
    { type: 'smooth' as const, other: { x: -2.4, y: -3.2 } },
    { type: 'symmetric' as const, other: { x: -3, y: -4 } },
    { type: 'cusp' as const, other: { x: 0, y: 4 } },
  ])('alignOpposite on a $type node', ({ type, other }) => {
    const n: PathNode = { x: 0, y: 0, in: { x: 0, y: 4 }, out: { x: 3, y: 4 }, type };
    alignOpposite(n, 'out');
    close(n.in!, other);
  });

  it('alignOpposite creates a missing handle with the length of the moved one', () => {
    const n: PathNode = { x: 1, y: 1, in: null, out: { x: 1, y: 7 }, type: 'smooth' };
    alignOpposite(n, 'out');
    close(n.in!, { x: 1, y: -5 });
  });

  it('setNodeType gives a handle-less corner handles along the neighbours, a third of each distance', () => {
    const sp: Subpath = { closed: false, nodes: [node(0, 0), node(3, 0), node(3, 6)] };
    setNodeType(sp, 1, 'smooth');
    const d = { x: 3 / Math.hypot(3, 6), y: 6 / Math.hypot(3, 6) };
    close(sp.nodes[1].in!, { x: 3 - d.x * 1, y: -d.y * 1 });
    close(sp.nodes[1].out!, { x: 3 + d.x * 2, y: 2 * d.y });
    // Symmetric: the in handle is re-aligned from the out handle and takes its length.
    setNodeType(sp, 1, 'symmetric');
    const n = sp.nodes[1];
    expect(Math.hypot(n.in!.x - 3, n.in!.y)).toBeCloseTo(2, 9);
    expect(Math.hypot(n.out!.x - 3, n.out!.y)).toBeCloseTo(2, 9);
    expect(classifyNode(n)).toBe('symmetric');
  });

  it('setNodeType cusp keeps the handles where they are; closed sub-paths wrap to the neighbours', () => {
    const sp = parseSubpaths(SQUARE)[0];
    setNodeType(sp, 0, 'smooth');
    // Previous is (0, 10), next is (10, 0): the handles run along (1, -1).
    const n = sp.nodes[0];
    close(n.in!, { x: -10 / 3 / Math.SQRT2, y: 10 / 3 / Math.SQRT2 });
    close(n.out!, { x: 10 / 3 / Math.SQRT2, y: -10 / 3 / Math.SQRT2 });
    const kept = copyNode(n);
    setNodeType(sp, 0, 'cusp');
    expect(sp.nodes[0]).toEqual({ ...kept, type: 'cusp' });
  });
});

describe('bending a segment', () => {
  it.each([
    { name: 'straight segment', a: node(0, 0), b: node(30, 0) },
    { name: 'curve between smooth nodes', a: { ...node(0, 0, { x: -5, y: -5 }, { x: 5, y: 5 }), type: 'smooth' as const }, b: { ...node(30, 0, { x: 25, y: 8 }, { x: 35, y: -8 }), type: 'symmetric' as const } },
  ])('the grabbed point follows the pointer exactly ($name)', ({ a, b }) => {
    for (const t of [0.1, 0.25, 0.5, 0.9]) {
      for (const delta of [{ x: 3, y: -7 }, { x: -12, y: 0.5 }]) {
        const s = copyNode(a), e = copyNode(b);
        const before = pointOnSegment(a, b, t);
        bendSegment(s, e, a, b, t, delta);
        close(pointOnSegment(s, e, t), { x: before.x + delta.x, y: before.y + delta.y });
        // The outer handles stay in line with the bent ones.
        if (a.type !== 'cusp') expect(classifyNode(s)).not.toBe('cusp');
        if (b.type === 'symmetric') expect(classifyNode(e)).toBe('symmetric');
      }
    }
  });

  it('"A curva" on a straight segment changes nothing visible and "A línea" straightens it again', () => {
    const subs = parseSubpaths([['M', 0, 0], ['L', 12, 6], ['L', 20, 0]]);
    const before = trace(subs);
    setSegmentType(subs, ['0:0'], 'curve');
    expect(toCommands(subs)[1][0]).toBe('C');
    trace(subs).forEach((p, i) => close(p, before[i]));
    setSegmentType(subs, ['0:0'], 'line');
    expect(toCommands(subs)).toEqual([['M', 0, 0], ['L', 12, 6], ['L', 20, 0]]);
  });
});

describe('deleting nodes', () => {
  it('merges the segments around a removed node, keeping the outer handles', () => {
    const subs = parseSubpaths([['M', 0, 0], ['C', 1, 5, 4, 5, 5, 5], ['C', 6, 5, 9, 5, 10, 0]]);
    const out = deleteNodes(subs, ['0:1']);
    expect(toCommands(out)).toEqual([['M', 0, 0], ['C', 1, 5, 9, 5, 10, 0]]);
  });

  it('drops sub-paths left with fewer than two nodes and everything when all go', () => {
    const subs = parseSubpaths([...SQUARE, ['M', 20, 0], ['L', 30, 0]]);
    expect(deleteNodes(subs, ['1:0'])).toHaveLength(1);
    expect(deleteNodes(subs, ['0:0', '0:1', '0:2', '0:3', '1:0', '1:1'])).toEqual([]);
  });
});

describe('"Separar" and "Unir"', () => {
  it('opens a closed square at a corner and closes it again', () => {
    const subs = parseSubpaths(SQUARE);
    const original = copySubpaths(subs);
    const r = breakAt(subs, '0:2');
    expect(r).toEqual({ ok: true, selection: ['0:0', '0:4'] });
    const sp = subs[0];
    expect(sp.closed).toBe(false);
    expect(sp.nodes.map((n) => [n.x, n.y])).toEqual([[10, 10], [0, 10], [0, 0], [10, 0], [10, 10]]);
    expect(sp.nodes.every((n) => n.type === 'cusp')).toBe(true);
    expect(joinEnds(subs, r.ok ? r.selection : [])).toBe(true);
    expect(subs).toHaveLength(1);
    expect(subs[0].closed).toBe(true);
    expect(subs[0].nodes.map((n) => [n.x, n.y])).toEqual([[10, 10], [0, 10], [0, 0], [10, 0]]);
    expect(toCommands(subs).map((c) => c[0])).toEqual(toCommands(original).map((c) => c[0]));
  });

  it('keeps the handles when opening a closed curve', () => {
    const subs = parseSubpaths([['M', 0, 0], ['C', 5, -5, 10, -5, 10, 0], ['C', 10, 5, 0, 5, 0, 0], ['Z']]);
    const before = trace(subs);
    breakAt(subs, '0:0');
    expect(subs[0].nodes[0].in).toBeNull();
    expect(subs[0].nodes[2].out).toBeNull();
    trace(subs).forEach((p, i) => close(p, before[i]));
  });

  it('cuts an open path in two at a middle node and refuses its ends', () => {
    const subs = parseSubpaths([['M', 0, 0], ['L', 10, 0], ['C', 12, 3, 18, 3, 20, 0]]);
    expect(breakAt(subs, '0:2')).toEqual({ ok: false, reason: 'end' });
    expect(subs).toHaveLength(1);
    expect(breakAt(subs, '0:1')).toEqual({ ok: true, selection: ['0:1', '1:0'] });
    expect(toCommands(subs)).toEqual([['M', 0, 0], ['L', 10, 0], ['M', 10, 0], ['C', 12, 3, 18, 3, 20, 0]]);
  });

  it.each([
    { name: 'ends 0.005 apart merge into one node', gap: 0.005, keys: ['0:1', '1:0'], nodes: [[0, 0], [10, 0], [20, 0]] },
    { name: 'ends 0.02 apart stay two nodes with a straight joint', gap: 0.02, keys: ['0:1', '1:0'], nodes: [[0, 0], [10, 0], [10.02, 0], [20, 0]] },
    // Picking the outer ends reverses both sub-paths so that A ends the first and B starts the second.
    { name: 'A chosen at its start and B at its end', gap: 0.005, keys: ['0:0', '1:1'], nodes: [[10, 0], [0, 0], [20, 0], [10.005, 0]] },
  ])('joins two open sub-paths: $name', ({ gap, keys, nodes }) => {
    const subs = parseSubpaths([['M', 0, 0], ['L', 10, 0], ['M', 10 + gap, 0], ['L', 20, 0]]);
    expect(joinEnds(subs, keys)).toBe(true);
    expect(subs).toHaveLength(1);
    expect(subs[0].closed).toBe(false);
    subs[0].nodes.forEach((n, i) => close(n, { x: nodes[i][0], y: nodes[i][1] }));
    expect(toCommands(subs).every((c) => c[0] !== 'C')).toBe(true);
  });

  it('closes the open sub-path of the first selected node, and refuses when nothing is open', () => {
    const subs = parseSubpaths([...SQUARE, ['M', 20, 0], ['L', 30, 0], ['L', 30, 10]]);
    expect(joinEnds(subs, ['0:1', '1:1'])).toBe(true);
    expect(subs[1].closed).toBe(true);
    expect(subs[1].nodes).toHaveLength(3);
    const closedOnly = parseSubpaths(SQUARE);
    expect(joinEnds(closedOnly, ['0:1'])).toBe(false);
    expect(joinEnds(closedOnly, [])).toBe(false);
  });
});

describe('reverse and copy', () => {
  it('reverses direction without changing the drawn shape', () => {
    const subs = parseSubpaths([['M', 0, 0], ['C', 0, 10, 10, 10, 10, 0], ['L', 20, 5], ['Z']]);
    const orig = copySubpaths(subs);
    reverseSubpath(subs[0]);
    const r = subs[0].nodes, o = orig[0].nodes, n = o.length;
    expect(r.map((p) => [p.x, p.y])).toEqual([[20, 5], [10, 0], [0, 0]]);
    // Segment i→i+1 of the reversed path is segment (n-2-i)→(n-1-i) of the original backwards.
    for (let i = 0; i < n; i++) {
      const j = (i + 1) % n;
      const oi = (n - 1 - j + n) % n, oj = (n - 1 - i + n) % n;
      for (const t of [0.2, 0.5, 0.7]) close(pointAt(r[i], r[j], t), pointAt(o[oi], o[oj], 1 - t));
    }
    reverseSubpath(subs[0]);
    expect(subs).toEqual(orig);
  });

  it('copySubpaths shares no node or handle with the original', () => {
    const subs = parseSubpaths([['M', 0, 0], ['C', 1, 2, 3, 4, 5, 6]]);
    const copy = copySubpaths(subs);
    copy[0].nodes[0].out!.x = 99;
    copy[0].nodes[1].in!.y = 99;
    copy[0].nodes[1].x = 99;
    copy[0].nodes.push(node(7, 7));
    copy[0].closed = true;
    expect(toCommands(subs)).toEqual([['M', 0, 0], ['C', 1, 2, 3, 4, 5, 6]]);
  });
});

describe('hit tests in screen pixels', () => {
  const id = (p: Pt) => p;
  const subs = parseSubpaths([['M', 0, 0], ['L', 100, 0], ['L', 100, 100]]);

  it('picks the nearest node within 7 px inclusive, the last one on ties', () => {
    expect(hitNode(subs, id, { x: 7, y: 0 })).toEqual({ si: 0, ni: 0 });
    expect(hitNode(subs, id, { x: 0, y: 7.01 })).toBeNull();
    const twin = parseSubpaths([['M', 0, 0], ['L', 10, 0]]);
    expect(hitNode(twin, id, { x: 5, y: 0 })).toEqual({ si: 0, ni: 1 });
  });

  it('finds segments closer than 6 px with the parameter of the closest point', () => {
    const h = hitSegment(subs, id, { x: 25, y: 5.9 });
    expect(h?.ni).toBe(0);
    expect(h?.t).toBeCloseTo(0.25, 9);
    expect(hitSegment(subs, id, { x: 25, y: 6 })).toBeNull();
    expect(hitSegment(subs, id, { x: 103, y: 40 })).toMatchObject({ ni: 1, nj: 2 });
    // The closing segment of a closed sub-path counts too.
    const sq = parseSubpaths(SQUARE);
    expect(hitSegment(sq, id, { x: 0.5, y: 5 })).toMatchObject({ ni: 3, nj: 0 });
  });

  it('a split at the hit parameter lands under the pointer, on lines and on curves', () => {
    const line = parseSubpaths([['M', 0, 0], ['L', 100, 0]]);
    const curve = parseSubpaths([['M', 0, 0], ['C', 0, 60, 100, 60, 100, 0]]);
    for (const [subs, pointer] of [[line, { x: 13, y: 2 }], [curve, { x: 20, y: 30 }]] as const) {
      const h = hitSegment(subs, id, pointer)!;
      const n = splitSegment(subs[0].nodes[0], subs[0].nodes[1], h.t);
      expect(Math.hypot(n.x - pointer.x, n.y - pointer.y)).toBeLessThan(6);
      // ... and at the foot of the perpendicular, not somewhere else along the segment.
      if (subs === line) close(n, { x: 13, y: 0 });
    }
  });

  it('tests handles of selected nodes only, and maps through the screen transform', () => {
    const curve = parseSubpaths([['M', 0, 0], ['C', 10, 0, 20, 10, 20, 20]]);
    const zoom2 = (p: Pt) => ({ x: 2 * p.x + 100, y: 2 * p.y });
    expect(hitHandle(curve, [], zoom2, { x: 120, y: 0 })).toBeNull();
    expect(hitHandle(curve, ['0:0'], zoom2, { x: 126, y: 0 })).toEqual({ si: 0, ni: 0, which: 'out' });
    expect(hitHandle(curve, ['0:0'], zoom2, { x: 126.1, y: 0 })).toBeNull();
    expect(nodesInRect(curve, zoom2, { x: 140, y: 40 }, { x: 100, y: 0 })).toEqual(['0:0', '0:1']);
    expect(nodesInRect(curve, zoom2, { x: 101, y: 0 }, { x: 140, y: 40 })).toEqual(['0:1']);
  });
});
