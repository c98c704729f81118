// Files in and out as a person moves them: import by the menu, by dropping
// and by pasting; saving a project (downloaded without the Host) and opening
// it in a fresh page; bad files leave the open document as it was.
import { expect, test, type Page } from '@playwright/test';
import { readFileSync } from 'node:fs';
import { menu, objects, openEditor } from './app';
import { makeFont, makePng, makeZip, svg100mm } from './fixtures';

// eslint-disable-next-line @typescript-eslint/no-explicit-any
type Any = any;

interface Payload {
  name: string;
  mimeType: string;
  buffer: Buffer;
}

async function chooseInMenu(page: Page, title: string, item: string, files: Payload[]): Promise<void> {
  const chooser = page.waitForEvent('filechooser');
  await menu(page, title, item);
  await (await chooser).setFiles(files);
}

/** Drops files on the stage the way the browser delivers them. */
async function dropFiles(page: Page, files: Payload[]): Promise<void> {
  await page.evaluate((list) => {
    const dt = new DataTransfer();
    for (const f of list) dt.items.add(new File([new Uint8Array(f.bytes)], f.name, { type: f.mimeType }));
    const stage = document.getElementById('stage')!;
    stage.dispatchEvent(new DragEvent('dragenter', { bubbles: true, dataTransfer: dt }));
    stage.dispatchEvent(new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: dt }));
  }, files.map((f) => ({ name: f.name, mimeType: f.mimeType, bytes: [...f.buffer] })));
}

async function paste(page: Page, files: Payload[], text = ''): Promise<void> {
  await page.evaluate(({ list, text }) => {
    const dt = new DataTransfer();
    for (const f of list) dt.items.add(new File([new Uint8Array(f.bytes)], f.name, { type: f.mimeType }));
    if (text) dt.setData('text/plain', text);
    document.dispatchEvent(new ClipboardEvent('paste', { bubbles: true, cancelable: true, clipboardData: dt }));
  }, { list: files.map((f) => ({ name: f.name, mimeType: f.mimeType, bytes: [...f.buffer] })), text });
}

const families = (page: Page) => page.evaluate(() => (window.trazalia!.fonts as Any).fontFamilies().map((f: Any) => f.family));

