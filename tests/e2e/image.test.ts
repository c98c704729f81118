// The side tab "Imagen" as a sign maker uses it on a placed photograph or
// logo: the resolution readout, fast enlargement, background removal by
// colour, trimming empty borders, colour adjustments with their live preview,
// the retouch brushes, going back to the original pixels, and a long seeded
// session mixing all of it with undo, saving and exporting. Fixtures are PNGs
// written here pixel by pixel; results are read back through the browser's
// own decoder, and auto levels are checked against numpy.
import { expect, test, type Page } from '@playwright/test';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { menu, openEditor, settle } from './app';
import { writePng } from './fixtures';

// eslint-disable-next-line @typescript-eslint/no-explicit-any
type Any = any;
type Rgba = [number, number, number, number];

const PX_PER_MM = 96 / 25.4;

// ------------------------------------------------------------------ fixtures

/** An RGBA PNG of w × h whose pixel (x, y) is `px(x, y)`. */
const rgbaPng = (w: number, h: number, px: (x: number, y: number) => Rgba): Buffer => writePng(w, h, 4, px);

const solid = (w: number, h: number, c: Rgba) => rgbaPng(w, h, () => c);

/** Width and height written in a PNG data address. */
function pngSize(dataUrl: string): { w: number; h: number } {
  const bytes = Buffer.from(dataUrl.slice(dataUrl.indexOf(',') + 1), 'base64');
  expect(bytes.subarray(1, 4).toString('latin1')).toBe('PNG');
  return { w: bytes.readUInt32BE(16), h: bytes.readUInt32BE(20) };
}

// ---------------------------------------------------------------- the page

interface Placement {
  /** Width on the page in mm (default: as the editor places it). */
  widthMm?: number;
  /** Centre on the page in mm. */
  centreMm?: [number, number];
  angle?: number;
  flipX?: boolean;
}

/** Places a PNG as an image object called `name`, selected, and lets the history record it. */
async function place(page: Page, png: Buffer, name: string, set: Placement = {}): Promise<void> {
  await page.evaluate(
    async ({ url, name, set, pxPerMm }) => {
      const ed = window.trazalia!.ed as Any;
      const img = await ed.addImage(url, name);
      const s = set.widthMm ? (set.widthMm * pxPerMm) / img.width : img.scaleX;
      img.set({ scaleX: s, scaleY: s, angle: set.angle ?? 0, flipX: !!set.flipX });
      const centre = set.centreMm ? { x: set.centreMm[0] * pxPerMm, y: set.centreMm[1] * pxPerMm } : img.getCenterPoint();
      img.setPositionByOrigin(centre, 'center', 'center');
      img.setCoords();
      ed.canvas.setActiveObject(img);
      ed.canvas.requestRenderAll();
      ed.emit('selection');
      ed.emit('commit');
    },
    { url: `data:image/png;base64,${png.toString('base64')}`, name, set, pxPerMm: PX_PER_MM },
  );
  await settle(page);
}

/** Removes every object (between the cases of a table). */
async function clearPage(page: Page): Promise<void> {
  await page.evaluate(() => {
    const ed = window.trazalia!.ed as Any;
    ed.canvas.discardActiveObject();
    ed.canvas.remove(...ed.canvas.getObjects());
    ed.emit('selection');
  });
  await settle(page);
}

async function openImageTab(page: Page): Promise<void> {
  await page.click('.tab[data-tab=image]');
  await expect(page.locator('#tab-image')).toBeVisible();
}

const panel = (page: Page) => page.locator('#tab-image');
const panelButton = (page: Page, name: string) => panel(page).getByRole('button', { name, exact: true });

/** Waits until no operation overlay is shown and the history had time to record. */
async function idle(page: Page): Promise<void> {
  await expect(page.locator('.busy')).toHaveCount(0);
  await settle(page);
}

/** The position in the undo history (one more for every recorded change). */
const undoDepth = (page: Page): Promise<number> => page.evaluate(() => (window.trazalia!.history as Any).idx);

/** Empties the message line, so the next expectation sees only a new message. */
async function clearToast(page: Page): Promise<void> {
  await page.evaluate(() => (document.getElementById('toast')!.textContent = ''));
}

interface ImageInfo {
  w: number;
  h: number;
  scaleX: number;
  scaleY: number;
  flipX: boolean;
  angle: number;
  origSrc: string | null;
  src: string;
  bounds: { x: number; y: number; w: number; h: number };
  /** Page position (scene px) of the image's pixel corners: top left, top right, bottom right, bottom left. */
  corners: { x: number; y: number }[];
}

/** The object called `name`: natural size, geometry and where its pixel rectangle lies on the page. */
function info(page: Page, name: string): Promise<ImageInfo> {
  return page.evaluate((name) => {
    const ed = window.trazalia!.ed as Any;
    const img = ed.canvas.getObjects().find((o: Any) => o.name === name);
    const el = img.getElement();
    const w = el.naturalWidth || el.width, h = el.naturalHeight || el.height;
    const m = img.calcTransformMatrix();
    const at = (x: number, y: number) => {
      const lx = x - img.width / 2, ly = y - img.height / 2;
      return { x: m[0] * lx + m[2] * ly + m[4], y: m[1] * lx + m[3] * ly + m[5] };
    };
    return {
      w, h, scaleX: img.scaleX, scaleY: img.scaleY, flipX: !!img.flipX, angle: img.angle,
      origSrc: img.origSrc ?? null, src: img.getSrc(), bounds: ed.boundsMm(img),
      corners: [at(0, 0), at(w, 0), at(w, h), at(0, h)],
    };
  }, name);
}

/** Every pixel of the image called `name`, at its natural size, as RGBA. */
function pixels(page: Page, name: string): Promise<{ w: number; h: number; data: number[] }> {
  return page.evaluate((name) => {
    const ed = window.trazalia!.ed as Any;
    const img = ed.canvas.getObjects().find((o: Any) => o.name === name);
    const el = img.getElement();
    const w = el.naturalWidth || el.width, h = el.naturalHeight || el.height;
    const c = document.createElement('canvas');
    c.width = w;
    c.height = h;
    const ctx = c.getContext('2d', { willReadFrequently: true })!;
    ctx.drawImage(el, 0, 0);
    return { w, h, data: Array.from(ctx.getImageData(0, 0, w, h).data) };
  }, name);
}

const at = (p: { w: number; data: number[] }, x: number, y: number): Rgba => {
  const i = (y * p.w + x) * 4;
  return [p.data[i], p.data[i + 1], p.data[i + 2], p.data[i + 3]];
};

/** The page exported as PNG at `dpi` on white, decoded by the browser: RGB rows. */
async function exported(page: Page, dpi: number): Promise<{ w: number; h: number; rgb: number[] }> {
  return page.evaluate(async (dpi) => {
    const { exportRaster } = await (window.trazalia!.exporter as Any)();
    const bytes = await exportRaster(window.trazalia!.ed, { dpi, format: 'png', background: 'white', quality: 1, hideCutLines: true });
    const bmp = await createImageBitmap(new Blob([bytes], { type: 'image/png' }));
    const c = document.createElement('canvas');
    c.width = bmp.width;
    c.height = bmp.height;
    const ctx = c.getContext('2d')!;
    ctx.drawImage(bmp, 0, 0);
    const d = ctx.getImageData(0, 0, c.width, c.height).data;
    const rgb: number[] = [];
    for (let i = 0; i < d.length; i += 4) rgb.push(d[i], d[i + 1], d[i + 2]);
    return { w: c.width, h: c.height, rgb };
  }, dpi);
}

