// Cut paths read straight from the canvas objects against those read back
// from the page's SVG (the renderer laying out a copy of the page): the same
// PLT and DXF bytes for seeded random pages of every kind of object,
// transform, paint, role and option.
import { expect, test, type Page } from '@playwright/test';
import { openEditor } from './app';

// eslint-disable-next-line @typescript-eslint/no-explicit-any
type Any = any;

const profile = { unitsPerMm: 40, init: 'IN;', penSelect: 1, overcutMm: 0.5, end: 'PU0,0;SP0;', separator: 'lf' };

/**
 * Loads a random page: paths (some given commands the library rewrites on
 * loading), rectangles with corner radii, circles and arcs, ellipses, lines,
 * polylines, polygons and triangles; groups nested three deep; texts; every
 * transform (scale, skew, rotation, flips, an origin off the centre, a scale
 * that rounds to nothing); plain, named, translucent, missing and gradient
 * paints; clip paths; hidden objects and the roles "corte" and "registro" at
 * any depth. Returns the page's top-level object count.
 */
async function randomPage(page: Page, seed: number): Promise<number> {
  return page.evaluate(async (seed) => {
    let s = seed;
    const rnd = () => ((s = (Math.imul(s, 1664525) + 1013904223) >>> 0) / 2 ** 32);
    const pick = <T,>(list: T[]): T => list[Math.floor(rnd() * list.length)];
    const paints = ['#1e88e5', '#e53935', 'red', 'rgba(10,200,30,0.5)', 'transparent', null, '', 'rgb(10.6,20,300)', 'hsl(120,50%,40%)',
      { type: 'linear', coords: { x1: 0, y1: 0, x2: 20, y2: 0 }, colorStops: [{ offset: 0, color: '#000' }, { offset: 1, color: '#fff' }] }];
    const place = () => ({
      left: rnd() * 1100,
      top: rnd() * 380,
      angle: rnd() < 0.5 ? rnd() * 360 : 0,
      scaleX: rnd() < 0.03 ? 0.00001 : 0.2 + rnd() * 2.5,
      scaleY: 0.2 + rnd() * 2.5,
      skewX: rnd() < 0.3 ? rnd() * 50 - 25 : 0,
      skewY: rnd() < 0.3 ? rnd() * 50 - 25 : 0,
      flipX: rnd() < 0.25,
      flipY: rnd() < 0.25,
      ...(rnd() < 0.1 ? { originX: 'left', originY: 'bottom' } : {}),
      strokeWidth: pick([0, 1, 2.5]),
      strokeUniform: rnd() < 0.2,
      opacity: rnd() < 0.2 ? 0.5 : 1,
      visible: rnd() > 0.08,
      ...(rnd() < 0.25 ? { vRole: pick(['corte', 'corte', 'registro']) } : {}),
      fill: pick(paints),
      stroke: pick(paints),
      ...(rnd() < 0.08 ? { clipPath: { type: 'Rect', width: 40, height: 30, left: 0, top: 0, absolutePositioned: rnd() < 0.5 } } : {}),
    });
    const num = () => (rnd() - 0.5) * 200;
    const leaf = (): Any => {
      switch (Math.floor(rnd() * 10)) {
        case 0: return { type: 'Rect', width: 5 + rnd() * 90, height: 5 + rnd() * 90, rx: rnd() < 0.5 ? rnd() * 12 : 0, ry: rnd() < 0.3 ? rnd() * 12 : 0, ...place() };
        case 1: return { type: 'Circle', radius: 3 + rnd() * 50, ...(rnd() < 0.5 ? { startAngle: rnd() * 200, endAngle: rnd() * 360, counterClockwise: rnd() < 0.5 } : {}), ...place() };
        case 2: return { type: 'Ellipse', rx: 3 + rnd() * 60, ry: 3 + rnd() * 40, ...place() };
        case 3: return { type: 'Line', x1: num(), y1: num(), x2: num(), y2: num(), ...place() };
        case 4: return { type: pick(['Polyline', 'Polygon']), points: [0, 1, 2, 3, 4].map(() => ({ x: num(), y: num() })), ...place() };
        case 5: return { type: 'Triangle', width: 10 + rnd() * 60, height: 10 + rnd() * 60, ...place() };
        case 6: return { type: 'Textbox', text: pick(['Hola', 'Áb\nc', 'Rótulo 7']), fontFamily: 'Roboto', fontSize: 20 + rnd() * 40, width: 200, underline: rnd() < 0.3, ...place() };
        default: {
          const path: Any[] = [['M', num(), num()]];
          for (let k = 0; k < 12; k++) {
            const c = pick(['L', 'C', 'Q', 'Z', 'l', 'c', 'H', 'v', 'S', 'T', 'A', 'M']);
            if (c === 'A') path.push(['A', 5 + rnd() * 30, 5 + rnd() * 20, rnd() * 90, rnd() < 0.5 ? 1 : 0, rnd() < 0.5 ? 1 : 0, num(), num()]);
            else if (c === 'Z') path.push(['Z']);
            else if (c === 'H' || c === 'v') path.push([c, num()]);
            else if (c === 'C' || c === 'c') path.push([c, num(), num(), num(), num(), num(), num()]);
            else if (c === 'Q' || c === 'S') path.push([c, num(), num(), num(), num()]);
            else path.push([c, num(), num()]);
          }
          return { type: 'Path', path, ...place() };
        }
      }
    };
    const group = (depth: number): Any => ({
      type: 'Group',
      objects: Array.from({ length: 2 + Math.floor(rnd() * 3) }, () => (depth < 3 && rnd() < 0.35 ? group(depth + 1) : leaf())),
      ...place(),
      fill: null,
      stroke: null,
    });
    const objects = Array.from({ length: 60 }, () => (rnd() < 0.3 ? group(1) : leaf()));
    const ed = window.trazalia!.ed as Any;
    await ed.canvas.loadFromJSON({ objects });
    // A path whose commands were replaced without measuring it again: the
    // copy makes them simple and measures them on loading.
    const paths = ed.canvas.getObjects().filter((o: Any) => o.type === 'path');
    if (paths.length) paths[0].path = [['M', 0, 0], ['h', 30], ['a', 10, 10, 0, 0, 1, 10, 10], ['V', 40], ['z']];
    ed.canvas.requestRenderAll();
    return ed.canvas.getObjects().length;
  }, seed);
}

