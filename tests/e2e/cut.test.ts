// Cutting jobs from the page: shapes and text flattened in the plotter's
// frame, inner contours first, the text cut as outlines, the file read back
// by hp2xx.
import { expect, test } from '@playwright/test';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { clickMm, openEditor } from './app';
import { readPbm } from './fixtures';

// eslint-disable-next-line @typescript-eslint/no-explicit-any
type Any = any;

const factory = { unitsPerMm: 40, init: 'IN;', penSelect: 1, overcutMm: 0.5, end: 'PU0,0;SP0;', separator: 'lf' };

test('a PLT job of shapes and a text: frame, order, outlines, and hp2xx reads it', async ({ page }) => {
  await openEditor(page);
  await page.keyboard.press('r');
  await clickMm(page, 20, 20); // a 40 mm square from (20, 20)
  await page.keyboard.press('e');
  await clickMm(page, 120, 30); // a 40 mm circle, then shrunk into the square
  await page.evaluate(async () => {
    const ed = window.trazalia!.ed as Any;
    const c = ed.canvas.getObjects()[1];
    c.set({ scaleX: 0.25, scaleY: 0.25, left: ed.canvas.getObjects()[0].left, top: ed.canvas.getObjects()[0].top });
    c.setCoords();
    const t = await ed.addText({ x: 700, y: 180 }, 'A');
    t.exitEditing();
  });
  const job = await page.evaluate(async (profile) => {
    const jobs = await (window.trazalia!.cut as Any)();
    const geo = await (window.trazalia!.cutGeometry as Any)();
    const ed = window.trazalia!.ed as Any;
    const r = await jobs.pltJob(ed, { tolMm: 0.05, what: 'all', fromMarks: false, optimize: true, profile });
    const { polys } = await geo.collectCutPaths(ed, { tolMm: 0.05, what: 'all', fromMarks: false });
    return { ...r, counts: Array.from(polys.counts) };
  }, factory);
  expect(job.missingFonts).toEqual([]);
  expect(job.count).toBeGreaterThanOrEqual(4); // square, circle, and the A's outer and inner contours
  const lines = job.text.split('\n').filter(Boolean);
  expect(lines.slice(0, 3)).toEqual(['IN;', 'SP1;', 'PU0,0;']);
  // The first cut is an inner contour: the small circle (inside the square)
  // or the counter of the A, never the square or the A's outline.
  const firstPu = lines.find((l: string, i: number) => i > 2 && l.startsWith('PU'))!;
  const [x, y] = firstPu.slice(2, -1).split(',').map(Number);
  const squareCorner = [20 * 40, (100 - 20) * 40];
  expect([x, y]).not.toEqual(squareCorner);

  const dir = mkdtempSync(join(tmpdir(), 'trazalia-plt-'));
  writeFileSync(join(dir, 'corte.plt'), job.text);
  const report = execFileSync('sh', ['-c', `hp2xx -m pbm -f ${join(dir, 'c2.pbm')} ${join(dir, 'corte.plt')} 2>&1`], { encoding: 'utf8' });
  expect(report).toContain('HPGL command(s) ignored: 0');
  const range = /Coordinate range: \((-?\d+), (-?\d+)\) \.\.\. \((-?\d+), (-?\d+)\)/.exec(report)!;
  // The square spans 20 to 60 mm across and 40 to 80 mm up from the page's
  // bottom-left corner (to a screen pixel, about 0.3 mm, as it was clicked).
  expect(Math.abs(Number(range[1]) - 20 * 40)).toBeLessThan(20);
  expect(Math.abs(Number(range[4]) - 80 * 40)).toBeLessThan(20);
});

