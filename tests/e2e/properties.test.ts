// The "Propiedades" tab and "Nuevo documento…" as a person uses them: fields
// typed and left with Enter, buttons clicked, results read back from the page.
import { expect, test, type Page } from '@playwright/test';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { clickMm, dragMm, menu, openEditor, PX_PER_MM } from './app';

// eslint-disable-next-line @typescript-eslint/no-explicit-any
type Any = any;

/** Waits until the undo history has recorded the last change (records come 120 ms after it). */
async function settle(page: Page): Promise<void> {
  await page.waitForTimeout(150);
  await page.waitForFunction(() => (window.trazalia!.history as { timer?: unknown }).timer === undefined);
}

const panel = (page: Page) => page.locator('#tab-props');
const field = (page: Page, name: string) => panel(page).getByRole('spinbutton', { name, exact: true });
const boxOf = (page: Page, title: string) => panel(page).locator('.props-box', { has: page.locator(`h4:text-is("${title}")`) });

/** Types a value into a panel field and leaves it with Enter. */
async function typeInto(page: Page, name: string, text: string): Promise<void> {
  const f = field(page, name);
  await f.click();
  await f.fill(text);
  await f.press('Enter');
}

interface ShapeSpec {
  kind: 'rect' | 'ellipse' | 'star';
  from: [number, number];
  to: [number, number];
  name: string;
  extra?: Record<string, unknown>;
}

