// Rulers, guides and snapping as a person uses them: guides pulled out of the
// rulers with the mouse, objects dragged near them, the "Ver" menu and its
// dialogs, undo, projects and the rulers' scales read from their pixels.
import { expect, test, type Page } from '@playwright/test';
import { menu, openEditor, PX_PER_MM, screenAt } from './app';

// eslint-disable-next-line @typescript-eslint/no-explicit-any
type Any = any;

async function settle(page: Page): Promise<void> {
  await page.waitForTimeout(150);
  await page.waitForFunction(() => (window.trazalia!.history as { timer?: unknown }).timer === undefined);
}

const guides = (page: Page): Promise<{ axis: string; mm: number }[]> =>
  page.evaluate(() => ((window.trazalia!.ed as Any).doc.guides ?? []).map((g: Any) => ({ axis: g.axis, mm: g.pos / (96 / 25.4) })));

const canUndo = (page: Page) => page.evaluate(() => (window.trazalia!.history as Any).canUndo());

/** Screen box of the stage's drawing surface. */
const stageBox = (page: Page) =>
  page.evaluate(() => {
    const r = (window.trazalia!.ed as Any).canvas.upperCanvasEl.getBoundingClientRect();
    return { left: r.left, top: r.top, width: r.width, height: r.height };
  });

/** Drags a new horizontal guide out of the top ruler down to page y (mm); Ctrl rounds to whole units. */
async function pullHorizontalGuide(page: Page, yMm: number, ctrl = false): Promise<void> {
  const s = await stageBox(page);
  const at = await screenAt(page, 40, yMm);
  await page.mouse.move(at.x, s.top + 10);
  await page.mouse.down();
  if (ctrl) await page.keyboard.down('Control');
  await page.mouse.move(at.x, (s.top + 10 + at.y) / 2, { steps: 3 });
  await page.mouse.move(at.x, at.y, { steps: 3 });
  await page.mouse.up();
  if (ctrl) await page.keyboard.up('Control');
}

/** Adds a rectangle in page millimetres, recorded as one step. */
async function addRect(page: Page, x: number, y: number, w: number, h: number, name = 'Caja'): Promise<void> {
  await page.evaluate(
    ({ x, y, w, h, name }) => {
      const ed = window.trazalia!.ed as Any;
      const k = 96 / 25.4;
      ed.tool = 'rect';
      const o = ed.buildShape('rect', { x: x * k, y: y * k }, { x: (x + w) * k, y: (y + h) * k }, false);
      o.set({ strokeWidth: 0, stroke: null });
      o.name = name;
      ed.setTool('select');
      ed.canvas.add(o);
    },
    { x, y, w, h, name },
  );
  await settle(page);
}

const bounds = (page: Page, name = 'Caja') =>
  page.evaluate((name) => {
    const ed = window.trazalia!.ed as Any;
    return ed.boundsMm(ed.canvas.getObjects().find((o: Any) => o.name === name));
  }, name);