test.describe('import', () => {
  test.beforeEach(async ({ page }) => openEditor(page));

  test('a PNG, an SVG in millimetres, a font and a font ZIP through the menus', async ({ page }) => {
    await chooseInMenu(page, 'Archivo', 'Importar imagen o SVG…', [
      { name: 'foto.final.png', mimeType: 'image/png', buffer: makePng(400, 200) },
      { name: 'LOGO.SVG', mimeType: 'image/svg+xml', buffer: Buffer.from(svg100mm) },
    ]);
    await expect.poll(async () => (await objects(page)).length).toBe(2);
    const [img, svg] = await objects(page);
    expect(img).toMatchObject({ type: 'image', name: 'foto.final' });
    expect(svg.name).toBe('LOGO');
    expect(svg.x + svg.w / 2).toBeCloseTo(150, 1); // centred on the page
    // drawn 100 mm wide, arrives 100 mm wide: the red background rectangle
    const rectMm = await page.evaluate(() => {
      const g = (window.trazalia!.ed as Any).canvas.getObjects()[1];
      const r = g.getObjects()[0];
      return (r.width * r.scaleX * g.scaleX * 25.4) / 96;
    });
    expect(rectMm).toBeCloseTo(100, 3);

    await chooseInMenu(page, 'Archivo', 'Cargar fuentes (TTF / OTF)…', [
      { name: 'Prueba-Regular.ttf', mimeType: 'font/ttf', buffer: makeFont('Prueba Sans') },
    ]);
    await expect(page.locator('#toast')).toHaveText('Fuente cargada: Prueba Sans');
    const zip = makeZip({
      'Letra/static/Letra-Regular.ttf': makeFont('Letra Zeta'),
      'Letra/static/Letra-Bold.ttf': makeFont('Letra Zeta', 700),
      '__MACOSX/Letra/._Letra-Regular.ttf': new Uint8Array([0, 1, 2]),
      'Letra/LEEME.txt': new TextEncoder().encode('hola'),
    });
    await chooseInMenu(page, 'Archivo', 'Cargar fuentes (TTF / OTF)…', [{ name: 'letra.zip', mimeType: 'application/zip', buffer: zip }]);
    await expect(page.locator('#toast')).toHaveText('Fuentes cargadas: Letra Zeta (2 estilos)');
    expect(await families(page)).toEqual(expect.arrayContaining(['Prueba Sans', 'Letra Zeta']));
  });

  test('dropped files in order, with the hint while dragging; pasted images and SVG', async ({ page }) => {
    await page.evaluate(() => {
      const stage = document.getElementById('stage')!;
      stage.dispatchEvent(new DragEvent('dragenter', { bubbles: true }));
    });
    await expect(page.locator('#stage')).toHaveClass(/dragging/);
    await expect(page.locator('#drop-hint')).toBeVisible();
    await dropFiles(page, [
      { name: 'uno.png', mimeType: 'image/png', buffer: makePng(50, 50) },
      { name: 'dos.svg', mimeType: 'image/svg+xml', buffer: Buffer.from(svg100mm) },
      { name: 'notas', mimeType: '', buffer: Buffer.from('x') },
    ]);
    await expect(page.locator('#stage')).not.toHaveClass(/dragging/);
    await expect.poll(async () => (await objects(page)).map((o) => o.name)).toEqual(['uno', 'dos']);
    await expect(page.locator('#toast')).toHaveText('Formato no soportado: .notas');

    await paste(page, [{ name: 'pegada.png', mimeType: 'image/png', buffer: makePng(30, 30) }]);
    await expect.poll(async () => (await objects(page)).length).toBe(3);
    await paste(page, [], svg100mm);
    await expect.poll(async () => (await objects(page)).map((o) => o.name).at(-1)).toBe('SVG pegado');
    await paste(page, [], 'solo texto'); // nothing copied inside the editor: nothing happens
    expect(await objects(page)).toHaveLength(4);
  });

  test('an SVG never runs scripts nor fetches from outside', async ({ page }) => {
    const outside: string[] = [];
    page.on('request', (r) => {
      if (!r.url().startsWith(process.env.TRAZALIA_URL as string) && !r.url().startsWith('blob:') && !r.url().startsWith('data:'))
        outside.push(r.url());
    });
    const evil = `<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="50mm" height="50mm" viewBox="0 0 50 50" onload="window.__pwned=1">
      <script>window.__pwned = 2</script>
      <style>@import url(http://203.0.113.9/x.css); rect { fill: url(http://203.0.113.9/p.svg#g) }</style>
      <image href="http://203.0.113.9/a.png" x="0" y="0" width="10" height="10"/>
      <use xlink:href="http://203.0.113.9/s.svg#x"/>
      <rect x="5" y="5" width="40" height="40" fill="#43a047" stroke="url(https://203.0.113.9/g)"/>
    </svg>`;
    await dropFiles(page, [{ name: 'malo.svg', mimeType: 'image/svg+xml', buffer: Buffer.from(evil) }]);
    await expect.poll(async () => (await objects(page)).length).toBe(1);
    await page.waitForTimeout(300);
    expect(await page.evaluate(() => (window as Any).__pwned)).toBeUndefined();
    expect(outside).toEqual([]);
  });

  test('bad files get their message and leave the document untouched', async ({ page }) => {
    await page.keyboard.press('r');
    await page.mouse.click(400, 400);
    const before = await page.evaluate(() => JSON.stringify((window.trazalia!.ed as Any).canvas.toObject(['name'])));
    const cases: [Payload, string][] = [
      [{ name: 'roto.trazalia', mimeType: 'application/json', buffer: Buffer.from('{"app":"Trazalia","canvas":{"objects":[') }, 'No se pudo abrir roto.trazalia: '],
      [{ name: 'otro.trazalia', mimeType: 'application/json', buffer: Buffer.from('{"app":"OtroPrograma"}') }, 'No se pudo abrir otro.trazalia: No es un proyecto de Trazalia'],
      [{ name: 'falsa.ttf', mimeType: 'font/ttf', buffer: Buffer.from('esto no es una fuente') }, 'No se pudo abrir falsa.ttf: '],
      [{ name: 'vacio.zip', mimeType: 'application/zip', buffer: makeZip({ 'leeme.txt': new Uint8Array([1]) }) }, 'No se pudo abrir vacio.zip: el ZIP no tiene archivos de fuente (TTF, OTF o WOFF)'],
      [{ name: 'nada.svg', mimeType: 'image/svg+xml', buffer: Buffer.from('<svg xmlns="http://www.w3.org/2000/svg"><defs/></svg>') }, 'No se pudo abrir nada.svg: El SVG no tiene formas reconocibles.'],
      [{ name: 'rota.png', mimeType: 'image/png', buffer: Buffer.from('no es png') }, 'No se pudo abrir rota.png'],
    ];
    for (const [file, message] of cases) {
      await dropFiles(page, [file]);
      await expect(page.locator('#toast')).toContainText(message);
      await expect(page.locator('#toast')).toHaveClass(/error/);
    }
    // A project whose objects cannot be built: the page, its size and objects stay.
    const unbuildable = JSON.stringify({
      app: 'Trazalia', version: 1, doc: { widthMm: 999, heightMm: 999, background: '#000000' },
      canvas: { objects: [{ type: 'NoExiste', left: 0, top: 0 }] }, fonts: [],
    });
    await dropFiles(page, [{ name: 'raro.trazalia', mimeType: 'application/json', buffer: Buffer.from(unbuildable) }]);
    await expect(page.locator('#toast')).toContainText('No se pudo abrir raro.trazalia');
    const after = await page.evaluate(() => JSON.stringify((window.trazalia!.ed as Any).canvas.toObject(['name'])));
    expect(after).toBe(before);
    expect(await page.evaluate(() => (window.trazalia!.ed as Any).doc)).toEqual({ widthMm: 300, heightMm: 100, background: '#ffffff' });
    await expect(page.locator('#st-doc')).toHaveText('Página 300 × 100 mm');
  });
});

