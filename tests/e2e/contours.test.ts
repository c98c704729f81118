// Cut contours as a person makes them for stickers: the dialog "Contorno de
// corte" around shapes, a letter, an image without background; inwards and
// outwards; a silhouette behind the design; and the cut of only the cut
// line. The contours are checked against Shapely's exact offsets.
import { expect, test, type Page } from '@playwright/test';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { menu, openEditor, settle } from './app';
import { makePng } from './fixtures';

// eslint-disable-next-line @typescript-eslint/no-explicit-any
type Any = any;

const PX_PER_MM = 96 / 25.4;

async function load(page: Page, objects: unknown[]): Promise<void> {
  await page.evaluate(async (objects) => {
    const ed = window.trazalia!.ed as Any;
    await ed.canvas.loadFromJSON({ objects });
    ed.canvas.requestRenderAll();
    ed.emit('commit');
  }, objects);
  await settle(page);
}

async function select(page: Page, names: string[]): Promise<void> {
  await page.evaluate((names) => {
    const ed = window.trazalia!.ed as Any;
    ed.select(names.map((n: string) => ed.canvas.getObjects().find((o: Any) => o.name === n)));
  }, names);
}

/** Opens the dialog, sets the distance (and optionally the type and boxes), creates. */
async function contour(page: Page, distance: string, set: { fill?: boolean; outerOnly?: boolean; below?: boolean } = {}): Promise<void> {
  await page.keyboard.press('Control+F9');
  const dialog = page.locator('.modal');
  await expect(dialog).toContainText('Contorno de corte');
  await dialog.locator('input[inputmode=decimal]').fill(distance);
  if (set.fill !== undefined) await dialog.getByRole('button', { name: set.fill ? 'Silueta rellena (fondo del sticker)' : 'Línea de corte (sin relleno)' }).click();
  for (const [label, on] of [
    ['Solo la silueta exterior (sin huecos)', set.outerOnly],
    ['Poner detrás del diseño', set.below],
  ] as const) {
    if (on !== undefined) await dialog.getByLabel(label).setChecked(on);
  }
  // The message of this attempt, not one left from before.
  await page.evaluate(() => (document.getElementById('toast')!.textContent = ''));
  await dialog.getByRole('button', { name: 'Crear contorno' }).click();
}

interface Seen {
  name: string;
  type: string;
  role?: string;
  fill: unknown;
  stroke: unknown;
  wMm: number;
  hMm: number;
  contours: number;
}

function objects$(page: Page): Promise<Seen[]> {
  return page.evaluate(async () => {
    const ed = window.trazalia!.ed as Any;
    const engine = await (await import(`${location.origin}/engine.js`)).getEngine();
    return ed.canvas.getObjects().map((o: Any) => {
      const b = ed.boundsMm(o);
      const sw = o.stroke ? (o.strokeWidth * 25.4) / 96 : 0;
      const contours = o.type === 'path' ? engine.pathDataToPolylines(o.path.map((c: Any[]) => c.join(' ')).join(' '), 0.05).length : 0;
      return { name: o.name, type: o.type, role: o.vRole, fill: o.fill, stroke: o.stroke, wMm: b.w - sw, hMm: b.h - sw, contours };
    });
  });
}

const toast = (page: Page) => page.locator('#toast');

