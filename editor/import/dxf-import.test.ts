import { Group, Path } from 'fabric';
import { describe, expect, it } from 'vitest';
import { pxPerMm } from '../core/units';
import type { DxfDrawing } from '../engine';
import { DXF_STROKE_MM, MAX_DXF_OBJECTS, dxfObjects, skippedMessage } from './dxf-import';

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
  };
}

const K = 0.5522847498;

describe('skippedMessage', () => {
  it('names one kind without a count, several with theirs, and the hidden layers', () => {
    const base = { hidden: 0, paperSpace: 0 };
    expect(skippedMessage({ ...base, skipped: [] })).toBe('');
    expect(skippedMessage({ ...base, skipped: [{ kind: 'HATCH', count: 3 }] })).toBe('Se omitieron 3 entidades (HATCH).');
    expect(skippedMessage({ ...base, skipped: [{ kind: 'TEXT', count: 1 }] })).toBe('Se omitió 1 entidad (TEXT).');
    expect(skippedMessage({ ...base, skipped: [{ kind: 'HATCH', count: 3 }, { kind: 'TEXT', count: 2 }] })).toBe(
      'Se omitieron 5 entidades (3 HATCH, 2 TEXT).',
    );
    expect(skippedMessage({ skipped: [{ kind: 'MTEXT', count: 1 }], hidden: 2, paperSpace: 4 })).toBe(
      'Se omitieron 7 entidades (1 MTEXT, 2 en capas apagadas o congeladas, 4 del espacio papel).',
    );
    expect(skippedMessage({ skipped: [], hidden: 2, paperSpace: 0 })).toBe('Se omitieron 2 entidades (en capas apagadas o congeladas).');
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