/** PLT (ordered, written with the profile) and DXF bytes of one option set, both ways. */
async function bothRoutes(page: Page, what: string, fromMarks: boolean) {
  return page.evaluate(
    async ({ what, fromMarks, profile }) => {
      const geo = await (window.trazalia!.cutGeometry as Any)();
      const engine = await (window.trazalia!.engine as Any)();
      const ed = window.trazalia!.ed as Any;
      const opts = { tolMm: 0.05, what, fromMarks };
      const out = async (r: Any) => ({
        plt: engine.writeHpgl(engine.orderCutPaths(r.polys), profile),
        dxf: engine.writeDxf(r.polys, true),
        count: r.polys.counts.length,
        missingFonts: r.missingFonts,
      });
      return { direct: await out(await geo.collectCutPathsDirect(ed, opts)), svg: await out(await geo.collectCutPathsViaSvg(ed, opts)) };
    },
    { what, fromMarks, profile },
  );
}

async function addMarks(page: Page): Promise<void> {
  await page.keyboard.press('Control+a');
  await page.locator('.menu-title', { hasText: 'Objeto' }).click();
  await page.locator('.menu.open .menu-item', { hasText: 'Marcas de registro…' }).click();
  await page.locator('.modal button', { hasText: 'Crear marcas' }).click();
  await expect.poll(() => page.evaluate(() => (window.trazalia!.ed as Any).canvas.getObjects().some((o: Any) => o.vRole === 'registro' && o.vRegOrigin))).toBe(true);
}

test('random pages give the same PLT and DXF bytes read from the objects as read from their SVG', async ({ page }) => {
  test.setTimeout(240_000);
  await openEditor(page);
  for (const seed of [1, 2, 3, 4]) {
    await randomPage(page, seed);
    await addMarks(page);
    // Some objects selected together, the selection turned and stretched: the
    // page serialises them where the selection puts them.
    await page.evaluate((seed) => {
      const ed = window.trazalia!.ed as Any;
      const all = ed.canvas.getObjects().filter((o: Any) => o.vRole !== 'registro');
      const chosen = all.filter((_: Any, i: number) => (i * 7 + seed) % 3 === 0);
      ed.select(chosen);
      ed.canvas.getActiveObject().set({ angle: 17 + seed, scaleX: 1.3, skewY: 5 });
    }, seed);
    for (const what of ['all', 'cut', 'sel']) {
      for (const fromMarks of [false, true]) {
        const { direct, svg } = await bothRoutes(page, what, fromMarks);
        const label = `semilla ${seed}, ${what}, ${fromMarks ? 'desde las marcas' : 'desde el origen'}`;
        expect(direct.count, label).toBeGreaterThan(what === 'all' ? 50 : 3);
        expect(direct.count, label).toBe(svg.count);
        expect(direct.missingFonts, label).toEqual(svg.missingFonts);
        expect(direct.plt === svg.plt, `${label}: PLT`).toBe(true);
        expect(direct.dxf === svg.dxf, `${label}: DXF`).toBe(true);
      }
    }
  }
});

