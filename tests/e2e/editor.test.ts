// The editor as a person uses it: start-up, drawing with the toolbar and the
// keys, the object operations, clipboard, undo and redo, zoom and units.
import { expect, test, type Page } from '@playwright/test';
import { clickMm, dragMm, menu, objects, openEditor, screenAt, selectedNames, settle } from './app';
import { makeFont } from './fixtures';
// @ts-expect-error: plain JavaScript module without type declarations
import { buildMixedPage } from '../../bench/mixed-page.mjs';

// eslint-disable-next-line @typescript-eslint/no-explicit-any
type Any = any;

function historyState(page: Page): Promise<{ idx: number; size: number; canUndo: boolean; canRedo: boolean }> {
  return page.evaluate(() => {
    const h = window.trazalia!.history as Any;
    return { idx: h.idx, size: h.stack.length, canUndo: h.canUndo(), canRedo: h.canRedo() };
  });
}

test.describe('start-up', () => {
  test('shows the page fitted in the stage, ready, without console errors', async ({ page }) => {
    const errors: string[] = [];
    await openEditor(page, errors);
    await expect(page).toHaveTitle('Trazalia');
    await expect(page.locator('#st-doc')).toHaveText('Página 300 × 100 mm');
    await expect(page.locator('#st-pos')).toHaveText('X 0 · Y 0 mm');
    const fit = await page.evaluate(() => {
      const ed = window.trazalia!.ed as Any;
      const v = ed.canvas.viewportTransform;
      return { v: [...v], w: ed.canvas.getWidth(), h: ed.canvas.getHeight(), pageW: ed.pageW, pageH: ed.pageH };
    });
    const z = fit.v[0];
    expect(z).toBeCloseTo(Math.min((fit.w - 80) / fit.pageW, (fit.h - 80) / fit.pageH), 9);
    expect(fit.v[4]).toBeCloseTo((fit.w - fit.pageW * z) / 2, 6);
    expect(fit.v[5]).toBeCloseTo((fit.h - fit.pageH * z) / 2, 6);
    await expect(page.locator('#st-zoom')).toHaveText(`${Math.round(z * 100)}%`);
    await expect(page.locator('#tabs .tab.active')).toHaveText('Propiedades');
    await expect(page.locator('#toolbar .tool.active')).toHaveAttribute('data-tool', 'select');
    const handle = await page.evaluate(() => Object.keys(window.trazalia!).sort());
    expect(handle).toEqual(expect.arrayContaining(['ed', 'history', 'toMm', 'nodeEditor', 'guides', 'persp', 'fonts']));
    expect(errors).toEqual([]);
  });

  test('works at the minimum window size of 1000 × 640', async ({ page }) => {
    await page.setViewportSize({ width: 1000, height: 640 });
    await openEditor(page);
    for (const id of ['#topbar', '#toolbar', '#stage', '#side', '#status', '#btn-export', '#z-fit']) {
      const box = await page.locator(id).boundingBox();
      expect(box, id).not.toBeNull();
      expect(box!.x + box!.width, id).toBeLessThanOrEqual(1000.5);
      expect(box!.y + box!.height, id).toBeLessThanOrEqual(640.5);
    }
    const stage = await page.locator('#stage').boundingBox();
    expect(stage!.width).toBeGreaterThan(500);
    await page.keyboard.press('r');
    await clickMm(page, 10, 10);
    expect((await objects(page)).map((o) => o.type)).toEqual(['rect']);
  });
});

