import { Group, Path } from 'fabric';
import { describe, expect, it } from 'vitest';
import { pxPerMm } from '../core/units';
import type { DxfDrawing } from '../engine';
import { DXF_STROKE_MM, MAX_DXF_OBJECTS, dxfObjects, skippedMessage } from './dxf-import';
import { packedFromPathData } from './dxf-packing';
import { MAX_IMPORT_OBJECTS, MAX_IMPORT_POINTS, MAX_SANE_MM, absurdSize, formatMm, heavyDrawing, scaleLabel, tenfoldScale } from './import-size';

type PathSpec = { pts: number[]; verbs: number[]; closed?: boolean; rgb?: number; layer?: number };

/** A drawing as the engine hands it out, from readable paths. */
function drawing(paths: PathSpec[], layers: string[] = ['0']): DxfDrawing {
  return {
    xy: Float64Array.from(paths.flatMap((p) => p.pts)),
    verbs: Uint8Array.from(paths.flatMap((p) => p.verbs)),
    verbCount: Uint32Array.from(paths.map((p) => p.verbs.length)),
    closed: Uint8Array.from(paths.map((p) => (p.closed ? 1 : 0))),
    rgb: Uint32Array.from(paths.map((p) => p.rgb ?? 0)),
    layer: Uint32Array.from(paths.map((p) => p.layer ?? 0)),
    layers: layers.map((name) => ({ name, rgb: 0 })),
    skipped: [],
    hidden: 0,
    paperSpace: 0,
    interpolatedSplines: 0,
    incomplete: false,
    insunits: 4,
    mmPerUnit: 1,
    bounds: { minX: 0, minY: 0, maxX: 0, maxY: 0 },
  };
}

const K = 0.5522847498;

describe('skippedMessage', () => {
  it.each([
    [[], 0, 0, ''],
    [[{ kind: 'TEXT', count: 1 }], 0, 0, 'No se importó 1 texto.'],
    [[{ kind: 'HATCH', count: 3 }, { kind: 'TEXT', count: 2 }, { kind: 'MTEXT', count: 2 }], 0, 0, 'No se importaron 4 textos y 3 sombreados.'],
    [
      [{ kind: 'recursive-block', count: 10 }, { kind: 'damaged-curve', count: 2 }],
      0,
      0,
      'No se importaron 10 bloques que se contienen a sí mismos y 2 curvas dañadas.',
    ],
    [[{ kind: 'ACAD_PROXY_ENTITY', count: 2 }], 2, 4, 'No se importaron 2 elementos ACAD_PROXY_ENTITY, 2 elementos de capas apagadas o congeladas y 4 elementos del espacio papel.'],
  ] as const)('%j, %i hidden, %i in paper space', (skipped, hidden, paperSpace, text) => {
    expect(skippedMessage({ skipped: [...skipped], hidden, paperSpace })).toBe(text);
  });
});

describe('packedFromPathData', () => {
  it('replaces reduced paths, keeps the others, splits subpaths and keeps colour and layer', () => {
    const d = drawing([
      { pts: [0, 0, 1, 0, 2, 0, 3, 0], verbs: [0, 0, 0], rgb: 0xff0000, layer: 1 },
      { pts: [5, 5, 6, 6], verbs: [0], closed: true, rgb: 0x00ff00 },
    ], ['0', 'A']);
    const old = [
      { verbs: 'MLLL', coords: d.xy.subarray(0, 8) },
      { verbs: 'MLZ', coords: d.xy.subarray(8, 12) },
    ];
    const out = packedFromPathData(d, ['M 0 0 L 3 0 M 9 9 C 10 9 11 10 11 11 Z', null], old);
    expect([...out.verbCount]).toEqual([1, 1, 1]);
    expect([...out.verbs]).toEqual([0, 1, 0]);
    expect([...out.closed]).toEqual([0, 1, 1]);
    expect([...out.rgb]).toEqual([0xff0000, 0xff0000, 0x00ff00]);
    expect([...out.layer]).toEqual([1, 1, 0]);
    expect([...out.xy]).toEqual([0, 0, 3, 0, 9, 9, 10, 9, 11, 10, 11, 11, 5, 5, 6, 6]);
  });
});

describe('drawing sizes', () => {
  it.each([
    [3.1e21, '3,1 × 10²¹'],
    [353e6, '3,5 × 10⁸'],
    [0.0004, '4 × 10⁻⁴'],
    [1250, '1250'],
    [12.345, '12,3'],
    [0.25, '0,25'],
  ])('%d mm reads "%s"', (mm, text) => {
    expect(formatMm(mm)).toBe(text);
  });
  it.each([
    [3.1e21, 1e-17, '1:1 × 10¹⁷'],
    [353_000_000, 1e-4, '1:10.000'],
    [150_000, 0.1, '1:10'],
    [0.004, 10, '10:1'],
  ])('a drawing of %d mm is brought to a sensible size by %d (%s)', (mm, k, label) => {
    expect(absurdSize(mm, mm / 2)).toBe(true);
    const got = tenfoldScale(mm, mm / 2);
    expect(got / k).toBeCloseTo(1, 12);
    expect(scaleLabel(got)).toBe(label);
    expect(mm * got).toBeLessThanOrEqual(MAX_SANE_MM);
    expect(absurdSize(mm * got, (mm * got) / 2)).toBe(false);
  });
  it('asks about drawings past either limit of points and objects, not at them', () => {
    expect(heavyDrawing(MAX_IMPORT_POINTS, MAX_IMPORT_OBJECTS)).toBe(false);
    expect(heavyDrawing(MAX_IMPORT_POINTS + 1, 1)).toBe(true);
    expect(heavyDrawing(10, MAX_IMPORT_OBJECTS + 1)).toBe(true);
  });
  it('leaves sensible and empty drawings alone', () => {
    expect(absurdSize(99_999, 10)).toBe(false);
    expect(absurdSize(0.02, 0)).toBe(false);
    expect(absurdSize(0, 0)).toBe(false);
    expect(tenfoldScale(500, 300)).toBe(1);
    expect(scaleLabel(1e-3)).toBe('1:1000');
    expect(scaleLabel(1e-5)).toBe('1:100.000');
  });
});

