import { Circle, Ellipse, Group, Line, Path, Point, Polygon, Rect, util, type FabricObject } from 'fabric';
import { describe, expect, it } from 'vitest';
import { mmToPx } from '../core/units';
import { moveNodes, parseSubpaths, pointAt, type PathCommand, type Pt } from './path-model';
import { adoptTransform, convertToCurves, isCurvable, pageDeltaToPath, shapePathData, writeSubpaths } from './shapes-to-curves';

/** Scene position of a point of the path's command frame. */
const onPage = (p: Path, q: Pt): Point =>
  util.transformPoint(new Point(q.x - p.pathOffset.x, q.y - p.pathOffset.y), p.calcTransformMatrix());

/** Scene position of a point of a shape's own (centred) frame. */
const shapeOnPage = (o: FabricObject, q: Pt): Point => util.transformPoint(new Point(q.x, q.y), o.calcTransformMatrix());

const nodesOf = (p: Path) => parseSubpaths(p.path as unknown as PathCommand[]);

const near = (a: Pt, b: Pt, tol = 1e-6) => expect(Math.hypot(a.x - b.x, a.y - b.y)).toBeLessThan(tol);

const placement = { left: 130, top: 70, angle: 30, scaleX: 1.5, scaleY: 0.8, skewX: 12, flipX: true };

describe('shapes to curves', () => {
  it('knows which objects have an outline', () => {
    const kinds = (types: string[]) => types.map((type) => ({ type }) as FabricObject);
    const yes = kinds(['rect', 'ellipse', 'circle', 'polygon', 'polyline', 'line', 'textbox', 'i-text', 'text']);
    const no = kinds(['path', 'image', 'group', 'activeselection']);
    expect(yes.every(isCurvable)).toBe(true);
    expect(no.some(isCurvable)).toBe(false);
    expect([new Path('M 0 0 L 1 1'), ...no].map(shapePathData)).toEqual([null, null, null, null, null]);
  });

  it.each([
    {
      name: 'a rectangle',
      shape: () => new Rect({ width: 40, height: 20, ...placement }),
      corners: [[-20, -10], [20, -10], [20, 10], [-20, 10]],
    },
    {
      name: 'a polygon',
      shape: () => new Polygon([{ x: 10, y: 10 }, { x: 50, y: 20 }, { x: 30, y: 60 }], placement),
      corners: [[-20, -25], [20, -15], [0, 25]],
    },
    {
      name: 'a line drawn right to left',
      shape: () => new Line([50, 10, 10, 40], placement),
      corners: [[20, -15], [-20, 15]],
    },
  ])('$name becomes a path over exactly the same points on the page', async ({ shape, corners }) => {
    const o = shape();
    const p = (await convertToCurves(o))!;
    const subs = nodesOf(p);
    expect(subs[0].nodes).toHaveLength(corners.length);
    subs[0].nodes.forEach((n, i) => near(onPage(p, n), shapeOnPage(o, { x: corners[i][0], y: corners[i][1] })));
    // The mirror shows only as a negative vertical scale (kept by the canvas library as a vertical flip).
    expect([p.flipX, p.flipY, p.skewY]).toEqual([false, true, 0]);
    expect(p.scaleX).toBeGreaterThan(0);
  });

  it('outlines an ellipse with four quarter curves that stay on it', async () => {
    const e = new Ellipse({ rx: 30, ry: 12, left: 10, top: 20, angle: -40 });
    const p = (await convertToCurves(e))!;
    const [sp] = nodesOf(p);
    expect(sp.closed).toBe(true);
    expect(sp.nodes.map((n) => [n.x, n.y])).toEqual([[30, 0], [0, 12], [-30, 0], [0, -12]]);
    for (let i = 0; i < 4; i++) {
      const m = pointAt(sp.nodes[i], sp.nodes[(i + 1) % 4], 0.5);
      expect(Math.hypot(m.x / 30, m.y / 12)).toBeCloseTo(1, 3);
      near(onPage(p, m), shapeOnPage(e, m));
    }
    expect(shapePathData(new Circle({ radius: 5 }))).toBe(
      'M 5 0 C 5 2.761424 2.761424 5 0 5 C -2.761424 5 -5 2.761424 -5 0 C -5 -2.761424 -2.761424 -5 0 -5 C 2.761424 -5 5 -2.761424 5 0 Z',
    );
  });

  it('rounds rectangle corners with radii limited to half the sides', () => {
    const round = parseSubpaths(new Path(shapePathData(new Rect({ width: 40, height: 20, rx: 5, ry: 4 }))!).path as unknown as PathCommand[]);
    expect(round[0].nodes).toHaveLength(8);
    expect(round[0].nodes[0]).toMatchObject({ x: -15, y: -10 });
    const corner = round[0].nodes[1].out!;
    near(corner, { x: 20 - 0.4477152502 * 5, y: -10 });
    // Radii larger than half a side leave no straight edge and no doubled nodes.
    const pill = parseSubpaths(new Path(shapePathData(new Rect({ width: 40, height: 20, rx: 30, ry: 30 }))!).path as unknown as PathCommand[]);
    expect(pill[0].nodes.map((n) => [n.x, n.y])).toEqual([[0, -10], [20, 0], [0, 10], [-20, 0]]);
    // A zero radius on either axis keeps the corners sharp.
    const sharp = new Rect({ width: 4, height: 2 });
    sharp.set({ rx: 3, ry: 0 });
    expect(shapePathData(sharp)).toBe('M -2 -1 L 2 -1 L 2 1 L -2 1 Z');
  });

  it('keeps the paint and names the path after the shape', async () => {
    const style = { fill: '#ff0000', stroke: '#00ff00', strokeWidth: 3, strokeDashArray: [2, 1], opacity: 0.5, fillRule: 'evenodd' as const };
    const named = Object.assign(new Rect({ width: 10, height: 10, ...style }), { name: 'Cartel' });
    const p = (await convertToCurves(named))!;
    expect((p as Path & { name?: string }).name).toBe('Cartel (curvas)');
    expect(p).toMatchObject(style);
    const anon = (await convertToCurves(new Circle({ radius: 3 })))!;
    expect((anon as Path & { name?: string }).name).toBe('Forma (curvas)');
  });
});