test.describe('projects', () => {
  test('save with an image and a user font, open in a fresh page: the same design', async ({ page, browser }) => {
    await openEditor(page);
    await dropFiles(page, [
      { name: 'foto.png', mimeType: 'image/png', buffer: makePng(120, 80) },
      { name: 'Propia-Regular.ttf', mimeType: 'font/ttf', buffer: makeFont('Propia') },
    ]);
    await expect(page.locator('#toast')).toHaveText('Fuente cargada: Propia');
    expect(await objects(page)).toHaveLength(1);
    await page.evaluate(async () => {
      const ed = window.trazalia!.ed as Any;
      ed.style.fontFamily = 'Propia';
      await ed.addText({ x: 300, y: 150 }, 'Hola');
      ed.canvas.getActiveObject().exitEditing();
      ed.style.fontFamily = 'Roboto';
      await ed.addText({ x: 600, y: 250 }, 'Incluida');
      ed.canvas.getActiveObject().exitEditing();
      ed.doc.guides = [{ axis: 'x', pos: 100 }];
    });
    const download = page.waitForEvent('download');
    await page.keyboard.press('Control+s');
    const file = await download;
    expect(file.suggestedFilename()).toBe('diseño.trazalia');
    await expect(page.locator('#toast')).toHaveText('Proyecto guardado en: diseño.trazalia');
    const text = readFileSync(await file.path(), 'utf8');
    const project = JSON.parse(text);
    expect(Object.keys(project)).toEqual(['app', 'version', 'doc', 'canvas', 'fonts']);
    expect(project.fonts.map((f: Any) => [f.family, f.weight, f.italic])).toEqual([['Propia', 400, false]]);
    expect(text).not.toContain('blob:');
    expect(project.canvas.objects[0].src.startsWith('data:image/png;base64,')).toBe(true);

    const fresh = await browser.newPage();
    await openEditor(fresh);
    await chooseInMenu(fresh, 'Archivo', 'Abrir proyecto…', [
      { name: 'diseño.trazalia', mimeType: 'application/json', buffer: Buffer.from(text) },
    ]);
    await expect(fresh.locator('#toast')).toHaveText('Abierto: diseño.trazalia');
    // The reopened design saves to the same project: objects, names, images,
    // fonts and the Document record.
    const again = JSON.parse(await fresh.evaluate(() => (window.trazalia!.project as Any).buildProjectText()));
    expect(again).toEqual(project);
    expect(await families(fresh)).toContain('Propia');
    await fresh.close();
  });

  test('a design with included fonts only embeds no font', async ({ page }) => {
    await openEditor(page);
    await page.evaluate(async () => {
      const ed = window.trazalia!.ed as Any;
      await ed.addText({ x: 300, y: 150 }, 'Roboto');
      ed.canvas.getActiveObject().exitEditing();
    });
    const text = await page.evaluate(() => (window.trazalia!.project as Any).buildProjectText());
    expect(JSON.parse(text).fonts).toEqual([]);
  });
});
