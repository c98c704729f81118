import { describe, expect, it } from 'vitest';
import { fitScales, type FitProblem } from './bounds-fit';

/**
 * A w × h box turned by `deg`, with an outline of `stroke` that keeps its
 * width when scaled (as the editor's shapes do): its page bounding box.
 */
function box(w: number, h: number, deg: number, stroke: number, sx = 1, sy = 1): FitProblem & { at(): { w: number; h: number } } {
  const c = Math.abs(Math.cos((deg * Math.PI) / 180)), s = Math.abs(Math.sin((deg * Math.PI) / 180));
  const measure = (x: number, y: number) => {
    const a = w * x + stroke, b = h * y + stroke;
    return { w: c * a + s * b, h: s * a + c * b };
  };
  return { sx, sy, measure, minSx: 0.01 / w, minSy: 0.01 / h, at: () => measure(sx, sy) };
}

describe('fitScales', () => {
  // The width typed is the width read back, whatever the rotation and the outline.
  it.each([
    ['upright, no outline', 40, 20, 0, 0, 24, false],
    ['upright, 2 mm outline', 40, 20, 0, 2, 24, false],
    ['turned 30°, 2 mm outline', 40, 20, 30, 2, 24, false],
    ['turned 90°, 2 mm outline', 40, 20, 90, 2, 24, false],
    ['turned 45°, 2 mm outline', 40, 20, 45, 2, 60, false],
    ['turned 30°, kept proportions', 40, 20, 30, 2, 24, true],
    ['turned 120°, kept proportions, larger', 40, 20, 120, 1, 300, true],
  ])('%s: width %d × %d turned %d° with outline %d → %d', (_, w, h, deg, stroke, target, keep) => {
    const p = box(w, h, deg, stroke);
    const before = p.at();
    const r = fitScales(p, { w: target, keep });
    const after = p.measure(r.sx, r.sy);
    expect(after.w).toBeCloseTo(target, 6);
    expect(r.sx).toBeGreaterThan(0);
    expect(r.sy).toBeGreaterThan(0);
    if (keep) expect(r.sx / r.sy).toBeCloseTo(1, 9);
    // Upright objects keep their height when only the width is typed.
    if (!keep && deg % 90 === 0) expect(after.h).toBeCloseTo(before.h, 6);
  });

  it('a turned object keeps its height when only the width is typed and both sides allow it', () => {
    const p = box(40, 20, 30, 2);
    const before = p.at();
    const r = fitScales(p, { w: 45, keep: false });
    const after = p.measure(r.sx, r.sy);
    expect(after.w).toBeCloseTo(45, 6);
    expect(after.h).toBeCloseTo(before.h, 6);
  });

  it('on a quarter turn, typing the width changes the side that lies across the page', () => {
    const p = box(40, 20, 90, 0);
    const r = fitScales(p, { w: 30, keep: false });
    expect(r.sx).toBeCloseTo(1, 9); // the 40 side stands upright: untouched
    expect(r.sy).toBeCloseTo(1.5, 9);
  });

  it('the height works the same way', () => {
    const p = box(40, 20, 15, 2);
    const r = fitScales(p, { h: 33, keep: false });
    expect(p.measure(r.sx, r.sy).h).toBeCloseTo(33, 6);
  });

  it('a width narrower than the outline alone never collapses or inverts the object', () => {
    const p = box(40, 20, 0, 2);
    for (const target of [1, 0.01]) {
      const r = fitScales(p, { w: target, keep: false });
      expect(r.sx).toBeGreaterThanOrEqual(p.minSx);
      expect(r.sx).toBeGreaterThan(0);
      expect(r.sy).toBe(1);
    }
  });

  it('a dimension that does not follow the scales leaves them as they are', () => {
    // A horizontal line: its height is its outline only.
    const measure = (x: number) => ({ w: 50 * x + 1, h: 1 });
    const p: FitProblem = { sx: 1, sy: 1, measure: (x) => measure(x), minSx: 1e-4, minSy: 1e-4 };
    const r = fitScales(p, { h: 10, keep: false });
    expect(r).toEqual({ sx: 1, sy: 1 });
  });
});