test.describe('cut contour', () => {
  test.beforeEach(async ({ page }) => openEditor(page));

  test('a 100 mm square at 3 mm: one cut line 106 mm wide with rounded corners, above the design', async ({ page }) => {
    const s = 100 * PX_PER_MM;
    await load(page, [
      { type: 'Rect', left: 600, top: 190, width: s, height: s, fill: '#2255aa', name: 'Cuadrado', strokeWidth: 0 },
      { type: 'Rect', left: 150, top: 190, width: 40, height: 40, fill: '#999999', name: 'Otro', strokeWidth: 0 },
    ]);
    await select(page, ['Cuadrado']);
    await contour(page, '3');
    await expect(toast(page)).toHaveText('Contorno creado. Siguiente paso para imprimir y cortar: Objeto → Marcas de registro.');
    await expect(page.locator('.modal')).toHaveCount(0);
    const seen = await objects$(page);
    expect(seen.map((o) => o.name)).toEqual(['Cuadrado', 'Contorno de corte 3 mm', 'Otro']);
    const line = seen[1];
    expect(line).toMatchObject({ role: 'corte', stroke: '#ff00ff', fill: null, contours: 1 });
    expect(Math.abs(line.wMm - 106)).toBeLessThan(0.3);
    expect(Math.abs(line.hMm - 106)).toBeLessThan(0.3);
    // Rounded corners: the line passes 3 mm from the square's corner, not 3√2 mm.
    const gap = await page.evaluate(() => {
      const ed = window.trazalia!.ed as Any;
      const [sq, cut] = ed.canvas.getObjects();
      const corner = { x: sq.left - sq.width / 2, y: sq.top - sq.height / 2 };
      let best = Infinity;
      for (const c of cut.path) {
        if (c.length < 3) continue;
        best = Math.min(best, Math.hypot(c[c.length - 2] - corner.x, c[c.length - 1] - corner.y));
      }
      return (best * 25.4) / 96;
    });
    expect(Math.abs(gap - 3)).toBeLessThan(0.3);
    expect(await page.evaluate(() => (window.trazalia!.ed as Any).selected().map((o: Any) => o.name))).toEqual(['Contorno de corte 3 mm']);
  });

  test('the letter O with and without "Solo la silueta exterior"; a silhouette behind the design', async ({ page }) => {
    await page.evaluate(async () => {
      const ed = window.trazalia!.ed as Any;
      ed.style.fontSizePt = 200;
      const below = await ed.addText({ x: 300, y: 190 }, 'O');
      below.exitEditing();
      below.name = 'Debajo';
      const t = await ed.addText({ x: 500, y: 190 }, 'O');
      t.exitEditing();
      t.name = 'Letra';
      ed.canvas.discardActiveObject();
    });
    await settle(page);
    await select(page, ['Letra']);
    await contour(page, '2', { outerOnly: false });
    await expect(toast(page)).toHaveText(/^Contorno creado/);
    let seen = await objects$(page);
    expect(seen.find((o) => o.name === 'Contorno de corte 2 mm')!.contours).toBe(2);
    await settle(page); // the contour is recorded before it is undone
    await page.keyboard.press('Control+z');
    await settle(page);
    await select(page, ['Letra']);
    await contour(page, '2', { outerOnly: true });
    await expect(toast(page)).toHaveText(/^Contorno creado/);
    seen = await objects$(page);
    expect(seen.find((o) => o.name === 'Contorno de corte 2 mm')!.contours).toBe(1);

    // A white silhouette directly under the lowest selected object.
    await settle(page);
    await page.keyboard.press('Control+z');
    await settle(page);
    await select(page, ['Letra']);
    await contour(page, '1,5', { fill: true, below: true });
    await expect(toast(page)).toHaveText(/^Contorno creado/);
    seen = await objects$(page);
    expect(seen.map((o) => o.name)).toEqual(['Debajo', 'Silueta 1.5 mm', 'Letra']);
    expect(seen[1]).toMatchObject({ fill: '#ffffff', stroke: null, role: undefined });
  });

  test('inwards: too far fails with the message and the selection back; 3/6/9 inwards gives two paths', async ({ page }) => {
    // A ring of 4 mm wide strokes (an unfilled circle with a 4 mm outline).
    const w = 4 * PX_PER_MM;
    await load(page, [{ type: 'Circle', left: 500, top: 190, radius: 100, fill: null, stroke: '#000000', strokeWidth: w, name: 'Aro' }]);
    await select(page, ['Aro']);
    const before = await page.evaluate(() => (window.trazalia!.history as Any).snapshot());
    await contour(page, '-5');
    await expect(toast(page)).toHaveText('Con esa distancia hacia adentro la forma desaparece. Usa un valor menor.');
    await expect(page.locator('.modal')).toHaveCount(1);
    expect(await page.evaluate(() => (window.trazalia!.ed as Any).selected().map((o: Any) => o.name))).toEqual(['Aro']);
    await page.keyboard.press('Escape');
    expect(await page.evaluate(() => (window.trazalia!.history as Any).snapshot())).toBe(before);

    // A 16 mm disc shrinks 3 and 6 mm inwards, and vanishes at 9.
    await load(page, [{ type: 'Circle', left: 300, top: 190, radius: 8 * PX_PER_MM, fill: '#000000', name: 'Disco', strokeWidth: 0 }]);
    const made = await page.evaluate(async () => {
      const ed = window.trazalia!.ed as Any;
      const { makeContours } = await (window.trazalia!.contours as Any)();
      const paths = await makeContours(ed, ed.canvas.getObjects(), [-3, -6, -9], { mode: 'fill', color: '#ffffff', smooth: true, outerOnly: true });
      return paths.map((p: Any) => [p.name, Math.round((ed.boundsMm(p).w) * 10) / 10]);
    });
    expect(made.map((m: Any[]) => m[0])).toEqual(['Silueta -3 mm', 'Silueta -6 mm']);
    expect(Math.abs(made[0][1] - 10)).toBeLessThan(0.4);
    expect(Math.abs(made[1][1] - 4)).toBeLessThan(0.4);
  });

  test('an image without background gives a contour around its opaque part; faint objects do not count', async ({ page }) => {
    // 200 × 200 px: a transparent margin around an opaque 100 px disc.
    const png = await page.evaluate(() => {
      const c = document.createElement('canvas');
      c.width = c.height = 200;
      const g = c.getContext('2d')!;
      g.fillStyle = '#d81b60';
      g.beginPath();
      g.arc(100, 100, 50, 0, 2 * Math.PI);
      g.fill();
      return c.toDataURL('image/png');
    });
    await load(page, [{ type: 'Image', src: png, left: 500, top: 190, name: 'Sticker' }]);
    await select(page, ['Sticker']);
    await contour(page, '0');
    await expect(toast(page)).toHaveText(/^Contorno creado/);
    const line = (await objects$(page)).find((o) => o.role === 'corte')!;
    // The disc is 100 px = 26.46 mm across; the image is 52.9 mm.
    expect(Math.abs(line.wMm - (100 * 25.4) / 96)).toBeLessThan(0.5);

    await load(page, [{ type: 'Rect', left: 500, top: 190, width: 200, height: 200, fill: '#000000', opacity: 0.35, name: 'Tenue', strokeWidth: 0 }]);
    await select(page, ['Tenue']);
    await contour(page, '3');
    await expect(toast(page)).toHaveText('No se encontró nada que contornear.');
  });

  test('"Cortar" with "Solo las líneas de corte" cuts only the contour, also one grouped with the design', async ({ page }) => {
    const s = 40 * PX_PER_MM;
    await load(page, [{ type: 'Rect', left: 300, top: 190, width: s, height: s, fill: '#2255aa', name: 'Pegatina', strokeWidth: 0 }]);
    await select(page, ['Pegatina']);
    await contour(page, '2');
    await expect(toast(page)).toHaveText(/^Contorno creado/);
    // Grouped with the design, the cut line is still the only thing cut.
    await page.evaluate(() => {
      const ed = window.trazalia!.ed as Any;
      ed.select(ed.canvas.getObjects());
      ed.group();
    });
    await page.locator('#btn-cut').click();
    await expect(page.locator('.modal input[value="cut"]')).toBeChecked();
    const download = page.waitForEvent('download');
    await page.locator('.modal button', { hasText: 'Guardar PLT' }).click();
    const file = await (await download).path();
    await expect(toast(page)).toHaveText('PLT guardado (1 contornos) en: corte.plt');
    const dir = mkdtempSync(join(tmpdir(), 'trazalia-contour-'));
    const report = execFileSync('sh', ['-c', `hp2xx -m pbm -f ${join(dir, 'c.pbm')} ${file} 2>&1`], { encoding: 'utf8' });
    expect(report).toContain('HPGL command(s) ignored: 0');
    const range = /Coordinate range: \((-?\d+), (-?\d+)\) \.\.\. \((-?\d+), (-?\d+)\)/.exec(report)!.slice(1).map(Number);
    // 44 mm across (40 mm + 2 × 2 mm), at 40 plotter units a millimetre.
    expect(Math.abs(range[2] - range[0] - 44 * 40)).toBeLessThan(12);
    expect(Math.abs(range[3] - range[1] - 44 * 40)).toBeLessThan(12);
  });

  test('bad input: nothing selected, a transparent image, a 1 × 1 image, a 50 m page, a distance of 1e999', async ({ page }) => {
    await page.keyboard.press('Control+F9');
    await expect(toast(page)).toHaveText('Selecciona el diseño (formas, textos o una imagen sin fondo).');
    const transparent = `data:image/png;base64,${makePng(1, 1).toString('base64')}`;
    const clear = await page.evaluate(() => {
      const c = document.createElement('canvas');
      c.width = c.height = 50;
      return c.toDataURL('image/png');
    });
    await load(page, [
      { type: 'Image', src: clear, left: 300, top: 190, name: 'Vacía' },
      { type: 'Image', src: transparent, left: 600, top: 190, name: 'Punto' },
    ]);
    const before = await page.evaluate(() => (window.trazalia!.history as Any).snapshot());
    await select(page, ['Vacía']);
    await contour(page, '3');
    await expect(toast(page)).toHaveText('No se encontró nada que contornear.');
    await page.keyboard.press('Escape');
    // A single opaque pixel, a quarter of a millimetre: below the smallest contour kept.
    await select(page, ['Punto']);
    await contour(page, '0');
    await expect(toast(page)).toHaveText('No se encontró nada que contornear.');
    await page.keyboard.press('Escape');
    await select(page, ['Vacía']);
    await contour(page, '1e999');
    await expect(toast(page)).toHaveText('La distancia debe ser un número entre −1000 y 1000 mm.');
    await expect(page.locator('.modal')).toHaveCount(1);
    await page.keyboard.press('Escape');
    await page.evaluate(() => (window.trazalia!.ed as Any).canvas.discardActiveObject());
    expect(await page.evaluate(() => (window.trazalia!.history as Any).snapshot())).toBe(before);

    // A 50 m banner: sampled at 3000 pixels along its length, still a contour.
    await page.evaluate(() => (window.trazalia!.ed as Any).setDocSize(50000, 1000));
    await load(page, [{ type: 'Rect', left: 50000 * PX_PER_MM * 0.5, top: 500 * PX_PER_MM, width: 49000 * PX_PER_MM, height: 800 * PX_PER_MM, fill: '#000000', name: 'Lona', strokeWidth: 0 }]);
    await select(page, ['Lona']);
    await contour(page, '20');
    await expect(toast(page)).toHaveText(/^Contorno creado/);
    // At about 16 mm a raster pixel, within four of them.
    const line = (await objects$(page)).find((o) => o.role === 'corte')!;
    expect(Math.abs(line.wMm - 49040)).toBeLessThan(70);
  });

  test('contours stay within a raster pixel + 0.05 mm of Shapely\'s exact offsets', async ({ page }) => {
    test.setTimeout(120_000);
    const cases = await page.evaluate(async () => {
      const { ed, shell } = window.trazalia as Any;
      const { makeContours } = await (window.trazalia!.contours as Any)();
      const engine = await (await import(`${location.origin}/engine.js`)).getEngine();
      const mm = 96 / 25.4;
      const rings = (o: Any) => {
        const m = o.calcTransformMatrix(), off = o.pathOffset;
        return engine
          .pathDataToPolylines(o.path.map((c: Any[]) => c.join(' ')).join(' '), 0.005)
          .map((p: Any) => p.pts.map(([x, y]: number[]) => [m[0] * (x - off.x) + m[2] * (y - off.y) + m[4], m[1] * (x - off.x) + m[3] * (y - off.y) + m[5]]));
      };
      const designs: Record<string, unknown[]> = {
        rectangles: [
          { type: 'Rect', left: 300, top: 180, width: 160, height: 90, fill: '#000', strokeWidth: 0 },
          { type: 'Rect', left: 420, top: 230, width: 80, height: 80, angle: 30, fill: '#000', strokeWidth: 0 },
        ],
        circles: [
          { type: 'Circle', left: 300, top: 190, radius: 70, fill: '#000', strokeWidth: 0 },
          { type: 'Circle', left: 400, top: 200, radius: 45, fill: '#000', strokeWidth: 0 },
        ],
        L: [{ type: 'Polygon', points: [{ x: 0, y: 0 }, { x: 40, y: 0 }, { x: 40, y: 120 }, { x: 120, y: 120 }, { x: 120, y: 160 }, { x: 0, y: 160 }], left: 400, top: 200, fill: '#000', strokeWidth: 0 }],
        text: [],
      };
      const out = [];
      for (const [name, objects] of Object.entries(designs)) {
        await ed.canvas.loadFromJSON({ objects });
        if (name === 'text') {
          const t = await ed.addText({ x: 500, y: 190 }, 'HOLA');
          t.exitEditing();
        }
        // Every design as paths, so that its exact outline can be flattened here.
        ed.select(ed.canvas.getObjects());
        await shell.actions.toCurves.perform();
        ed.canvas.discardActiveObject();
        const shapes = ed.canvas.getObjects();
        let x0 = Infinity, y0 = Infinity, x1 = -Infinity, y1 = -Infinity;
        for (const o of shapes) {
          const b = o.getBoundingRect();
          x0 = Math.min(x0, b.left);
          y0 = Math.min(y0, b.top);
          x1 = Math.max(x1, b.left + b.width);
          y1 = Math.max(y1, b.top + b.height);
        }
        for (const d of [3, 0, -1]) {
          const [path] = await makeContours(ed, shapes, [d], { mode: 'cut', color: '#ff00ff', smooth: true, outerOnly: false });
          const margin = (Math.max(0, d) + 1) * mm;
          const scale = Math.min(12, 3000 / (Math.max(x1 - x0, y1 - y0) + 2 * margin));
          out.push({ name, d, px: d * mm, minArea: (0.3 * mm) ** 2, design: shapes.map(rings), contour: rings(path), tolerance: 1 / scale + 0.05 * mm });
        }
      }
      return out;
    });
    const oracle = JSON.parse(execFileSync('/usr/bin/python3', ['tests/e2e/shapely_offsets.py'], { input: JSON.stringify(cases) }).toString()) as number[];
    cases.forEach((c, i) => {
      expect(oracle[i], `${c.name} at ${c.d} mm: ${oracle[i].toFixed(3)} px (allowed ${c.tolerance.toFixed(3)})`).toBeLessThanOrEqual(c.tolerance);
    });
  });
});
