// The side tab "Vectorizar" as a sign maker uses it: a placed bitmap traced
// into a group of shapes lying over it, with the presets, the black and
// white and grey-level modes, white removed, one undo step, and the
// messages for images that give no shapes; the trace checked against the
// traced raster by rsvg-convert and SciPy, and cut and read back by hp2xx.
import { expect, test, type Page } from '@playwright/test';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

import { openEditor, settle } from './app';
import { readPbm, writePng } from './fixtures';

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

test('black and white with "Invertir": the light drawing on a dark ground is what gets traced', async ({ page }) => {
  await openEditor(page);
  // A light disc on a dark ground.
  await place(page, png(200, 200, (x, y) => (inDisc(x, y, 100, 100, 60) ? [240, 240, 240, 255] : [30, 30, 30, 255])), 'negativo');
  await page.click('.tab[data-tab=trace]');
  await panel(page).getByRole('button', { name: /^Corte vinilo/ }).click();
  const shapes = async () => {
    await panel(page).getByRole('button', { name: 'Vectorizar', exact: true }).click();
    await expect(page.locator('.busy')).toHaveCount(0, { timeout: 60_000 });
    await settle(page);
    const r = (await result(page))!;
    return { fills: r.fills, w: r.group[2] / r.image[2], h: r.group[3] / r.image[3] };
  };
  // As it is: the dark ground, a square with the disc as its hole.
  const plain = await shapes();
  expect(plain.fills).toEqual(['rgb(0,0,0)']);
  expect(plain.w).toBeCloseTo(1, 2);
  await page.keyboard.press('Control+z');
  await settle(page);
  await page.evaluate(() => {
    const ed = window.trazalia!.ed as Any;
    const img = ed.canvas.getObjects().find((o: Any) => o.type === 'image');
    ed.canvas.setActiveObject(img);
    ed.emit('selection');
  });
  await panel(page).getByRole('checkbox', { name: 'Invertir (trazar lo claro)' }).check();
  // Inverted: the disc alone, 120 of the image's 200 pixels across.
  const inverted = await shapes();
  expect(inverted.fills).toEqual(['rgb(0,0,0)']);
  expect(inverted.w).toBeCloseTo(0.6, 1);
  expect(inverted.h).toBeCloseTo(0.6, 1);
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

test('an image whose pixels cannot be read, one 16,000 px wide and 4,000 px of noise: a message or a result, the page usable', async ({ page }) => {
  test.setTimeout(120_000);
  await openEditor(page);
  // An image object whose picture is damaged (as from a project whose image
  // data was cut off): the browser has no pixels to give.
  await place(page, png(40, 40, () => [0, 0, 0, 255]), 'dañada');
  await page.evaluate(async () => {
    const ed = window.trazalia!.ed as Any;
    const el = new Image();
    el.src = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAA';
    await el.decode().catch(() => undefined);
    ed.canvas.getActiveObject().setElement(el);
  });
  const before = await page.evaluate(() => (window.trazalia!.ed as Any).canvas.getObjects().length);
  expect(await vectorize(page, 'Logo')).toBe('No se pueden leer los píxeles de esta imagen.');
  expect(await page.evaluate(() => (window.trazalia!.ed as Any).canvas.getObjects().length)).toBe(before);

  // 16,000 × 1,000 px of coloured bars: traced at 2,000 px on its long side.
  await place(page, png(16000, 1000, (x) => (Math.floor(x / 1000) % 2 ? [200, 30, 40, 255] : [255, 255, 255, 255])), 'pancarta');
  const toast = await vectorize(page, 'Logo');
  expect(toast).toMatch(/^Listo: \d+ formas en \d+,\d s$/);
  const r = (await result(page))!;
  expect(new Set(r.fills)).toEqual(new Set(['rgb(200,30,40)']));
  expect(r.fills).toHaveLength(8);

  // 4,000 × 4,000 px of noise: far too many shapes, said in a moment.
  await page.evaluate(async () => {
    const ed = window.trazalia!.ed as Any;
    const c = document.createElement('canvas');
    c.width = c.height = 4000;
    const g = c.getContext('2d')!;
    const d = g.createImageData(4000, 4000);
    let s = 0x2545f491;
    for (let i = 0; i < d.data.length; i += 4) {
      s ^= s << 13; s ^= s >>> 17; s ^= s << 5;
      d.data[i] = s & 255; d.data[i + 1] = (s >>> 8) & 255; d.data[i + 2] = (s >>> 16) & 255; d.data[i + 3] = 255;
    }
    g.putImageData(d, 0, 0);
    const img = await ed.addImage(c.toDataURL('image/png'), 'ruido');
    ed.canvas.setActiveObject(img);
    ed.emit('selection');
    ed.emit('commit');
  });
  await settle(page);
  const objects = await page.evaluate(() => (window.trazalia!.ed as Any).canvas.getObjects().length);
  const started = Date.now();
  expect(await vectorize(page, 'Logo')).toMatch(/^El resultado tendría \d+\.\d{3}(\.\d{3})? formas, demasiadas/);
  expect(Date.now() - started).toBeLessThan(30_000);
  expect(await page.evaluate(() => (window.trazalia!.ed as Any).canvas.getObjects().length)).toBe(objects);
});

const ORACLE = join(dirname(fileURLToPath(import.meta.url)), 'trace_fidelity.py');
const inDisc = (x: number, y: number, cx: number, cy: number, r: number) => (x + 0.5 - cx) ** 2 + (y + 0.5 - cy) ** 2 < r * r;
const inBox = (x: number, y: number, x0: number, y0: number, x1: number, y1: number) => x >= x0 && x < x1 && y >= y0 && y < y1;
/** Distance from the pixel's centre to the segment a–b. */
function toSegment(x: number, y: number, a: [number, number], b: [number, number]): number {
  const [px, py] = [x + 0.5 - a[0], y + 0.5 - a[1]];
  const [dx, dy] = [b[0] - a[0], b[1] - a[1]];
  const t = Math.max(0, Math.min(1, (px * dx + py * dy) / (dx * dx + dy * dy)));
  return Math.hypot(px - dx * t, py - dy * t);
}

test('a flat logo traced with "Logo" renders back as its quantised image, one path per region', async ({ page }) => {
  test.setTimeout(120_000);
  await openEditor(page);
  // 2000 px wide, so the preset traces it at its own size: a red ring around
  // a white ring around a black dot, a black frame, a green square with two
  // square holes, thin blue bars and a thick blue diagonal.
  const W = 2000, H = 1200;
  const RED: Rgba = [200, 30, 40, 255], BLUE: Rgba = [30, 60, 200, 255], BLACK: Rgba = [20, 20, 20, 255], GREEN: Rgba = [0, 150, 70, 255];
  const logo = png(W, H, (x, y) => {
    if (inDisc(x, y, 400, 500, 80)) return BLACK;
    if (inDisc(x, y, 400, 500, 300) && !inDisc(x, y, 400, 500, 150)) return RED;
    if (inBox(x, y, 900, 300, 1300, 800) && !inBox(x, y, 1000, 400, 1200, 700)) return BLACK;
    if (inBox(x, y, 1400, 300, 1800, 800) && !inBox(x, y, 1450, 350, 1550, 450) && !inBox(x, y, 1600, 550, 1750, 750)) return GREEN;
    for (const top of [120, 150, 180]) if (inBox(x, y, 800, top, 1900, top + 4)) return BLUE;
    if (toSegment(x, y, [100, 1000], [1900, 1120]) < 6) return BLUE;
    return [255, 255, 255, 255];
  });
  await place(page, logo, 'logo plano');
  const traced = await page.evaluate(async () => {
    const t = await (window.trazalia as Any).trace();
    const ed = window.trazalia!.ed as Any;
    const img = ed.canvas.getObjects().find((o: Any) => o.type === 'image');
    const options = t.presetOptions('Logo');
    const { raster } = t.prepareRaster(img, options);
    const c = document.createElement('canvas');
    c.width = raster.width;
    c.height = raster.height;
    c.getContext('2d')!.putImageData(raster, 0, 0);
    const rasterPng = c.toDataURL('image/png');
    const svg = await t.traceRaster(raster, t.tracerSettings(options));
    return { rasterPng, svg, size: [c.width, c.height] };
  });
  expect(traced.size).toEqual([W, H]);
  const dir = mkdtempSync(join(tmpdir(), 'trazalia-trace-'));
  writeFileSync(join(dir, 'raster.png'), Buffer.from(traced.rasterPng.split(',')[1], 'base64'));
  writeFileSync(join(dir, 'trace.svg'), traced.svg);
  const report = JSON.parse(execFileSync('/usr/bin/python3', [ORACLE, join(dir, 'raster.png'), join(dir, 'trace.svg')], { encoding: 'utf8' }));
  expect(report.agreement).toBeGreaterThanOrEqual(0.99);
  // Five colours, each region of each colour one path (white: the
  // background, the ring's inside, the frame's inside, the two holes).
  const counts = Object.fromEntries(report.colours.map((c: Any) => [c.colour.join(','), [c.paths, c.regions]]));
  expect(Object.keys(counts).sort()).toEqual(['0,150,70', '20,20,20', '200,30,40', '255,255,255', '30,60,200']);
  for (const [colour, [paths, regions]] of Object.entries(counts) as [string, number[]][]) expect(paths, colour).toBe(regions);
  expect(counts['255,255,255']).toEqual([5, 5]);
  expect(counts['30,60,200']).toEqual([4, 4]);
});

test('a logo traced with "Corte vinilo" is cut: hp2xx draws the outlines of its black pixels', async ({ page }) => {
  test.setTimeout(120_000);
  await openEditor(page);
  // 300 × 150 px placed 120 mm wide: 0.4 mm a pixel, 2 dots a pixel at 127 dpi.
  const W = 300, H = 150;
  const black = (x: number, y: number) =>
    (inDisc(x, y, 70, 75, 55) && !inDisc(x, y, 70, 75, 25)) || inBox(x, y, 150, 20, 280, 50) || inBox(x, y, 200, 50, 230, 130);
  const logo = png(W, H, (x, y) => (black(x, y) ? [0, 0, 0, 255] : [255, 255, 255, 255]));
  await place(page, logo, 'logo vinilo');
  await page.evaluate((scale) => {
    const ed = window.trazalia!.ed as Any;
    const img = ed.canvas.getActiveObject();
    img.set({ scaleX: scale, scaleY: scale });
    img.setCoords();
    ed.emit('commit');
  }, (120 * 96) / 25.4 / W);
  await settle(page);
  await vectorize(page, 'Corte vinilo');
  await page.locator('#btn-cut').click();
  const download = page.waitForEvent('download');
  await page.locator('.modal button', { hasText: 'Guardar PLT' }).click();
  const file = await download;
  const dir = mkdtempSync(join(tmpdir(), 'trazalia-trace-plt-'));
  writeFileSync(join(dir, 'corte.plt'), readFileSync(await file.path()));
  execFileSync('hp2xx', ['-q', '-t', '-m', 'pbm', '-d', '127', '-f', join(dir, 'corte.pbm'), join(dir, 'corte.plt')]);
  const pbm = readPbm(readFileSync(join(dir, 'corte.pbm')));

  // The logo's black pixels, two dots each, and their boundary dots.
  const S = 2, BW = W * S, BH = H * S;
  const on = (x: number, y: number) => x >= 0 && y >= 0 && x < BW && y < BH && black(Math.floor(x / S), Math.floor(y / S));
  let bx0 = BW, by0 = BH;
  for (let y = 0; y < BH; y++) for (let x = 0; x < BW; x++) if (on(x, y)) [bx0, by0] = [Math.min(bx0, x), Math.min(by0, y)];
  let ix0 = pbm.w, iy0 = pbm.h;
  for (let y = 0; y < pbm.h; y++) for (let x = 0; x < pbm.w; x++) if (pbm.ink(x, y)) [ix0, iy0] = [Math.min(ix0, x), Math.min(iy0, y)];
  // The plotted outline and the logo, brought to the same corner.
  const ink = (x: number, y: number) => {
    const [px, py] = [x - bx0 + ix0, y - by0 + iy0];
    return px >= 0 && py >= 0 && px < pbm.w && py < pbm.h && pbm.ink(px, py);
  };
  const near = (x: number, y: number, test: (x: number, y: number) => boolean) => {
    for (let dy = -2; dy <= 2; dy++) for (let dx = -2; dx <= 2; dx++) if (test(x + dx, y + dy)) return true;
    return false;
  };
  const boundary = (x: number, y: number) => on(x, y) && (!on(x - 1, y) || !on(x + 1, y) || !on(x, y - 1) || !on(x, y + 1));
  // Inside the plotted outlines: what the outside cannot reach without crossing ink.
  const outside = new Uint8Array((BW + 2) * (BH + 2));
  const stack = [0];
  outside[0] = 1;
  while (stack.length) {
    const i = stack.pop()!;
    const x = (i % (BW + 2)) - 1, y = Math.floor(i / (BW + 2)) - 1;
    for (const [nx, ny] of [[x + 1, y], [x - 1, y], [x, y + 1], [x, y - 1]]) {
      if (nx < -1 || ny < -1 || nx > BW || ny > BH) continue;
      const j = (ny + 1) * (BW + 2) + nx + 1;
      if (outside[j] || ink(nx, ny)) continue;
      outside[j] = 1;
      stack.push(j);
    }
  }
  let edges = 0, edgesCut = 0, inked = 0, inkOnEdge = 0, blackDots = 0, blackInside = 0;
  for (let y = -2; y < BH + 2; y++)
    for (let x = -2; x < BW + 2; x++) {
      if (boundary(x, y)) {
        edges++;
        if (near(x, y, ink)) edgesCut++;
      }
      if (ink(x, y)) {
        inked++;
        if (near(x, y, boundary)) inkOnEdge++;
      }
      if (on(x, y)) {
        blackDots++;
        if (!outside[(y + 1) * (BW + 2) + x + 1]) blackInside++;
      }
    }
  // Every edge of the logo is cut, every cut lies on an edge, and the cuts enclose every black pixel.
  expect(edgesCut / edges).toBeGreaterThan(0.98);
  expect(inkOnEdge / inked).toBeGreaterThan(0.98);
  expect(blackInside / blackDots).toBeGreaterThan(0.99);
});