function meanDiff(a: number[], b: number[]): number {
  expect(a.length).toBe(b.length);
  let s = 0;
  for (let i = 0; i < a.length; i++) s += Math.abs(a[i] - b[i]);
  return s / a.length;
}

/** The export's colour at a page point in mm. */
function colourAtMm(e: { w: number; rgb: number[] }, dpi: number, xMm: number, yMm: number): [number, number, number] {
  const x = Math.floor((xMm / 25.4) * dpi), y = Math.floor((yMm / 25.4) * dpi);
  const i = (y * e.w + x) * 3;
  return [e.rgb[i], e.rgb[i + 1], e.rgb[i + 2]];
}

/** Selects the object called `name` (what a click on it does). */
async function selectImage(page: Page, name: string): Promise<void> {
  await page.evaluate((name) => {
    const ed = window.trazalia!.ed as Any;
    ed.canvas.setActiveObject(ed.canvas.getObjects().find((o: Any) => o.name === name));
    ed.canvas.requestRenderAll();
    ed.emit('selection');
  }, name);
}

/** Screen position of an image pixel position of the object called `name`. */
function screenOf(page: Page, name: string, x: number, y: number): Promise<{ x: number; y: number }> {
  return page.evaluate(({ name, x, y }) => {
    const ed = window.trazalia!.ed as Any;
    const img = ed.canvas.getObjects().find((o: Any) => o.name === name);
    const m = img.calcTransformMatrix();
    const lx = x - img.width / 2, ly = y - img.height / 2;
    const sx = m[0] * lx + m[2] * ly + m[4], sy = m[1] * lx + m[3] * ly + m[5];
    const v = ed.canvas.viewportTransform;
    const r = ed.canvas.upperCanvasEl.getBoundingClientRect();
    return { x: r.left + v[0] * sx + v[2] * sy + v[4], y: r.top + v[1] * sx + v[3] * sy + v[5] };
  }, { name, x, y });
}

/** A mouse stroke between two image pixel positions of the object called `name`. */
async function stroke(page: Page, name: string, from: [number, number], to: [number, number]): Promise<void> {
  const a = await screenOf(page, name, ...from);
  const b = await screenOf(page, name, ...to);
  await page.mouse.move(a.x, a.y);
  await page.mouse.down();
  const steps = Math.max(2, Math.ceil(Math.hypot(b.x - a.x, b.y - a.y) / 4));
  await page.mouse.move(b.x, b.y, { steps });
  await page.mouse.up();
}

async function clickPixel(page: Page, name: string, x: number, y: number, alt = false): Promise<void> {
  const p = await screenOf(page, name, x, y);
  if (alt) await page.keyboard.down('Alt');
  await page.mouse.click(p.x, p.y);
  if (alt) await page.keyboard.up('Alt');
}

/** Moves a panel slider with the keyboard by `steps` (negative: to the left). */
async function nudgeSlider(page: Page, label: string, steps: number): Promise<void> {
  const s = panel(page).getByRole('slider', { name: label, exact: true });
  await s.focus();
  for (let i = 0; i < Math.abs(steps); i++) await page.keyboard.press(steps > 0 ? 'ArrowRight' : 'ArrowLeft');
}

/**
 * Ends a retouch with Escape or "Terminar" and waits until the image holds
 * the result (encoding a large image takes a moment).
 */
async function endRetouch(page: Page, how: 'Escape' | 'Terminar'): Promise<void> {
  if (how === 'Escape') await page.keyboard.press('Escape');
  else await panelButton(page, 'Terminar').click();
  await expect(panelButton(page, 'Terminar')).toHaveCount(0, { timeout: 20_000 });
  await settle(page);
}

const sliderValue = (page: Page, label: string) => panel(page).getByRole('slider', { name: label, exact: true }).inputValue();

// ------------------------------------------------------------------- tests

test.beforeEach(async ({ page }) => {
  await openEditor(page);
  await openImageTab(page);
});

test('resolution readout: natural width over the width on the page, rounding, and the size caps', async ({ page }) => {
  await expect(panel(page)).toContainText('Selecciona una imagen del lienzo para mejorarla');
  // [case, width, height, placement, factor, "Ahora" line, "Resultado" line, button enabled]
  const cases: [string, number, number, Placement, 2 | 3 | 4, string, string, boolean][] = [
    ['1000 px on 254 mm', 1000, 800, { widthMm: 254 }, 4,
      'Ahora: 1000 × 800 px → 100 dpi al tamaño actual (254 × 203 mm).', 'Resultado: 4000 × 3200 px → 400 dpi.', true],
    // Turned a quarter: still 127 mm wide as placed, though its box on the page is 51 mm wide.
    ['turned and mirrored', 600, 240, { widthMm: 127, angle: 90, flipX: true }, 2,
      'Ahora: 600 × 240 px → 120 dpi al tamaño actual (127 × 51 mm).', 'Resultado: 1200 × 480 px → 240 dpi.', true],
    // 84.67 dpi shows as 85, and × 3 is worked out before rounding: 254, not 255.
    ['result dpi from the unrounded dpi', 1000, 500, { widthMm: 300 }, 3,
      'Ahora: 1000 × 500 px → 85 dpi al tamaño actual (300 × 150 mm).', 'Resultado: 3000 × 1500 px → 254 dpi.', true],
    ['longer side above 16000', 5000, 100, { widthMm: 250 }, 4,
      'Ahora: 5000 × 100 px → 508 dpi al tamaño actual (250 × 5 mm).',
      'Resultado: 20.000 × 400 px → 2032 dpi. Demasiado grande: usa un factor menor.', false],
    ['longer side 15000 fits', 5000, 100, { widthMm: 250 }, 3,
      'Ahora: 5000 × 100 px → 508 dpi al tamaño actual (250 × 5 mm).', 'Resultado: 15.000 × 300 px → 1524 dpi.', true],
    ['area above 150 megapixels', 3100, 3100, { widthMm: 200 }, 4,
      'Ahora: 3100 × 3100 px → 394 dpi al tamaño actual (200 × 200 mm).',
      'Resultado: 12.400 × 12.400 px → 1575 dpi. Demasiado grande: usa un factor menor.', false],
    ['area of 86 megapixels fits', 3100, 3100, { widthMm: 200 }, 3,
      'Ahora: 3100 × 3100 px → 394 dpi al tamaño actual (200 × 200 mm).', 'Resultado: 9300 × 9300 px → 1181 dpi.', true],
  ];
  const pngs = new Map<string, Buffer>();
  for (const [name, w, h, set, factor, now, result, enabled] of cases) {
    const key = `${w}x${h}`;
    if (!pngs.has(key)) pngs.set(key, solid(w, h, [90, 140, 200, 255]));
    await clearPage(page);
    await place(page, pngs.get(key)!, 'foto', set);
    await panelButton(page, `× ${factor}`).click();
    const lines = panel(page).locator('.img-line');
    await expect(lines.nth(0), name).toHaveText(now);
    await expect(lines.nth(1), name).toHaveText(result);
    // The method switches the button between the model and resampling.
    for (const [method, label] of [['Rápido (sin IA)', 'Escalar'], [/^IA /, 'Escalar con IA']] as const) {
      await panel(page).getByRole('button', { name: method }).click();
      if (enabled) await expect(panelButton(page, label), name).toBeEnabled();
      else await expect(panelButton(page, label), name).toBeDisabled();
    }
  }
});