/** A stand-in for the browser's serial interface that records what is written. */
const fakeSerial = `
  window.__serial = { written: [], chunks: [], times: [], opened: null, fail: false, choose: true };
  const port = {
    writable: null,
    async open(options) {
      window.__serial.opened = options;
      this.writable = new WritableStream({
        write(chunk) {
          if (window.__serial.fail) throw new Error('el puerto desapareció');
          window.__serial.chunks.push(chunk.length);
          window.__serial.times.push(performance.now());
          window.__serial.written.push(...chunk);
        },
      });
    },
    async close() { window.__serial.closed = true; },
  };
  Object.defineProperty(navigator, 'serial', { configurable: true, value: {
    async getPorts() { return []; },
    async requestPort() {
      if (!window.__serial.choose) throw new DOMException('No port selected by the user.', 'NotFoundError');
      return port;
    },
  }});
`;

test('"Cortar": marks never cut, paths in the mark frame, saved as PLT and sent in paced chunks', async ({ page }) => {
  await page.addInitScript(fakeSerial);
  await openEditor(page);
  for (const x of [40, 140]) {
    await page.keyboard.press('r');
    await clickMm(page, x, 30);
  }
  await page.keyboard.press('Control+a');
  await page.locator('.menu-title', { hasText: 'Objeto' }).click();
  await page.locator('.menu.open .menu-item', { hasText: 'Marcas de registro…' }).click();
  await page.locator('.modal button', { hasText: 'Crear marcas' }).click();
  await expect.poll(() => page.evaluate(() => (window.trazalia!.ed as Any).canvas.getObjects().map((o: Any) => o.vRole ?? o.type))).toEqual(['rect', 'rect', 'registro']);

  await page.locator('#btn-cut').click();
  await expect(page.locator('.modal')).toContainText('Origen en la marca de registro (imprimir y cortar)');
  const download = page.waitForEvent('download');
  await page.locator('.modal button', { hasText: 'Guardar PLT' }).click();
  const file = await download;
  expect(file.suggestedFilename()).toBe('corte.plt');
  await expect(page.locator('#toast')).toHaveText('PLT guardado (2 contornos) en: corte.plt');
  const { readFileSync } = await import('node:fs');
  const plt = readFileSync(await file.path(), 'utf8');
  // Two rectangles, no marks: two pen-up moves to a path start besides the returns to the origin.
  const starts = plt.split('\n').filter((l) => l.startsWith('PU') && l !== 'PU0,0;');
  expect(starts).toHaveLength(2);
  // In the mark frame every coordinate is positive and near the marks, not the page corner.
  for (const l of plt.split('\n').filter((l) => l.startsWith('PD'))) {
    for (const v of l.slice(2, -1).split(',').map(Number)) expect(v).toBeGreaterThanOrEqual(0);
  }

  // A closed chooser: its message, and the next press asks again and sends.
  await page.evaluate(() => {
    (window as Any).__serial.choose = false;
  });
  await page.locator('#btn-cut').click();
  await page.locator('.modal button', { hasText: 'Enviar al plotter' }).click();
  await expect(page.locator('#toast')).toHaveText('No se eligió ningún puerto.');
  await page.evaluate(() => {
    (window as Any).__serial.choose = true;
  });
  await page.locator('.modal button', { hasText: 'Enviar al plotter' }).click();
  await expect(page.locator('#toast')).toHaveText('Enviado: 2 contornos.');
  const sent = await page.evaluate(() => (window as Any).__serial);
  expect(String.fromCharCode(...sent.written)).toBe(plt);
  expect(sent.chunks.slice(0, -1).every((n: number) => n === 256)).toBe(true);
  expect(sent.opened.baudRate).toBeGreaterThan(0);

  // A port that fails mid-job: the message, and the overlay is gone.
  await page.evaluate(() => {
    (window as Any).__serial.fail = true;
  });
  await page.locator('#btn-cut').click();
  await page.locator('.modal button', { hasText: 'Enviar al plotter' }).click();
  await expect(page.locator('#toast')).toContainText('No se pudo enviar: ');
  await expect(page.locator('.busy, .busy-overlay')).toHaveCount(0);
});

