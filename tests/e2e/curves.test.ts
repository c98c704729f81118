// Text to curves as a user does it: a two-line text in Roboto, right-aligned,
// rotated and underlined, converted with Ctrl+Q, covers the same pixels as
// the text did.
import { expect, test, type Page } from '@playwright/test';
import { objects, openEditor } from './app';
import { makeFont } from './fixtures';

// eslint-disable-next-line @typescript-eslint/no-explicit-any
type Any = any;

/** Inked pixels of the whole page rendered at 300 dpi (alpha above half). */
function inkMask(page: Page): Promise<number[]> {
  return page.evaluate(() => {
    const ed = window.trazalia!.ed as Any;
    ed.canvas.discardActiveObject();
    ed.exportMode = { background: '' };
    try {
      const el = ed.canvas.toCanvasElement(300 / 96 / ed.zoom, { left: ed.canvas.viewportTransform[4], top: ed.canvas.viewportTransform[5], width: ed.pageW * ed.zoom, height: ed.pageH * ed.zoom });
      const data = el.getContext('2d').getImageData(0, 0, el.width, el.height).data;
      const ink: number[] = [];
      for (let i = 3, p = 0; i < data.length; i += 4, p++) if (data[i] > 128) ink.push(p);
      return ink;
    } finally {
      ed.exportMode = undefined;
    }
  });
}

test('a rotated, right-aligned, underlined two-line text converts to the same ink', async ({ page }) => {
  await openEditor(page);
  await page.evaluate(async () => {
    const ed = window.trazalia!.ed as Any;
    ed.style.fill = '#000000';
    const t = await ed.addText({ x: 560, y: 190 }, 'Rótulos López\nCorte 24h');
    t.exitEditing();
    t.set({ textAlign: 'right', underline: true, angle: 12, width: 700 });
    t.initDimensions();
    t.setCoords();
    ed.canvas.setActiveObject(t);
    ed.canvas.requestRenderAll();
  });
  const before = await inkMask(page);
  expect(before.length).toBeGreaterThan(20000);
  await page.evaluate(() => {
    const ed = window.trazalia!.ed as Any;
    ed.canvas.setActiveObject(ed.canvas.getObjects()[0]);
  });
  await page.keyboard.press('Control+q');
  await expect.poll(async () => (await objects(page)).map((o) => o.type)).toEqual(['path']);
  expect((await objects(page))[0].name).toBe('Texto 1 (curvas)');
  const after = await inkMask(page);
  const a = new Set(before);
  let common = 0;
  for (const p of after) if (a.has(p)) common++;
  const union = before.length + after.length - common;
  const overlap = common / union;
  console.log(`coincidencia de píxeles a 300 ppp: ${(overlap * 100).toFixed(2)} % (texto cubierto ${((common / before.length) * 100).toFixed(2)} %, curvas sobre texto ${((common / after.length) * 100).toFixed(2)} %)`);
  expect(overlap).toBeGreaterThan(0.98);
  // one undo step brings the text back
  await page.waitForTimeout(200);
  await page.keyboard.press('Control+z');
  await expect.poll(async () => (await objects(page)).map((o) => o.type)).toEqual(['textbox']);
});

test('nothing convertible selected says so', async ({ page }) => {
  await openEditor(page);
  await page.keyboard.press('Control+q');
  await expect(page.locator('#toast')).toHaveText('Selecciona un texto o una forma (rectángulo, elipse, polígono, línea).');
});

test('line steps follow the surface: 1.13 × line height × size, blank lines included', async ({ page }) => {
  await openEditor(page);
  const font = makeFont('Cajas');
  await page.evaluate(async (bytes) => {
    await (window.trazalia!.fonts as Any).addUserFont(new Uint8Array(bytes), 'usuario', 'Cajas.ttf');
  }, [...font]);
  const baselines = await page.evaluate(async () => {
    const ed = window.trazalia!.ed as Any;
    ed.style.fontFamily = 'Cajas';
    const t = await ed.addText({ x: 400, y: 150 }, 'AH\nAH\n\nAH');
    t.exitEditing();
    ed.canvas.setActiveObject(t);
    await (window.trazalia!.shell as Any).actions.toCurves.perform();
    const path = ed.canvas.getObjects()[0];
    // the glyph boxes stand on their baselines: the distinct y of their bottoms
    const ys = new Set<number>();
    for (const c of path.path) if (c[0] === 'M') ys.add(Math.round(c[2] * 1000) / 1000);
    return [...ys].sort((a, b) => a - b);
  });
  const step = 1.13 * 1.16 * 96;
  expect(baselines).toHaveLength(3);
  expect(baselines[1] - baselines[0]).toBeCloseTo(step, 2);
  expect(baselines[2] - baselines[1]).toBeCloseTo(2 * step, 2); // the blank line keeps its step
});