test('fast enlargement of a mirrored image keeps the mirror, its size and place; one undo step brings it back', async ({ page }) => {
  // Red, green and blue thirds: mirrored, the page shows blue on the left.
  const png = rgbaPng(60, 40, (x) => (x < 20 ? [220, 30, 30, 255] : x < 40 ? [30, 180, 60, 255] : [30, 60, 220, 255]));
  const dpi = 40;
  await place(page, png, 'foto', { widthMm: 120, centreMm: [130, 50], flipX: true });
  const before = await info(page, 'foto');
  const pageBefore = await exported(page, dpi);
  await selectImage(page, 'foto');
  expect(colourAtMm(pageBefore, dpi, 80, 50)).toEqual([30, 60, 220]);
  expect(colourAtMm(pageBefore, dpi, 180, 50)).toEqual([220, 30, 30]);
  const depth = await undoDepth(page);

  await panel(page).getByRole('button', { name: 'Rápido (sin IA)' }).click();
  await panelButton(page, '× 3').click();
  await clearToast(page);
  await panelButton(page, 'Escalar').click();
  await expect(page.locator('#toast')).toHaveText(/^Escalada a 180 × 120 px en \d+,\d s$/);
  await idle(page);
  const after = await info(page, 'foto');
  expect([after.w, after.h]).toEqual([180, 120]);
  expect(after.flipX).toBe(true);
  expect(after.scaleX).toBeCloseTo(before.scaleX / 3, 9);
  for (const k of ['x', 'y', 'w', 'h'] as const) expect(after.bounds[k], k).toBeCloseTo(before.bounds[k], 6);
  expect(after.origSrc).toBe(before.src);
  const pageAfter = await exported(page, dpi);
  expect(colourAtMm(pageAfter, dpi, 80, 50)).toEqual([30, 60, 220]);
  expect(colourAtMm(pageAfter, dpi, 180, 50)).toEqual([220, 30, 30]);
  expect(meanDiff(pageAfter.rgb, pageBefore.rgb)).toBeLessThan(1.5);
  expect(await undoDepth(page)).toBe(depth + 1);

  await page.keyboard.press('Control+z');
  await expect.poll(async () => (await info(page, 'foto')).w).toBe(60);
  const undone = await info(page, 'foto');
  expect(undone.origSrc).toBeNull();
  expect(undone.src).toBe(before.src);
  expect(undone.flipX).toBe(true);
  expect(meanDiff((await exported(page, dpi)).rgb, pageBefore.rgb)).toBe(0);
});

test('removal by colour: only the background reached from the border, or every pixel of the colour', async ({ page }) => {
  // White with a black ring; white again inside the ring.
  const ringPng = rgbaPng(80, 80, (x, y) => {
    const d = Math.hypot(x + 0.5 - 40, y + 0.5 - 40);
    return d >= 20 && d <= 28 ? [0, 0, 0, 255] : [255, 255, 255, 255];
  });
  const zone = (x: number, y: number) => {
    const d = Math.hypot(x + 0.5 - 40, y + 0.5 - 40);
    return d < 19 ? 'inside' : d > 21 && d < 27 ? 'ring' : d > 29 ? 'outside' : 'edge';
  };
  // [only from the border, alpha inside the ring]
  const cases: [boolean, number][] = [[true, 255], [false, 0]];
  for (const [fromEdges, insideAlpha] of cases) {
    await clearPage(page);
    await place(page, ringPng, 'logo', { widthMm: 60 });
    // No key colour chosen: the colour box shows the border's colour (5 bits a channel, centred).
    await expect(panel(page).locator('input[type=color]')).toHaveValue('#fcfcfc');
    await panel(page).getByLabel('Solo el fondo conectado a los bordes').setChecked(fromEdges);
    const depth = await undoDepth(page);
    await panelButton(page, 'Quitar color').click();
    await idle(page);
    expect(await undoDepth(page)).toBe(depth + 1);
    const p = await pixels(page, 'logo');
    const seen: Record<string, Set<number>> = { inside: new Set(), ring: new Set(), outside: new Set(), edge: new Set() };
    for (let y = 0; y < 80; y++) for (let x = 0; x < 80; x++) seen[zone(x, y)].add(at(p, x, y)[3]);
    expect([...seen.outside], `from edges ${fromEdges}`).toEqual([0]);
    expect([...seen.ring], `from edges ${fromEdges}`).toEqual([255]);
    expect([...seen.inside], `from edges ${fromEdges}`).toEqual([insideAlpha]);
    if (insideAlpha) expect(at(p, 40, 40)).toEqual([255, 255, 255, 255]);
    expect((await info(page, 'logo')).origSrc).toMatch(/^data:image\/png/);
  }

  // "Auto": transparent border pixels do not vote (they would count as black).
  await clearPage(page);
  const green: Rgba = [0x30, 0xc0, 0x30, 255];
  const red: Rgba = [0xc0, 0x10, 0x10, 255];
  const cutOut = rgbaPng(100, 60, (x, y) => (x < 30 ? green : x >= 50 && x < 80 && y >= 20 && y < 40 ? red : [0, 0, 0, 0]));
  await place(page, cutOut, 'pegatina', { widthMm: 100 });
  const key = panel(page).locator('input[type=color]');
  await expect(key).toHaveValue('#34c434');
  await key.fill('#ff0000');
  await expect(key).toHaveValue('#ff0000');
  await panelButton(page, 'Auto').click();
  await expect(key).toHaveValue('#34c434');
  await panelButton(page, 'Quitar color').click();
  await idle(page);
  const p = await pixels(page, 'pegatina');
  expect(at(p, 5, 5)[3]).toBe(0);
  expect(at(p, 29, 59)[3]).toBe(0);
  expect(at(p, 65, 30)).toEqual(red);
  expect(at(p, 90, 10)[3]).toBe(0);
});