test('the Silhouette profile cuts from the top-left mark: Y grows down the page', async ({ page }) => {
  await page.addInitScript(() => localStorage.setItem('trazalia.plotter.actual', 'silhouette'));
  await openEditor(page);
  await page.keyboard.press('r');
  await clickMm(page, 60, 30); // a 40 mm square: top edge at 30 mm, bottom at 70 mm
  await page.keyboard.press('Control+a');
  await page.locator('.menu-title', { hasText: 'Objeto' }).click();
  await page.locator('.menu.open .menu-item', { hasText: 'Marcas de registro…' }).click();
  await page.locator('.modal button', { hasText: 'Crear marcas' }).click();
  await page.locator('#btn-cut').click();
  await expect(page.locator('.modal')).toContainText('Silhouette');
  const download = page.waitForEvent('download');
  await page.locator('.modal button', { hasText: 'Guardar PLT' }).click();
  const { readFileSync } = await import('node:fs');
  const plt = readFileSync(await (await download).path(), 'utf8');
  const lines = plt.split(/\r?\n/);
  const start = lines.findIndex((l) => l.startsWith('PU') && l !== 'PU0,0;');
  const first = lines[start].slice(2, -1).split(',').map(Number);
  const run = lines[start + 1].slice(2, -1).split(',').map(Number);
  const ys = [first[1], ...run.filter((_, i) => i % 2 === 1)];
  // The square's corners: its top at the smallest Y, 40 mm (1600 units) above its bottom.
  expect(Math.max(...ys) - Math.min(...ys)).toBeCloseTo(1600, -1);
  expect(Math.min(...ys)).toBeGreaterThanOrEqual(0);
  const origin = await page.evaluate(() => {
    const ed = window.trazalia!.ed as Any;
    return ed.canvas.getObjects().find((o: Any) => o.vRole === 'registro').vRegOrigin;
  });
  expect(origin.corner).toBe('tl');
  // the square's top edge is (30 mm − origin y) below the mark, in plotter units
  expect(Math.min(...ys)).toBeCloseTo((30 - (origin.y * 25.4) / 96) * 40, -1);
});

/** Ink pixels of a P4 (binary) PBM image. */
interface Mask {
  w: number;
  h: number;
  on: Set<number>;
}

/** The ink cropped to its bounding box. */
function crop(w: number, h: number, ink: (x: number, y: number) => boolean): Mask {
  let x0 = w, y0 = h, x1 = -1, y1 = -1;
  for (let y = 0; y < h; y++)
    for (let x = 0; x < w; x++)
      if (ink(x, y)) {
        x0 = Math.min(x0, x); y0 = Math.min(y0, y); x1 = Math.max(x1, x); y1 = Math.max(y1, y);
      }
  const on = new Set<number>();
  const cw = x1 - x0 + 1;
  for (let y = y0; y <= y1; y++) for (let x = x0; x <= x1; x++) if (ink(x, y)) on.add((y - y0) * cw + (x - x0));
  return { w: cw, h: y1 - y0 + 1, on };
}

/** Share of a's ink that has ink of b within r pixels. */
function covered(a: Mask, b: Mask, r: number): number {
  let hit = 0;
  for (const p of a.on) {
    const x = p % a.w, y = Math.floor(p / a.w);
    let found = false;
    for (let dy = -r; dy <= r && !found; dy++)
      for (let dx = -r; dx <= r && !found; dx++) {
        const bx = x + dx, by = y + dy;
        if (bx >= 0 && by >= 0 && bx < b.w && by < b.h && b.on.has(by * b.w + bx)) found = true;
      }
    if (found) hit++;
  }
  return hit / a.on.size;
}

