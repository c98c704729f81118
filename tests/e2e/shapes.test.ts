// Shape operations and node reduction as a person uses them: objects drawn on
// the page, selected, then welded, trimmed, intersected, excluded, combined
// and broken apart from the "Objeto" menu and the keys; the node reduction
// dialog and the node bar's "Reducir". Areas are checked against Shapely.
import { expect, test, type Page } from '@playwright/test';
import { execFileSync } from 'node:child_process';
import { menu, openEditor, settle } from './app';
import { makeFont } from './fixtures';

// eslint-disable-next-line @typescript-eslint/no-explicit-any
type Any = any;

interface ShapeSpec {
  kind: 'rect' | 'ellipse' | 'star' | 'polygon' | 'line';
  /** Corners in page pixels. */
  from: [number, number];
  to: [number, number];
  fill?: string | null;
  stroke?: string | null;
  name?: string;
  extra?: Record<string, unknown>;
}

/** Draws shapes with the editor's own shape routine, as one undo step each batch. */
async function addShapes(page: Page, specs: ShapeSpec[]): Promise<void> {
  await page.evaluate((specs) => {
    const ed = window.trazalia!.ed as Any;
    ed.suspendHistory++;
    for (const s of specs) {
      ed.tool = s.kind;
      const o = ed.buildShape(s.kind, { x: s.from[0], y: s.from[1] }, { x: s.to[0], y: s.to[1] }, false);
      if (s.fill !== undefined) o.set({ fill: s.fill });
      if (s.stroke !== undefined) o.set({ stroke: s.stroke });
      if (s.extra) o.set(s.extra);
      o.name = s.name;
      ed.nameObject(o);
      ed.canvas.add(o);
    }
    ed.setTool('select');
    ed.suspendHistory--;
    ed.emit('commit');
  }, specs);
  await settle(page);
}

async function select(page: Page, names: string[]): Promise<void> {
  await page.evaluate((names) => {
    const ed = window.trazalia!.ed as Any;
    ed.select(names.map((n: string) => ed.canvas.getObjects().find((o: Any) => o.name === n)));
  }, names);
}

interface Seen {
  name: string;
  type: string;
  fill: unknown;
  stroke: unknown;
  fillRule: string;
  role?: string;
  area: number;
  contours: number;
}

/** The page's objects: name, paint, and for paths the filled area (page px²) and contour count. */
function page$(page: Page): Promise<Seen[]> {
  return page.evaluate(async () => {
    const ed = window.trazalia!.ed as Any;
    const lib = await (await import(`${location.origin}/engine.js`)).getEngine();
    return ed.canvas.getObjects().map((o: Any) => {
      let area = 0, contours = 0;
      if (o.type === 'path') {
        const m = o.calcTransformMatrix();
        const d = o.path.map((c: Any[]) => c.join(' ')).join(' ');
        const polys = lib.pathDataToPolylines(d, 0.01);
        contours = polys.length;
        // Even-odd area (non-zero agrees for the outlines of these tests): each
        // ring counts positive or negative by how many larger rings hold it.
        const ringArea = (pts: number[][]) => {
          let s = 0;
          for (let i = 0; i < pts.length; i++) s += pts[i][0] * pts[(i + 1) % pts.length][1] - pts[(i + 1) % pts.length][0] * pts[i][1];
          return Math.abs(s / 2);
        };
        const holds = (pts: number[][], [x, y]: number[]) => {
          let inside = false;
          for (let i = 0, j = pts.length - 1; i < pts.length; j = i++) {
            const [xi, yi] = pts[i], [xj, yj] = pts[j];
            if (yi > y !== yj > y && x < ((xj - xi) * (y - yi)) / (yj - yi) + xi) inside = !inside;
          }
          return inside;
        };
        const rings = polys.map((p: Any) => ({ pts: p.pts, a: ringArea(p.pts) }));
        for (const r of rings) {
          const depth = rings.filter((q: Any) => q !== r && q.a > r.a && holds(q.pts, r.pts[0])).length;
          area += depth % 2 ? -r.a : r.a;
        }
        area = Math.abs(area * Math.abs(m[0] * m[3] - m[1] * m[2]));
      }
      return { name: o.name, type: o.type, fill: o.fill, stroke: o.stroke, fillRule: o.fillRule, role: o.vRole, area, contours };
    });
  });
}