test.describe('drawing', () => {
  test.beforeEach(async ({ page }) => openEditor(page));

  test('every shape from the toolbar and the keys; clicks give the default 40 mm shapes', async ({ page }) => {
    const tools: [string, string][] = [['rect', 'r'], ['ellipse', 'e'], ['polygon', 'g'], ['star', 's'], ['line', 'l']];
    let y = 20;
    for (const [tool, key] of tools) {
      await page.locator(`#toolbar [data-tool="${tool}"]`).click();
      await expect(page.locator('#toolbar .tool.active')).toHaveAttribute('data-tool', tool);
      await dragMm(page, [10, y], [40, y + 15]);
      await expect(page.locator('#toolbar .tool.active')).toHaveAttribute('data-tool', 'select');
      await page.keyboard.press(key);
      await expect(page.locator('#toolbar .tool.active')).toHaveAttribute('data-tool', tool);
      await clickMm(page, 150, 30);
      y += 1;
    }
    const objs = await objects(page);
    expect(objs.map((o) => o.name)).toEqual([
      'Rectángulo 1', 'Rectángulo 2', 'Elipse 1', 'Elipse 2', 'Polígono 1', 'Polígono 2',
      'Polígono 3', 'Polígono 4', 'Línea 1', 'Línea 2',
    ]);
    const half = 0.15; // half of the 0.3 mm outline
    const [dragRect, clickRect] = objs;
    expect(dragRect.x).toBeCloseTo(10 - half, 0);
    expect(dragRect.w).toBeCloseTo(30 + 2 * half, 0);
    // positions are as exact as a screen pixel (about 0.3 mm here); sizes exact
    expect(clickRect.x).toBeCloseTo(150 - half, 0);
    expect(clickRect.y).toBeCloseTo(30 - half, 0);
    expect(clickRect.w).toBeCloseTo(40 + 2 * half, 6);
    expect(clickRect.h).toBeCloseTo(40 + 2 * half, 6);
    // a clicked polygon has a 20 mm radius round the click; a clicked line is 40 mm long
    const clickPoly = objs[5];
    expect(clickPoly.y).toBeCloseTo(30 - 20 - half, 0);
    const clickLine = objs[9];
    expect(clickLine.x).toBeCloseTo(150, 0);
    expect(clickLine.w).toBeCloseTo(40, 0);
    expect(await selectedNames(page)).toEqual(['Línea 2']);
  });

  test('Shift constrains: squares towards the drag and lines to 15° steps', async ({ page }) => {
    await page.keyboard.press('r');
    await dragMm(page, [100, 80], [70, 60], true);
    const [sq] = await objects(page);
    expect(sq.w).toBeCloseTo(sq.h, 6);
    expect(sq.x + sq.w).toBeCloseTo(100.15, 0);
    expect(sq.y + sq.h).toBeCloseTo(80.15, 0);
    await page.keyboard.press('l');
    const a = (52 * Math.PI) / 180;
    await dragMm(page, [150, 10], [150 + 40 * Math.cos(a), 10 + 40 * Math.sin(a)], true);
    const line = await page.evaluate(() => {
      const o = (window.trazalia!.ed as Any).canvas.getObjects()[1];
      return { dx: o.x2 - o.x1, dy: o.y2 - o.y1 };
    });
    expect((Math.atan2(line.dy, line.dx) * 180) / Math.PI).toBeCloseTo(45, 6);
  });

  test('pencil strokes become rounded curves; text is placed and edited', async ({ page }) => {
    await page.keyboard.press('p');
    const pts: [number, number][] = Array.from({ length: 30 }, (_, i) => [20 + i * 3, 50 + 10 * Math.sin(i / 4)]);
    const first = await screenAt(page, ...pts[0]);
    await page.mouse.move(first.x, first.y);
    await page.mouse.down();
    for (const p of pts.slice(1)) {
      const s = await screenAt(page, ...p);
      await page.mouse.move(s.x, s.y);
    }
    await page.mouse.up();
    const path = await page.evaluate(() => {
      const o = (window.trazalia!.ed as Any).canvas.getObjects()[0];
      return { type: o.type, name: o.name, fill: o.fill, cap: o.strokeLineCap, uniform: o.strokeUniform, cmds: o.path.map((c: Any) => c[0]) };
    });
    expect(path).toMatchObject({ type: 'path', name: 'Curva 1', fill: null, cap: 'round', uniform: true });
    expect(path.cmds).toContain('Q');
    await expect(page.locator('#toolbar .tool.active')).toHaveAttribute('data-tool', 'pencil');

    await page.keyboard.press('t');
    await clickMm(page, 200, 50);
    const text = await page.evaluate(() => {
      const o = (window.trazalia!.ed as Any).canvas.getActiveObject();
      return { type: o.type, text: o.text, editing: o.isEditing, name: o.name, size: o.fontSize, lines: o.textLines.length };
    });
    expect(text).toEqual({ type: 'textbox', text: 'Escribe aquí', editing: true, name: 'Texto 1', size: 96, lines: 1 });
    await page.keyboard.type('Hola');
    await page.keyboard.press('Escape');
    const after = await page.evaluate(() => (window.trazalia!.ed as Any).canvas.getObjects()[1].text);
    expect(after).toBe('Hola');
  });
});

