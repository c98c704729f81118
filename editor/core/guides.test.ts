import { describe, expect, it } from 'vitest';
import { cleanGuides, guideAt, missingPageGuides, rulerStep, snapBox, snapEdge } from './guides';

const PX_PER_MM = 96 / 25.4;

describe('rulerStep', () => {
  // Screen pixels per unit = zoom × px per mm ÷ units per mm.
  it.each([
    ['mm at 100 %', PX_PER_MM, 20, 5, 0],
    ['mm at 25 %', 0.25 * PX_PER_MM, 100, 20, 0],
    ['mm at 400 %', 4 * PX_PER_MM, 5, 1, 0],
    ['cm at 100 %', PX_PER_MM * 10, 2, 0.5, 0],
    ['cm at 400 %', 4 * PX_PER_MM * 10, 0.5, 0.1, 1],
    ['in at 100 %', 96, 1, 0.2, 0],
    ['in at 400 %', 4 * 96, 0.2, 0.05, 1],
    ['m at 1 %', 0.01 * PX_PER_MM * 1000, 2, 0.5, 0],
    ['mm at 6400 %', 64 * PX_PER_MM, 0.5, 0.1, 1],
    ['pt at 3 %', 0.03 * 96 / 72, 2000, 500, 0],
  ])('%s', (_what, s, major, minor, decimals) => {
    const r = rulerStep(s);
    expect(r.major).toBeCloseTo(major, 9);
    expect(r.minor).toBeCloseTo(minor, 9);
    expect(r.decimals).toBe(decimals);
    // The labelled step is at least 55 pixels and the next smaller candidate is not.
    expect(r.major * s).toBeGreaterThanOrEqual(55 - 1e-9);
  });

  it('survives a zero or broken scale', () => {
    for (const s of [0, -1, NaN, Infinity]) expect(rulerStep(s).major).toBeGreaterThan(0);
  });
});

describe('cleanGuides', () => {
  it('keeps good entries in order and drops the rest', () => {
    const bad = [
      { axis: 'x', pos: 10 },
      { axis: 'z', pos: 1 },
      { axis: 'y', pos: '5' },
      { axis: 'y', pos: Infinity },
      null,
      'x',
      { axis: 'y', pos: -3.5, extra: 1 },
    ];
    expect(cleanGuides(bad)).toEqual([{ axis: 'x', pos: 10 }, { axis: 'y', pos: -3.5 }]);
    expect(cleanGuides({ axis: 'x', pos: 1 })).toEqual([]);
    expect(cleanGuides(undefined)).toEqual([]);
  });
});

describe('guideAt', () => {
  const v = [2, 0, 0, 2, 100, 50];
  const guides = [
    { axis: 'x' as const, pos: 10 }, // screen x 120
    { axis: 'x' as const, pos: 11 }, // screen x 122
    { axis: 'y' as const, pos: 10 }, // screen y 70
  ];
  it.each([
    [124, 0, 1], // within 4 of the later guide: it wins
    [116, 0, 0], // exactly 4 from the first: inclusive
    [115, 0, -1],
    [0, 74, 2],
    [0, 75, -1],
  ])('at (%d, %d) finds %d', (x, y, want) => expect(guideAt(guides, x, y, v)).toBe(want));
});

describe('snapBox', () => {
  const page = { w: 300, h: 200 };
  it('snaps the nearest of edges and centre, each axis on its own', () => {
    // x: the centre 148 is 2 from the page centre 150. y: the top 47 is 3
    // from the guide, the centre 52 only 2, so the centre snaps.
    const s = snapBox({ left: 138, top: 47, width: 20, height: 10 }, page, [{ axis: 'y', pos: 50 }], 5);
    expect(s).toEqual({ dx: 2, dy: -2, lines: [{ axis: 'x', pos: 150 }, { axis: 'y', pos: 50 }] });
  });
  it('does not snap beyond the threshold, and not to guides when they are off', () => {
    const box = { left: 60, top: 42, width: 20, height: 10 };
    const guides = [{ axis: 'y' as const, pos: 50 }];
    expect(snapBox(box, page, guides, 5).dy).toBe(-2); // top 42, centre 47, bottom 52: the bottom is 2 away
    expect(snapBox(box, page, guides, 5).lines).toEqual([{ axis: 'y', pos: 50 }]);
    expect(snapBox(box, page, guides, 1.9).lines).toEqual([]);
    expect(snapBox(box, page, guides, 5, false).lines).toEqual([]);
    // The page still counts with guides off.
    expect(snapBox({ left: 1, top: 80, width: 5, height: 5 }, page, guides, 5, false)).toMatchObject({ dx: -1, dy: 0 });
  });
  it('takes the first pair on a tie', () => {
    // The left edge 2 is 2 from x = 0 and the right edge 148 is 2 from the
    // centre 150: the left edge comes first and wins.
    expect(snapBox({ left: 2, top: 10, width: 146, height: 3 }, page, [], 5).dx).toBe(-2);
  });
});

describe('snapEdge and page guides', () => {
  it('moves a dragged edge onto the nearest target', () => {
    expect(snapEdge(98, 'x', { w: 300, h: 200 }, [{ axis: 'x', pos: 100 }], 5)).toBe(100);
    expect(snapEdge(98, 'x', { w: 300, h: 200 }, [{ axis: 'y', pos: 100 }], 5)).toBeNull();
  });
  it('adds the six page guides only once', () => {
    const first = missingPageGuides([], 300, 200);
    expect(first).toHaveLength(6);
    expect(missingPageGuides(first, 300, 200)).toEqual([]);
    expect(missingPageGuides([{ axis: 'x', pos: 150.005 }], 300, 200)).toHaveLength(5);
    expect(missingPageGuides([{ axis: 'y', pos: 150 }], 300, 200)).toHaveLength(6);
  });
});