test('trim empty borders: the content stays where it was on the page; empty and full images say so', async ({ page }) => {
  // A two-coloured block at (30, 20)–(70, 50) and two nearly invisible pixels (alpha 8) that do not count.
  const blockPng = rgbaPng(120, 80, (x, y) => {
    if ((x === 2 && y === 2) || (x === 117 && y === 77)) return [255, 255, 255, 8];
    if (x >= 30 && x < 70 && y >= 20 && y < 50) return x < 50 ? [200, 40, 40, 255] : [40, 40, 200, 255];
    return [0, 0, 0, 0];
  });
  const dotPng = rgbaPng(50, 40, (x, y) => (x === 10 && y === 20 ? [0, 0, 0, 255] : [0, 0, 0, 0]));
  // [case, fixture, placement, the kept pixel rectangle, its size]
  const cases: [string, Buffer, Placement, [number, number, number, number]][] = [
    ['turned, mirrored block', blockPng, { widthMm: 150, centreMm: [150, 50], angle: 30, flipX: true }, [30, 20, 70, 50]],
    ['a single pixel', dotPng, { widthMm: 100, centreMm: [120, 40], angle: -15 }, [10, 20, 11, 21]],
  ];
  for (const [name, png, set, [x0, y0, x1, y1]] of cases) {
    await clearPage(page);
    await place(page, png, 'logo', set);
    // Where the kept pixels are on the page before trimming.
    const kept = await page.evaluate(({ x0, y0, x1, y1 }) => {
      const ed = window.trazalia!.ed as Any;
      const img = ed.canvas.getObjects()[0];
      const m = img.calcTransformMatrix();
      const p = (x: number, y: number) => {
        const lx = x - img.width / 2, ly = y - img.height / 2;
        return { x: m[0] * lx + m[2] * ly + m[4], y: m[1] * lx + m[3] * ly + m[5] };
      };
      return [p(x0, y0), p(x1, y0), p(x1, y1), p(x0, y1)];
    }, { x0, y0, x1, y1 });
    const dpi = 40;
    const pageBefore = await exported(page, dpi);
    await selectImage(page, 'logo');
    const depth = await undoDepth(page);
    await panelButton(page, 'Recortar bordes vacíos').click();
    await idle(page);
    const after = await info(page, 'logo');
    expect([after.w, after.h], name).toEqual([x1 - x0, y1 - y0]);
    for (let i = 0; i < 4; i++) {
      expect(after.corners[i].x, `${name} corner ${i}`).toBeCloseTo(kept[i].x, 6);
      expect(after.corners[i].y, `${name} corner ${i}`).toBeCloseTo(kept[i].y, 6);
    }
    expect(meanDiff((await exported(page, dpi)).rgb, pageBefore.rgb), name).toBeLessThan(0.2);
    expect(await undoDepth(page), name).toBe(depth + 1);
    expect(after.origSrc, name).toMatch(/^data:image\/png/);
    await selectImage(page, 'logo');
    await expect(panelButton(page, 'Volver a la imagen original')).toBeVisible();
  }

  // Nothing to keep, or nothing to cut: a message, and the image as it was.
  const messages: [string, Buffer, string, boolean][] = [
    ['fully transparent', solid(30, 20, [255, 0, 0, 0]), 'La imagen está vacía.', true],
    ['opaque to the border', solid(30, 20, [255, 0, 0, 255]), 'No hay bordes vacíos que recortar.', false],
    // Alpha 9 at the corners counts as visible.
    ['faint corners', rgbaPng(30, 20, (x, y) => ((x === 0 && y === 0) || (x === 29 && y === 19) ? [0, 0, 0, 9] : [0, 0, 0, 0])),
      'No hay bordes vacíos que recortar.', false],
  ];
  for (const [name, png, message, isError] of messages) {
    await clearPage(page);
    await place(page, png, 'logo');
    const before = await info(page, 'logo');
    const depth = await undoDepth(page);
    await clearToast(page);
    await panelButton(page, 'Recortar bordes vacíos').click();
    await expect(page.locator('#toast'), name).toHaveText(message);
    if (isError) await expect(page.locator('#toast'), name).toHaveClass(/error/);
    else await expect(page.locator('#toast'), name).not.toHaveClass(/error/);
    await idle(page);
    expect(await undoDepth(page), name).toBe(depth);
    expect(await info(page, 'logo'), name).toEqual(before);
  }
});

/** The colour the screen shows at a screen point (the drawing surface's own pixels). */
function shownAt(page: Page, p: { x: number; y: number }): Promise<number[]> {
  return page.evaluate(({ x, y }) => {
    const c = (window.trazalia!.ed as Any).canvas;
    const r = c.lowerCanvasEl.getBoundingClientRect();
    const k = c.lowerCanvasEl.width / r.width;
    return Array.from(c.lowerCanvasEl.getContext('2d').getImageData(Math.round((x - r.left) * k), Math.round((y - r.top) * k), 1, 1).data as Uint8ClampedArray).slice(0, 3);
  }, p);
}

/** Saves with Ctrl+S and returns the project text (the web edition downloads it). */
async function saveProject(page: Page): Promise<string> {
  const download = page.waitForEvent('download');
  await page.keyboard.press('Control+s');
  const file = await download;
  return readFileSync(await file.path(), 'utf8');
}

/** Exports through the dialog as PNG at 25 dpi and returns the file. */
async function exportPng25(page: Page): Promise<Buffer> {
  await page.locator('#btn-export').click();
  await page.locator('.modal .fmt[data-fmt="png"]').click();
  await page.locator('.modal .opts select').first().selectOption({ label: '25 dpi' });
  const download = page.waitForEvent('download');
  await page.locator('.modal button', { hasText: /^Exportar$/ }).click();
  const file = await download;
  await expect(page.locator('.modal .formats')).toHaveCount(0);
  return readFileSync(await file.path());
}

/** A grid of pixels of the image called `name` (every `step`-th column and row), RGBA. */
function sampled(page: Page, name: string, step: number): Promise<number[]> {
  return page.evaluate(({ name, step }) => {
    const ed = window.trazalia!.ed as Any;
    const img = ed.canvas.getObjects().find((o: Any) => o.name === name);
    const el = img.getElement();
    const w = el.naturalWidth || el.width, h = el.naturalHeight || el.height;
    const c = document.createElement('canvas');
    c.width = w;
    c.height = h;
    const ctx = c.getContext('2d', { willReadFrequently: true })!;
    ctx.drawImage(el, 0, 0);
    const d = ctx.getImageData(0, 0, w, h).data;
    const out: number[] = [];
    for (let y = 0; y < h; y += step) for (let x = 0; x < w; x += step) out.push(...d.subarray((y * w + x) * 4, (y * w + x) * 4 + 4));
    return out;
  }, { name, step });
}

test('adjustments: the live preview never reaches the document; "Aplicar" processes the full image', async ({ page }) => {
  const W = 1800, H = 1200;
  const colour = (x: number, y: number): Rgba => [40 + Math.floor(x / 12), 40 + Math.floor(y / 10), 120, 255];
  await place(page, rgbaPng(W, H, colour), 'foto');
  const before = await info(page, 'foto');
  const depth = await undoDepth(page);
  const centre = await screenOf(page, 'foto', W / 2, H / 2);
  const shown0 = await shownAt(page, centre);
  expect(shown0[0]).toBeGreaterThan(100);

  await clearToast(page);
  await panelButton(page, 'Aplicar').click();
  await expect(page.locator('#toast')).toHaveText('Mueve algún ajuste primero.');

  // The export of the untouched page, to compare with exports made while previewing.
  const reference = await exportPng25(page);
  await selectImage(page, 'foto');

  // "Restablecer" drops a preview and the values.
  await nudgeSlider(page, 'Contraste', -20);
  await expect(panel(page).locator('.img-slider', { hasText: 'Contraste' })).toContainText('-20');
  await expect.poll(() => shownAt(page, centre)).not.toEqual(shown0);
  await panelButton(page, 'Restablecer').click();
  await expect.poll(() => shownAt(page, centre)).toEqual(shown0);
  expect(await sliderValue(page, 'Contraste')).toBe('0');

  // A preview: at most 1400 px on its longer side, shown on screen only.
  await nudgeSlider(page, 'Brillo', 30);
  await expect(panel(page).locator('.img-slider', { hasText: 'Brillo' })).toContainText('30');
  await expect.poll(() => page.evaluate(() => {
    const p = (window.trazalia!.imagePanel as Any).state.preview;
    return p ? [p.surface.width, p.surface.height] : null;
  })).toEqual([1400, 933]);
  await expect.poll(async () => (await shownAt(page, centre))[0]).toBeGreaterThan(shown0[0] * 1.2);
  // Saving now stores the image as it is.
  const project = await saveProject(page);
  expect(project).not.toContain('blob:');
  const saved = JSON.parse(project).canvas.objects[0];
  expect(saved.src).toBe(before.src);
  expect(saved.origSrc).toBeUndefined();
  expect(await info(page, 'foto')).toEqual(before);
  // Exporting now gives the page as it is.
  expect((await exportPng25(page)).equals(reference)).toBe(true);
  expect(await undoDepth(page)).toBe(depth);

  // Selected again, "Aplicar" brightens the full-size pixels by 130 %: one undo step.
  await page.mouse.click(centre.x, centre.y);
  await expect(panelButton(page, 'Aplicar')).toBeVisible();
  expect(await sliderValue(page, 'Brillo')).toBe('30');
  await panelButton(page, 'Aplicar').click();
  await idle(page);
  expect(await undoDepth(page)).toBe(depth + 1);
  const after = await info(page, 'foto');
  expect([after.w, after.h]).toEqual([W, H]);
  expect(after.origSrc).toBe(before.src);
  for (const [label] of [['Brillo'], ['Contraste'], ['Saturación'], ['Tono'], ['Temperatura'], ['Nitidez']]) {
    expect(await sliderValue(page, label), label).toBe('0');
  }
  const step = 97;
  const got = await sampled(page, 'foto', step);
  let worst = 0, i = 0;
  for (let y = 0; y < H; y += step)
    for (let x = 0; x < W; x += step, i += 4) {
      const c = colour(x, y);
      for (let k = 0; k < 3; k++) worst = Math.max(worst, Math.abs(got[i + k] - Math.min(255, c[k] * 1.3)));
      expect(got[i + 3]).toBe(255);
    }
  expect(worst).toBeLessThanOrEqual(2);

  // Ctrl+Z with a slider focused (as after dragging it) undoes too.
  await panel(page).getByRole('slider', { name: 'Nitidez', exact: true }).focus();
  await page.keyboard.press('Control+z');
  await expect.poll(async () => (await info(page, 'foto')).src).toBe(before.src);
});