test('a text whose font is missing is reported the same way, and one with a background goes through the SVG', async ({ page }) => {
  await openEditor(page);
  const result = await page.evaluate(async (profile) => {
    const ed = window.trazalia!.ed as Any;
    const geo = await (window.trazalia!.cutGeometry as Any)();
    const engine = await (window.trazalia!.engine as Any)();
    const opts = { tolMm: 0.05, what: 'all', fromMarks: false };
    const plt = (r: Any) => engine.writeHpgl(engine.orderCutPaths(r.polys), profile);
    const text = (extra: Any) => ({ type: 'Textbox', text: 'Sin fuente', fontFamily: 'Familia Que No Existe', fontSize: 30, left: 300, top: 100, width: 200, ...extra });
    const square = { type: 'Rect', width: 40, height: 40, left: 100, top: 100, fill: '#000' };
    await ed.canvas.loadFromJSON({ objects: [square, text({}), { type: 'Textbox', text: 'Hola', fontFamily: 'Roboto', fontSize: 30, left: 600, top: 200 }] });
    const direct = await geo.collectCutPathsDirect(ed, opts);
    const svg = await geo.collectCutPathsViaSvg(ed, opts);
    await ed.canvas.loadFromJSON({ objects: [square, text({ backgroundColor: '#ff0' })] });
    let refused = false;
    try {
      await geo.collectCutPathsDirect(ed, opts);
    } catch (e) {
      refused = e instanceof geo.NeedsSvgRoute;
    }
    const viaFallback = await geo.collectCutPaths(ed, opts);
    const withBackground = await geo.collectCutPathsViaSvg(ed, opts);
    return {
      missing: [direct.missingFonts, svg.missingFonts],
      same: plt(direct) === plt(svg),
      counts: [direct.polys.counts.length, svg.polys.counts.length],
      refused,
      fallbackSame: plt(viaFallback) === plt(withBackground) && viaFallback.missingFonts.join() === withBackground.missingFonts.join(),
      backgroundCounts: [viaFallback.polys.counts.length, withBackground.polys.counts.length],
    };
  }, profile);
  expect(result.missing).toEqual([['Familia Que No Existe'], ['Familia Que No Existe']]);
  expect(result.same).toBe(true);
  expect(result.counts[0]).toBe(result.counts[1]);
  expect(result.counts[0]).toBeGreaterThan(2); // the square and the outlines of "Hola"
  expect(result.refused).toBe(true);
  expect(result.fallbackSame).toBe(true);
  expect(result.backgroundCounts).toEqual([2, 2]); // the square and the text's background
});

test('transform numbers are read as the renderer reads them', async ({ page }) => {
  await openEditor(page);
  const wrong = await page.evaluate(async () => {
    const n = await (window.trazalia!.svgNumbers as Any)();
    let s = 17;
    const rnd = () => ((s = (Math.imul(s, 1664525) + 1013904223) >>> 0) / 2 ** 32);
    const svg = document.createElementNS('http://www.w3.org/2000/svg', 'svg');
    const g = document.createElementNS('http://www.w3.org/2000/svg', 'g');
    svg.append(g);
    document.body.append(svg);
    const bad: string[] = [];
    for (let i = 0; i < 20000; i++) {
      const v = (rnd() - 0.5) * 10 ** Math.floor(rnd() * 11 - 4);
      const text = n.fixedText(v);
      g.setAttribute('transform', `translate(${text}, 0)`);
      const got = g.transform.baseVal.getItem(0).matrix.e;
      if (!Object.is(got, n.rendererNumber(text)) || !Object.is(got, n.rendererFixed(v))) bad.push(text);
    }
    svg.remove();
    return bad.slice(0, 10);
  });
  expect(wrong).toEqual([]);
});