test.describe('object operations', () => {
  test.beforeEach(async ({ page }) => openEditor(page));

  async function threeRects(page: Page): Promise<void> {
    for (const x of [20, 80, 140]) {
      await page.keyboard.press('r');
      await clickMm(page, x, 20);
    }
  }

  test('move, nudge, flip, align, order, group and ungroup', async ({ page }) => {
    await threeRects(page);
    // drag the selected last rectangle 20 mm to the right
    const start = (await objects(page))[2];
    await dragMm(page, [160, 40], [180, 40]);
    let objs = await objects(page);
    expect(objs[2].x - start.x).toBeCloseTo(20, 0);
    const moved = objs[2];
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('Shift+ArrowDown');
    objs = await objects(page);
    expect(objs[2].x - moved.x).toBeCloseTo(1, 6);
    expect(objs[2].y - moved.y).toBeCloseTo(10, 6);
    await menu(page, 'Objeto', 'Reflejar horizontal');
    expect((await objects(page))[2].flipX).toBe(true);
    await menu(page, 'Objeto', 'Centrar en la página');
    objs = await objects(page);
    expect(objs[2].x + objs[2].w / 2).toBeCloseTo(150, 1);
    expect(objs[2].y + objs[2].h / 2).toBeCloseTo(50, 1);
    await menu(page, 'Objeto', 'Enviar al fondo');
    expect((await objects(page)).map((o) => o.name)).toEqual(['Rectángulo 3', 'Rectángulo 1', 'Rectángulo 2']);
    await menu(page, 'Objeto', 'Subir un nivel');
    expect((await objects(page)).map((o) => o.name)).toEqual(['Rectángulo 1', 'Rectángulo 3', 'Rectángulo 2']);

    // group the first two (Rectángulo 1 and 3) while Rectángulo 2 stays on top
    await clickMm(page, 40, 40);
    const r3 = await screenAt(page, 150, 50);
    await page.keyboard.down('Shift');
    await page.mouse.click(r3.x, r3.y);
    await page.keyboard.up('Shift');
    expect((await selectedNames(page)).sort()).toEqual(['Rectángulo 1', 'Rectángulo 3']);
    await page.keyboard.press('Control+g');
    objs = await objects(page);
    expect(objs.map((o) => o.name)).toEqual(['Rectángulo 2', 'Grupo 1']);
    await menu(page, 'Objeto', 'Enviar al fondo');
    await page.keyboard.press('Control+Shift+g');
    objs = await objects(page);
    // ungrouped members come back at the group's depth, in their order
    expect(objs.map((o) => o.name)).toEqual(['Rectángulo 1', 'Rectángulo 3', 'Rectángulo 2']);
    expect((await selectedNames(page)).sort()).toEqual(['Rectángulo 1', 'Rectángulo 3']);
  });

  test('copy and paste three times steps 5, 10 and 15 mm; delete; undo and redo', async ({ page }) => {
    await page.keyboard.press('r');
    await clickMm(page, 20, 20);
    await settle(page);
    await page.keyboard.press('Control+c');
    for (let i = 0; i < 3; i++) {
      await page.keyboard.press('Control+v');
      await settle(page); // each paste its own step (a quicker burst would make one)
    }
    const objs = await objects(page);
    expect(objs.map((o) => o.name)).toEqual(['Rectángulo 1', 'Rectángulo 2', 'Rectángulo 3', 'Rectángulo 4']);
    objs.slice(1).forEach((o, i) => {
      expect(o.x - objs[0].x).toBeCloseTo(5 * (i + 1), 4);
      expect(o.y - objs[0].y).toBeCloseTo(5 * (i + 1), 4);
    });
    await page.keyboard.press('Delete');
    await settle(page);
    expect(await objects(page)).toHaveLength(3);

    await page.locator('#btn-undo').click();
    await expect.poll(async () => (await objects(page)).length).toBe(4);
    await page.keyboard.press('Control+z');
    await expect.poll(async () => (await objects(page)).length).toBe(3);
    await page.keyboard.press('Control+y');
    await expect.poll(async () => (await objects(page)).length).toBe(4);
    await page.locator('#btn-redo').click();
    await expect.poll(async () => (await objects(page)).length).toBe(3);
    await page.keyboard.press('Control+z');
    await expect.poll(async () => (await objects(page)).length).toBe(4);
    await page.keyboard.press('Control+z');
    await expect.poll(async () => (await objects(page)).length).toBe(3);
    await page.keyboard.press('Control+Shift+z');
    await expect.poll(async () => (await objects(page)).length).toBe(4);
    // a new change drops the redo branch
    await page.keyboard.press('e');
    await clickMm(page, 200, 20);
    await settle(page);
    expect((await historyState(page)).canRedo).toBe(false);
    await expect(page.locator('#btn-redo')).toBeDisabled();
  });

  test('custom properties travel with copies', async ({ page }) => {
    await page.keyboard.press('r');
    await clickMm(page, 20, 20);
    await page.evaluate(() => {
      const o = (window.trazalia!.ed as Any).canvas.getActiveObject();
      o.vRole = 'corte';
      o.vCmyk = { fill: [0, 100, 100, 0] };
    });
    await page.keyboard.press('Control+d');
    await expect.poll(async () => (await objects(page)).length).toBe(2);
    const copy = await page.evaluate(() => {
      const o = (window.trazalia!.ed as Any).canvas.getObjects()[1];
      return { name: o.name, vRole: o.vRole, vCmyk: o.vCmyk };
    });
    expect(copy).toEqual({ name: 'Rectángulo 2', vRole: 'corte', vCmyk: { fill: [0, 100, 100, 0] } });
  });

  test('locking deselects and the locked object cannot be picked', async ({ page }) => {
    await page.keyboard.press('r');
    await clickMm(page, 20, 20);
    await page.evaluate(() => {
      const ed = window.trazalia!.ed as Any;
      ed.setLocked(ed.canvas.getObjects()[0], true);
    });
    expect(await selectedNames(page)).toEqual([]);
    await clickMm(page, 40, 40);
    expect(await selectedNames(page)).toEqual([]);
  });

  test('names continue after a new document; the page size is clamped', async ({ page }) => {
    for (let i = 0; i < 4; i++) {
      await page.keyboard.press('r');
      await clickMm(page, 10 + 50 * i, 10);
    }
    await page.evaluate(() => (window.trazalia!.shell as Any).newDocument(500, 200));
    await expect(page.locator('#st-doc')).toHaveText('Página 500 × 200 mm');
    expect(await objects(page)).toEqual([]);
    await page.keyboard.press('r');
    await clickMm(page, 10, 10);
    expect((await objects(page))[0].name).toBe('Rectángulo 5');
    const size = await page.evaluate(() => {
      const ed = window.trazalia!.ed as Any;
      ed.setDocSize(0, 60000);
      return [ed.doc.widthMm, ed.doc.heightMm];
    });
    expect(size).toEqual([1, 50000]);
  });
});