const toast = (page: Page) => page.locator('#toast');
const history = (page: Page) => page.evaluate(() => (window.trazalia!.history as Any).idx);

test.describe('shape operations', () => {
  test.beforeEach(async ({ page }) => openEditor(page));

  test('weld takes the lower colour and place; trim keeps the cutters; front minus back takes the top style', async ({ page }) => {
    await addShapes(page, [
      { kind: 'rect', from: [20, 20], to: [60, 60], fill: '#999999', name: 'Fondo' },
      { kind: 'rect', from: [100, 100], to: [200, 200], fill: '#ff0000', name: 'Rojo' },
      { kind: 'rect', from: [150, 150], to: [250, 250], fill: '#00ff00', name: 'Verde' },
      { kind: 'rect', from: [400, 20], to: [440, 60], fill: '#0000ff', name: 'Arriba' },
    ]);
    const before = await history(page);
    await select(page, ['Verde', 'Rojo']);
    await menu(page, 'Objeto', 'Soldar');
    await expect(toast(page)).toHaveText('Soldado listo.');
    let seen = await page$(page);
    expect(seen.map((o) => o.name)).toEqual(['Fondo', 'Soldado', 'Arriba']);
    expect(seen[1]).toMatchObject({ type: 'path', fill: '#ff0000', fillRule: 'nonzero' });
    expect(seen[1].area).toBeCloseTo(100 * 100 * 2 - 50 * 50, -1);
    await settle(page);
    expect(await history(page)).toBe(before + 1);
    expect(await page.evaluate(() => (window.trazalia!.ed as Any).selected().map((o: Any) => o.name))).toEqual(['Soldado']);

    // Trim: a circle at the bottom cut by two squares; the squares stay.
    await addShapes(page, [
      { kind: 'ellipse', from: [300, 100], to: [400, 200], fill: '#ffaa00', name: 'Círculo' },
      { kind: 'rect', from: [290, 90], to: [330, 130], fill: '#111111', name: 'Cuadro A' },
      { kind: 'rect', from: [370, 170], to: [410, 210], fill: '#222222', name: 'Cuadro B' },
    ]);
    await select(page, ['Cuadro A', 'Círculo', 'Cuadro B']);
    await menu(page, 'Objeto', 'Recortar');
    await expect(toast(page)).toHaveText('Recortado listo.');
    seen = await page$(page);
    expect(seen.map((o) => o.name)).toEqual(['Fondo', 'Soldado', 'Arriba', 'Recortado', 'Cuadro A', 'Cuadro B']);
    expect(seen[3].fill).toBe('#ffaa00');
    expect(seen[3].area).toBeLessThan(Math.PI * 50 * 50 - 100);

    // Front minus back with three shapes: the top one's style.
    await select(page, ['Cuadro A', 'Recortado', 'Cuadro B']);
    await page.keyboard.press('Escape');
    await select(page, ['Fondo', 'Arriba', 'Soldado']);
    await menu(page, 'Objeto', 'Delante menos detrás');
    await expect(toast(page)).toHaveText('Recorte listo.');
    seen = await page$(page);
    expect(seen[0]).toMatchObject({ name: 'Recorte', fill: '#0000ff' });
  });

  test('intersect: disjoint shapes leave the page as it was; overlapping ones keep both and add the common area above', async ({ page }) => {
    await addShapes(page, [
      { kind: 'rect', from: [20, 20], to: [60, 60], fill: '#ff0000', name: 'A' },
      { kind: 'ellipse', from: [200, 20], to: [260, 80], fill: '#00ff00', name: 'B' },
      { kind: 'rect', from: [40, 40], to: [100, 100], fill: '#0000ff', name: 'C' },
    ]);
    const snapshot = () => page.evaluate(() => (window.trazalia!.history as Any).snapshot());
    const was = await snapshot();
    await select(page, ['A', 'B']);
    await menu(page, 'Objeto', 'Intersección');
    await expect(toast(page)).toHaveText('Los objetos no se superponen.');
    await page.evaluate(() => (window.trazalia!.ed as Any).canvas.discardActiveObject());
    expect(await snapshot()).toBe(was);

    await select(page, ['A', 'C']);
    await menu(page, 'Objeto', 'Intersección');
    await expect(toast(page)).toHaveText('Intersección listo.');
    const seen = await page$(page);
    expect(seen.map((o) => o.name)).toEqual(['A', 'B', 'C', 'Intersección']);
    expect(seen[3].fill).toBe('#ff0000');
    expect(seen[3].area).toBeCloseTo(20 * 20, -1);
  });

  test('combine and break apart: a frame, two squares, three circles, a group as one operand', async ({ page }) => {
    await addShapes(page, [
      { kind: 'rect', from: [20, 20], to: [120, 120], fill: '#ff0000', name: 'Marco' },
      { kind: 'rect', from: [45, 45], to: [95, 95], fill: '#00ff00', name: 'Hueco' },
      { kind: 'rect', from: [200, 20], to: [240, 60], fill: '#0000ff', name: 'Uno' },
      { kind: 'rect', from: [300, 20], to: [340, 60], fill: '#0000ff', name: 'Dos' },
    ]);
    await select(page, ['Marco', 'Hueco']);
    await page.keyboard.press('Control+l');
    await expect(toast(page)).toHaveText('Combinado en una sola curva (Ctrl+K para separar).');
    let seen = await page$(page);
    expect(seen[0]).toMatchObject({ name: 'Combinado', fillRule: 'evenodd', fill: '#ff0000', contours: 2 });
    expect(seen[0].area).toBeCloseTo(100 * 100 - 50 * 50, -1);
    await page.keyboard.press('Control+k');
    await expect(toast(page)).toHaveText('Separado en 1 objetos.');
    seen = await page$(page);
    expect(seen[0]).toMatchObject({ name: 'Combinado 1', contours: 2, fillRule: 'evenodd' });
    expect(seen[0].area).toBeCloseTo(100 * 100 - 50 * 50, -1);

    await select(page, ['Uno', 'Dos']);
    await page.keyboard.press('Control+l');
    await expect(toast(page)).toHaveText('Combinado en una sola curva (Ctrl+K para separar).');
    await page.keyboard.press('Control+k');
    await expect(toast(page)).toHaveText('Separado en 2 objetos.');
    seen = await page$(page);
    expect(seen.slice(1).map((o) => [o.name, Math.round(o.area)])).toEqual([
      ['Combinado 1', 1600],
      ['Combinado 2', 1600],
    ]);

    // A single rectangle has nothing to separate.
    await select(page, ['Combinado 2']);
    await page.keyboard.press('Control+k');
    await expect(toast(page)).toHaveText('No hay partes separables: el objeto ya es una sola curva.');

    // Three concentric circles combined: the ring, and the inner circle alone.
    await page.evaluate(() => (window.trazalia!.ed as Any).canvas.clear());
    await addShapes(page, [
      { kind: 'ellipse', from: [100, 100], to: [220, 220], fill: '#333333', name: 'C1' },
      { kind: 'ellipse', from: [120, 120], to: [200, 200], fill: '#333333', name: 'C2' },
      { kind: 'ellipse', from: [140, 140], to: [180, 180], fill: '#333333', name: 'C3' },
    ]);
    await select(page, ['C1', 'C2', 'C3']);
    await menu(page, 'Objeto', 'Combinar');
    await menu(page, 'Objeto', 'Separar partes');
    await expect(toast(page)).toHaveText('Separado en 2 objetos.');
    seen = await page$(page);
    expect(seen.map((o) => [o.name, o.contours])).toEqual([
      ['Combinado 1', 2],
      ['Combinado 2', 1],
    ]);

    // A group is one operand: welding it with a circle unites all its shapes.
    await page.evaluate(() => (window.trazalia!.ed as Any).canvas.clear());
    await addShapes(page, [
      { kind: 'rect', from: [20, 20], to: [60, 60], fill: '#ff0000', name: 'G1' },
      { kind: 'rect', from: [100, 20], to: [140, 60], fill: '#00ff00', name: 'G2' },
      { kind: 'ellipse', from: [40, 30], to: [120, 50], fill: '#0000ff', name: 'Elipse' },
    ]);
    await select(page, ['G1', 'G2']);
    await page.keyboard.press('Control+g');
    await page.evaluate(() => {
      const ed = window.trazalia!.ed as Any;
      ed.select(ed.canvas.getObjects());
    });
    await menu(page, 'Objeto', 'Soldar');
    await expect(toast(page)).toHaveText('Soldado listo.');
    seen = await page$(page);
    expect(seen).toHaveLength(1);
    // The new group sits above the ellipse, which is the bottom operand and gives the colour.
    expect(seen[0]).toMatchObject({ fill: '#0000ff', contours: 1 });
    expect(seen[0].area).toBeGreaterThan(2 * 40 * 40);
  });

  test('a rotated, scaled text welds with a shape through its outlines; a font without file says so', async ({ page }) => {
    await page.evaluate(async () => {
      const ed = window.trazalia!.ed as Any;
      const t = await ed.addText({ x: 300, y: 150 }, 'HOLA');
      t.exitEditing();
      t.set({ angle: 20, scaleX: 1.5, scaleY: 0.8, name: 'Texto' });
      ed.canvas.requestRenderAll();
    });
    await addShapes(page, [{ kind: 'rect', from: [150, 140], to: [450, 160], fill: '#ff0000', name: 'Barra' }]);
    await select(page, ['Texto', 'Barra']);
    await menu(page, 'Objeto', 'Soldar');
    await expect(toast(page)).toHaveText('Soldado listo.');
    const seen = await page$(page);
    expect(seen.map((o) => o.name)).toEqual(['Soldado']);
    expect(seen[0].contours).toBeGreaterThan(1); // the letters' counters and the parts outside the bar

    await page.evaluate(async () => {
      const ed = window.trazalia!.ed as Any;
      ed.style.fontFamily = 'Familia Sin Archivo';
      const t = await ed.addText({ x: 300, y: 300 }, 'Nada');
      t.exitEditing();
      t.name = 'Sin archivo';
      ed.style.fontFamily = 'Roboto';
    });
    await select(page, ['Soldado', 'Sin archivo']);
    await menu(page, 'Objeto', 'Soldar');
    await expect(toast(page)).toHaveText('No se pudo completar: No se pudo convertir «Sin archivo» a curvas.');
    expect((await page$(page)).map((o) => o.name)).toEqual(['Soldado', 'Sin archivo']);
  });

  test('a text with overlapping contours broken apart draws the same pixels', async ({ page }) => {
    // A font whose "O" is two overlapping boxes drawn the same way round
    // (non-zero fill): overlaps are common in real fonts.
    const font = [...makeFont('Solapada', 400, false, true)];
    // The page drawn, kept in the page; then compared with a later drawing.
    const draw = (keep: boolean) =>
      page.evaluate((keep) => {
        const ed = window.trazalia!.ed as Any;
        ed.canvas.discardActiveObject();
        ed.canvas.renderAll();
        const c = ed.canvas.lowerCanvasEl as HTMLCanvasElement;
        const data = c.getContext('2d')!.getImageData(0, 0, c.width, c.height).data;
        const w = window as Any;
        if (keep) {
          w.drawnBefore = data;
          return { inked: data.filter((v: number, i: number) => i % 4 === 0 && v < 128).length, changed: 0, worst: 0 };
        }
        let changed = 0, worst = 0;
        for (let i = 0; i < data.length; i++) {
          const d = Math.abs(data[i] - w.drawnBefore[i]);
          worst = Math.max(worst, d);
          if (d > 32) changed++;
        }
        return { inked: 0, changed, worst };
      }, keep);
    await page.evaluate(async (font) => {
      const { ed, fonts } = window.trazalia as Any;
      await fonts.addUserFont(new Uint8Array(font), 'usuario', 'Solapada.ttf');
      ed.style.fontFamily = 'Solapada';
      const t = await ed.addText({ x: 500, y: 190 }, 'OHO');
      t.exitEditing();
      ed.style.fontFamily = 'Roboto';
      ed.canvas.setActiveObject(t);
    }, font);
    await page.keyboard.press('Control+q');
    // The drawing compared with is the converted outline, not the text it came from.
    await expect
      .poll(() => page.evaluate(() => (window.trazalia!.ed as Any).canvas.getObjects().map((o: Any) => o.type).join(',')))
      .not.toMatch(/text/i);
    await settle(page);
    expect((await draw(true)).inked).toBeGreaterThan(500);
    await page.evaluate(() => {
      const ed = window.trazalia!.ed as Any;
      ed.select(ed.canvas.getObjects());
    });
    await page.keyboard.press('Control+k');
    await expect(toast(page)).toHaveText(/^Separado en \d+ objetos\.$/);
    const parts = await page$(page);
    expect(parts.length).toBeGreaterThan(1);
    // The same pixels, but for anti-aliasing of the last bits of the outlines' numbers.
    const after = await draw(false);
    expect(after.changed).toBeLessThanOrEqual(4);
  });

  test('welding two cut lines gives a cut line; a double Ctrl+L gives one result', async ({ page }) => {
    await addShapes(page, [
      { kind: 'rect', from: [20, 20], to: [100, 100], fill: null, stroke: '#ff00ff', name: 'Corte A', extra: { vRole: 'corte' } },
      { kind: 'ellipse', from: [60, 60], to: [140, 140], fill: null, stroke: '#ff00ff', name: 'Corte B', extra: { vRole: 'corte' } },
    ]);
    await select(page, ['Corte A', 'Corte B']);
    await menu(page, 'Objeto', 'Soldar');
    await expect(toast(page)).toHaveText('Soldado listo.');
    let seen = await page$(page);
    expect(seen).toHaveLength(1);
    expect(seen[0]).toMatchObject({ role: 'corte', stroke: '#ff00ff', fill: null });

    // Two quick Ctrl+L on a text and a shape (the text waits for its font).
    await page.evaluate(async () => {
      const ed = window.trazalia!.ed as Any;
      ed.canvas.clear();
      const t = await ed.addText({ x: 300, y: 150 }, 'Rótulo');
      t.exitEditing();
      t.name = 'Rótulo';
    });
    await addShapes(page, [{ kind: 'rect', from: [250, 100], to: [350, 120], fill: '#00aa00', name: 'Banda' }]);
    await select(page, ['Rótulo', 'Banda']);
    await page.keyboard.press('Control+l');
    await page.keyboard.press('Control+l');
    await expect(toast(page)).toHaveText(/Combinado en una sola curva|Espera a que termine|Selecciona al menos 2 objetos/);
    await expect.poll(async () => (await page$(page)).map((o) => o.name)).toEqual(['Combinado']);
    await settle(page);
    seen = await page$(page);
    expect(seen).toHaveLength(1);
  });

  test('bad input gets a message and leaves the page as it was', async ({ page }) => {
    await addShapes(page, [
      { kind: 'rect', from: [20, 20], to: [60, 60], fill: '#ff0000', name: 'Sano' },
      { kind: 'rect', from: [40, 40], to: [80, 80], fill: '#00ff00', name: 'Roto' },
    ]);
    // A damaged outline: NaN and a huge number in its commands (as a broken file would bring).
    const damaged = await page.evaluate(async () => {
      const ed = window.trazalia!.ed as Any;
      const roto = ed.canvas.getObjects().find((o: Any) => o.name === 'Roto');
      ed.select([roto]);
      await (window.trazalia!.shell as Any).actions.toCurves.perform();
      const p = ed.canvas.getObjects().find((o: Any) => o.type === 'path');
      p.name = 'Roto';
      p.path[1][1] = NaN;
      p.path[2][2] = 1e300;
      return (window.trazalia!.history as Any).snapshot();
    });
    for (const item of ['Soldar', 'Intersección', 'Combinar']) {
      await select(page, ['Sano', 'Roto']);
      await menu(page, 'Objeto', item);
      await expect(toast(page)).toHaveText(/«Roto» tiene coordenadas no válidas\.$/);
      await page.evaluate(() => (window.trazalia!.ed as Any).canvas.discardActiveObject());
      expect(await page.evaluate(() => (window.trazalia!.history as Any).snapshot())).toBe(damaged);
    }

    // A group of only images, and an image alone.
    await page.evaluate(async () => {
      const ed = window.trazalia!.ed as Any;
      const c = document.createElement('canvas');
      c.width = c.height = 8;
      await ed.addImage(c.toDataURL(), 'Foto 1');
      await ed.addImage(c.toDataURL(), 'Foto 2');
      ed.select(ed.canvas.getObjects().filter((o: Any) => o.type === 'image'));
      ed.group();
      ed.canvas.getActiveObject().name = 'Fotos';
    });
    await select(page, ['Sano', 'Fotos']);
    await menu(page, 'Objeto', 'Soldar');
    await expect(toast(page)).toHaveText('No se pudo completar: el grupo «Fotos» no tiene formas, solo imágenes.');
    await select(page, ['Sano']);
    await menu(page, 'Objeto', 'Soldar');
    await expect(toast(page)).toHaveText('Selecciona al menos 2 objetos (Mayús+clic o arrastrando un recuadro).');

    // An empty group, and a path of 100,000 nodes: refused at once, with a way out.
    await page.evaluate(async () => {
      const ed = window.trazalia!.ed as Any;
      const pts: string[] = [];
      for (let i = 0; i < 100000; i++) {
        const a = (2 * Math.PI * i) / 100000, r = 150 + 3 * Math.sin(i * 0.7);
        pts.push(`${i ? 'L' : 'M'} ${500 + r * Math.cos(a)} ${200 + r * Math.sin(a)}`);
      }
      await ed.canvas.loadFromJSON({
        objects: [
          { type: 'Rect', left: 500, top: 200, width: 200, height: 40, fill: '#ff0000', name: 'Sano' },
          { type: 'Group', objects: [], name: 'Vacío' },
          { type: 'Path', path: `${pts.join(' ')} Z`, fill: '#336699', name: 'Enorme' },
        ],
      });
    });
    const before = await page.evaluate(() => (window.trazalia!.history as Any).snapshot());
    await select(page, ['Sano', 'Vacío']);
    await menu(page, 'Objeto', 'Soldar');
    await expect(toast(page)).toHaveText('No se pudo completar: el grupo «Vacío» no tiene formas.');
    await select(page, ['Sano', 'Enorme']);
    const started = Date.now();
    await menu(page, 'Objeto', 'Soldar');
    await expect(toast(page)).toHaveText(
      'No se pudo completar: la selección tiene 100.004 nodos, demasiados para calcular la forma (máximo 50.000). Redúcelos antes con «Reducir nodos…».',
    );
    expect(Date.now() - started).toBeLessThan(5000);
    await page.evaluate(() => (window.trazalia!.ed as Any).canvas.discardActiveObject());
    expect(await page.evaluate(() => (window.trazalia!.history as Any).snapshot())).toBe(before);
  });

  test('areas of weld, intersect, trim and exclude agree with Shapely; |A ∪ B| + |A ∩ B| = |A| + |B|', async ({ page }) => {
    test.setTimeout(120_000);
    const cases = await page.evaluate(async () => {
      const { ed, shell } = window.trazalia as Any;
      const lib = await (await import(`${location.origin}/engine.js`)).getEngine();
      const rings = (o: Any) => {
        const m = o.calcTransformMatrix();
        const off = o.pathOffset;
        const d = o.path.map((c: Any[]) => c.join(' ')).join(' ');
        return lib.pathDataToPolylines(d, 0.005).map((p: Any) =>
          p.pts.map(([x, y]: number[]) => [m[0] * (x - off.x) + m[2] * (y - off.y) + m[4], m[1] * (x - off.x) + m[3] * (y - off.y) + m[5]]),
        );
      };
      const area = (list: number[][][]) => {
        let s = 0;
        for (const r of list) for (let i = 0; i < r.length; i++) s += r[i][0] * r[(i + 1) % r.length][1] - r[(i + 1) % r.length][0] * r[i][1];
        return Math.abs(s / 2);
      };
      const build = async (kind: string) => {
        ed.canvas.clear();
        ed.suspendHistory++;
        const shape = (tool: string, a: number[], b: number[], name: string) => {
          ed.tool = tool;
          const o = ed.buildShape(tool, { x: a[0], y: a[1] }, { x: b[0], y: b[1] }, false);
          o.name = name;
          ed.canvas.add(o);
          return o;
        };
        let A, B;
        if (kind === 'rects') {
          A = shape('rect', [100, 100], [260, 200], 'A');
          B = shape('rect', [180, 150], [330, 300], 'B');
        } else if (kind === 'circles') {
          A = shape('ellipse', [100, 100], [260, 260], 'A');
          B = shape('ellipse', [200, 120], [340, 260], 'B');
        } else {
          const t = await ed.addText({ x: 250, y: 180 }, 'OBRA');
          t.exitEditing();
          t.set({ name: 'T', angle: 8 });
          ed.select([t]);
          await shell.actions.toCurves.perform();
          A = ed.canvas.getObjects().find((o: Any) => o.type === 'path');
          A.name = 'A';
          B = shape('ellipse', [160, 120], [330, 230], 'B');
        }
        ed.setTool('select');
        ed.suspendHistory--;
        // Both as paths, so that their outlines can be flattened here.
        ed.select([A, B]);
        await shell.actions.toCurves.perform();
        [A, B] = ed.canvas.getObjects();
        return { A: rings(A), B: rings(B) };
      };
      const out = [];
      for (const kind of ['rects', 'circles', 'glyphs']) {
        const input = await build(kind);
        const got: Record<string, number> = {};
        for (const op of ['weld', 'intersect', 'trim', 'exclude']) {
          await build(kind);
          ed.select(ed.canvas.getObjects());
          await shell.actions[op].perform();
          const result = ed.canvas.getObjects().find((o: Any) => ['Soldado', 'Intersección', 'Recortado', 'Exclusión'].includes(o.name));
          got[op] = area(rings(result));
        }
        out.push({ kind, A: input.A, B: input.B, got });
      }
      return out;
    });
    const oracle = JSON.parse(
      execFileSync('/usr/bin/python3', ['tests/e2e/shapely_areas.py'], { input: JSON.stringify(cases.map((c) => ({ A: c.A, B: c.B }))) }).toString(),
    ) as Array<Record<string, number>>;
    cases.forEach((c, i) => {
      const want = oracle[i];
      for (const op of ['weld', 'intersect', 'trim', 'exclude']) {
        expect(Math.abs(c.got[op] - want[op]) / want[op], `${c.kind} ${op}: ${c.got[op]} vs ${want[op]}`).toBeLessThan(0.005);
      }
      const sum = want.A + want.B;
      expect(Math.abs(c.got.weld + c.got.intersect - sum) / sum, `${c.kind}: |A∪B| + |A∩B| = |A| + |B|`).toBeLessThan(0.005);
    });
  });
});