test('colour adjustments in the engine match the browser\'s own filter functions on a photograph', async ({ page }) => {
  await openEditor(page);
  const photo = `data:image/png;base64,${readFileSync('/usr/lib/python3/dist-packages/skimage/data/coffee.png').toString('base64')}`;
  // brightness, contrast, saturation, hue: the panel's ranges, their ends and mixes.
  const cases: [number, number, number, number][] = [
    [30, 0, 0, 0], [-60, 0, 0, 0], [0, 45, 0, 0], [0, -80, 0, 0], [0, 0, 70, 0], [0, 0, -100, 0],
    [0, 0, 0, 120], [0, 0, 0, -35], [10, 15, 20, 8], [-20, 60, 100, -180], [100, 100, 100, 90],
  ];
  const results = await page.evaluate(async ({ photo, cases }) => {
    const img = new Image();
    img.src = photo;
    await img.decode();
    const { getEngine } = await import(`${location.origin}/engine.js`);
    const engine = await getEngine();
    const w = img.naturalWidth, h = img.naturalHeight;
    const draw = (filter: string) => {
      const c = document.createElement('canvas');
      c.width = w;
      c.height = h;
      const g = c.getContext('2d', { willReadFrequently: true })!;
      g.filter = filter;
      g.drawImage(img, 0, 0);
      return g.getImageData(0, 0, w, h);
    };
    const out: { c: number[]; max: number; mean: number }[] = [];
    for (const [b, k, s, hue] of cases) {
      const browser = draw(`brightness(${100 + b}%) contrast(${100 + k}%) saturate(${100 + s}%) hue-rotate(${hue}deg)`);
      const ours = draw('none');
      engine.adjust(ours, { brightness: b, contrast: k, saturation: s, hue, temperature: 0, sharpen: 0, radius: 1.2 });
      let max = 0, sum = 0;
      for (let i = 0; i < ours.data.length; i++) {
        if (i % 4 === 3) continue;
        const d = Math.abs(ours.data[i] - browser.data[i]);
        max = Math.max(max, d);
        sum += d;
      }
      out.push({ c: [b, k, s, hue], max, mean: sum / (w * h * 3) });
    }
    return out;
  }, { photo, cases });
  for (const r of results) {
    // Each function alone agrees to a level (rounding); chained, the
    // browser's own intermediate precision moves a few values by a few
    // levels, never the picture.
    const single = r.c.filter((v) => v !== 0).length === 1;
    expect(r.max, `ajustes ${r.c.join(', ')}`).toBeLessThanOrEqual(single ? 1 : 6);
    expect(r.mean, `ajustes ${r.c.join(', ')}`).toBeLessThan(single ? 0.5 : 1);
  }
});

test('auto levels stretch each channel, ignoring the darkest and lightest half per cent', async ({ page }) => {
  // Red spread evenly over 50…200, green over 100…150, blue falling; five outliers that must not set the ends.
  const png = rgbaPng(151, 10, (x, y) => (y === 0 && x < 5 ? [0, 255, 255, 255] : [50 + x, 100 + Math.floor(x / 3), 220 - x, 255]));
  await place(page, png, 'foto', { widthMm: 150 });
  const before = await pixels(page, 'foto');
  const depth = await undoDepth(page);
  await panelButton(page, 'Auto niveles').click();
  await idle(page);
  expect(await undoDepth(page)).toBe(depth + 1);
  const after = await pixels(page, 'foto');
  // numpy works out the same stretch from the rule itself.
  const oracle = `
import json, sys, numpy as np
d = json.load(sys.stdin)
px = np.array(d, dtype=np.float64).reshape(-1, 4)
n = px.shape[0]
out = []
for k in range(3):
    v = px[:, k]
    hist = np.bincount(v.astype(int), minlength=256)
    up = np.cumsum(hist); down = np.cumsum(hist[::-1])
    lo = int(np.argmax(up > 0.005 * n)); hi = 255 - int(np.argmax(down > 0.005 * n))
    out.append(np.clip((v - lo) * 255.0 / max(1, hi - lo), 0, 255).tolist())
print(json.dumps({'channels': out}))
`;
  const expected = JSON.parse(execFileSync('/usr/bin/python3', ['-c', oracle], { input: JSON.stringify(before.data), encoding: 'utf8' })) as { channels: number[][] };
  let worst = 0;
  const lo = [255, 255, 255], hi = [0, 0, 0];
  for (let i = 0; i < after.data.length / 4; i++) {
    if (i >= 5) for (let k = 0; k < 3; k++) {
      lo[k] = Math.min(lo[k], after.data[i * 4 + k]);
      hi[k] = Math.max(hi[k], after.data[i * 4 + k]);
    }
    for (let k = 0; k < 3; k++) worst = Math.max(worst, Math.abs(after.data[i * 4 + k] - expected.channels[k][i]));
    expect(after.data[i * 4 + 3]).toBe(255);
  }
  expect(worst).toBeLessThanOrEqual(1);
  // Leaving the outliers aside, every channel now spans 0…255.
  expect(lo).toEqual([0, 0, 0]);
  expect(hi).toEqual([255, 255, 255]);
});