describe('writing edits back to a path object', () => {
  const rotated = () => {
    const p = new Path('M 0 0 L 40 0 L 40 20 L 0 20 Z', { left: 200, top: 100, angle: 90, scaleX: 2 });
    p.setCoords();
    return p;
  };

  it.each([
    ['on the page', false],
    ['inside a turned, scaled group', true],
  ])('keeps every node that was not edited where it was on the page, %s', (_, grouped) => {
    const p = rotated();
    if (grouped) {
      const g = new Group([p, new Rect({ left: -50, top: 300, width: 10, height: 10 })], { angle: 30, scaleX: 1.5, left: 400, top: 50 });
      g.setCoords();
    }
    const subs = nodesOf(p);
    const before = subs[0].nodes.map((n) => onPage(p, n));
    subs[0].nodes[2].x = 90; // grows the bounding box, so the centre moves
    subs[0].nodes[2].y = -35;
    writeSubpaths(p, subs);
    const after = nodesOf(p)[0].nodes.map((n) => onPage(p, n));
    for (const i of [0, 1, 3]) near(after[i], before[i]);
  });

  it('moves a node of a path turned by 90° one millimetre to the right on the page with the right arrow', () => {
    const p = rotated();
    const subs = nodesOf(p);
    const before = onPage(p, subs[0].nodes[1]);
    const d = pageDeltaToPath(p, mmToPx(1), 0);
    moveNodes(subs, ['0:1'], d.x, d.y);
    writeSubpaths(p, subs);
    near(onPage(p, nodesOf(p)[0].nodes[1]), { x: before.x + mmToPx(1), y: before.y });
  });

  it('adoptTransform places a path like the shape it replaces', () => {
    const src = new Rect({ width: 30, height: 10, left: -5, top: 9, angle: 200, scaleX: 0.5, skewX: -20, flipY: true });
    const p = new Path('M -15 -5 L 15 -5 L 15 5 L -15 5 Z');
    adoptTransform(p, src);
    for (const q of [{ x: -15, y: -5 }, { x: 15, y: 5 }]) near(onPage(p, q), shapeOnPage(src, q));
  });
});
