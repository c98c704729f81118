import { Path, util } from 'fabric';
import { describe, expect, it } from 'vitest';
import { fixedText, isSimplePath, pathBounds, pathDataText, rendererFixed, rendererNumber } from './svg-numbers';

// Seeded, so a failure names its numbers again on the next run.
function random(seed: number): () => number {
  let s = seed;
  return () => ((s = (Math.imul(s, 1664525) + 1013904223) >>> 0) / 2 ** 32);
}

// Numbers where four-decimal text goes wrong: ties of the fifth decimal,
// values just either side of them, negative zero, carries into the whole
// part, the edges of the fast range and beyond it.
const edges = [
  0, -0, 1, -1, 0.5, 0.00005, -0.00005, 0.00015, 1.00005, 2.00045, 0.1 + 0.2, 1e-7, -1e-7, 0.99995, 9.99995,
  -9.99995, 123.45675, 123.45665, 214748.3647, 214748.36475, -214748.3647, 214749, 1e21, -3e25, 1e300,
  Number.EPSILON, Number.MAX_SAFE_INTEGER, NaN, Infinity, -Infinity, 5e-5 + 1e-17, 1 - 1e-16,
];

describe('four-decimal number text', () => {
  it('matches the library for edge values and a million random ones of every scale', () => {
    const rnd = random(3);
    const values = [...edges];
    for (let i = 0; i < 1_000_000; i++) {
      const scale = 10 ** Math.floor(rnd() * 12 - 5);
      // Some values sit exactly on a tie of the fifth decimal.
      const v = rnd() < 0.1 ? Math.round(rnd() * 1e7) / 1e5 + 0.00005 : (rnd() - 0.5) * scale;
      values.push(v);
    }
    const wrong = values.filter((v) => fixedText(v) !== String(util.toFixed(v, 4)));
    expect(wrong).toEqual([]);
  });

  it('is read back from the rounded value as from its text', () => {
    const rnd = random(4);
    const values = [...edges, 0.1, 0.05, 1.0005, 9999.9999, 10000, 123456.789];
    for (let i = 0; i < 200_000; i++) values.push((rnd() - 0.5) * 10 ** Math.floor(rnd() * 12 - 5));
    const wrong = values.filter((v) => !Object.is(rendererFixed(v), rendererNumber(fixedText(v))));
    expect(wrong).toEqual([]);
  });

  it('writes path data as the library joins it, numbers and letters alike', () => {
    const rnd = random(5);
    const path: (string | number)[][] = [['M', 0.00005, -0], ['L', 1e21, NaN], ['Z']];
    for (let i = 0; i < 2000; i++) {
      const n = (v: number) => (rnd() < 0.02 ? edges[Math.floor(rnd() * edges.length)] : v);
      const k = Math.floor(rnd() * 5);
      if (k === 0) path.push(['M', n(rnd() * 1000), n(rnd() * 1000)]);
      else if (k === 1) path.push(['L', n(rnd() * 1000 - 500), n(rnd() * 1e6)]);
      else if (k === 2) path.push(['C', ...[0, 0, 0, 0, 0, 0].map(() => n((rnd() - 0.5) * 2000))]);
      else if (k === 3) path.push(['Q', ...[0, 0, 0, 0].map(() => n(rnd() * 3))]);
      else path.push(['Z']);
    }
    expect(pathDataText(path)).toBe(util.joinPath(path as never, 4));
    expect(pathDataText([])).toBe('');
  });
});

describe('path bounds', () => {
  it("equal the library's to the bit, and so do the centres", () => {
    const rnd = random(9);
    for (let trial = 0; trial < 300; trial++) {
      const cmds: (string | number)[][] = [];
      const count = 1 + Math.floor(rnd() * 30);
      const p = () => (rnd() < 0.1 ? Math.round(rnd() * 4) : (rnd() - 0.3) * 10 ** Math.floor(rnd() * 5));
      for (let i = 0; i < count; i++) {
        const k = Math.floor(rnd() * 6);
        if (k === 0) cmds.push(['M', p(), p()]);
        else if (k === 1) cmds.push(['L', p(), p()]);
        else if (k <= 3) cmds.push(['C', p(), p(), p(), p(), p(), p()]);
        else if (k === 4) cmds.push(['Q', p(), p(), p(), p()]);
        else cmds.push(['Z']);
      }
      const path = new Path(cmds as never);
      expect(isSimplePath(path.path)).toBe(true);
      const ours = pathBounds(path.path);
      const theirs = path._calcDimensions();
      expect([ours.left, ours.top, ours.width, ours.height]).toEqual([theirs.left, theirs.top, theirs.width, theirs.height]);
      const centre = [ours.left + ours.width / 2, ours.top + ours.height / 2];
      expect(centre.map((v, i) => Object.is(v, [theirs.pathOffset.x, theirs.pathOffset.y][i]))).toEqual([true, true]);
    }
  });

  it('tell simple paths from those the library would rewrite on loading', () => {
    const cases: [unknown[][], boolean][] = [
      [[['M', 0, 0], ['L', 1, 1], ['C', 1, 2, 3, 4, 5, 6], ['Q', 1, 2, 3, 4], ['Z']], true],
      [[['m', 0, 0]], false],
      [[['H', 3]], false],
      [[['L', 1, 2, 3]], false],
      [[['A', 1, 1, 0, 0, 1, 5, 5]], false],
      [[['Z', 0]], false],
    ];
    for (const [path, simple] of cases) expect(isSimplePath(path)).toBe(simple);
  });
});