test.describe('Guías', () => {
  test('a guide pulled from the top ruler at 50 mm; an object snaps to it within 7 screen pixels and not beyond', async ({ page }) => {
    await openEditor(page);
    // A page 200 mm high, so its centre line (100 mm) is away from the guide.
    await page.evaluate(() => (window.trazalia!.ed as Any).setDocSize(300, 200));
    await pullHorizontalGuide(page, 50, true);
    expect(await guides(page)).toEqual([{ axis: 'y', mm: expect.closeTo(50, 6) }]);
    await settle(page);
    expect(await canUndo(page)).toBe(true);

    await addRect(page, 100, 70, 20, 10);
    const zoom = await page.evaluate(() => (window.trazalia!.ed as Any).zoom);
    const pxMm = 1 / (zoom * PX_PER_MM); // millimetres per screen pixel
    const grab = await screenAt(page, 110, 75);
    // Moved up so that the top edge ends 5 screen pixels below the guide: it snaps onto it.
    await page.mouse.move(grab.x, grab.y);
    await page.mouse.down();
    await page.mouse.move(grab.x, grab.y - 20, { steps: 4 });
    // 20 mm up would put the top edge on the guide; 5 pixels less.
    await page.mouse.move(grab.x, grab.y - 20 / pxMm + 5, { steps: 6 });
    // The pink snap line shows while the button is held.
    expect(await page.evaluate(() => (window.trazalia!.guides as Any).snapLines)).toEqual([{ axis: 'y', pos: expect.closeTo(50 * (96 / 25.4), 6) }]);
    await page.mouse.up();
    expect((await bounds(page)).y).toBeCloseTo(50, 4);
    expect(await page.evaluate(() => (window.trazalia!.guides as Any).snapLines)).toEqual([]);

    // From there, 12 screen pixels down: beyond the snap distance, it stays where the mouse puts it.
    const from = await screenAt(page, 110, 55);
    await page.mouse.move(from.x, from.y);
    await page.mouse.down();
    await page.mouse.move(from.x, from.y + 6, { steps: 3 });
    await page.mouse.move(from.x, from.y + 12, { steps: 3 });
    await page.mouse.up();
    expect((await bounds(page)).y).toBeCloseTo(50 + 12 * pxMm, 1);
    expect((await bounds(page)).y - 50).toBeGreaterThan(7 * pxMm);

    // With guides hidden, the object no longer snaps to the guide.
    await page.keyboard.press('Control+Shift+R');
    await expect(page.locator('#toast')).toHaveText('Guías: desactivado');
    const back = await screenAt(page, 110, 55 + 12 * pxMm);
    await page.mouse.move(back.x, back.y);
    await page.mouse.down();
    await page.mouse.move(back.x, back.y - 4, { steps: 2 });
    // 7 pixels up: the top edge 5 pixels below the hidden guide.
    await page.mouse.move(back.x, back.y - 7, { steps: 2 });
    await page.mouse.up();
    const y = (await bounds(page)).y;
    expect(Math.abs(y - 50)).toBeGreaterThan(pxMm * 2);
    await page.keyboard.press('Control+Shift+R');
    await expect(page.locator('#toast')).toHaveText('Guías: activado');
  });

  test('a side handle dragged near a guide snaps the edge onto it; Ctrl lands a pulled guide on whole centimetres', async ({ page }) => {
    await openEditor(page);
    await page.evaluate(() => (window.trazalia!.ed as Any).setDocSize(300, 200));
    await page.evaluate(() => ((window.trazalia!.ed as Any).doc.guides = [{ axis: 'x', pos: 140 * (96 / 25.4) }]));
    await addRect(page, 100, 70, 20, 10);
    const body = await screenAt(page, 110, 75);
    await page.mouse.click(body.x, body.y);
    const handle = await screenAt(page, 120, 75);
    const guide = await screenAt(page, 140, 75);
    await page.mouse.move(handle.x, handle.y);
    await page.mouse.down();
    await page.mouse.move(handle.x + 20, handle.y, { steps: 3 });
    await page.mouse.move(guide.x - 5, guide.y, { steps: 4 });
    await page.mouse.up();
    const b = await bounds(page);
    // The left edge stays, the right edge sits on the guide.
    expect(b.x).toBeCloseTo(100, 2);
    expect(b.x + b.w).toBeCloseTo(140, 2);
    expect(b.h).toBeCloseTo(10, 2);

    await page.locator('#st-unit').selectOption('cm');
    await pullHorizontalGuide(page, 47, true);
    const ys = (await guides(page)).filter((g) => g.axis === 'y');
    expect(ys).toEqual([{ axis: 'y', mm: expect.closeTo(50, 6) }]);
    await page.locator('#st-unit').selectOption('mm');
  });

  test('a guide dropped back on its ruler vanishes and leaves no undo step; a moved guide comes back with Ctrl+Z', async ({ page }) => {
    await openEditor(page);
    const s = await stageBox(page);
    await page.mouse.move(s.left + 300, s.top + 10);
    await page.mouse.down();
    await page.mouse.move(s.left + 300, s.top + 120, { steps: 4 });
    await page.mouse.move(s.left + 300, s.top + 8, { steps: 4 });
    await page.mouse.up();
    await settle(page);
    expect(await guides(page)).toEqual([]);
    expect(await canUndo(page)).toBe(false);

    // "Agregar guía…": a vertical guide at 120 mm.
    await menu(page, 'Ver', 'Agregar guía…');
    const dialog = page.locator('.modal', { hasText: 'Agregar guía' });
    await dialog.locator('input').fill('120');
    await dialog.getByRole('button', { name: 'Agregar' }).click();
    await settle(page);
    expect(await guides(page)).toEqual([{ axis: 'x', mm: expect.closeTo(120, 6) }]);

    // Dragged with the mouse from 120 to about 200 mm.
    const a = await screenAt(page, 120, 50);
    const b = await screenAt(page, 200, 50);
    await page.mouse.move(a.x, a.y);
    await page.mouse.down();
    await page.mouse.move(b.x, b.y, { steps: 5 });
    await page.mouse.up();
    await settle(page);
    const moved = (await guides(page))[0].mm;
    expect(moved).toBeGreaterThan(195);
    // Nothing was selected by the press on the guide.
    expect(await page.evaluate(() => (window.trazalia!.ed as Any).selected().length)).toBe(0);
    await page.keyboard.press('Control+z');
    await expect.poll(async () => (await guides(page))[0]?.mm).toBeCloseTo(120, 6);
    await page.keyboard.press('Control+y');
    await expect.poll(async () => (await guides(page))[0]?.mm).toBeCloseTo(moved, 6);

    // Double click on the guide: its exact position, typed with a comma.
    const c = await screenAt(page, moved, 50);
    await page.mouse.dblclick(c.x, c.y);
    const edit = page.locator('.modal', { hasText: 'Guía vertical' });
    await expect(edit).toContainText('Posición desde la izquierda de la página (mm)');
    await edit.locator('input').fill('87,5');
    await edit.getByRole('button', { name: 'Aceptar' }).click();
    await settle(page);
    expect(await guides(page)).toEqual([{ axis: 'x', mm: expect.closeTo(87.5, 6) }]);
    const c2 = await screenAt(page, 87.5, 50);
    await page.mouse.dblclick(c2.x, c2.y);
    await edit.getByRole('button', { name: 'Borrar guía' }).click();
    expect(await guides(page)).toEqual([]);
  });

  test('page guides once, clearing them with its messages, and typed positions that cannot be taken', async ({ page }) => {
    await openEditor(page);
    await menu(page, 'Ver', 'Borrar todas las guías');
    await expect(page.locator('#toast')).toHaveText('No había guías.');
    await menu(page, 'Ver', 'Guías en bordes y centro de la página');
    await menu(page, 'Ver', 'Guías en bordes y centro de la página');
    expect((await guides(page)).map((g) => `${g.axis}${Math.round(g.mm)}`)).toEqual(['x0', 'x150', 'x300', 'y0', 'y50', 'y100']);

    await menu(page, 'Ver', 'Agregar guía…');
    const dialog = page.locator('.modal', { hasText: 'Agregar guía' });
    const cases: [string, RegExp][] = [
      ['abc', /«abc» no es una posición válida: escribe un número entre -1000 y 1300 mm\./],
      ['1e999', /«1e999» no es una posición válida/],
      ['', /«» no es una posición válida/],
      ['50300', /La guía quedaría a más de 1 m fuera de la página: escribe una posición entre -1000 y 1300 mm\./],
      ['-51000', /La guía quedaría a más de 1 m fuera de la página/],
    ];
    for (const [typed, message] of cases) {
      await dialog.locator('input').fill(typed);
      await dialog.getByRole('button', { name: 'Agregar' }).click();
      await expect(page.locator('#toast')).toHaveText(message);
      // The dialog stays open with what was typed, and nothing was added.
      await expect(dialog).toBeVisible();
      expect(await guides(page)).toHaveLength(6);
    }
    await dialog.locator('select').selectOption('y');
    // The page is 100 mm high: 1 m below it is the last position taken.
    await dialog.locator('input').fill('1100');
    await dialog.getByRole('button', { name: 'Agregar' }).click();
    await expect(dialog).toHaveCount(0);
    expect((await guides(page)).at(-1)).toEqual({ axis: 'y', mm: expect.closeTo(1100, 6) });
    await settle(page);

    await menu(page, 'Ver', 'Borrar todas las guías');
    await expect(page.locator('#toast')).toHaveText('7 guías borradas.');
    expect(await guides(page)).toEqual([]);
    await settle(page);
    await page.keyboard.press('Control+z');
    await expect.poll(async () => (await guides(page)).length).toBe(7);
  });

  test('guides travel in a project; a project without guides opens without any', async ({ page, browser }) => {
    await openEditor(page);
    await menu(page, 'Ver', 'Guías en bordes y centro de la página');
    await pullHorizontalGuide(page, 30, true);
    const saved = await guides(page);
    expect(saved).toHaveLength(7);
    const text = await page.evaluate(() => (window.trazalia!.project as Any).buildProjectText());
    expect(JSON.parse(text).doc.guides).toHaveLength(7);

    const fresh = await browser.newPage();
    await openEditor(fresh);
    await fresh.evaluate(() => ((window.trazalia!.ed as Any).doc.guides = [{ axis: 'x', pos: 5 }]));
    await fresh.evaluate((t) => (window.trazalia!.project as Any).openProjectText(t), text);
    expect(await guides(fresh)).toEqual(saved);

    // A project without guides, or with guides it cannot use, shows none of the previous ones.
    const bare = JSON.parse(text);
    delete bare.doc.guides;
    await fresh.evaluate((t) => (window.trazalia!.project as Any).openProjectText(t), JSON.stringify(bare));
    expect(await guides(fresh)).toEqual([]);
    bare.doc.guides = [{ axis: 'x', pos: 'a' }, { axis: 'q', pos: 1 }, { axis: 'y', pos: 37.795275590551185 }];
    await fresh.evaluate((t) => (window.trazalia!.project as Any).openProjectText(t), JSON.stringify(bare));
    expect(await guides(fresh)).toEqual([{ axis: 'y', mm: expect.closeTo(10, 6) }]);
    await fresh.close();
  });

  test('the view switches answer their keys and survive a restart', async ({ page }) => {
    await openEditor(page);
    await page.evaluate(() => localStorage.removeItem('trazalia.vista'));
    await expect(page.locator('.ruler-top')).toBeVisible();
    await page.keyboard.press('Control+r');
    await expect(page.locator('#toast')).toHaveText('Reglas: desactivado');
    await expect(page.locator('.ruler-top')).toBeHidden();
    await expect(page.locator('.ruler-corner')).toBeHidden();
    await page.keyboard.press('Control+Shift+M');
    await expect(page.locator('#toast')).toHaveText('Ajuste a guías: desactivado');
    await page.reload();
    await expect(page.locator('#st-msg')).toHaveText('Listo');
    expect(await page.evaluate(() => ({ ...(window.trazalia!.guides as Any).view }))).toEqual({ rulers: false, guides: true, snap: false });
    await expect(page.locator('.ruler-top')).toBeHidden();
    // Unreadable stored text falls back to the defaults.
    await page.evaluate(() => localStorage.setItem('trazalia.vista', '{no'));
    await page.reload();
    await expect(page.locator('#st-msg')).toHaveText('Listo');
    expect(await page.evaluate(() => ({ ...(window.trazalia!.guides as Any).view }))).toEqual({ rulers: true, guides: true, snap: true });
    await page.evaluate(() => localStorage.removeItem('trazalia.vista'));
  });
});