test('clone brush: Alt-click sets the source; strokes copy the image as it was, with the same offset until a new source', async ({ page }) => {
  const colour = (x: number, y: number): Rgba => [20 + x, 20 + 2 * y, 90, 255];
  await place(page, rgbaPng(200, 100, colour), 'foto', { widthMm: 200, centreMm: [150, 50] });
  const before = await info(page, 'foto');
  const depth = await undoDepth(page);
  await panelButton(page, 'Clonar').click();
  await expect(page.locator('#toast')).toHaveText('Tampón: Alt + clic para elegir el origen, luego pinta. Esc para terminar.');
  expect(await page.evaluate(() => (window.trazalia!.ed as Any).tool)).toBe('brush');
  // While retouching, the other operations wait.
  for (const name of ['Escalar con IA', 'Quitar fondo con IA', 'Quitar color', 'Recortar bordes vacíos', 'Aplicar', 'Auto niveles']) {
    await expect(panelButton(page, name), name).toBeDisabled();
  }
  await expect(panelButton(page, 'Clonar')).toHaveClass(/primary/);

  await clickPixel(page, 'foto', 100, 50);
  await expect(page.locator('#toast')).toHaveText('Primero Alt + clic en la zona que quieres copiar.');
  // Source 10 px to the left of the stroke: a stroke that read its own paint would smear.
  await clickPixel(page, 'foto', 30, 50, true);
  await stroke(page, 'foto', [40, 50], [160, 50]);
  await stroke(page, 'foto', [40, 85], [100, 85]);
  // A new source, a new offset.
  await clickPixel(page, 'foto', 170, 10, true);
  expect(await page.evaluate(() => (window.trazalia!.imagePanel as Any).brush.offset)).toBeNull();
  await stroke(page, 'foto', [20, 20], [40, 20]);
  await endRetouch(page, 'Terminar');
  expect(await undoDepth(page)).toBe(depth + 1);
  const after = await info(page, 'foto');
  expect(after.origSrc).toBe(before.src);
  expect(await page.evaluate(() => (window.trazalia!.ed as Any).tool)).toBe('select');

  const p = await pixels(page, 'foto');
  // [row, first x, last x, source offset]
  const lines: [number, number, number, [number, number]][] = [
    [50, 44, 155, [-10, 0]],
    [85, 44, 95, [-10, 0]],
    [20, 24, 35, [150, -10]],
  ];
  for (const [y, x0, x1, [dx, dy]] of lines) {
    for (let x = x0; x <= x1; x++) {
      const want = colour(x + dx, y + dy);
      const got = at(p, x, y);
      for (let k = 0; k < 4; k++) expect(Math.abs(got[k] - want[k]), `(${x}, ${y}) channel ${k}`).toBeLessThanOrEqual(2);
    }
  }
  // Away from the strokes nothing changed.
  for (const [x, y] of [[100, 70], [180, 95], [5, 50], [120, 5]]) expect(at(p, x, y)).toEqual(colour(x, y));
});

test('eraser and restore; "[" and "]" size the brush; Escape ends; a retouch that paints nothing leaves no step', async ({ page }) => {
  const colour = (x: number, y: number): Rgba => [20 + x, 20 + 2 * y, 90, 255];
  await place(page, rgbaPng(200, 100, colour), 'foto', { widthMm: 200, centreMm: [150, 50] });
  const original = await info(page, 'foto');
  const size = () => sliderValue(page, 'Tamaño');
  const blur = () => panel(page).locator('h4', { hasText: 'Retoque' }).click();

  // Nothing painted: no undo step, the image as it was, selected again.
  // [mode, its message, what the click on the image says]
  const idleRuns: [string, string, string | null][] = [
    ['Clonar', 'Tampón: Alt + clic para elegir el origen, luego pinta. Esc para terminar.', 'Primero Alt + clic en la zona que quieres copiar.'],
    ['Restaurar', 'Restaurar: pinta para recuperar la imagen original. Esc para terminar.', 'Esta imagen no tiene cambios que restaurar.'],
    ['Borrar', 'Borrador: pinta sobre la imagen. Esc para terminar.', null],
  ];
  for (const [mode, message, clickMessage] of idleRuns) {
    const depth = await undoDepth(page);
    await panelButton(page, mode).click();
    await expect(page.locator('#toast'), mode).toHaveText(message);
    if (clickMessage) {
      await clickPixel(page, 'foto', 100, 50);
      await expect(page.locator('#toast'), mode).toHaveText(clickMessage);
    }
    await endRetouch(page, 'Escape');
    expect(await undoDepth(page), mode).toBe(depth);
    expect(await info(page, 'foto'), mode).toEqual(original);
    expect(await page.evaluate(() => (window.trazalia!.ed as Any).canvas.getActiveObject()?.name), mode).toBe('foto');
  }

  // "]" three times from 40, then the ends of the range.
  await panelButton(page, 'Borrar').click();
  await blur();
  const sizes: string[] = [];
  for (let i = 0; i < 3; i++) {
    await page.keyboard.press(']');
    sizes.push(await size());
  }
  expect(sizes).toEqual(['48', '58', '70']);
  // [key that moves the slider, brush key, size after it]
  const ends: [string, string, string][] = [['Home', '[', '4'], ['Home', ']', '5'], ['End', ']', '300'], ['End', '[', '250']];
  for (const [sliderKey, key, want] of ends) {
    await panel(page).getByRole('slider', { name: 'Tamaño', exact: true }).focus();
    await page.keyboard.press(sliderKey);
    await blur();
    await page.keyboard.press(key);
    expect(await size(), `${sliderKey} then ${key}`).toBe(want);
  }
  await panel(page).getByRole('slider', { name: 'Tamaño', exact: true }).focus();
  await page.keyboard.press('Home');
  await nudgeSlider(page, 'Tamaño', 36);
  expect(await size()).toBe('40');
  await blur();

  // Two eraser strokes and Escape, pressed with the size slider still focused: one undo step.
  const depth = await undoDepth(page);
  await stroke(page, 'foto', [20, 50], [180, 50]);
  await stroke(page, 'foto', [100, 10], [100, 90]);
  await panel(page).getByRole('slider', { name: 'Tamaño', exact: true }).focus();
  await endRetouch(page, 'Escape');
  expect(await undoDepth(page)).toBe(depth + 1);
  const erased = await pixels(page, 'foto');
  for (let x = 24; x <= 176; x++) expect(at(erased, x, 50)[3], `(${x}, 50)`).toBe(0);
  for (let y = 14; y <= 86; y++) expect(at(erased, 100, y)[3], `(100, ${y})`).toBe(0);
  for (const [x, y] of [[20, 10], [180, 90], [60, 30], [140, 75]]) expect(at(erased, x, y)).toEqual(colour(x, y));
  expect((await info(page, 'foto')).origSrc).toBe(original.src);

  // Restore paints the original back where it goes, and only there.
  await panelButton(page, 'Restaurar').click();
  await stroke(page, 'foto', [30, 50], [170, 50]);
  await endRetouch(page, 'Terminar');
  expect(await undoDepth(page)).toBe(depth + 2);
  const restored = await pixels(page, 'foto');
  for (let x = 34; x <= 166; x++) {
    const got = at(restored, x, 50), want = colour(x, 50);
    for (let k = 0; k < 4; k++) expect(Math.abs(got[k] - want[k]), `(${x}, 50) channel ${k}`).toBeLessThanOrEqual(1);
  }
  for (const y of [14, 30, 70, 86]) expect(at(restored, 100, y)[3], `(100, ${y})`).toBe(0);

  // Undo steps back through the two retouches.
  await page.keyboard.press('Control+z');
  await expect.poll(async () => at(await pixels(page, 'foto'), 60, 50)[3]).toBe(0);
  await page.keyboard.press('Control+z');
  await expect.poll(async () => (await info(page, 'foto')).src).toBe(original.src);
  expect((await info(page, 'foto')).origSrc).toBeNull();
});

