// The side tab "Vectorizar" as a sign maker uses it: a placed bitmap traced
// into a group of shapes lying over it, with the presets, the black and
// white and grey-level modes, white removed, one undo step, and the
// messages for images that give no shapes.
import { expect, test, type Page } from '@playwright/test';

import { openEditor, settle } from './app';
import { writePng } from './fixtures';

// eslint-disable-next-line @typescript-eslint/no-explicit-any
type Any = any;
type Rgba = [number, number, number, number];

const png = (w: number, h: number, px: (x: number, y: number) => Rgba) => writePng(w, h, 4, px);

/** Places a PNG as an image called `name` with the given size on the page and turn, selected, recorded. */
async function place(page: Page, image: Buffer, name: string, set: { scale?: number; angle?: number } = {}): Promise<void> {
  await page.evaluate(
    async ({ url, name, set }) => {
      const ed = window.trazalia!.ed as Any;
      const img = await ed.addImage(url, name);
      img.set({ scaleX: set.scale ?? img.scaleX, scaleY: set.scale ?? img.scaleY, angle: set.angle ?? 0 });
      img.setPositionByOrigin({ x: ed.pageW / 2, y: ed.pageH / 2 }, 'center', 'center');
      img.setCoords();
      ed.canvas.setActiveObject(img);
      ed.emit('selection');
      ed.emit('commit');
    },
    { url: `data:image/png;base64,${image.toString('base64')}`, name, set },
  );
  await settle(page);
}

const panel = (page: Page) => page.locator('#tab-trace');

async function vectorize(page: Page, preset: string): Promise<string> {
  await page.click('.tab[data-tab=trace]');
  await panel(page).getByRole('button', { name: new RegExp(`^${preset}`) }).click();
  await panel(page).getByRole('button', { name: 'Vectorizar', exact: true }).click();
  await expect(page.locator('.busy')).toHaveCount(0, { timeout: 60_000 });
  await settle(page);
  return (await page.locator('#toast').textContent()) ?? '';
}

/** The traced group: its name, the fills of its shapes and its bounds next to the image's. */
function result(page: Page) {
  return page.evaluate(() => {
    const ed = window.trazalia!.ed as Any;
    const group = ed.canvas.getObjects().find((o: Any) => /^Vectorizado/.test(o.name ?? ''));
    const img = ed.canvas.getObjects().find((o: Any) => o.type === 'image');
    const box = (o: Any) => {
      const r = o.getBoundingRect();
      return [r.left, r.top, r.width, r.height];
    };
    return group
      ? { name: group.name, fills: group.getObjects().map((o: Any) => String(o.fill)), group: box(group), image: box(img), angle: group.angle, imageVisible: img.visible }
      : null;
  });
}

test('a preset traces the image into a named group over it; one undo step takes it away', async ({ page }) => {
  await openEditor(page);
  // A red disc with a blue bar on a transparent background.
  await place(page, png(240, 160, (x, y) => {
    if (Math.hypot(x - 80, y - 80) < 60) return [210, 30, 40, 255];
    if (x > 160 && x < 220 && y > 30 && y < 130) return [30, 60, 200, 255];
    return [0, 0, 0, 0];
  }), 'logo');
  const depth = await page.evaluate(() => (window.trazalia!.history as Any).idx);
  const toast = await vectorize(page, 'Logo');
  expect(toast).toMatch(/^Listo: \d+ formas en \d+,\d s$/);
  const r = (await result(page))!;
  expect(r.name).toMatch(/^Vectorizado \(\d+ formas\)$/);
  // The transparent background became white and was dropped: only the two colours.
  expect(r.fills.length).toBeGreaterThanOrEqual(2);
  for (const f of r.fills) expect(f).not.toMatch(/rgb\((2[4-5]\d),\s*(2[4-5]\d),\s*(2[4-5]\d)\)/);
  expect(r.imageVisible).toBe(false);
  expect(await page.evaluate(() => (window.trazalia!.history as Any).idx)).toBe(depth + 1);
  await page.keyboard.press('Control+z');
  await settle(page);
  expect(await result(page)).toBeNull();
  expect(await page.evaluate(() => (window.trazalia!.ed as Any).canvas.getObjects().find((o: Any) => o.type === 'image').visible)).toBe(true);
});