test.describe('view and units', () => {
  test.beforeEach(async ({ page }) => openEditor(page));

  test('wheel and status-bar zoom, limits and readouts', async ({ page }) => {
    const zoom = () => page.evaluate(() => (window.trazalia!.ed as Any).zoom as number);
    const z0 = await zoom();
    const c = await screenAt(page, 150, 50);
    await page.mouse.move(c.x, c.y);
    await page.mouse.wheel(0, 100);
    await expect.poll(zoom).toBeCloseTo(z0 * Math.pow(0.999, 100), 6);
    await page.locator('#z-in').click();
    expect(await zoom()).toBeCloseTo(z0 * Math.pow(0.999, 100) * 1.25, 6);
    await page.locator('#z-fit').click();
    expect(await zoom()).toBeCloseTo(z0, 9);
    for (let i = 0; i < 40; i++) await page.locator('#z-in').click();
    expect(await zoom()).toBe(64);
    await expect(page.locator('#st-zoom')).toHaveText('6400%');
    for (let i = 0; i < 60; i++) await page.locator('#z-out').click();
    expect(await zoom()).toBe(0.01);
    await expect(page.locator('#st-zoom')).toHaveText('1.0%');
    await page.keyboard.press('Control+0');
    expect(await zoom()).toBeCloseTo(z0, 9);
    // Shift + wheel over the page pans sideways without zooming
    await page.mouse.move(c.x, c.y);
    const before = await page.evaluate(() => (window.trazalia!.ed as Any).canvas.viewportTransform[4]);
    await page.keyboard.down('Shift');
    await page.mouse.wheel(0, 50);
    await page.keyboard.up('Shift');
    await expect.poll(() => page.evaluate(() => (window.trazalia!.ed as Any).canvas.viewportTransform[4])).not.toBe(before);
    expect(await zoom()).toBeCloseTo(z0, 9);
  });

  test('a transparent page shows a 10-pixel checkerboard at every zoom, only inside the page', async ({ page }) => {
    const sample = (xMm: number, yMm: number, dx: number, dy: number) =>
      page.evaluate(
        ([xMm, yMm, dx, dy]) => {
          const ed = window.trazalia!.ed as Any;
          ed.canvas.renderAll();
          const v = ed.canvas.viewportTransform;
          const x = Math.round(v[4] + xMm * (96 / 25.4) * v[0] + dx), y = Math.round(v[5] + yMm * (96 / 25.4) * v[3] + dy);
          const d = ed.canvas.lowerCanvasEl.getContext('2d').getImageData(x, y, 1, 1).data;
          return `#${[d[0], d[1], d[2]].map((c: number) => c.toString(16).padStart(2, '0')).join('')}`;
        },
        [xMm, yMm, dx, dy],
      );
    await page.evaluate(() => {
      const ed = window.trazalia!.ed as Any;
      ed.doc.background = '';
      ed.canvas.requestRenderAll();
    });
    for (const zoom of [0.5, 2]) {
      await page.evaluate((z) => (window.trazalia!.ed as Any).setZoom(z, { x: 0, y: 0 }), zoom);
      // squares counted from the page's corner: (0,0) grey, (1,0) white, (1,1) grey
      expect(await sample(0, 0, 5, 5)).toBe('#e3e3e3');
      expect(await sample(0, 0, 15, 5)).toBe('#ffffff');
      expect(await sample(0, 0, 15, 15)).toBe('#e3e3e3');
      expect(await sample(0, 0, -5, 5)).not.toBe('#e3e3e3'); // outside the page
    }
  });

  test('the view pans with the space bar, the middle button and the pan tool, moving no object', async ({ page }) => {
    await page.keyboard.press('r');
    await clickMm(page, 100, 30);
    const vx = () => page.evaluate(() => (window.trazalia!.ed as Any).canvas.viewportTransform[4] as number);
    const rectX = async () => (await objects(page))[0].x;
    const x0 = await rectX();
    const drag = async (button: 'left' | 'middle') => {
      const a = await screenAt(page, 120, 50);
      await page.mouse.move(a.x, a.y);
      await page.mouse.down({ button });
      await page.mouse.move(a.x + 60, a.y, { steps: 4 });
      await page.mouse.up({ button });
    };
    let before = await vx();
    await page.keyboard.down(' ');
    await drag('left');
    await page.keyboard.up(' ');
    expect((await vx()) - before).toBeCloseTo(60, 6);
    before = await vx();
    await drag('middle');
    expect((await vx()) - before).toBeCloseTo(60, 6);
    await page.keyboard.press('h');
    before = await vx();
    await drag('left');
    expect((await vx()) - before).toBeCloseTo(60, 6);
    expect(await rectX()).toBeCloseTo(x0, 9);
    expect(await page.evaluate(() => (window.trazalia!.ed as Any).autoFit)).toBe(false);
  });

  test('changing units updates the readouts; the pixels dialog can be dismissed', async ({ page }) => {
    await page.locator('#st-unit').selectOption('cm');
    await expect(page.locator('#st-doc')).toHaveText('Página 30 × 10 cm');
    await expect(page.locator('#toast')).toHaveText('Medidas en centímetros');
    const p = await screenAt(page, 25, 12.5);
    await page.mouse.move(p.x, p.y);
    await expect(page.locator('#st-pos')).toHaveText(/^X 2\.5\d\d · Y 1\.2\d\d cm$/);

    await page.locator('#st-unit').selectOption('px');
    await expect(page.locator('.modal')).toContainText('Un píxel mide distinto según la resolución.');
    await page.locator('.modal [title="Cerrar"]').click();
    await expect(page.locator('#st-unit')).toHaveValue('cm');
    await expect(page.locator('#st-doc')).toHaveText('Página 30 × 10 cm');

    await page.locator('#st-unit').selectOption('px');
    await page.locator('.modal button', { hasText: '300 dpi' }).click();
    await page.locator('.modal button', { hasText: 'Usar píxeles' }).click();
    await expect(page.locator('#toast')).toHaveText('Medidas en píxeles a 300 dpi');
    await expect(page.locator('#st-doc')).toHaveText('Página 3543 × 1181 px');
    // the setting outlives the page
    await page.reload();
    await expect(page.locator('#st-msg')).toHaveText('Listo');
    await expect(page.locator('#st-unit')).toHaveValue('px');
    await page.locator('#st-unit').selectOption('mm');
  });

  test('menus open, switch on hover and close; dialogs block the shortcuts', async ({ page }) => {
    await page.locator('.menu-title', { hasText: 'Archivo' }).click();
    await expect(page.locator('.menu.open .menu-title')).toHaveText('Archivo');
    await page.locator('.menu-title', { hasText: 'Editar' }).hover();
    await expect(page.locator('.menu.open .menu-title')).toHaveText('Editar');
    await page.mouse.click(600, 400);
    await expect(page.locator('.menu.open')).toHaveCount(0);

    await page.keyboard.press('r');
    await clickMm(page, 20, 20);
    await menu(page, 'Ayuda', 'Atajos de teclado');
    await expect(page.locator('.modal')).toContainText('Cuadrado / círculo / ángulos de 15°');
    await page.keyboard.press('Delete');
    expect(await objects(page)).toHaveLength(1);
    await page.keyboard.press('Escape');
    await expect(page.locator('.modal')).toHaveCount(0);
    await page.keyboard.press('Delete');
    expect(await objects(page)).toHaveLength(0);

    // an item that needs a selection says what to select instead of doing nothing
    await menu(page, 'Objeto', 'Silueta…');
    await expect(page.locator('#toast')).toHaveText('Selecciona el diseño (formas, textos o una imagen sin fondo).');
  });
});

