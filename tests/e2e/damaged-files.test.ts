// Damaged and hostile files opened and imported through the menus onto a page
// with a design, as a person who was sent a bad file would: the design stays
// exactly as it was, the message is Spanish and says what is wrong in the
// user's terms (no words from the runtime or the libraries), nothing is
// raised in the page and nothing is fetched from outside. Projects nested
// deeper than the program allows are refused before they are built; one at
// the limit opens.
import { expect, test, type Page } from '@playwright/test';
import { clickMm, designText, menu, openEditor, openEditorWithDesign, settle } from './app';
import { makeZip, writePng } from './fixtures';

// eslint-disable-next-line @typescript-eslint/no-explicit-any
type Any = any;

interface Payload {
  name: string;
  mimeType: string;
  buffer: Buffer;
}

/** Words the runtime and the libraries speak; none may reach a toast. */
const ENGLISH = /\b(the|is|not|of|at|in|to|unexpected|cannot|error|failed|undefined|null|token|position|class|registered|loading|blob|invalid|read|properties|json|string|column|line)\b/i;

/** A nest of `depth` groups around one rectangle. */
function nestedProject(depth: number): string {
  let obj: Any = { type: 'Rect', left: 100, top: 100, width: 50, height: 30, fill: '#ff0000' };
  for (let i = 0; i < depth; i++) obj = { type: 'Group', left: 100, top: 100, objects: [obj] };
  return JSON.stringify({ app: 'Trazalia', version: 1, doc: { widthMm: 300, heightMm: 100, background: '#ffffff' }, canvas: { objects: [obj] }, fonts: [] });
}

const project = (objects: unknown[]) =>
  JSON.stringify({ app: 'Trazalia', version: 1, doc: { widthMm: 300, heightMm: 100, background: '#ffffff' }, canvas: { objects }, fonts: [] });

const rect = { type: 'Rect', left: 50, top: 50, width: 40, height: 20, fill: '#00ff00' };

/** A PNG whose header claims 100,000 × 100,000 pixels. */
function giantPng(): Buffer {
  const png = writePng(2, 2, 4, () => [0, 0, 0, 255]);
  png.writeUInt32BE(100000, 16);
  png.writeUInt32BE(100000, 20);
  return png;
}

async function chooseInMenu(page: Page, title: string, item: string, files: Payload[]): Promise<void> {
  const chooser = page.waitForEvent('filechooser');
  await menu(page, title, item);
  await (await chooser).setFiles(files);
}

const cases: { what: string; via: 'open' | 'import'; file: Payload; message: string | RegExp }[] = [
  {
    what: 'a project cut off in the middle',
    via: 'open',
    file: { name: 'cortado.trazalia', mimeType: 'application/json', buffer: Buffer.from(project([rect, rect]).slice(0, 60)) },
    message: 'El proyecto está incompleto o dañado (se cortó al guardarlo o al copiarlo).',
  },
  {
    what: 'bytes that are not text, named .trazalia',
    via: 'open',
    file: { name: 'binario.trazalia', mimeType: 'application/octet-stream', buffer: Buffer.from([0x00, 0x41, 0xff, 0xfe, 0x10, 0x80, 0x00, 0x41]) },
    message: 'No es un proyecto de Trazalia',
  },
  {
    what: 'an object kind this version does not know',
    via: 'import',
    file: { name: 'raro.trazalia', mimeType: 'application/json', buffer: Buffer.from(project([rect, { type: 'Teletransportador', left: 1, top: 1 }])) },
    message: 'No se pudo abrir raro.trazalia: El proyecto contiene un tipo de objeto que esta versión no conoce: «Teletransportador».',
  },
  {
    what: 'groups nested 2,000 deep',
    via: 'open',
    file: { name: 'profundo.trazalia', mimeType: 'application/json', buffer: Buffer.from(nestedProject(2000)) },
    message: 'El proyecto tiene grupos dentro de grupos a más de 100 niveles: está dañado o no lo hizo Trazalia.',
  },
  {
    what: 'absurd sizes and positions',
    via: 'open',
    file: { name: 'infinito.trazalia', mimeType: 'application/json', buffer: Buffer.from(project([{ ...rect, name: 'Cartel', width: 1e308 }])) },
    message: 'El proyecto contiene un objeto «Cartel» con una posición o un tamaño no válidos: el archivo está dañado.',
  },
  {
    what: 'a position that was NaN when saved (null in the file)',
    via: 'open',
    file: { name: 'nan.trazalia', mimeType: 'application/json', buffer: Buffer.from(project([{ ...rect, left: null }])) },
    message: 'El proyecto contiene un objeto de tipo Rect con una posición o un tamaño no válidos: el archivo está dañado.',
  },
  {
    what: 'more objects than a project may hold',
    via: 'open',
    file: { name: 'enorme.trazalia', mimeType: 'application/json', buffer: Buffer.from(project(Array.from({ length: 200_001 }, () => ({ type: 'Rect' })))) },
    message: 'El proyecto tiene más de 200.000 objetos, demasiados para abrirlo.',
  },
  {
    what: 'a PNG whose header claims 100,000 × 100,000 px',
    via: 'import',
    file: { name: 'gigante.png', mimeType: 'image/png', buffer: giantPng() },
    message: 'No se pudo abrir gigante.png: La imagen es demasiado grande (100.000 × 100.000 px).',
  },
  {
    what: 'garbage named .jpg',
    via: 'import',
    file: { name: 'basura.jpg', mimeType: 'image/jpeg', buffer: Buffer.from('esto no es una foto, son letras') },
    message: 'No se pudo abrir basura.jpg: La imagen está dañada o no es una imagen.',
  },
  {
    what: 'a TTF of garbage',
    via: 'import',
    file: { name: 'basura.ttf', mimeType: 'font/ttf', buffer: Buffer.from(Array.from({ length: 600 }, (_, i) => (i * 37) & 255)) },
    message: 'No se pudo abrir basura.ttf: No se pudo leer la fuente: no es una fuente válida (TTF, OTF o WOFF) o el archivo está dañado.',
  },
  {
    what: 'a font ZIP that is not a ZIP',
    via: 'import',
    file: { name: 'fuentes.zip', mimeType: 'application/zip', buffer: Buffer.from('PK esto no es un zip') },
    message: 'No se pudo abrir fuentes.zip: el archivo no es un ZIP válido',
  },
  {
    what: 'a font ZIP holding only a damaged font',
    via: 'import',
    file: { name: 'rotas.zip', mimeType: 'application/zip', buffer: makeZip({ 'Rota-Regular.ttf': new Uint8Array([0, 1, 0, 0, 9, 9, 9]) }) },
    message: 'No se pudo abrir rotas.zip: no se pudo leer ninguna fuente del ZIP',
  },
  {
    what: 'an SVG that is not well-formed',
    via: 'import',
    file: { name: 'roto.svg', mimeType: 'image/svg+xml', buffer: Buffer.from('<svg xmlns="http://www.w3.org/2000/svg"><path d="M0 0 L10 10"</svg') },
    message: /^No se pudo abrir roto\.svg: El SVG está dañado/,
  },
];