test('hp2xx draws the PLT like the page draws its shapes', async ({ page }) => {
  await openEditor(page);
  for (const [key, x] of [['r', 20], ['e', 80], ['s', 170], ['g', 230]] as const) {
    await page.keyboard.press(key);
    await clickMm(page, x, key === 'r' || key === 'e' ? 20 : 50);
  }
  const dpi = 102; // hp2xx takes whole dots per inch
  const pxPerMm = dpi / 25.4;
  const pageInk = await page.evaluate((pxPerMm) => {
    const ed = window.trazalia!.ed as Any;
    for (const o of ed.canvas.getObjects()) o.set({ fill: null, stroke: '#000000', strokeWidth: 96 / 25.4 / pxPerMm, strokeLineJoin: 'round' });
    ed.canvas.discardActiveObject();
    ed.exportMode = { background: '' };
    try {
      const z = ed.zoom;
      const el = ed.canvas.toCanvasElement((pxPerMm * 25.4) / 96 / z, {
        left: ed.canvas.viewportTransform[4], top: ed.canvas.viewportTransform[5], width: ed.pageW * z, height: ed.pageH * z,
      });
      const d = el.getContext('2d').getImageData(0, 0, el.width, el.height).data;
      const on: number[] = [];
      for (let i = 3, p = 0; i < d.length; i += 4, p++) if (d[i] > 64) on.push(p);
      return { w: el.width, h: el.height, on };
    } finally {
      ed.exportMode = undefined;
    }
  }, pxPerMm);
  const job = await page.evaluate(async (profile) => {
    const jobs = await (window.trazalia!.cut as Any)();
    return jobs.pltJob(window.trazalia!.ed, { tolMm: 0.05, what: 'all', fromMarks: false, optimize: true, profile });
  }, { ...factory, overcutMm: 0 });
  expect(job.count).toBe(4);
  const dir = mkdtempSync(join(tmpdir(), 'trazalia-hp2xx-'));
  writeFileSync(join(dir, 'corte.plt'), job.text);
  execFileSync('hp2xx', ['-q', '-t', '-m', 'pbm', '-d', String(dpi), '-f', join(dir, 'corte.pbm'), join(dir, 'corte.plt')]);
  const { readFileSync } = await import('node:fs');
  const pbm = readPbm(readFileSync(join(dir, 'corte.pbm')));
  const plotted = crop(pbm.w, pbm.h, pbm.ink);
  const set = new Set(pageInk.on);
  const drawn = crop(pageInk.w, pageInk.h, (x, y) => set.has(y * pageInk.w + x));
  // Same extent to a pixel or two (a quarter of a millimetre each), and the
  // same lines: almost every inked pixel of one lies within 2 px of the other's.
  expect(Math.abs(plotted.w - drawn.w)).toBeLessThanOrEqual(3);
  expect(Math.abs(plotted.h - drawn.h)).toBeLessThanOrEqual(3);
  expect(covered(plotted, drawn, 2)).toBeGreaterThan(0.97);
  expect(covered(drawn, plotted, 2)).toBeGreaterThan(0.97);
});

test('a page with cut lines proposes cutting only them; without, that choice is disabled', async ({ page }) => {
  await openEditor(page);
  for (const x of [20, 120]) {
    await page.keyboard.press('r');
    await clickMm(page, x, 20);
  }
  await page.locator('#btn-cut').click();
  await expect(page.locator('.modal input[value="all"]')).toBeChecked();
  await expect(page.locator('.modal input[value="cut"]')).toBeDisabled();
  await expect(page.locator('.modal')).not.toContainText('Origen en la marca de registro');
  await page.keyboard.press('Escape');
  await page.evaluate(() => {
    (window.trazalia!.ed as Any).canvas.getObjects()[1].vRole = 'corte';
  });
  await page.locator('#btn-cut').click();
  await expect(page.locator('.modal input[value="cut"]')).toBeChecked();
  const download = page.waitForEvent('download');
  await page.locator('.modal button', { hasText: 'Guardar PLT' }).click();
  await download;
  await expect(page.locator('#toast')).toHaveText('PLT guardado (1 contornos) en: corte.plt');
});