test('"Volver a la imagen original" after an enlargement and a trim; the original travels in the project file', async ({ page, browser }) => {
  // A pattern on a transparent border.
  const colour = (x: number, y: number): Rgba => (x >= 20 && x < 60 && y >= 15 && y < 45 ? [3 * x + 20, 4 * y + 10, (x * y) % 256, 255] : [0, 0, 0, 0]);
  const png = rgbaPng(80, 60, colour);
  await place(page, png, 'foto', { widthMm: 120, centreMm: [150, 50], angle: 15 });
  const original = await info(page, 'foto');
  const originalPx = await pixels(page, 'foto');
  const depth = await undoDepth(page);
  await expect(panelButton(page, 'Volver a la imagen original')).toHaveCount(0);

  await panel(page).getByRole('button', { name: 'Rápido (sin IA)' }).click();
  await panelButton(page, '× 2').click();
  await panelButton(page, 'Escalar').click();
  await idle(page);
  expect((await info(page, 'foto')).w).toBe(160);
  await panelButton(page, 'Recortar bordes vacíos').click();
  await idle(page);
  const trimmed = await info(page, 'foto');
  expect(trimmed.w).toBeLessThan(100);
  expect(trimmed.origSrc).toBe(original.src);
  expect(await undoDepth(page)).toBe(depth + 2);

  await panelButton(page, 'Volver a la imagen original').click();
  await idle(page);
  expect(await undoDepth(page)).toBe(depth + 3);
  const back = await info(page, 'foto');
  expect([back.w, back.h]).toEqual([80, 60]);
  expect(back.origSrc).toBeNull();
  for (let i = 0; i < 4; i++) {
    expect(back.corners[i].x, `corner ${i}`).toBeCloseTo(original.corners[i].x, 4);
    expect(back.corners[i].y, `corner ${i}`).toBeCloseTo(original.corners[i].y, 4);
  }
  expect((await pixels(page, 'foto')).data).toEqual(originalPx.data);
  await expect(panelButton(page, 'Volver a la imagen original')).toHaveCount(0);

  // Enlarged again and saved: the original pixels go into the file as data.
  await panelButton(page, 'Escalar').click();
  await idle(page);
  const text = await saveProject(page);
  expect(text).not.toContain('blob:');
  const saved = JSON.parse(text).canvas.objects[0];
  expect(pngSize(saved.src)).toEqual({ w: 160, h: 120 });
  expect(pngSize(saved.origSrc)).toEqual({ w: 80, h: 60 });

  const fresh = await browser.newPage();
  try {
    await openEditor(fresh);
    await openImageTab(fresh);
    const chooser = fresh.waitForEvent('filechooser');
    await menu(fresh, 'Archivo', 'Abrir proyecto…');
    await (await chooser).setFiles([{ name: 'diseño.trazalia', mimeType: 'application/json', buffer: Buffer.from(text) }]);
    await expect(fresh.locator('#toast')).toHaveText('Abierto: diseño.trazalia');
    const centre = await screenOf(fresh, 'foto', 80, 60);
    await fresh.mouse.click(centre.x, centre.y);
    await panelButton(fresh, 'Volver a la imagen original').click();
    await idle(fresh);
    const reopened = await info(fresh, 'foto');
    expect([reopened.w, reopened.h]).toEqual([80, 60]);
    // The file keeps positions to a few decimals: within a hundredth of a pixel.
    for (let i = 0; i < 4; i++) {
      expect(reopened.corners[i].x, `corner ${i}`).toBeCloseTo(original.corners[i].x, 1);
      expect(reopened.corners[i].y, `corner ${i}`).toBeCloseTo(original.corners[i].y, 1);
    }
    expect((await pixels(fresh, 'foto')).data).toEqual(originalPx.data);
  } finally {
    await fresh.close();
  }
});