test('black and white of a rotated, scaled image: the shapes lie exactly over it, without outlines', async ({ page }) => {
  await openEditor(page);
  // Dark everywhere but a white frame two pixels wide: the traced shape is the dark rectangle.
  await place(page, png(200, 100, (x, y) => (x < 2 || y < 2 || x >= 198 || y >= 98 ? [255, 255, 255, 255] : [20, 20, 20, 255])), 'placa', {
    scale: 1.7,
    angle: 30,
  });
  await vectorize(page, 'Corte vinilo');
  const r = (await result(page))!;
  expect(r.fills).toEqual(['rgb(0,0,0)']);
  expect(r.angle).toBeCloseTo(30, 6);
  // The image's box includes the white frame (2 of 200 px each side, scaled by 1.7).
  const frame = 2 * 1.7;
  const [gx, gy, gw, gh] = r.group, [ix, iy, iw, ih] = r.image;
  const inset = frame * (Math.cos(Math.PI / 6) + Math.sin(Math.PI / 6));
  expect(gx).toBeCloseTo(ix + inset, 0);
  expect(gy).toBeCloseTo(iy + inset, 0);
  expect(gw).toBeCloseTo(iw - 2 * inset, 0);
  expect(gh).toBeCloseTo(ih - 2 * inset, 0);
  const strokes = await page.evaluate(() => {
    const ed = window.trazalia!.ed as Any;
    const group = ed.canvas.getObjects().find((o: Any) => /^Vectorizado/.test(o.name ?? ''));
    return group.getObjects().map((o: Any) => [o.stroke, o.strokeWidth]);
  });
  for (const [stroke, width] of strokes) expect([stroke, width]).toEqual([null, 0]);
});

test('grey levels come out exactly; presets reset what they do not name; rasters are sized as promised', async ({ page }) => {
  await openEditor(page);
  await place(page, png(250, 50, (x) => {
    const v = Math.round((x / 249) * 255);
    return [v, v, v, 255];
  }), 'degradado');
  await vectorize(page, 'Grabado láser');
  const fills = [...new Set((await result(page))!.fills)].sort();
  // White (255) is dropped by "Quitar fondo blanco".
  expect(fills).toEqual(['rgb(0,0,0)', 'rgb(128,128,128)', 'rgb(191,191,191)', 'rgb(64,64,64)']);

  const state = await page.evaluate(async () => {
    const panel = window.trazalia!.tracePanel as Any;
    const out: Any[] = [];
    for (const name of ['Máximo detalle', 'Logo']) {
      [...document.querySelectorAll('#tab-trace .trace-preset')].find((b) => b.textContent!.startsWith(name))!.dispatchEvent(new MouseEvent('click'));
      out.push([name, panel.state.options.maxSide, panel.state.options.colors]);
    }
    const trace = await (window.trazalia as Any).trace();
    const sizes: number[][] = [];
    for (const [w, h] of [[500, 250], [4000, 1000], [1, 1]]) {
      const c = document.createElement('canvas');
      c.width = w;
      c.height = h;
      const fake = { getElement: () => c } as Any;
      const { raster } = trace.prepareRaster(fake, { ...panel.state.options });
      sizes.push([raster.width, raster.height]);
    }
    return { out, sizes };
  });
  expect(state.out).toEqual([['Máximo detalle', 3000, 12], ['Logo', 2000, 6]]);
  expect(state.sizes).toEqual([[1500, 750], [2000, 500], [3, 3]]);
});

test('images that give no shapes, or far too many, say so and leave the page as it was', async ({ page }) => {
  await openEditor(page);
  const cases: [string, Buffer][] = [
    ['blanca', png(60, 40, () => [255, 255, 255, 255])],
    ['transparente', png(60, 40, () => [0, 0, 0, 0])],
    ['un píxel blanco', png(1, 1, () => [255, 255, 255, 255])],
  ];
  const none = 'No se encontraron formas. Prueba otro umbral o más colores.';
  // A chequerboard of 3-pixel squares traced in black and white: some 27,000 shapes.
  const board = png(600, 400, (x, y) => ((Math.floor(x / 3) + Math.floor(y / 3)) & 1 ? [0, 0, 0, 255] : [255, 255, 255, 255]));
  const expected: [string, Buffer, string | RegExp, string][] = [
    ...cases.map(([name, image]): [string, Buffer, string, string] => [name, image, none, 'Logo']),
    ['tablero', board, /^El resultado tendría 2\d\.\d{3} formas, demasiadas para editarlas con fluidez\. Sube «Quitar ruido» o baja «Colores» o la «Resolución»\.$/, 'Corte vinilo'],
  ];
  for (const [name, image, message, preset] of expected) {
    await place(page, image, name);
    const before = await page.evaluate(() => (window.trazalia!.ed as Any).canvas.getObjects().length);
    const toast = await vectorize(page, preset);
    if (typeof message === 'string') expect(toast, name).toBe(message);
    else expect(toast, name).toMatch(message);
    expect(await page.evaluate(() => (window.trazalia!.ed as Any).canvas.getObjects().length), name).toBe(before);
  }
});