test('closing the page with unsaved changes asks first', async ({ page }) => {
  await openEditor(page);
  await page.keyboard.press('r');
  await clickMm(page, 20, 20);
  await settle(page);
  const asked = new Promise<string>((ok) => page.once('dialog', (d) => (ok(d.type()), void d.accept())));
  const closing = page.close({ runBeforeUnload: true });
  expect(await asked).toBe('beforeunload');
  await closing;
});

test.describe('undo history', () => {
  test.beforeEach(async ({ page }) => openEditor(page));

  test('one step per finished change; a click without movement records nothing; 50 snapshots at most', async ({ page }) => {
    await page.keyboard.press('r');
    await clickMm(page, 20, 20);
    await settle(page);
    const s1 = await historyState(page);
    await clickMm(page, 30, 30); // click on the selected object without moving it
    await settle(page);
    expect(await historyState(page)).toEqual(s1);
    await dragMm(page, [30, 30], [50, 35]);
    await settle(page);
    expect((await historyState(page)).idx).toBe(s1.idx + 1);

    const state = await page.evaluate(async () => {
      const ed = window.trazalia!.ed as Any;
      const h = window.trazalia!.history as Any;
      for (let i = 0; i < 60; i++) {
        ed.nudge(1, 0);
        h.record();
      }
      let undos = 0;
      while (h.canUndo()) {
        await h.undo();
        undos++;
      }
      return { size: h.stack.length, undos };
    });
    expect(state).toEqual({ size: 50, undos: 49 });
  });

  test('20 undo and redo steps on a 1,000-object page give back exactly the recorded pages, texts measured in their fonts', async ({ page }) => {
    test.setTimeout(120_000);
    const built = await buildMixedPage(page, { fontBytes: [...makeFont('Banco')], family: 'Banco', words: ['Hola saludos', 'Hola todos'] });
    expect(built).toBe(1000);
    const changes = await page.evaluate(async () => {
      const { ed, history, fonts } = window.trazalia as Any;
      // What the user sees of the page: every object with its name and place,
      // and every text with its face and its measured line widths.
      const describe = () => {
        const out: unknown[] = [ed.doc.widthMm, ed.doc.heightMm];
        const walk = (list: Any[]) => {
          for (const o of list) {
            const row: unknown[] = [o.type, o.name, o.fill, Math.round(o.left * 100), Math.round(o.top * 100), Math.round(o.width * 100)];
            if (o.text !== undefined) {
              row.push(o.text, o.fontFamily, o.fontWeight, o.textLines.map((_: unknown, i: number) => Math.round(o.getLineWidth(i) * 100)));
              row.push(document.fonts.check(`${o.fontWeight} 20px "${o.fontFamily}"`));
            }
            out.push(row);
            if (o.getObjects) walk(o.getObjects());
          }
        };
        walk(ed.canvas.getObjects());
        return JSON.stringify(out);
      };
      const expected: Record<number, string> = { [history.idx]: describe() };

      const objs = () => ed.canvas.getObjects();
      const texts = () => objs().filter((o: Any) => o.text !== undefined);
      const steps: Array<() => Promise<void> | void> = [
        () => ed.canvas.setActiveObject(objs()[3]) && ed.nudge(5, 0),
        () => objs()[10].set({ fill: '#e53935' }),
        () => {
          texts()[0].set({ text: 'Hola saludos amigos' });
          texts()[0].initDimensions();
        },
        () => {
          texts()[2].set({ fontFamily: 'Banco' });
          texts()[2].initDimensions();
        },
        async () => {
          await fonts.ensureFontLoaded('Roboto', 700);
          texts()[4].set({ fontWeight: 700 });
          texts()[4].initDimensions();
        },
        () => {
          ed.canvas.setActiveObject(objs()[20]);
          ed.deleteSelected();
        },
        async () => {
          ed.style.fontFamily = 'Banco';
          (await ed.addText({ x: 600, y: 350 }, 'Adiós')).exitEditing();
          ed.style.fontFamily = 'Roboto';
        },
        () => {
          objs()[30].name = 'Letrero';
        },
        () => {
          // Two shapes selected together and grouped (Ctrl+G).
          ed.selectAll();
          const Selection = ed.canvas.getActiveObject().constructor;
          ed.canvas.discardActiveObject();
          ed.canvas.setActiveObject(new Selection([objs()[40], objs()[41]], { canvas: ed.canvas }));
          ed.group();
        },
        () => ed.setDocSize(400, 150),
      ];
      for (const step of steps) {
        await step();
        ed.canvas.discardActiveObject();
        clearTimeout(history.timer);
        history.record();
        expected[history.idx] = describe();
      }
      (window as Any).describePage = describe;
      (window as Any).expectedPages = expected;
      return { last: history.idx, recorded: Object.keys(expected).length };
    });
    expect(changes.recorded).toBe(11);

    const check = () =>
      page.evaluate(() => {
        const { history } = window.trazalia as Any;
        return {
          idx: history.idx,
          sameSnapshot: history.snapshot() === history.stack[history.idx],
          samePage: (window as Any).describePage() === (window as Any).expectedPages[history.idx],
        };
      });
    const press = async (key: string, idx: number) => {
      await page.keyboard.press(key);
      await page.waitForFunction((idx) => {
        const h = window.trazalia!.history as Any;
        return h.idx === idx && !h.restoring;
      }, idx);
      expect(await check()).toEqual({ idx, sameSnapshot: true, samePage: true });
    };
    const undos = changes.recorded - 1;
    for (let i = 1; i <= undos; i++) await press('Control+z', changes.last - i);
    for (let i = undos - 1; i >= 0; i--) await press('Control+y', changes.last - i);
  });

  test('a 2 MB embedded image is interned once however many snapshots hold it', async ({ page }) => {
    const r = await page.evaluate(async () => {
      const ed = window.trazalia!.ed as Any;
      const h = window.trazalia!.history as Any;
      const cnv = document.createElement('canvas');
      cnv.width = 800;
      cnv.height = 700;
      const ctx = cnv.getContext('2d')!;
      const img = ctx.createImageData(800, 700);
      let x = 2463534242;
      for (let i = 0; i < img.data.length; i++) {
        x ^= x << 13;
        x ^= x >>> 17;
        x ^= x << 5;
        img.data[i] = i % 4 === 3 ? 255 : x & 255; // noise does not compress: about 2 MB of text
      }
      ctx.putImageData(img, 0, 0);
      const url = cnv.toDataURL('image/png');
      await ed.addImage(url, 'Foto');
      h.record();
      for (let i = 0; i < 5; i++) {
        ed.nudge(1, 1);
        h.record();
      }
      await h.undo();
      const restored = ed.canvas.getObjects()[0].getSrc();
      return {
        len: url.length,
        entries: h.images.size,
        largest: Math.max(...h.stack.map((s: string) => s.length)),
        restoredSame: restored === url,
      };
    });
    expect(r.len).toBeGreaterThan(2_000_000);
    expect(r.entries).toBe(1);
    expect(r.largest).toBeLessThan(10_000);
    expect(r.restoredSame).toBe(true);
  });
});