/** Shapes made with the editor's own shape routine (page pixels), recorded as one step. */
async function addShapes(page: Page, specs: ShapeSpec[]): Promise<void> {
  await page.evaluate((specs) => {
    const ed = window.trazalia!.ed as Any;
    ed.suspendHistory++;
    for (const s of specs) {
      ed.tool = s.kind;
      const o = ed.buildShape(s.kind, { x: s.from[0], y: s.from[1] }, { x: s.to[0], y: s.to[1] }, false);
      if (s.extra) o.set(s.extra);
      o.name = s.name;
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
    ed.emit('selection');
  }, names);
}

const doc = (page: Page) => page.evaluate(() => ({ ...(window.trazalia!.ed as Any).doc }));
const activeBounds = (page: Page) =>
  page.evaluate(() => {
    const ed = window.trazalia!.ed as Any;
    const a = ed.canvas.getActiveObject();
    return { ...ed.boundsMm(a), sx: a.scaleX, sy: a.scaleY, flipX: a.flipX, flipY: a.flipY, angle: a.angle };
  });

test.describe('Nuevo documento', () => {
  test('a preset, then typed sizes in centimetres; bad sizes are refused and the dialog stays', async ({ page }) => {
    await openEditor(page);
    await menu(page, 'Archivo', 'Nuevo documento…');
    const dialog = page.locator('.modal', { hasText: 'Nuevo documento' });
    await expect(dialog.locator('.preset-btn')).toHaveCount(12);
    await expect(dialog.locator('.preset-btn').first()).toContainText('A4 vertical');
    await dialog.locator('.preset-btn', { hasText: 'Vinilo 60 × 40 cm' }).click();
    await expect(dialog.getByLabel('Ancho (mm)')).toHaveValue('600');
    await dialog.getByRole('button', { name: 'Crear' }).click();
    await expect(dialog).toHaveCount(0);
    expect(await doc(page)).toMatchObject({ widthMm: 600, heightMm: 400, background: '#ffffff' });
    await expect(page.locator('#st-doc')).toHaveText('Página 600 × 400 mm');

    await page.locator('#st-unit').selectOption('cm');
    await page.locator('.upper-canvas').click({ position: { x: 30, y: 30 } }); // an empty spot clear of the rulers
    await page.keyboard.press('Control+n');
    await expect(dialog).toBeVisible();
    const w = dialog.getByLabel('Ancho (cm)'), h = dialog.getByLabel('Alto (cm)');
    await expect(w).toHaveValue('60');
    const cases: [string, string, string][] = [
      ['abc', '10', 'Medidas inválidas'],
      ['1e999', '10', 'Medidas inválidas'],
      ['-5', '10', 'Medidas inválidas'],
      ['', '10', 'Medidas inválidas'],
      ['0', '10', 'Medidas inválidas'],
      ['6000', '10', 'El máximo es 50 × 50 metros.'],
      ['0,05', '10', 'El mínimo es 1 × 1 mm.'],
    ];
    for (const [wt, ht, message] of cases) {
      await w.fill(wt);
      await h.fill(ht);
      await h.press('Tab');
      await dialog.getByRole('button', { name: 'Crear' }).click();
      await expect(page.locator('#toast')).toHaveText(message);
      await expect(page.locator('#toast')).toHaveClass(/error/);
      await expect(dialog).toBeVisible();
      expect(await doc(page)).toMatchObject({ widthMm: 600, heightMm: 400 });
    }
    await w.fill('150');
    await h.fill('2,5');
    await h.press('Tab');
    await dialog.getByRole('button', { name: 'Crear' }).click();
    await expect(dialog).toHaveCount(0);
    expect(await doc(page)).toMatchObject({ widthMm: 1500, heightMm: 25, background: '#ffffff' });
  });

  test('a page with changes asks before it is replaced; cancelling keeps everything', async ({ page }) => {
    await openEditor(page);
    await page.keyboard.press('r');
    await dragMm(page, [20, 20], [60, 50]);
    await settle(page);
    await page.evaluate(() => {
      (window.trazalia!.ed as Any).doc.color = { mode: 'CMYK', profile: 'fogra39', intent: 'relative', bpc: true, pureBlack: true };
    });
    await page.keyboard.press('Escape');
    await menu(page, 'Archivo', 'Nuevo documento…');
    const dialog = page.locator('.modal', { hasText: 'Nuevo documento' });
    await dialog.locator('.preset-btn', { hasText: 'A4 vertical' }).click();
    await dialog.getByRole('button', { name: 'Crear' }).click();
    const question = page.locator('.modal', { hasText: 'Cambios sin guardar' });
    await expect(question).toBeVisible();
    await question.getByRole('button', { name: 'Cancelar' }).click();
    await expect(question).toHaveCount(0);
    await expect(dialog).toBeVisible();
    expect(await page.evaluate(() => (window.trazalia!.ed as Any).canvas.getObjects().length)).toBe(1);

    await dialog.getByRole('button', { name: 'Crear' }).click();
    await question.getByRole('button', { name: 'Descartar cambios' }).click();
    await expect(dialog).toHaveCount(0);
    expect(await page.evaluate(() => (window.trazalia!.ed as Any).canvas.getObjects().length)).toBe(0);
    // Colour settings and guides go with the old page (the panel shows the default settings again).
    const fresh = await doc(page);
    expect(fresh).toMatchObject({ widthMm: 210, heightMm: 297, background: '#ffffff' });
    expect(fresh.guides).toBeUndefined();
    expect(fresh.color ?? { mode: 'RGB', intent: 'perceptual' }).toMatchObject({ mode: 'RGB', intent: 'perceptual' });
    expect(await page.evaluate(() => (window.trazalia!.history as Any).canUndo())).toBe(false);

    // A fresh page without changes is replaced without a question.
    await page.keyboard.press('Control+n');
    await dialog.getByRole('button', { name: 'Crear' }).click();
    await expect(dialog).toHaveCount(0);
    await expect(question).toHaveCount(0);
  });
});

test.describe('geometry', () => {
  test('a rotated rectangle with a 2 mm outline takes the width typed, whatever the side', async ({ page }) => {
    await openEditor(page);
    await addShapes(page, [
      { kind: 'rect', from: [100, 100], to: [100 + 40 * PX_PER_MM, 100 + 20 * PX_PER_MM], name: 'R', extra: { stroke: '#000000', strokeWidth: 2 * PX_PER_MM, angle: 30 } },
    ]);
    await select(page, ['R']);
    const before = await activeBounds(page);
    await expect(field(page, 'Giro')).toHaveValue('30');
    await panel(page).getByLabel('Mantener proporción').uncheck();
    await typeInto(page, 'An', '24');
    await expect(field(page, 'An')).toHaveValue('24');
    const after = await activeBounds(page);
    expect(after.w).toBeCloseTo(24, 4);
    // The page box worked out from the rectangle's own sides and outline.
    const onPage = await page.evaluate(() => {
      const r = (window.trazalia!.ed as Any).canvas.getActiveObject();
      const a = (r.angle * Math.PI) / 180;
      const w = r.width * r.scaleX + r.strokeWidth, h = r.height * r.scaleY + r.strokeWidth;
      return {
        w: (Math.abs(Math.cos(a)) * w + Math.abs(Math.sin(a)) * h) / (96 / 25.4),
        h: (Math.abs(Math.sin(a)) * w + Math.abs(Math.cos(a)) * h) / (96 / 25.4),
      };
    });
    expect(onPage.w).toBeCloseTo(24, 4);
    // Narrower than its turned height allows: the side lying across the page shrinks, so the height changes too.
    expect(onPage.h).toBeLessThan(before.h);
    expect(after.x).toBeCloseTo(before.x, 4);
    expect(after.y).toBeCloseTo(before.y, 4);

    // With the proportions kept, the height follows and the width is still the one typed.
    await panel(page).getByLabel('Mantener proporción').check();
    await typeInto(page, 'An', '48');
    const kept = await activeBounds(page);
    expect(kept.w).toBeCloseTo(48, 4);
    expect(kept.sx / kept.sy).toBeCloseTo(after.sx / after.sy, 6);

    // Turned a quarter, typing the width changes the side that lies across the page.
    await typeInto(page, 'Giro', '90');
    await panel(page).getByLabel('Mantener proporción').uncheck();
    const upright = await activeBounds(page);
    await typeInto(page, 'An', '30');
    const turned = await activeBounds(page);
    expect(turned.w).toBeCloseTo(30, 4);
    expect(turned.h).toBeCloseTo(upright.h, 4);
  });

  test('bad input in the geometry fields: the field shows what is used, the object stays visible and upright', async ({ page }) => {
    await openEditor(page);
    await addShapes(page, [{ kind: 'rect', from: [100, 100], to: [100 + 40 * PX_PER_MM, 100 + 20 * PX_PER_MM], name: 'R', extra: { stroke: '#000000', strokeWidth: 2 * PX_PER_MM } }]);
    await select(page, ['R']);
    const start = await activeBounds(page);
    for (const name of ['X', 'Y', 'An', 'Al', 'Giro']) {
      for (const text of ['abc', '1e999', '']) {
        const shownBefore = await field(page, name).inputValue();
        await typeInto(page, name, text);
        await expect(field(page, name)).toHaveValue(shownBefore);
        const now = await activeBounds(page);
        expect(now).toEqual(start);
      }
    }
    for (const [name, text] of [['An', '-5'], ['Al', '0'], ['An', '0,001']] as const) {
      await typeInto(page, name, text);
      const now = await activeBounds(page);
      expect(now.sx).toBeGreaterThan(0);
      expect(now.sy).toBeGreaterThan(0);
      expect(now.flipX || now.flipY).toBe(false);
      expect(now.w).toBeGreaterThanOrEqual(0.01);
      expect(now.h).toBeGreaterThanOrEqual(0.01);
      // The field says what the object measures now.
      const shown = Number((await field(page, name).inputValue()).replace(',', '.'));
      expect(shown).toBeCloseTo(name === 'An' ? now.w : now.h, 1);
      await settle(page);
      await page.keyboard.press('Control+z');
      await settle(page);
      await select(page, ['R']);
    }
    // Negative positions are fine: the object moves off the page.
    await typeInto(page, 'X', '-5');
    expect((await activeBounds(page)).x).toBeCloseTo(-5, 4);
    await typeInto(page, 'Giro', '-90');
    await expect(field(page, 'Giro')).toHaveValue('270');
  });

  test('alignment buttons: one object to the page, several among themselves', async ({ page }) => {
    await openEditor(page);
    await addShapes(page, [
      { kind: 'rect', from: [100, 100], to: [200, 150], name: 'A' },
      { kind: 'ellipse', from: [300, 180], to: [380, 260], name: 'B' },
    ]);
    await select(page, ['A']);
    await expect(panel(page)).toContainText('Con un objeto, alinea respecto de la página.');
    await panel(page).getByRole('button', { name: 'Alinear a la izquierda' }).click();
    await panel(page).getByRole('button', { name: 'Alinear abajo' }).click();
    let b = await activeBounds(page);
    expect(b.x).toBeCloseTo(0, 6);
    expect(b.y + b.h).toBeCloseTo(100, 6);
    await expect(field(page, 'X')).toHaveValue('0');

    await select(page, ['A', 'B']);
    await expect(panel(page).locator('h4').first()).toHaveText('2 objetos');
    await expect(panel(page)).toContainText('Alinea entre los objetos seleccionados.');
    await panel(page).getByRole('button', { name: 'Alinear arriba' }).click();
    await panel(page).getByRole('button', { name: 'Alinear a la derecha' }).click();
    const each = await page.evaluate(() => {
      const ed = window.trazalia!.ed as Any;
      return ed.canvas.getObjects().map((o: Any) => ed.boundsMm(o));
    });
    expect(each[0].y).toBeCloseTo(each[1].y, 6);
    expect(each[0].x + each[0].w).toBeCloseTo(each[1].x + each[1].w, 6);
    b = await activeBounds(page);
    expect(b.y).toBeCloseTo(Math.min(each[0].y, each[1].y), 6);
  });
});

test.describe('paint', () => {
  test("a fill colour goes to every leaf of a group and drops the leaves' exact CMYK fill; a bad colour is refused", async ({ page }) => {
    await openEditor(page);
    await addShapes(page, [
      { kind: 'rect', from: [100, 100], to: [200, 150], name: 'A', extra: { vCmyk: { fill: [0, 0, 0, 50], stroke: [1, 2, 3, 4] } } },
      { kind: 'star', from: [300, 180], to: [340, 220], name: 'B' },
      { kind: 'ellipse', from: [400, 180], to: [480, 260], name: 'C' },
    ]);
    await page.evaluate(() => {
      const ed = window.trazalia!.ed as Any;
      ed.select(ed.canvas.getObjects().slice(0, 2));
      ed.group();
      ed.select(ed.canvas.getObjects());
      ed.group();
      ed.emit('selection');
    });
    await settle(page);
    const steps = await page.evaluate(() => (window.trazalia!.history as Any).idx);
    const text = boxOf(page, 'Relleno').locator('.color-text');
    await text.fill('#ff0000');
    await text.press('Tab');
    await settle(page);
    const leaves = await page.evaluate(() => {
      const ed = window.trazalia!.ed as Any;
      const out: Any[] = [];
      const walk = (o: Any) => (o.type === 'group' ? o.getObjects().forEach(walk) : out.push([o.name, { fill: o.fill, cmyk: o.vCmyk ?? null }]));
      ed.canvas.getObjects().forEach(walk);
      return Object.fromEntries(out);
    });
    expect(leaves).toEqual({
      A: { fill: '#ff0000', cmyk: { stroke: [1, 2, 3, 4] } },
      B: { fill: '#ff0000', cmyk: null },
      C: { fill: '#ff0000', cmyk: null },
    });
    expect(await page.evaluate(() => (window.trazalia!.history as Any).idx)).toBe(steps + 1);

    const again = boxOf(page, 'Relleno').locator('.color-text');
    await again.fill('rojizo');
    await again.press('Tab');
    await expect(page.locator('#toast')).toContainText('no es un color válido');
    const fills = await page.evaluate(() => {
      const out: unknown[] = [];
      const walk = (o: Any) => (o.type === 'group' ? o.getObjects().forEach(walk) : out.push(o.fill));
      (window.trazalia!.ed as Any).canvas.getObjects().forEach(walk);
      return out;
    });
    expect(fills).toEqual(['#ff0000', '#ff0000', '#ff0000']);
  });

  test('an outline colour gives an outline; "Grosor" takes millimetres and never goes negative', async ({ page }) => {
    await openEditor(page);
    await addShapes(page, [{ kind: 'rect', from: [100, 100], to: [200, 150], name: 'A', extra: { stroke: null, strokeWidth: 0 } }]);
    await select(page, ['A']);
    await boxOf(page, 'Contorno').locator('.swatch[title="#e53935"]').click();
    const width = () => page.evaluate(() => (window.trazalia!.ed as Any).canvas.getObjects()[0].strokeWidth / (96 / 25.4));
    expect(await width()).toBeCloseTo(0.3, 6);
    await typeInto(page, 'Grosor', '1,5');
    expect(await width()).toBeCloseTo(1.5, 6);
    await typeInto(page, 'Grosor', '-3');
    expect(await width()).toBe(0);
    await expect(field(page, 'Grosor')).toHaveValue('0');
  });

  test('in CMYK mode the fill has its ink values; typed ones are kept exactly, a new colour drops them', async ({ page }) => {
    await openEditor(page);
    await panel(page).getByRole('button', { name: 'CMYK (imprenta)', exact: true }).click();
    await expect(page.locator('#toast')).toHaveText('Modo CMYK: al seleccionar un objeto verás sus valores C, M, Y, K. Exporta en PDF CMYK o TIFF CMYK.');
    await addShapes(page, [{ kind: 'rect', from: [100, 100], to: [200, 150], name: 'A', extra: { fill: '#1e88e5' } }]);
    await select(page, ['A']);
    const inks = boxOf(page, 'Relleno').locator('.cmyk-field input');
    await expect(inks).toHaveCount(4);
    // The converted values arrive from the colour engine.
    await expect(inks.nth(0)).not.toHaveValue('');
    for (const [i, v] of ['0', '100', '100', '0'].entries()) await inks.nth(i).fill(v);
    await inks.nth(3).press('Tab');
    await expect
      .poll(() => page.evaluate(() => (window.trazalia!.ed as Any).canvas.getObjects()[0].vCmyk))
      .toEqual({ fill: [0, 100, 100, 0] });
    const fill = await page.evaluate(() => (window.trazalia!.ed as Any).canvas.getObjects()[0].fill);
    expect(fill).toMatch(/^#[0-9a-f]{6}$/);
    expect(fill).not.toBe('#1e88e5');

    await boxOf(page, 'Relleno').locator('.swatch[title="#43a047"]').click();
    expect(await page.evaluate(() => (window.trazalia!.ed as Any).canvas.getObjects()[0].vCmyk ?? null)).toBeNull();
  });
});

test.describe('text', () => {
  test('a text scaled ×2 shows and takes its real size on the page', async ({ page }) => {
    await openEditor(page);
    await page.evaluate(async () => {
      const ed = window.trazalia!.ed as Any;
      const t = await ed.addText({ x: 300, y: 150 }, 'LETRERO');
      t.exitEditing();
      t.set({ scaleX: 2, scaleY: 2 });
      t.setCoords();
      ed.select([t]);
      ed.emit('selection');
    });
    await expect(field(page, 'Tamaño')).toHaveValue('144');
    const letter = Number((await field(page, 'Alto letra').inputValue()).replace(',', '.'));
    expect(letter).toBeCloseTo((144 / 72) * 25.4 * 0.7, 1);

    await typeInto(page, 'Alto letra', '10');
    const real = () =>
      page.evaluate(() => {
        const t = (window.trazalia!.ed as Any).canvas.getObjects()[0];
        return { mm: (t.fontSize * t.scaleY * 0.7) / (96 / 25.4), pt: (t.fontSize * t.scaleY) / (96 / 72) };
      });
    await expect.poll(async () => (await real()).mm).toBeCloseTo(10, 6);
    await expect(field(page, 'Alto letra')).toHaveValue('10');

    await typeInto(page, 'Tamaño', '36');
    await expect.poll(async () => (await real()).pt).toBeCloseTo(36, 6);

    // Bad sizes: the text keeps a visible size and the field says which.
    for (const [name, text] of [['Tamaño', '0'], ['Tamaño', '-8'], ['Alto letra', '-1'], ['Tamaño', 'abc'], ['Tamaño', '1e999']] as const) {
      await typeInto(page, name, text);
      await settle(page);
      expect((await real()).pt).toBeGreaterThanOrEqual(1);
      const shown = Number((await field(page, 'Tamaño').inputValue()).replace(',', '.'));
      expect(shown).toBeCloseTo((await real()).pt, 1);
    }
  });

  test('a group holding texts and shapes shows the text box and changes every text inside', async ({ page }) => {
    await openEditor(page);
    await page.evaluate(async () => {
      const ed = window.trazalia!.ed as Any;
      const a = await ed.addText({ x: 200, y: 120 }, 'Uno');
      a.exitEditing();
      const b = await ed.addText({ x: 500, y: 200 }, 'Dos');
      b.exitEditing();
      ed.tool = 'rect';
      const r = ed.buildShape('rect', { x: 50, y: 50 }, { x: 120, y: 90 }, false);
      ed.canvas.add(r);
      ed.setTool('select');
      ed.select(ed.canvas.getObjects());
      ed.group();
      ed.emit('selection');
    });
    await settle(page);
    await expect(boxOf(page, 'Texto')).toBeVisible();
    await boxOf(page, 'Texto').getByRole('button', { name: 'Cursiva' }).click();
    await boxOf(page, 'Texto').getByRole('button', { name: 'Der', exact: true }).click();
    await typeInto(page, 'Interlín.', '0,1');
    await typeInto(page, 'Espaciado', '150');
    await expect
      .poll(() =>
        page.evaluate(() =>
          (window.trazalia!.ed as Any).canvas.getObjects()[0].getObjects()
            .filter((o: Any) => o.type === 'textbox')
            .map((t: Any) => [t.fontStyle, t.textAlign, t.lineHeight, t.charSpacing]),
        ),
      )
      .toEqual([
        ['italic', 'right', 0.5, 150],
        ['italic', 'right', 0.5, 150],
      ]);
    await expect(field(page, 'Interlín.')).toHaveValue('0.5');
  });

  test('a typed line stays on one line; a side handle dragged gives the box its own width', async ({ page }) => {
    await openEditor(page);
    await page.keyboard.press('t');
    await clickMm(page, 20, 50);
    await expect.poll(() => page.evaluate(() => (window.trazalia!.ed as Any).canvas.getActiveObject()?.isEditing)).toBe(true);
    await page.keyboard.type('Rótulos Ñandú');
    const lines = () =>
      page.evaluate(() => {
        const t = (window.trazalia!.ed as Any).canvas.getObjects()[0];
        return { text: t.text, lines: t._textLines.length, width: t.width, longest: t.calcTextWidth(), grow: t.vGrow, left: t.getBoundingRect().left };
      });
    const one = await lines();
    expect(one.text).toBe('Rótulos Ñandú');
    expect(one.lines).toBe(1);
    expect(one.width).toBeGreaterThanOrEqual(one.longest);
    await page.keyboard.type(' y más');
    const longer = await lines();
    expect(longer.lines).toBe(1);
    // The start of the line stays where it was clicked.
    expect(longer.left).toBeCloseTo(one.left, 3);
    await page.keyboard.press('Enter');
    await page.keyboard.type('Dos');
    expect((await lines()).lines).toBe(2);
    await page.keyboard.press('Escape');
    await settle(page);

    // Dragging the right-hand handle to the middle fixes a width: it wraps from then on.
    await page.evaluate(() => {
      const ed = window.trazalia!.ed as Any;
      ed.select([ed.canvas.getObjects()[0]]);
    });
    const handle = await page.evaluate(() => {
      const ed = window.trazalia!.ed as Any;
      const t = ed.canvas.getObjects()[0];
      const r = ed.canvas.upperCanvasEl.getBoundingClientRect();
      const mr = t.oCoords.mr, ml = t.oCoords.ml;
      return { x: r.left + mr.x, y: r.top + mr.y, mid: r.left + (ml.x + mr.x) / 2 };
    });
    await page.mouse.move(handle.x, handle.y);
    await page.mouse.down();
    await page.mouse.move((handle.x + handle.mid) / 2, handle.y, { steps: 4 });
    await page.mouse.move(handle.mid, handle.y, { steps: 4 });
    await page.mouse.up();
    const fixed = await lines();
    expect(fixed.grow).toBe(false);
    expect(fixed.lines).toBeGreaterThan(2);
    await settle(page);

    // Undo gives back the growing text, still growing.
    await page.keyboard.press('Control+z');
    await expect.poll(async () => (await lines()).grow).toBe(true);
    expect((await lines()).lines).toBe(2);
  });
});

test.describe('image', () => {
  test('a single image shows its pixels and resolution, no paint; the buttons open their tabs', async ({ page }) => {
    await openEditor(page);
    await page.evaluate(async () => {
      const ed = window.trazalia!.ed as Any;
      const c = document.createElement('canvas');
      c.width = 3000;
      c.height = 1000;
      const img = await ed.addImage(c.toDataURL('image/png'));
      img.set({ scaleX: (254 * 96) / 25.4 / 3000, scaleY: (254 * 96) / 25.4 / 3000 });
      img.setCoords();
      ed.select([img]);
      ed.emit('selection');
    });
    await expect(boxOf(page, 'Imagen')).toContainText('3000 × 1000 px · 300 dpi en este tamaño');
    await expect(boxOf(page, 'Relleno')).toHaveCount(0);
    await boxOf(page, 'Imagen').getByRole('button', { name: 'Vectorizar…' }).click();
    await expect(page.locator('#tab-trace')).toHaveClass(/active/);
    await page.locator('#tabs .tab[data-tab="props"]').click();
    await boxOf(page, 'Imagen').getByRole('button', { name: 'Mejorar, escalar o quitar fondo…' }).click();
    await expect(page.locator('#tab-image')).toHaveClass(/active/);
  });
});

test.describe('shapes', () => {
  const OPS = [
    ['Soldar', 'Soldar'],
    ['Recortar', 'Recortar'],
    ['Intersección', 'Intersección'],
    ['Excluir', 'Excluir'],
    ['Delante − detrás', 'Delante menos detrás'],
    ['Combinar', 'Combinar'],
  ] as const;

  test('the "Formas" buttons do what the menu items do', async ({ page }) => {
    await openEditor(page);
    await addShapes(page, [
      { kind: 'rect', from: [100, 100], to: [260, 220], name: 'A', extra: { fill: '#e53935' } },
      { kind: 'ellipse', from: [180, 150], to: [330, 300], name: 'B', extra: { fill: '#1e88e5' } },
    ]);
    const page0 = () =>
      page.evaluate(() =>
        JSON.stringify((window.trazalia!.ed as Any).canvas.getObjects().map((o: Any) => {
          const j = o.toObject(['name']);
          delete j.name;
          return j;
        })),
      );
    const orig = await page0();
    for (const [button, item] of OPS) {
      await select(page, ['A', 'B']);
      await boxOf(page, 'Formas').getByRole('button', { name: button, exact: true }).click();
      await expect.poll(page0).not.toBe(orig);
      await settle(page);
      const byButton = await page0();
      await page.keyboard.press('Control+z');
      await expect.poll(page0).toBe(orig);
      await settle(page);
      await select(page, ['A', 'B']);
      await menu(page, 'Objeto', item);
      await expect.poll(page0).not.toBe(orig);
      await settle(page);
      expect(await page0(), button).toBe(byButton);
      await page.keyboard.press('Control+z');
      await expect.poll(page0).toBe(orig);
      await settle(page);
    }
  });

  test('"Separar partes" and "Reducir nodos…" only where they apply; the order buttons', async ({ page }) => {
    await openEditor(page);
    await addShapes(page, [
      { kind: 'rect', from: [100, 100], to: [200, 150], name: 'A' },
      { kind: 'ellipse', from: [300, 180], to: [380, 260], name: 'B' },
    ]);
    await select(page, ['A']);
    const shapes = boxOf(page, 'Formas');
    await expect(shapes.getByRole('button', { name: 'Separar partes' })).toHaveCount(0);
    await expect(shapes.getByRole('button', { name: 'Reducir nodos…' })).toHaveCount(0);
    await expect(shapes.locator('.shape-btn')).toHaveCount(0);
    await panel(page).getByRole('button', { name: 'A curvas' }).click();
    await expect.poll(() => page.evaluate(() => (window.trazalia!.ed as Any).canvas.getObjects()[0].type)).toBe('path');
    await select(page, [await page.evaluate(() => (window.trazalia!.ed as Any).canvas.getObjects()[0].name)]);
    await expect(shapes.getByRole('button', { name: 'Separar partes' })).toHaveCount(1);
    await shapes.getByRole('button', { name: 'Reducir nodos…' }).click();
    await expect(page.locator('.modal')).toBeVisible();
    await page.keyboard.press('Escape');

    await select(page, ['B']);
    await panel(page).getByRole('button', { name: 'Al fondo' }).click();
    expect(await page.evaluate(() => (window.trazalia!.ed as Any).canvas.getObjects()[0].name)).toBe('B');

    // The opacity slider: the text follows, releasing it records one step.
    await settle(page);
    const steps = await page.evaluate(() => (window.trazalia!.history as Any).idx);
    await panel(page).getByLabel('Opacidad').fill('40');
    await expect(boxOf(page, 'Opacidad y orden')).toContainText('40%');
    expect(await page.evaluate(() => (window.trazalia!.ed as Any).canvas.getObjects()[0].opacity)).toBeCloseTo(0.4, 9);
    await settle(page);
    expect(await page.evaluate(() => (window.trazalia!.history as Any).idx)).toBe(steps + 1);
  });
});

test.describe('nothing selected', () => {
  test('the page box: size with its limits, presets, turning, transparency', async ({ page }) => {
    await openEditor(page);
    await page.locator('.upper-canvas').click({ position: { x: 30, y: 30 } }); // an empty spot clear of the rulers
    await typeInto(page, 'Ancho', '0,5');
    await expect(page.locator('#toast')).toHaveText('El mínimo es 1 × 1 mm.');
    await expect(field(page, 'Ancho')).toHaveValue('300');
    await typeInto(page, 'Alto', '60000');
    await expect(page.locator('#toast')).toHaveText('El máximo es 50 × 50 metros.');
    await typeInto(page, 'Alto', 'abc');
    await expect(field(page, 'Alto')).toHaveValue('100');
    expect(await doc(page)).toMatchObject({ widthMm: 300, heightMm: 100 });

    await panel(page).getByRole('button', { name: 'Girar página' }).click();
    expect(await doc(page)).toMatchObject({ widthMm: 100, heightMm: 300 });
    await expect(field(page, 'Ancho')).toHaveValue('100');

    await panel(page).getByLabel('Tamaños frecuentes').selectOption({ label: 'Banner 1 × 0,5 m (1000 × 500 mm)' });
    expect(await doc(page)).toMatchObject({ widthMm: 1000, heightMm: 500 });
    await expect(panel(page).getByLabel('Tamaños frecuentes')).toHaveValue('');

    await panel(page).getByLabel('Transparente').check();
    expect((await doc(page)).background).toBe('');
    await panel(page).getByLabel('Transparente').uncheck();
    expect((await doc(page)).background).toBe('#ffffff');
  });

  test('colour settings are stored in the Document; the profile list is filled', async ({ page }) => {
    await openEditor(page);
    const profile = panel(page).getByLabel('Perfil', { exact: true });
    await expect(profile.locator('option').last()).toHaveText('Cargar perfil ICC de mi imprenta…');
    await expect(profile.locator('option').first()).toContainText('FOGRA39');
    await panel(page).getByLabel('Intento').selectOption('relative');
    await panel(page).getByLabel('Compensar punto negro').uncheck();
    await panel(page).getByLabel('Negro puro: el negro se imprime solo con tinta K').uncheck();
    // Changes made in quick succession share one undo step: let those three
    // be recorded before the mode changes, so that undo takes back the mode alone.
    await settle(page);
    await panel(page).getByRole('button', { name: 'CMYK (imprenta)', exact: true }).click();
    expect((await doc(page)).color).toEqual({ mode: 'CMYK', profile: 'fogra39', intent: 'relative', bpc: false, pureBlack: false });
    // The settings are an undo step like any other change of the Document.
    await settle(page);
    await page.keyboard.press('Control+z');
    await settle(page);
    expect((await doc(page)).color.mode).toBe('RGB');

    // A print shop's profile: a file that is not one is refused with its reason, a real one is used.
    const chooseFile = async (name: string, buffer: Buffer) => {
      const chooser = page.waitForEvent('filechooser');
      await panel(page).getByLabel('Perfil', { exact: true }).selectOption({ label: 'Cargar perfil ICC de mi imprenta…' });
      await (await chooser).setFiles({ name, mimeType: 'application/vnd.iccprofile', buffer });
    };
    await chooseFile('malo.icc', Buffer.from('esto no es un perfil de color'));
    await expect(page.locator('#toast')).toHaveClass(/error/);
    await expect(page.locator('#toast')).not.toHaveText('');
    expect((await doc(page)).color.profile).toBe('fogra39');
    const packaged = await page.evaluate(async () => [...new Uint8Array(await (await fetch('/icc/FOGRA39L_coated.icc')).arrayBuffer())]);
    await chooseFile('imprenta.icc', Buffer.from(packaged));
    await expect(page.locator('#toast')).toContainText('Perfil cargado: ');
    const loaded = (await doc(page)).color.profile;
    expect(loaded).not.toBe('fogra39');
    await expect(panel(page).getByLabel('Perfil', { exact: true })).toHaveValue(loaded);
    await expect(panel(page).getByLabel('Perfil', { exact: true }).locator('option:checked')).toContainText('★');

    // The profile is still offered after a reload; a device link is refused with its reason and not listed.
    await page.reload();
    await expect(page.locator('#st-msg')).toHaveText('Listo');
    await expect(panel(page).getByLabel('Perfil', { exact: true }).locator('option', { hasText: '★' })).toHaveCount(1);
    const icc = resolve(dirname(fileURLToPath(import.meta.url)), '../../resources/icc');
    const link = join(mkdtempSync(join(tmpdir(), 'trazalia-link-')), 'enlace.icc');
    execFileSync('linkicc', ['-o', link, join(icc, 'sRGB.icc'), join(icc, 'FOGRA39L_coated.icc')], { stdio: 'ignore' });
    await chooseFile('enlace.icc', readFileSync(link));
    await expect(page.locator('#toast')).toHaveText('Es un perfil de enlace entre dispositivos; hace falta un perfil de salida CMYK.');
    await expect(panel(page).getByLabel('Perfil', { exact: true }).locator('option', { hasText: '★' })).toHaveCount(1);
  });

  test('the style for new objects keeps sane values', async ({ page }) => {
    await openEditor(page);
    await typeInto(page, 'Lados', '1000');
    await expect(field(page, 'Lados')).toHaveValue('100');
    await typeInto(page, 'Puntas', '1');
    await expect(field(page, 'Puntas')).toHaveValue('3');
    await typeInto(page, 'Lados', 'abc');
    await expect(field(page, 'Lados')).toHaveValue('100');
    await typeInto(page, 'Grosor', '-2');
    await typeInto(page, 'Texto', '0');
    const style = await page.evaluate(() => ({ ...(window.trazalia!.ed as Any).style }));
    expect(style).toMatchObject({ polygonSides: 100, starPoints: 3, strokeWidthMm: 0, fontSizePt: 1 });
    // A star drawn now has three points.
    await page.keyboard.press('s');
    await dragMm(page, [50, 50], [70, 50]);
    expect(await page.evaluate(() => (window.trazalia!.ed as Any).canvas.getObjects()[0].points.length)).toBe(6);
  });
});