test.describe('damaged files', () => {
  test.beforeEach(async ({ page }) => openEditorWithDesign(page));

  test('every kind of file the program opens: the design untouched, a Spanish message, no page errors, nothing fetched from outside', async ({ page }) => {
    test.setTimeout(120_000);
    const errors: string[] = [];
    page.on('pageerror', (e) => errors.push(String(e)));
    const outside: string[] = [];
    const origin = new URL(process.env.TRAZALIA_URL as string).origin;
    page.on('request', (r) => {
      const u = r.url();
      if (!u.startsWith(origin) && !u.startsWith('blob:') && !u.startsWith('data:')) outside.push(u);
    });
    const before = await designText(page);
    for (const c of cases) {
      await page.evaluate(() => (document.getElementById('toast')!.textContent = ''));
      if (c.via === 'open') await chooseInMenu(page, 'Archivo', 'Abrir proyecto…', [c.file]);
      else await chooseInMenu(page, 'Archivo', 'Importar imagen o SVG…', [c.file]);
      const toast = page.locator('#toast');
      if (typeof c.message === 'string') await expect(toast, c.what).toHaveText(c.message, { timeout: 20_000 });
      else await expect(toast, c.what).toHaveText(c.message, { timeout: 20_000 });
      const text = (await toast.textContent()) ?? '';
      // The file's own name may be English-looking; the rest may not.
      expect(text.replace(c.file.name, ''), c.what).not.toMatch(ENGLISH);
      expect(await designText(page), c.what).toBe(before);
      await expect(page.locator('.busy')).toHaveCount(0);
    }
    expect(errors).toEqual([]);
    expect(outside).toEqual([]);
  });

  test('a project nested as deep as allowed opens and draws', async ({ page }) => {
    const errors: string[] = [];
    page.on('pageerror', (e) => errors.push(String(e)));
    await chooseInMenu(page, 'Archivo', 'Abrir proyecto…', [{ name: 'hondo.trazalia', mimeType: 'application/json', buffer: Buffer.from(nestedProject(100)) }]);
    await expect(page.locator('#toast')).toHaveText('Abierto: hondo.trazalia');
    const depth = await page.evaluate(() => {
      const ed = window.trazalia!.ed as Any;
      ed.canvas.renderAll();
      let o = ed.canvas.getObjects()[0];
      let d = 0;
      while (o && o.type === 'group') {
        o = o.getObjects()[0];
        d++;
      }
      return { d, leaf: o?.type };
    });
    expect(depth).toEqual({ d: 100, leaf: 'rect' });
    expect(errors).toEqual([]);
  });
});
