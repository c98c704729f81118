// Helpers for driving the editor page the way a person does.
import { expect, type Page } from '@playwright/test';

export const PX_PER_MM = 96 / 25.4;

/** Opens the editor and waits until the status bar says "Listo". */
export async function openEditor(page: Page, errors: string[] = []): Promise<void> {
  page.on('console', (m) => {
    if (m.type() === 'error') errors.push(m.text());
  });
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(process.env.TRAZALIA_URL as string);
  await expect(page.locator('#st-msg')).toHaveText('Listo');
}

/** Opens the editor with a design on the page: a rectangle and a text, as one user would have drawn them. */
export async function openEditorWithDesign(page: Page): Promise<void> {
  await openEditor(page);
  await page.keyboard.press('r');
  await clickMm(page, 30, 30);
  await page.evaluate(async () => {
    // eslint-disable-next-line @typescript-eslint/no-explicit-any
    const ed = window.trazalia!.ed as any;
    const t = await ed.addText({ x: 300, y: 150 }, 'DISEÑO');
    t.exitEditing();
    ed.emit('commit');
  });
  await settle(page);
}

/** The design as a project would save it: its objects and the document. */
export function designText(page: Page): Promise<string> {
  return page.evaluate(() => {
    // eslint-disable-next-line @typescript-eslint/no-explicit-any
    const ed = window.trazalia!.ed as any;
    return JSON.stringify({ objects: ed.canvas.toObject(['name']).objects, doc: ed.doc });
  });
}

/** Screen position of a page point given in millimetres. */
export async function screenAt(page: Page, xMm: number, yMm: number): Promise<{ x: number; y: number }> {
  const { left, top, v } = await page.evaluate(() => {
    const ed = window.trazalia!.ed as { canvas: { viewportTransform: number[]; upperCanvasEl: HTMLCanvasElement } };
    const r = ed.canvas.upperCanvasEl.getBoundingClientRect();
    return { left: r.left, top: r.top, v: [...ed.canvas.viewportTransform] };
  });
  return { x: left + v[4] + xMm * PX_PER_MM * v[0], y: top + v[5] + yMm * PX_PER_MM * v[3] };
}

/** Drags with the mouse between two page points in millimetres. */
export async function dragMm(page: Page, from: [number, number], to: [number, number], shift = false): Promise<void> {
  const a = await screenAt(page, ...from);
  const b = await screenAt(page, ...to);
  await page.mouse.move(a.x, a.y);
  if (shift) await page.keyboard.down('Shift');
  await page.mouse.down();
  await page.mouse.move((a.x + b.x) / 2, (a.y + b.y) / 2, { steps: 3 });
  await page.mouse.move(b.x, b.y, { steps: 3 });
  await page.mouse.up();
  if (shift) await page.keyboard.up('Shift');
}

export async function clickMm(page: Page, xMm: number, yMm: number): Promise<void> {
  const p = await screenAt(page, xMm, yMm);
  await page.mouse.click(p.x, p.y);
}

export interface ObjInfo {
  type: string;
  name: string;
  x: number;
  y: number;
  w: number;
  h: number;
  angle: number;
  flipX: boolean;
  flipY: boolean;
}

/** Every object on the surface in stacking order, with its bounds in mm. */
export function objects(page: Page): Promise<ObjInfo[]> {
  return page.evaluate(() => {
    // eslint-disable-next-line @typescript-eslint/no-explicit-any
    const ed = window.trazalia!.ed as any;
    // eslint-disable-next-line @typescript-eslint/no-explicit-any
    return ed.canvas.getObjects().map((o: any) => {
      const b = ed.boundsMm(o);
      return { type: o.type, name: o.name, ...b, angle: o.angle, flipX: o.flipX, flipY: o.flipY };
    });
  });
}

/** Names of the selected objects. */
export function selectedNames(page: Page): Promise<string[]> {
  // eslint-disable-next-line @typescript-eslint/no-explicit-any
  return page.evaluate(() => (window.trazalia!.ed as any).selected().map((o: any) => o.name));
}

/** Waits for the undo history to settle (records come 120 ms after a change). */
export async function settle(page: Page): Promise<void> {
  await page.waitForTimeout(200);
}

export async function menu(page: Page, title: string, item: string): Promise<void> {
  await page.locator('.menu-title', { hasText: title }).click();
  await page.locator('.menu.open .menu-item', { hasText: item }).first().click();
}
