import { Path, Point, util } from 'fabric';
import { describe, expect, it } from 'vitest';
import { contourPieces, getGeometryLibrary, uniteAll } from './geometry-library';
import { GeometryInputError, paintsFill, pathOutlineData } from './outlines';
import { cornerAngleFrom, nodeCount, reductionMessage, toleranceFrom } from './simplify';

const square = (x: number, y: number, s: number, reverse = false) =>
  reverse ? `M${x} ${y}L${x} ${y + s}L${x + s} ${y + s}L${x + s} ${y}Z` : `M${x} ${y}L${x + s} ${y}L${x + s} ${y + s}L${x} ${y + s}Z`;

/** A circle of four cubic quarters; `reverse` draws it the other way round. */
const circle = (cx: number, cy: number, r: number, reverse = false) => {
  const k = 0.5522847498 * r;
  return reverse
    ? `M${cx + r} ${cy}C${cx + r} ${cy - k} ${cx + k} ${cy - r} ${cx} ${cy - r}C${cx - k} ${cy - r} ${cx - r} ${cy - k} ${cx - r} ${cy}` +
        `C${cx - r} ${cy + k} ${cx - k} ${cy + r} ${cx} ${cy + r}C${cx + k} ${cy + r} ${cx + r} ${cy + k} ${cx + r} ${cy}Z`
    : `M${cx + r} ${cy}C${cx + r} ${cy + k} ${cx + k} ${cy + r} ${cx} ${cy + r}C${cx - k} ${cy + r} ${cx - r} ${cy + k} ${cx - r} ${cy}` +
        `C${cx - r} ${cy - k} ${cx - k} ${cy - r} ${cx} ${cy - r}C${cx + k} ${cy - r} ${cx + r} ${cy - k} ${cx + r} ${cy}Z`;
};

describe('outline data in page coordinates', () => {
  it('puts every point through the full transform after taking off the path offset', () => {
    const p = new Path('M 0 0 L 10 0 Q 10 10 0 10 C 0 5 -5 5 -5 0 Z', { left: 100, top: 50, angle: 90, scaleX: 2, scaleY: 1 });
    const data = pathOutlineData(p, 'P');
    expect(data).toMatch(/^M\S+ \S+L\S+ \S+Q\S+ \S+ \S+ \S+C(\S+ \S+ ){2}\S+ \S+Z$/);
    const m = p.calcTransformMatrix();
    const first = util.transformPoint(new Point(0 - p.pathOffset.x, 0 - p.pathOffset.y), m);
    expect(data.startsWith(`M${first.x.toFixed(4)} ${first.y.toFixed(4)}L`)).toBe(true);
  });

  it.each([
    ['a huge coordinate', 'M 0 0 L 1e12 0 L 0 5 Z', /coordenadas no válidas/],
    ['no point at all', 'Z', /no tiene contorno/],
  ])('refuses %s, naming the object', (_, d, message) => {
    const p = new Path(d);
    expect(() => pathOutlineData(p, 'Logo')).toThrow(GeometryInputError);
    expect(() => pathOutlineData(p, 'Logo')).toThrow(message);
  });

  it('refuses a point that is not a number', () => {
    const p = new Path('M 0 0 L 10 0 L 0 10 Z');
    (p.path as unknown as (string | number)[][])[1][1] = NaN;
    expect(() => pathOutlineData(p, 'Logo')).toThrow('«Logo» tiene coordenadas no válidas.');
  });

  it.each([
    ['#ff0000', true],
    ['rgba(0,0,0,0)', false],
    ['rgba(0,0,0,0.5)', true],
    ['#00000000', false],
    ['transparent', false],
    ['', false],
    [null, false],
  ])('fill %s paints the inside: %s', (fill, painted) => {
    expect(paintsFill(new Path('M0 0L1 1', { fill: fill as string }))).toBe(painted);
  });
});

describe('outlines for splitting and uniting', () => {
  it('cuts outline data into one piece per contour', () => {
    expect(contourPieces('M0 0L1 0L1 1ZM5 5L6 5Z m 1 1 l 2 0 z')).toEqual(['M0 0L1 0L1 1Z', 'M5 5L6 5Z', 'm 1 1 l 2 0 z']);
    expect(contourPieces('M0 0 M1 1L2 2')).toEqual(['M1 1L2 2']);
  });

  it('starts a contour drawn on after a close without a move with a move of its own', () => {
    const data = pathOutlineData(new Path('M 0 0 L 10 0 L 10 10 Z L 0 10 L -5 5 Z'), 'P');
    expect(contourPieces(data)).toHaveLength(2);
    expect(contourPieces(data)[1].startsWith(contourPieces(data)[0].slice(0, contourPieces(data)[0].indexOf('L')))).toBe(true);
  });

  it('unites many items into one outline, clusters that do not meet side by side', async () => {
    const scope = await getGeometryLibrary();
    const items = Array.from({ length: 9 }, (_, i) => new scope.CompoundPath({ pathData: square(i * 5, 0, 10), insert: false }));
    items.push(new scope.CompoundPath({ pathData: square(100, 0, 10) + circle(105, 5, 2), insert: false }));
    items[items.length - 1].fillRule = 'evenodd';
    const u = uniteAll(scope, items);
    expect(Math.round(Math.abs((u as paper.Path).area))).toBe(50 * 10 + 100 - Math.round(Math.PI * 4));
    scope.project.clear();
  });
});

describe('node reduction choices', () => {
  it.each([
    [0.3, 0.3],
    [0.001, 0.01],
    [0, 0.2],
    [-1, 0.2],
    [NaN, 0.2],
  ])('tolerance %s mm is used as %s mm', (typed, used) => expect(toleranceFrom(typed)).toBe(used));

  it.each([
    [5, 10],
    [200, 170],
    [35, 35],
    [0, 40],
    [NaN, 40],
  ])('corner angle %s° is used as %s°', (typed, used) => expect(cornerAngleFrom(typed)).toBe(used));

  it('reports the totals in the user number format', () => {
    expect(reductionMessage(12345, 2345)).toBe('12.345 → 2345 nodos (−81 %).');
    expect(reductionMessage(4, 4)).toBe('4 → 4 nodos (−0 %).');
    expect(reductionMessage(0, 0)).toBe('0 → 0 nodos (−0 %).');
  });

  it('counts nodes as commands other than Z', () => {
    expect(nodeCount(new Path('M0 0L10 0L10 10ZM20 20L30 30Z'))).toBe(5);
  });
});

describe('reading the engine path data', () => {
  it('gives absolute commands with their numbers and refuses unknown verbs', async () => {
    const { readCommands } = await import('./simplify');
    expect(readCommands('M 1 2 L 3.5 -4 C 1 2 3 4 5 6 Z')).toEqual([['M', 1, 2], ['L', 3.5, -4], ['C', 1, 2, 3, 4, 5, 6], ['Z']]);
    expect(() => readCommands('M 1 2 A 1 1 0 0 1 3 3')).toThrow('Orden de trazado desconocida: A');
  });
});