/** A small seeded random generator (mulberry32). */
function seeded(seed: number): () => number {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

interface Look {
  w: number;
  h: number;
  hash: string;
  hasOrig: boolean;
  /** Every pixel of the outer rows and columns has alpha 8 or less. */
  emptyEdges: boolean;
}

/** Size, a hash of every pixel and a few facts of the image called `name`. */
function look(page: Page, name: string): Promise<Look> {
  return page.evaluate((name) => {
    const ed = window.trazalia!.ed as Any;
    const img = ed.canvas.getObjects().find((o: Any) => o.name === name);
    const el = img.getElement();
    const w = el.naturalWidth || el.width, h = el.naturalHeight || el.height;
    const c = document.createElement('canvas');
    c.width = w;
    c.height = h;
    const ctx = c.getContext('2d', { willReadFrequently: true })!;
    ctx.drawImage(el, 0, 0);
    const d = ctx.getImageData(0, 0, w, h).data;
    let a = 0x811c9dc5, b = 0x12345678;
    for (let i = 0; i < d.length; i++) {
      a = Math.imul(a ^ d[i], 0x01000193);
      b = Math.imul(b + d[i], 0x9e3779b1) ^ (b >>> 13);
    }
    let emptyEdges = true;
    for (let x = 0; x < w && emptyEdges; x++) if (d[x * 4 + 3] > 8 || d[((h - 1) * w + x) * 4 + 3] > 8) emptyEdges = false;
    for (let y = 0; y < h && emptyEdges; y++) if (d[y * w * 4 + 3] > 8 || d[(y * w + w - 1) * 4 + 3] > 8) emptyEdges = false;
    return { w, h, hash: `${(a >>> 0).toString(16)}-${(b >>> 0).toString(16)}`, hasOrig: !!img.origSrc, emptyEdges };
  }, name);
}

/** Hash of the pixels a data address decodes to (same hash as `look`). */
function hashOfSource(page: Page, src: string): Promise<string> {
  return page.evaluate(async (src) => {
    const el = new Image();
    el.src = src;
    await el.decode();
    const c = document.createElement('canvas');
    c.width = el.naturalWidth;
    c.height = el.naturalHeight;
    const ctx = c.getContext('2d', { willReadFrequently: true })!;
    ctx.drawImage(el, 0, 0);
    const d = ctx.getImageData(0, 0, c.width, c.height).data;
    let a = 0x811c9dc5, b = 0x12345678;
    for (let i = 0; i < d.length; i++) {
      a = Math.imul(a ^ d[i], 0x01000193);
      b = Math.imul(b + d[i], 0x9e3779b1) ^ (b >>> 13);
    }
    return `${(a >>> 0).toString(16)}-${(b >>> 0).toString(16)}`;
  }, src);
}

test('a seeded session: every finished change is one undo step, files hold the real pixels, exports ignore the preview', async ({ page }) => {
  test.setTimeout(240_000);
  const W = 1800, H = 1200, B = 30;
  const colour = (x: number, y: number): Rgba =>
    x < B || y < B || x >= W - B || y >= H - B ? [0, 0, 0, 0] : [40 + Math.floor(x / 10), 30 + Math.floor(y / 6), 200 - Math.floor(x / 12), 255];
  await place(page, rgbaPng(W, H, colour), 'foto');
  const random = seeded(20261214);
  const int = (lo: number, hi: number) => lo + Math.floor(random() * (hi - lo + 1));
  const pick = <T,>(list: readonly T[]): T => list[Math.floor(random() * list.length)];
  const sliders = ['Brillo', 'Contraste', 'Saturación', 'Tono', 'Temperatura', 'Nitidez'] as const;

  // The history as the test expects it: the image's pixels at every step.
  let idx = await undoDepth(page);
  let states: string[] = [];
  states[idx] = (await look(page, 'foto')).hash;
  const changed = async (what: string) => {
    await expect.poll(() => undoDepth(page), what).toBe(idx + 1);
    await settle(page);
    expect(await undoDepth(page), `${what}: one step only`).toBe(idx + 1);
    idx++;
    states = states.slice(0, idx);
    states[idx] = (await look(page, 'foto')).hash;
  };
  const unchanged = async (what: string) => {
    await idle(page);
    expect(await undoDepth(page), what).toBe(idx);
    expect((await look(page, 'foto')).hash, what).toBe(states[idx]);
  };
  const size = async () => {
    const { w, h } = await info(page, 'foto');
    return { w, h };
  };
  const ensureSelected = async () => {
    const active = await page.evaluate(() => (window.trazalia!.ed as Any).canvas.getActiveObject()?.name ?? null);
    if (active === 'foto') return;
    const { w, h } = await size();
    const c = await screenOf(page, 'foto', w / 2, h / 2);
    await page.mouse.click(c.x, c.y);
    await expect(panelButton(page, 'Aplicar')).toBeVisible();
  };
  const previewShown = () => page.evaluate(() => {
    const p = (window.trazalia!.imagePanel as Any).state.preview;
    return p ? Math.max(p.surface.width, p.surface.height) : 0;
  });
  const neutral = () => page.evaluate(() => Object.values((window.trazalia!.imagePanel as Any).state.adjust).every((v) => v === 0));
  const exportNow = () => page.evaluate(async () => {
    const { exportRaster } = await (window.trazalia!.exporter as Any)();
    return Array.from(await exportRaster(window.trazalia!.ed, { dpi: 20, format: 'png', background: 'white', quality: 1, hideCutLines: true }) as Uint8Array);
  });
  const moveSlider = async () => {
    const label = pick(sliders);
    const steps = label === 'Nitidez' ? int(3, 20) : pick([-1, 1]) * int(3, 20);
    await nudgeSlider(page, label, steps);
    if (!(await neutral())) await expect.poll(previewShown, `preview after ${label}`).toBeGreaterThan(0);
    expect(await previewShown()).toBeLessThanOrEqual(1400);
  };
  const interior = async (): Promise<[number, number]> => {
    const { w, h } = await size();
    return [int(Math.round(w * 0.25), Math.round(w * 0.75)), int(Math.round(h * 0.25), Math.round(h * 0.75))];
  };
  const ops = ['slider', 'slider', 'slider', 'apply', 'apply', 'trim', 'erase', 'erase', 'clone', 'restore', 'undo', 'undo', 'redo', 'save', 'export', 'export'] as const;
  // Every kind of step at least once, ten more drawn at random, in a shuffled order.
  const deck: (typeof ops)[number][] = [...ops];
  for (let i = 0; i < 10; i++) deck.push(pick(ops));
  for (let i = deck.length - 1; i > 0; i--) {
    const j = int(0, i);
    [deck[i], deck[j]] = [deck[j], deck[i]];
  }
  for (const [step, op] of deck.entries()) {
    const what = `step ${step}: ${op}`;
    const before = await look(page, 'foto');
    switch (op) {
      case 'slider':
        await ensureSelected();
        await moveSlider();
        await unchanged(what);
        break;
      case 'apply': {
        await ensureSelected();
        const none = await neutral();
        await clearToast(page);
        await panelButton(page, 'Aplicar').click();
        if (none) {
          await expect(page.locator('#toast'), what).toHaveText('Mueve algún ajuste primero.');
          await unchanged(what);
        } else {
          await changed(what);
          expect(await sliderValue(page, 'Brillo'), what).toBe('0');
          expect(await previewShown(), what).toBe(0);
        }
        break;
      }
      case 'trim':
        await ensureSelected();
        await clearToast(page);
        await panelButton(page, 'Recortar bordes vacíos').click();
        if (before.emptyEdges) {
          await changed(what);
          const after = await look(page, 'foto');
          expect([after.w, after.h], what).toEqual([before.w - 2 * B, before.h - 2 * B]);
        } else {
          await expect(page.locator('#toast'), what).toHaveText('No hay bordes vacíos que recortar.');
          await unchanged(what);
        }
        break;
      case 'erase':
      case 'clone':
      case 'restore': {
        await ensureSelected();
        await panelButton(page, { erase: 'Borrar', clone: 'Clonar', restore: 'Restaurar' }[op]).click();
        if (op === 'clone') await clickPixel(page, 'foto', ...(await interior()), true);
        await clearToast(page);
        await stroke(page, 'foto', await interior(), await interior());
        await endRetouch(page, random() < 0.5 ? 'Escape' : 'Terminar');
        if (op === 'restore' && !before.hasOrig) {
          await expect(page.locator('#toast'), what).toHaveText('Esta imagen no tiene cambios que restaurar.');
          await unchanged(what);
        } else {
          await changed(what);
          if (op === 'erase') expect((await look(page, 'foto')).hash, what).not.toBe(before.hash);
        }
        break;
      }
      case 'undo':
        if (idx === 0 || states[idx - 1] === undefined) break;
        await page.keyboard.press('Control+z');
        idx--;
        await expect.poll(() => undoDepth(page), what).toBe(idx);
        await expect.poll(async () => (await look(page, 'foto')).hash, what).toBe(states[idx]);
        break;
      case 'redo':
        if (states[idx + 1] === undefined) break;
        await page.keyboard.press('Control+y');
        idx++;
        await expect.poll(() => undoDepth(page), what).toBe(idx);
        await expect.poll(async () => (await look(page, 'foto')).hash, what).toBe(states[idx]);
        break;
      case 'save': {
        // Often with a preview on screen.
        if (random() < 0.6) {
          await ensureSelected();
          await moveSlider();
        }
        const text = await saveProject(page);
        expect(text, what).not.toContain('blob:');
        const saved = JSON.parse(text).canvas.objects[0];
        expect(pngSize(saved.src), what).toEqual({ w: before.w, h: before.h });
        expect(await hashOfSource(page, saved.src), what).toBe(before.hash);
        if (before.hasOrig) expect(pngSize(saved.origSrc), what).toEqual({ w: W, h: H });
        else expect(saved.origSrc, what).toBeUndefined();
        // And open it again: the same pixels, a new history.
        const chooser = page.waitForEvent('filechooser');
        await menu(page, 'Archivo', 'Abrir proyecto…');
        await (await chooser).setFiles([{ name: 'sesion.trazalia', mimeType: 'application/json', buffer: Buffer.from(text) }]);
        await expect(page.locator('#toast'), what).toHaveText('Abierto: sesion.trazalia');
        await settle(page);
        const reopened = await look(page, 'foto');
        expect(reopened, what).toEqual(before);
        idx = await undoDepth(page);
        states = [];
        states[idx] = reopened.hash;
        break;
      }
      case 'export': {
        await ensureSelected();
        if (!(await previewShown())) await moveSlider();
        const withPreview = await exportNow();
        await ensureSelected();
        await panelButton(page, 'Restablecer').click();
        expect(await previewShown(), what).toBe(0);
        expect(await exportNow(), what).toEqual(withPreview);
        await unchanged(what);
        break;
      }
    }
    expect(await undoDepth(page), what).toBe(idx);
    expect((await look(page, 'foto')).hash, what).toBe(states[idx]);
  }
});