describe('dxfObjects', () => {
  it('one path alone is the object, named after the file, in page pixels with a thin uniform stroke', () => {
    const o = dxfObjects(drawing([{ pts: [10, 20, 40, 20, 40, 60], verbs: [0, 0], closed: true, rgb: 0xff8000 }]), 'pieza') as Path;
    expect(o).toBeInstanceOf(Path);
    expect((o as unknown as { name: string }).name).toBe('pieza');
    expect(o.path).toEqual([['M', 10 * pxPerMm, 20 * pxPerMm], ['L', 40 * pxPerMm, 20 * pxPerMm], ['L', 40 * pxPerMm, 60 * pxPerMm], ['Z']]);
    expect(o.stroke).toBe('#ff8000');
    expect(o.fill).toBeNull();
    expect(o.strokeUniform).toBe(true);
    expect(o.strokeWidth).toBeCloseTo(DXF_STROKE_MM * pxPerMm, 12);
    expect(o.width).toBeCloseTo(30 * pxPerMm, 9);
    expect(o.height).toBeCloseTo(40 * pxPerMm, 9);
    expect(o.getCenterPoint().x).toBeCloseTo(25 * pxPerMm, 9);
    expect(o.getCenterPoint().y).toBeCloseTo(40 * pxPerMm, 9);
  });

  it('a curve gets the box of the curve, not of its control points', () => {
    // A quarter circle of radius 10 from (10, 0) to (0, 10), and back by a line.
    const d = drawing([{ pts: [10, 0, 10, 10 * K, 10 * K, 10, 0, 10], verbs: [1] }]);
    const o = dxfObjects(d, 'arco') as Path;
    expect(o.width).toBeCloseTo(10 * pxPerMm, 9);
    // The same box the canvas library computes from the commands.
    const ref = new Path(o.path as unknown as string);
    expect(o.width).toBeCloseTo(ref.width, 9);
    expect(o.height).toBeCloseTo(ref.height, 9);
    expect(o.getCenterPoint().x).toBeCloseTo(ref.getCenterPoint().x, 9);
    // A bulging S whose extremes lie outside its ends.
    const s = dxfObjects(drawing([{ pts: [0, 0, 20, -15, -5, 25, 10, 10], verbs: [1] }]), 's') as Path;
    const sref = new Path(s.path as unknown as string);
    expect(s.width).toBeCloseTo(sref.width, 9);
    expect(s.height).toBeCloseTo(sref.height, 9);
    expect(s.getCenterPoint().y).toBeCloseTo(sref.getCenterPoint().y, 9);
  });

  it('layers become named sub-groups; a layer of one path is that path', () => {
    const d = drawing(
      [
        { pts: [0, 0, 10, 0], verbs: [0], layer: 0 },
        { pts: [0, 5, 10, 5], verbs: [0], layer: 1 },
        { pts: [0, 9, 10, 9], verbs: [0], layer: 0, rgb: 0xff },
      ],
      ['Corte', 'Grabado'],
    );
    const g = dxfObjects(d, 'plano') as Group;
    expect(g).toBeInstanceOf(Group);
    expect((g as unknown as { name: string }).name).toBe('plano');
    const children = g.getObjects();
    expect(children.map((c) => (c as unknown as { name: string }).name)).toEqual(['Corte', 'Grabado']);
    expect(children[0]).toBeInstanceOf(Group);
    expect((children[0] as Group).getObjects().map((p) => p.stroke)).toEqual(['#000000', '#0000ff']);
    expect(children[1]).toBeInstanceOf(Path);
  });

  it(`past ${MAX_DXF_OBJECTS} paths, each layer's paths join by colour, closed ones by a line back`, () => {
    const paths: PathSpec[] = [];
    for (let i = 0; i < MAX_DXF_OBJECTS + 10; i++)
      paths.push({ pts: [i, 0, i + 0.5, 1, i, 2], verbs: [0, 0], closed: i % 2 === 0, rgb: i % 3 ? 0xff0000 : 0xff, layer: i % 2 });
    const g = dxfObjects(drawing(paths, ['A', 'B']), 'muchas') as Group;
    const layers = g.getObjects() as Group[];
    expect(layers.map((l) => (l as unknown as { name: string }).name)).toEqual(['A', 'B']);
    const all = layers.flatMap((l) => l.getObjects() as Path[]);
    expect(all.length).toBe(4); // two layers × two colours
    const moves = all.reduce((n, p) => n + p.path.filter((c) => c[0] === 'M').length, 0);
    expect(moves).toBe(MAX_DXF_OBJECTS + 10);
    expect(all.every((p) => !p.path.some((c) => c[0] === 'Z'))).toBe(true);
    // A closed path ends where it began.
    const first = all.find((p) => (p.stroke === '#0000ff'))!;
    expect(first.path.slice(0, 4)).toEqual([['M', 0, 0], ['L', 0.5 * pxPerMm, pxPerMm], ['L', 0, 2 * pxPerMm], ['L', 0, 0]]);
  });
});
