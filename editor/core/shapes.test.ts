import { describe, expect, it } from 'vitest';
import { clampDocMm, clampZoom, defaultEnd, fitZoom, polygonPoints, shapeGeometry, snapLine } from './shapes';

const opts = { polygonSides: 6, starPoints: 5 };
const deg = (s: { x: number; y: number }, e: { x: number; y: number }) =>
  (Math.atan2(e.y - s.y, e.x - s.x) * 180) / Math.PI;

describe('shape tools', () => {
  it('snaps lines with Shift to the nearest 15° and keeps the length', () => {
    for (const [angle, want] of [[50, 45], [52, 45], [53, 60], [-7, 0], [8, 15], [179, 180], [97, 90]]) {
      const a = (angle * Math.PI) / 180;
      const e = snapLine({ x: 10, y: 20 }, { x: 10 + 100 * Math.cos(a), y: 20 + 100 * Math.sin(a) });
      expect(deg({ x: 10, y: 20 }, e)).toBeCloseTo(want, 9);
      expect(Math.hypot(e.x - 10, e.y - 20)).toBeCloseTo(100, 9);
    }
  });

  it('uses 40 mm default ends for clicks', () => {
    const s = { x: 100, y: 50 }, d = 151.2;
    expect(defaultEnd('rect', s, d)).toEqual({ x: 251.2, y: 201.2 });
    expect(defaultEnd('ellipse', s, d)).toEqual({ x: 251.2, y: 201.2 });
    expect(defaultEnd('line', s, d)).toEqual({ x: 251.2, y: 50 });
    expect(defaultEnd('polygon', s, d)).toEqual({ x: 175.6, y: 50 });
    expect(defaultEnd('star', s, d)).toEqual({ x: 175.6, y: 50 });
    // a click-sized rectangle has its top-left corner at the click
    const g = shapeGeometry('rect', s, defaultEnd('rect', s, d), false, opts);
    expect(g).toEqual({ kind: 'rect', cx: 175.6, cy: 125.6, width: d, height: d });
  });

  it('constrains rectangles and ellipses to squares and circles towards the drag', () => {
    const g = shapeGeometry('rect', { x: 100, y: 100 }, { x: 70, y: 90 }, true, opts);
    expect(g).toEqual({ kind: 'rect', cx: 85, cy: 85, width: 30, height: 30 });
    const e = shapeGeometry('ellipse', { x: 0, y: 0 }, { x: 0, y: 20 }, true, opts);
    expect(e).toEqual({ kind: 'ellipse', cx: 10, cy: 10, rx: 10, ry: 10 });
    const free = shapeGeometry('rect', { x: 0, y: 0 }, { x: -30, y: 10 }, false, opts);
    expect(free).toEqual({ kind: 'rect', cx: -15, cy: 5, width: 30, height: 10 });
  });

  it('centres polygons and stars on the start point, first vertex straight up', () => {
    const hex = polygonPoints({ x: 0, y: 0 }, 10, 6, false);
    expect(hex).toHaveLength(6);
    expect(hex[0].x).toBeCloseTo(0, 12);
    expect(hex[0].y).toBeCloseTo(-10, 12);
    expect(hex[1].x).toBeGreaterThan(0); // clockwise on screen
    const star = polygonPoints({ x: 5, y: 5 }, 10, 5, true);
    expect(star).toHaveLength(10);
    star.forEach((p, k) => expect(Math.hypot(p.x - 5, p.y - 5)).toBeCloseTo(k % 2 ? 4.5 : 10, 12));
    expect(polygonPoints({ x: 0, y: 0 }, 1, 2.2, false)).toHaveLength(3); // never fewer than 3
    const g = shapeGeometry('polygon', { x: 1, y: 1 }, { x: 4, y: 5 }, false, opts);
    expect(g.kind === 'polygon' && Math.hypot(g.points[0].x - 1, g.points[0].y - 1)).toBeCloseTo(5, 12);
  });
});

describe('viewport and page limits', () => {
  it('fits the page with 40 px margins and limits zoom', () => {
    expect(fitZoom(1080, 480, 1000, 400)).toBeCloseTo(1, 12);
    expect(fitZoom(50, 50, 1000, 400)).toBeGreaterThan(0); // smaller than the margins
    expect(clampZoom(100, 1)).toBe(64);
    expect(clampZoom(0.001, 1)).toBe(0.01);
    expect(clampZoom(0.0001, 0.002)).toBe(0.0005); // very large pages may zoom out further
  });

  it('keeps page sizes within 1…50000 mm', () => {
    expect([clampDocMm(0), clampDocMm(60000), clampDocMm(250), clampDocMm(Number.NaN)]).toEqual([1, 50000, 250, 1]);
  });
});