test.describe('Reglas', () => {
  /** Positions of full-height ticks and of all ticks along the top ruler, read from its pixels. */
  async function ticks(page: Page): Promise<{ major: number[]; all: number[] }> {
    return page.evaluate(() => {
      const c = document.querySelector('.ruler-top') as HTMLCanvasElement;
      const ctx = c.getContext('2d')!;
      const r = c.width / c.clientWidth;
      const rowAt = (y: number) => ctx.getImageData(0, Math.round(y * r), c.width, 1).data;
      // A tick pixel is the tick grey; labels and the page stretch are other colours.
      const find = (data: Uint8ClampedArray) => {
        const out: number[] = [];
        for (let x = 0; x < c.width; x++) {
          const [red, g, b] = [data[x * 4], data[x * 4 + 1], data[x * 4 + 2]];
          if (Math.abs(red - 0x5b) < 12 && Math.abs(g - 0x62) < 12 && Math.abs(b - 0x70) < 12) out.push(x / r);
        }
        return out.filter((x, i, a) => i === 0 || x - a[i - 1] > 1.5);
      };
      return { major: find(rowAt(1)), all: find(rowAt(20)) };
    });
  }

  const cases: [string, string, number, number, number][] = [
    // unit option, its name, zoom, labelled step in units, divisions
    ['mm', 'mm', 1, 20, 4],
    ['mm', 'mm', 0.25, 100, 5],
    ['mm', 'mm', 4, 5, 5],
    ['cm', 'cm', 1, 2, 4],
    ['cm', 'cm', 0.25, 10, 5],
    ['cm', 'cm', 4, 0.5, 5],
    ['in', 'pulg', 1, 1, 5],
    ['in', 'pulg', 0.25, 5, 5],
    ['in', 'pulg', 4, 0.2, 4],
  ];

  test('rulers in millimetres, centimetres and inches at three zoom levels', async ({ page }) => {
    await openEditor(page);
    for (const [unit, label, zoom, major, divisions] of cases) {
      await page.locator('#st-unit').selectOption(unit);
      await expect(page.locator('.ruler-corner')).toHaveText(label);
      await page.evaluate((z) => (window.trazalia!.ed as Any).setZoom(z), zoom);
      await page.waitForTimeout(60);
      const perUnit = zoom * PX_PER_MM * (unit === 'cm' ? 10 : unit === 'in' ? 25.4 : 1);
      const t = await ticks(page);
      const gaps = t.major.slice(1).map((x, i) => x - t.major[i]);
      expect(gaps.length, `${unit} at ${zoom}`).toBeGreaterThan(3);
      for (const g of gaps) expect(Math.abs(g - major * perUnit), `${unit} at ${zoom}: ${gaps}`).toBeLessThanOrEqual(1.01);
      // Between two labelled ticks, divisions − 1 small ones.
      const [a, b] = [t.major[1], t.major[2]];
      expect(t.all.filter((x) => x > a + 0.5 && x < b - 0.5), `${unit} at ${zoom}`).toHaveLength(divisions - 1);
    }
    await page.locator('#st-unit').selectOption('mm');
  });
});
