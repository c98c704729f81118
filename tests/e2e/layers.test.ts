// The "Capas" tab as a person uses it: rows clicked (with Ctrl), eye and lock
// buttons, names edited by a double click, rows dragged to restack, groups
// opened and closed, the buttons below the list; results read from the page.
import { expect, test, type Page } from '@playwright/test';
import { openEditor, screenAt } from './app';

// eslint-disable-next-line @typescript-eslint/no-explicit-any
type Any = any;

async function settle(page: Page): Promise<void> {
  await page.waitForTimeout(150);
  await page.waitForFunction(() => (window.trazalia!.history as { timer?: unknown }).timer === undefined);
}

/** Rectangles in page millimetres with names and fills, bottom first, as one undo step. */
async function addRects(page: Page, specs: [string, number, number, string][]): Promise<void> {
  await page.evaluate((specs) => {
    const ed = window.trazalia!.ed as Any;
    const k = 96 / 25.4;
    ed.suspendHistory++;
    for (const [name, x, y, fill] of specs) {
      ed.tool = 'rect';
      const o = ed.buildShape('rect', { x: x * k, y: y * k }, { x: (x + 20) * k, y: (y + 20) * k }, false);
      o.set({ fill });
      o.name = name;
      ed.canvas.add(o);
    }
    ed.setTool('select');
    ed.suspendHistory--;
    ed.emit('commit');
  }, specs);
  await settle(page);
}

const tab = (page: Page) => page.locator('#tab-layers');
const rows = (page: Page) => tab(page).locator('.layer-row');
const row = (page: Page, name: string) => rows(page).filter({ has: page.locator(`.layer-name:text-is("${name}")`) });
const rowNames = (page: Page) => tab(page).locator('.layer-row .layer-name').allTextContents();
const stack = (page: Page) => page.evaluate(() => (window.trazalia!.ed as Any).canvas.getObjects().map((o: Any) => o.name));
const selected = (page: Page) => page.evaluate(() => (window.trazalia!.ed as Any).selected().map((o: Any) => o.name));
const undoSteps = (page: Page) => page.evaluate(() => (window.trazalia!.history as Any).idx);

async function openTab(page: Page): Promise<void> {
  await page.locator('#tabs .tab[data-tab="layers"]').click();
  await expect(tab(page)).toBeVisible();
}

