import { Path } from 'fabric';
import { describe, expect, it } from 'vitest';
import { applyMat, flattenPath, mapCommands, mulMat, type Cmd, type Pt } from './projective';

/** A strong but ordinary perspective: a sign on a façade seen from the left (w stays positive over the drawing). */
const M = [1.3, 0.2, 40, -0.15, 0.9, 25, 0.0021, 0.0004, 1];

const cubic = (p0: Pt, p1: Pt, p2: Pt, p3: Pt, t: number): Pt => {
  const s = 1 - t;
  const a = s * s * s, b = 3 * s * s * t, c = 3 * s * t * t, d = t * t * t;
  return { x: a * p0.x + b * p1.x + c * p2.x + d * p3.x, y: a * p0.y + b * p1.y + c * p2.y + d * p3.y };
};

/** Points of a command list's curve pieces, sampled densely, with the pieces' end points. */
function sample(cmds: readonly Cmd[], perPiece: number): { dense: Pt[]; ends: Pt[] } {
  const dense: Pt[] = [];
  const ends: Pt[] = [];
  let cur: Pt = { x: 0, y: 0 };
  for (const c of cmds) {
    if (c[0] === 'M' || c[0] === 'L') {
      cur = { x: c[1], y: c[2] };
      ends.push(cur);
    } else if (c[0] === 'C') {
      const p1 = { x: c[1], y: c[2] }, p2 = { x: c[3], y: c[4] }, p3 = { x: c[5], y: c[6] };
      for (let k = 0; k <= perPiece; k++) dense.push(cubic(cur, p1, p2, p3, k / perPiece));
      cur = p3;
      ends.push(cur);
    }
  }
  return { dense, ends };
}

const nearest = (p: Pt, list: readonly Pt[]): number => Math.min(...list.map((q) => Math.hypot(p.x - q.x, p.y - q.y)));

describe('projective maps of outlines', () => {
  it('combines matrices in the order they are applied', () => {
    const A = [2, 0, 5, 0, 3, -1, 0, 0, 1];
    const p = applyMat(mulMat(M, A), 7, 11);
    const q = applyMat(A, 7, 11);
    const r = applyMat(M, q.x, q.y);
    expect(p.x).toBeCloseTo(r.x, 10);
    expect(p.y).toBeCloseTo(r.y, 10);
  });

  it('flattens through the full transform: line ends and split points exact, curve pieces within the tolerance', () => {
    // A closed shape with a line, a cubic and a quadratic, scaled, turned and moved.
    const p0 = { x: 0, y: 0 }, c1 = { x: 60, y: -80 }, c2 = { x: 140, y: 90 }, p3 = { x: 200, y: 0 }, q = { x: 100, y: 160 };
    const path = new Path(`M 0 0 C 60 -80 140 90 200 0 Q 100 160 0 0 L 0 -40 Z`, {
      left: 300, top: 200, angle: 25, scaleX: 1.5, scaleY: 0.7, originX: 'center', originY: 'center',
    });
    const tolerance = 8;
    const flat = flattenPath(path, tolerance);
    // The same points straight from the object's matrix.
    const m = path.calcTransformMatrix();
    const page = (p: Pt): Pt => ({
      x: m[0] * (p.x - path.pathOffset.x) + m[2] * (p.y - path.pathOffset.y) + m[4],
      y: m[1] * (p.x - path.pathOffset.x) + m[3] * (p.y - path.pathOffset.y) + m[5],
    });
    const curveC = (t: number) => page(cubic(p0, c1, c2, p3, t));
    const qc1 = { x: p3.x + (2 / 3) * (q.x - p3.x), y: p3.y + (2 / 3) * (q.y - p3.y) };
    const qc2 = { x: p0.x + (2 / 3) * (q.x - p0.x), y: p0.y + (2 / 3) * (q.y - p0.y) };
    const curveQ = (t: number) => page(cubic(p3, qc1, qc2, p0, t));

    const pieces = flat.filter((c) => c[0] === 'C');
    const cCount = pieces.length;
    expect(cCount).toBeGreaterThanOrEqual(4);
    expect(cCount).toBeLessThanOrEqual(32);
    expect(flat[0][0]).toBe('M');
    expect(flat.at(-1)).toEqual(['Z']);

    const warped = mapCommands(flat, M);
    const { dense, ends } = sample(warped, 24);
    // Every end of a piece is the mapped curve point at an equal split of its parameter.
    const pieceEnds = ends.slice(1);
    // The first curve's pieces: up to the one ending at its end point.
    const end = page(p3);
    const dc = flat.slice(1).findIndex((c) => c[0] === 'C' && Math.hypot(c[5] - end.x, c[6] - end.y) < 1e-9) + 1;
    expect(dc).toBeGreaterThanOrEqual(2);
    for (let k = 1; k <= dc; k++) {
      const exact = curveC(k / dc);
      const e = applyMat(M, exact.x, exact.y);
      expect(Math.hypot(pieceEnds[k - 1].x - e.x, pieceEnds[k - 1].y - e.y)).toBeLessThan(1e-9);
    }
    // The line end is mapped exactly.
    const lineEnd = page({ x: 0, y: -40 });
    const le = applyMat(M, lineEnd.x, lineEnd.y);
    expect(nearest(le, ends)).toBeLessThan(1e-9);

    // Dense samples of the exactly mapped curves all lie near the warped pieces, and back.
    const exact: Pt[] = [];
    for (let k = 0; k <= 400; k++) {
      for (const f of [curveC, curveQ]) {
        const p = f(k / 400);
        exact.push(applyMat(M, p.x, p.y));
      }
    }
    const curveSamples = dense;
    const worst = Math.max(...exact.map((p) => nearest(p, curveSamples)));
    expect(worst).toBeLessThan(tolerance);
    expect(Math.max(...curveSamples.map((p) => nearest(p, exact)))).toBeLessThan(tolerance);
  });

  it('splits a curve into 2 to 16 pieces by the length of its control polygon', () => {
    const pieces = (d: string, tol: number) => flattenPath(new Path(d), tol).filter((c) => c[0] === 'C').length;
    expect(pieces('M 0 0 C 1 0 2 0 3 0', 100)).toBe(2);
    expect(pieces('M 0 0 C 100 0 200 0 300 0', 100)).toBe(3);
    expect(pieces('M 0 0 C 1000 0 2000 0 3000 0', 1)).toBe(16);
  });
});