test.describe('node reduction', () => {
  test.beforeEach(async ({ page }) => openEditor(page));

  /** A traced-like outline: a square of 400 points and a wobbly blob of 300. */
  async function traced(page: Page): Promise<void> {
    await page.evaluate(async () => {
      const ed = window.trazalia!.ed as Any;
      const pts: string[] = [];
      for (let i = 0; i < 400; i++) {
        const side = Math.floor(i / 100), t = (i % 100) / 100;
        const [x, y] = side === 0 ? [t, 0] : side === 1 ? [1, t] : side === 2 ? [1 - t, 1] : [0, 1 - t];
        pts.push(`${i ? 'L' : 'M'} ${100 + 150 * x} ${100 + 150 * y}`);
      }
      let blob = '';
      for (let i = 0; i < 300; i++) {
        const a = (2 * Math.PI * i) / 300, r = 60 + 8 * Math.sin(5 * a);
        blob += `${i ? 'L' : 'M'} ${450 + r * Math.cos(a)} ${180 + r * Math.sin(a)} `;
      }
      const paths = [`${pts.join(' ')} Z`, `${blob}Z`];
      await ed.canvas.loadFromJSON({
        objects: paths.map((d, i) => ({ type: 'Path', path: d, fill: '#3355ff', stroke: null, name: i ? 'Mancha' : 'Cuadrado' })),
      });
      ed.canvas.requestRenderAll();
      ed.emit('commit');
    });
    await settle(page);
  }

  test('"Reducir nodos…": levels, fields, one undo step and the totals', async ({ page }) => {
    await menu(page, 'Objeto', 'Reducir nodos…');
    await expect(toast(page)).toHaveText('Selecciona curvas o un grupo vectorizado.');
    await traced(page);
    const before = await history(page);
    await page.evaluate(() => {
      const ed = window.trazalia!.ed as Any;
      ed.select(ed.canvas.getObjects());
    });
    await menu(page, 'Objeto', 'Reducir nodos…');
    const dialog = page.locator('.modal');
    await expect(dialog).toContainText('Conservar las esquinas en punta');
    await dialog.getByRole('button', { name: 'Fuerte (0,5 mm)' }).click();
    await expect(dialog.locator('input[type=number]').first()).toHaveValue('0.5');
    const angle = dialog.locator('input[type=number]').nth(1);
    await angle.fill('5');
    await angle.blur();
    await expect(angle).toHaveValue('10');
    await angle.fill('40');
    await angle.blur();
    await dialog.getByRole('button', { name: 'Reducir' }).click();
    await expect(toast(page)).toHaveText(/^700 → \d+ nodos \(−\d+ %\)\.$/);
    await expect(dialog).toHaveCount(0);
    const square = await page.evaluate(() => {
      const ed = window.trazalia!.ed as Any;
      const sq = ed.canvas.getObjects()[0];
      return sq.path.map((c: Any[]) => c[0]).join('');
    });
    expect(square).toMatch(/^ML{3,4}Z$/);
    await settle(page);
    expect(await history(page)).toBe(before + 1);
    await page.keyboard.press('Control+z');
    // Undo restores the page asynchronously: wait for both paths and the history to settle.
    await expect.poll(() => page.evaluate(() => (window.trazalia!.ed as Any).canvas.getObjects().map((o: Any) => o.path.length))).toEqual([401, 301]);
    await settle(page);

    // A group (as vectorizing makes) is reduced member by member and takes its members' new bounds.
    await page.evaluate(() => {
      const ed = window.trazalia!.ed as Any;
      ed.select(ed.canvas.getObjects());
      ed.group();
    });
    await menu(page, 'Objeto', 'Reducir nodos…');
    await page.locator('.modal').getByRole('button', { name: 'Reducir' }).click();
    await expect(toast(page)).toHaveText(/^700 → \d+ nodos \(−\d+ %\)\.$/);
    const fit = await page.evaluate(() => {
      const ed = window.trazalia!.ed as Any;
      const g = ed.canvas.getObjects()[0];
      // The group's corners on the page against its members' nodes on the page.
      const corners = Object.values(g.calcACoords()) as Array<{ x: number; y: number }>;
      const gx = corners.map((p) => p.x), gy = corners.map((p) => p.y);
      let x0 = Infinity, y0 = Infinity, x1 = -Infinity, y1 = -Infinity;
      for (const m of g.getObjects()) {
        const t = m.calcTransformMatrix();
        for (const c of m.path) {
          if (c.length < 3) continue;
          const x = c[c.length - 2] - m.pathOffset.x, y = c[c.length - 1] - m.pathOffset.y;
          const px = t[0] * x + t[2] * y + t[4], py = t[1] * x + t[3] * y + t[5];
          x0 = Math.min(x0, px);
          y0 = Math.min(y0, py);
          x1 = Math.max(x1, px);
          y1 = Math.max(y1, py);
        }
      }
      return {
        type: g.type,
        topLeft: [Math.round(x0), Math.round(y0)],
        dx: Math.abs(Math.min(...gx) - x0) + Math.abs(Math.max(...gx) - x1),
        dy: Math.abs(Math.min(...gy) - y0) + Math.abs(Math.max(...gy) - y1),
      };
    });
    expect(fit.type).toBe('group');
    // Nothing moved on the page: the square's corner is where it was drawn.
    expect(fit.topLeft).toEqual([100, 100]);
    // Within the members' outline width (the group's box holds their strokes too).
    expect(fit.dx + fit.dy).toBeLessThan(4);
  });

  test('a selection without paths keeps the dialog open; the node bar reduces the edited path', async ({ page }) => {
    await page.evaluate(async () => {
      const ed = window.trazalia!.ed as Any;
      const t = await ed.addText({ x: 300, y: 150 }, 'Hola');
      t.exitEditing();
      ed.select([t]);
    });
    await menu(page, 'Objeto', 'Reducir nodos…');
    await page.locator('.modal').getByRole('button', { name: 'Reducir' }).click();
    await expect(toast(page)).toHaveText('No hay curvas en la selección (convierte a curvas primero).');
    await expect(page.locator('.modal')).toHaveCount(1);
    await page.keyboard.press('Escape');

    await traced(page);
    await page.evaluate(() => {
      const ed = window.trazalia!.ed as Any;
      ed.select([ed.canvas.getObjects().find((o: Any) => o.name === 'Mancha')]);
    });
    await page.keyboard.press('n');
    await expect(page.locator('#node-bar')).toBeVisible();
    await page.locator('#node-bar button', { hasText: 'Reducir' }).click();
    await expect(toast(page)).toHaveText(/^300 → \d+ nodos\.$/);
    const after = Number((await toast(page).textContent())!.match(/→ (\d+)/)![1]);
    expect(after).toBeLessThan(60);
    // The bar counts the nodes of the editable model, where a closed outline's
    // end that returns to its start is the start node itself.
    await expect(page.locator('#node-bar .nb-info')).toHaveText(new RegExp(`^0 de (${after}|${after - 1}) nodos$`));
  });
});