test.describe('Capas', () => {
  test('rows in stacking order; selection from the list with and without Ctrl; the buttons restack', async ({ page }) => {
    await openEditor(page);
    await openTab(page);
    await expect(tab(page)).toContainText('Aún no hay objetos. Dibuja con las herramientas de la izquierda o importa una imagen.');
    await expect(tab(page)).toContainText('Ctrl+clic para seleccionar varios. Los objetos ocultos no se exportan.');
    await addRects(page, [['Fondo', 10, 10, '#ff0000'], ['Medio', 50, 10, '#00ff00'], ['Arriba', 90, 10, '#0000ff']]);
    expect(await rowNames(page)).toEqual(['Arriba', 'Medio', 'Fondo']);
    await expect(tab(page).locator('.layers-empty')).toBeHidden();
    await expect(row(page, 'Medio').locator('.layer-thumb')).toHaveCSS('background-color', 'rgb(0, 255, 0)');

    await row(page, 'Medio').locator('.layer-name').click();
    expect(await selected(page)).toEqual(['Medio']);
    await expect(row(page, 'Medio')).toHaveClass(/selected/);
    await row(page, 'Arriba').locator('.layer-name').click({ modifiers: ['Control'] });
    expect((await selected(page)).sort()).toEqual(['Arriba', 'Medio']);
    await expect(tab(page).locator('.layer-row.selected')).toHaveCount(2);
    await row(page, 'Medio').locator('.layer-name').click({ modifiers: ['Shift'] });
    expect(await selected(page)).toEqual(['Arriba']);
    await row(page, 'Arriba').locator('.layer-name').click({ modifiers: ['Control'] });
    expect(await selected(page)).toEqual([]);
    await expect(tab(page).locator('.layer-row.selected')).toHaveCount(0);

    // "Subir" on the topmost object changes nothing and records nothing.
    await row(page, 'Arriba').locator('.layer-name').click();
    const before = await undoSteps(page);
    await tab(page).getByRole('button', { name: 'Subir', exact: true }).click();
    await settle(page);
    expect(await stack(page)).toEqual(['Fondo', 'Medio', 'Arriba']);
    expect(await undoSteps(page)).toBe(before);
    await tab(page).getByRole('button', { name: 'Bajar', exact: true }).click();
    await settle(page);
    expect(await stack(page)).toEqual(['Fondo', 'Arriba', 'Medio']);
    expect(await rowNames(page)).toEqual(['Medio', 'Arriba', 'Fondo']);
    expect(await undoSteps(page)).toBe(before + 1);
  });

  test('hidden and locked from the list: not exported or cut, not selectable, not moved; one undo step each', async ({ page }) => {
    await openEditor(page);
    await openTab(page);
    await addRects(page, [['Rojo', 10, 10, '#ff0000'], ['Verde', 50, 10, '#00ff00'], ['Azul', 90, 10, '#0000ff']]);
    await row(page, 'Verde').locator('.layer-name').click();
    const before = await undoSteps(page);
    await row(page, 'Verde').getByRole('button', { name: 'Ocultar' }).click();
    await settle(page);
    // Hiding the selected object deselects it; the row dims and its button says "Mostrar".
    expect(await selected(page)).toEqual([]);
    await expect(row(page, 'Verde')).toHaveClass(/hidden-obj/);
    await expect(row(page, 'Verde').getByRole('button', { name: 'Mostrar' })).toBeVisible();
    await expect(row(page, 'Verde').locator('.layer-name')).toHaveCSS('opacity', '0.45');
    expect(await undoSteps(page)).toBe(before + 1);
    // A hidden row cannot be selected by a click.
    await row(page, 'Verde').locator('.layer-name').click();
    expect(await selected(page)).toEqual([]);

    const out = await page.evaluate(async () => {
      const ed = window.trazalia!.ed as Any;
      const geo = await (window.trazalia!.cutGeometry as Any)();
      const { svg } = await geo.pageSvg(ed, { background: false });
      const { polys } = await geo.collectCutPaths(ed, { tolMm: 0.05, what: 'all', fromMarks: false });
      return { svg, cut: polys.counts.length };
    });
    expect(out.svg).toContain('rgb(255,0,0)');
    expect(out.svg).not.toContain('rgb(0,255,0)');
    expect(out.cut).toBe(2);

    // Locked: the row cannot select it and the mouse cannot move it on the page.
    await row(page, 'Azul').getByRole('button', { name: 'Bloquear' }).click();
    await expect(row(page, 'Azul').getByRole('button', { name: 'Desbloquear' })).toBeVisible();
    await settle(page);
    await row(page, 'Azul').locator('.layer-name').click();
    expect(await selected(page)).toEqual([]);
    const a = await screenAt(page, 100, 20);
    const b = await screenAt(page, 150, 60);
    await page.mouse.move(a.x, a.y);
    await page.mouse.down();
    await page.mouse.move(b.x, b.y, { steps: 5 });
    await page.mouse.up();
    const azul = await page.evaluate(() => {
      const ed = window.trazalia!.ed as Any;
      return ed.boundsMm(ed.canvas.getObjects().find((o: Any) => o.name === 'Azul'));
    });
    expect(azul.x).toBeCloseTo(90 - 0.15, 1);
    // Its buttons still work: shown again and unlocked, it is selectable.
    await row(page, 'Azul').getByRole('button', { name: 'Desbloquear' }).click();
    await settle(page);
    await row(page, 'Verde').getByRole('button', { name: 'Mostrar' }).click();
    await row(page, 'Azul').locator('.layer-name').click({ modifiers: ['Control'] });
    await row(page, 'Verde').locator('.layer-name').click({ modifiers: ['Control'] });
    expect((await selected(page)).sort()).toEqual(['Azul', 'Verde']);
    await settle(page);
    await page.keyboard.press('Escape');
    await page.keyboard.press('Control+z');
    await page.keyboard.press('Control+z');
    await expect.poll(() => page.evaluate(() => (window.trazalia!.ed as Any).canvas.getObjects().map((o: Any) => [o.name, o.visible, !!o.vLocked]))).toEqual([
      ['Rojo', true, false],
      ['Verde', false, false],
      ['Azul', true, true],
    ]);
    expect(await rowNames(page)).toEqual(['Azul', 'Verde', 'Rojo']);
    await expect(row(page, 'Verde')).toHaveClass(/hidden-obj/);
  });

  test('renaming in place: a name, an empty text, an emoji name and a name of 10,000 characters', async ({ page }) => {
    await openEditor(page);
    await openTab(page);
    await addRects(page, [['Caja', 10, 10, '#ff0000']]);
    const rename = async (from: string, typed: string) => {
      await row(page, from).locator('.layer-name').dblclick();
      const input = tab(page).locator('input.layer-rename');
      await expect(input).toBeFocused();
      await expect(input).toHaveValue(from);
      await input.fill(typed);
      await input.press('Enter');
      await expect(input).toHaveCount(0);
    };
    const name = () => page.evaluate(() => (window.trazalia!.ed as Any).canvas.getObjects()[0].name);
    const before = await undoSteps(page);
    await rename('Caja', '  Letrero luminoso  ');
    expect(await name()).toBe('Letrero luminoso');
    await settle(page);
    expect(await undoSteps(page)).toBe(before + 1);
    // Keys typed in the field do not reach the shortcuts (Delete, R for the rectangle tool).
    await row(page, 'Letrero luminoso').locator('.layer-name').dblclick();
    await tab(page).locator('input.layer-rename').press('Delete');
    await tab(page).locator('input.layer-rename').press('r');
    await tab(page).locator('input.layer-rename').press('Escape');
    expect(await page.evaluate(() => [(window.trazalia!.ed as Any).tool, (window.trazalia!.ed as Any).canvas.getObjects().length])).toEqual(['select', 1]);
    expect(await name()).toBe('Letrero luminoso');

    await rename('Letrero luminoso', '   ');
    expect(await name()).toBe('Letrero luminoso');
    const emoji = '🚀 Cohete 👍🏽 ñandú';
    await rename('Letrero luminoso', emoji);
    expect(await name()).toBe(emoji);
    await expect(row(page, emoji)).toHaveCount(1);

    const long = 'Ñ'.repeat(9990) + '🚀'.repeat(10);
    await rename(emoji, long);
    await expect(page.locator('#toast')).toHaveText('El nombre es demasiado largo: se guardó con sus primeros 200 caracteres.');
    expect(await name()).toBe('Ñ'.repeat(200));
    // The row stays one line high.
    const h = await rows(page).first().evaluate((e) => e.getBoundingClientRect().height);
    expect(h).toBeLessThan(40);

    // An object without a name shows its type; an empty text leaves it without a name.
    await page.evaluate(() => ((window.trazalia!.ed as Any).canvas.getObjects()[0].name = ''));
    await page.evaluate(() => (window.trazalia!.ed as Any).emit('changed'));
    await expect(rows(page).first().locator('.layer-name')).toHaveText('rect');
    await rows(page).first().locator('.layer-name').dblclick();
    await expect(tab(page).locator('input.layer-rename')).toHaveValue('');
    await tab(page).locator('input.layer-rename').press('Enter');
    expect(await name()).toBe('');
  });

  test('dragging a row restacks the page; groups open and close', async ({ page }) => {
    await openEditor(page);
    await openTab(page);
    await addRects(page, [['A', 10, 10, '#ff0000'], ['B', 50, 10, '#00ff00'], ['C', 90, 10, '#0000ff'], ['D', 130, 10, '#ffff00']]);
    expect(await rowNames(page)).toEqual(['D', 'C', 'B', 'A']);
    const before = await undoSteps(page);
    // A (the bottom row) dragged onto the upper half of D: it becomes the topmost.
    await row(page, 'A').locator('.layer-name').dragTo(row(page, 'D'), { targetPosition: { x: 60, y: 3 } });
    expect(await stack(page)).toEqual(['B', 'C', 'D', 'A']);
    expect(await rowNames(page)).toEqual(['A', 'D', 'C', 'B']);
    await settle(page);
    expect(await undoSteps(page)).toBe(before + 1);
    // Dragging did not select anything.
    expect(await selected(page)).toEqual([]);
    // D onto the lower half of B: just above the bottom.
    const box = await row(page, 'B').boundingBox();
    await row(page, 'D').locator('.layer-name').dragTo(row(page, 'B'), { targetPosition: { x: 60, y: box!.height - 3 } });
    expect(await stack(page)).toEqual(['D', 'B', 'C', 'A']);
    await settle(page);
    await page.keyboard.press('Control+z');
    await expect.poll(() => stack(page)).toEqual(['B', 'C', 'D', 'A']);

    // B and C grouped with the button; the group opens to show its members and closes again.
    await row(page, 'B').locator('.layer-name').click();
    await row(page, 'C').locator('.layer-name').click({ modifiers: ['Control'] });
    await tab(page).getByRole('button', { name: 'Agrupar / desagrupar' }).click();
    await expect.poll(() => rowNames(page)).toEqual(['Grupo 1', 'A', 'D']);
    const group = rows(page).first();
    await expect(group.locator('.layer-thumb')).toHaveCSS('background-image', /repeating-linear-gradient/);
    await group.locator('.layer-twisty').click();
    expect(await rowNames(page)).toEqual(['Grupo 1', 'C', 'B', 'A', 'D']);
    // A member's eye hides the member only.
    await row(page, 'C').getByRole('button', { name: 'Ocultar' }).click();
    expect(await page.evaluate(() => (window.trazalia!.ed as Any).canvas.getObjects()[2].getObjects().map((o: Any) => o.visible))).toEqual([true, false]);
    await group.locator('.layer-twisty').click();
    expect(await rowNames(page)).toEqual(['Grupo 1', 'A', 'D']);
    // Ungrouped with the same button.
    await rows(page).first().locator('.layer-name').click();
    await tab(page).getByRole('button', { name: 'Agrupar / desagrupar' }).click();
    await expect.poll(() => rowNames(page)).toEqual(['C', 'B', 'A', 'D']);
    await tab(page).getByRole('button', { name: 'Eliminar' }).click();
    await expect.poll(() => rowNames(page)).toEqual(['A', 'D']);
  });

  test('a long list scrolls and shows only the rows in view; the last row is reachable and clickable', async ({ page }) => {
    await openEditor(page);
    await openTab(page);
    await addRects(page, Array.from({ length: 400 }, (_, i) => [`Pieza ${i + 1}`, (i % 20) * 14, Math.floor(i / 20) * 4, '#336699'] as [string, number, number, string]));
    await expect(rows(page).first().locator('.layer-name')).toHaveText('Pieza 400');
    // Far fewer rows than objects exist; the buttons below stay on screen.
    expect(await rows(page).count()).toBeLessThan(80);
    await expect(tab(page).getByRole('button', { name: 'Eliminar' })).toBeInViewport();
    await tab(page).locator('.layers-list').evaluate((e) => (e.scrollTop = e.scrollHeight));
    await expect(row(page, 'Pieza 1')).toBeVisible();
    await row(page, 'Pieza 1').locator('.layer-name').click();
    expect(await selected(page)).toEqual(['Pieza 1']);
    await expect(row(page, 'Pieza 1')).toHaveClass(/selected/);
  });
});
