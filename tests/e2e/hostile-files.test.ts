// Hostile drawings imported through the menu onto a page holding a design,
// with every request that leaves the program's origin recorded: a spline
// whose weights overflow, a `use` chain that doubles fifty times written
// deepest first, markup that smuggles outside addresses through XHTML
// elements and escaped CSS, coordinates of 1e308, blocks that contain
// themselves, a drawing in parsecs, a PDF page of a million kilometres, a
// drawing of 1.9 million points and one nested 5,000 deep. Each ends within
// its budget with its Spanish message (or its question), the page answers
// all the while, a refused file leaves the design exactly as it was, and
// whatever is imported has finite coordinates. The filters are tested with
// the page's content policy bypassed; the policy itself is tested alone.
import { expect, test, type Page } from '@playwright/test';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { designText, openEditor, openEditorWithDesign, settle } from './app';
import {
  deepSvg,
  hugeCoordinatesDxf,
  hugePagePdf,
  manyPointsDxf,
  outsideAddressesSvg,
  parsecDxf,
  recursiveBlocksDxf,
  reversedUseChainSvg,
  scriptedPdf,
  splineWeightsDxf,
  // @ts-expect-error: plain JavaScript module without type declarations
} from '../../bench/hostile-files.mjs';

// eslint-disable-next-line @typescript-eslint/no-explicit-any
type Any = any;

test.use({ bypassCSP: true });

// ------------------------------------------------------------------ the page

/** Every number of every object on the page (paths, boxes, transforms) is finite. */
const allFinite = (page: Page) =>
  page.evaluate(() => {
    let bad = 0;
    const walk = (v: unknown): void => {
      if (typeof v === 'number') {
        if (!Number.isFinite(v)) bad++;
      } else if (Array.isArray(v)) v.forEach(walk);
      else if (v && typeof v === 'object') Object.values(v).forEach(walk);
    };
    for (const o of (window.trazalia!.ed as Any).canvas.getObjects()) {
      walk(o.toObject(['name']));
      walk([o.left, o.top, o.width, o.height, o.scaleX, o.scaleY]);
    }
    return bad;
  });

/** Largest side of the selected object, in millimetres on the page. */
const selectedSizeMm = (page: Page) =>
  page.evaluate(() => {
    const o = (window.trazalia!.ed as Any).canvas.getActiveObject();
    const r = o.getBoundingRect();
    return Math.max(r.width, r.height) / (96 / 25.4);
  });

/**
 * Measures how long the page takes to answer, every 100 ms, until `until`
 * settles; resolves with the slowest answer in milliseconds.
 */
async function slowestAnswer(page: Page, until: Promise<unknown>): Promise<number> {
  let done = false;
  void until.finally(() => (done = true)).catch(() => undefined);
  let slowest = 0;
  while (!done) {
    const t = Date.now();
    await page.evaluate(() => 0);
    slowest = Math.max(slowest, Date.now() - t);
    await new Promise((r) => setTimeout(r, 100));
  }
  return slowest;
}

/** Chooses a file in "Importar imagen o SVG…": its bytes, or a path for files past what the test driver carries. */
async function importFile(page: Page, name: string, file: Buffer | string, mimeType = 'application/octet-stream'): Promise<void> {
  const chooser = page.waitForEvent('filechooser');
  await page.locator('.menu-title', { hasText: 'Archivo' }).click();
  await page.locator('.menu.open .menu-item', { hasText: 'Importar imagen o SVG…' }).first().click();
  await (await chooser).setFiles(typeof file === 'string' ? file : { name, mimeType, buffer: file });
}

interface Case {
  what: string;
  name: string;
  file: (base: string) => Buffer;
  /** Time to the message or the question, in milliseconds. */
  budgetMs: number;
  /** The toast at the end (none: the end is the design changing), and any question with the button that answers it. */
  message?: RegExp;
  ask?: { text: RegExp; answer: string };
  /** Whether the file adds something; a refused one leaves the design as it was. */
  adds: boolean;
  check?: (page: Page) => Promise<void>;
}

const cases: Case[] = [
  {
    what: 'a spline whose weights overflow',
    name: 'pesos.dxf',
    file: splineWeightsDxf,
    budgetMs: 3000,
    message: /^No se pudo abrir pesos\.dxf: El DXF no tiene formas que se puedan importar\. No se importó 1 curva dañada\.$/,
    adds: false,
  },
  {
    what: 'coordinates of ±1e308',
    name: 'infinito.dxf',
    file: hugeCoordinatesDxf,
    budgetMs: 3000,
    message: /elementos con medidas imposibles/,
    adds: true,
    check: async (page) => expect(await selectedSizeMm(page)).toBeCloseTo(40, 0),
  },
  {
    what: 'blocks that contain themselves',
    name: 'bloques.dxf',
    file: recursiveBlocksDxf,
    budgetMs: 3000,
    message: /bloques? que se contienen? a sí mismos?/,
    adds: true,
  },
  {
    what: 'a drawing in parsecs',
    name: 'parsecs.dxf',
    file: parsecDxf,
    budgetMs: 3000,
    ask: { text: /^El dibujo mide 3,1 × 10¹⁹ × 3,1 × 10¹⁹ mm: ¿importarlo a escala 1:1 × 10¹⁵, ajustarlo a la página o cancelar\?$/, answer: 'Ajustar a la página' },
    message: /Se importó a escala/,
    adds: true,
    check: async (page) => expect(await selectedSizeMm(page)).toBeLessThanOrEqual(300),
  },
  {
    what: 'a PDF page of a million kilometres',
    name: 'enorme.pdf',
    file: hugePagePdf,
    budgetMs: 5000,
    ask: { text: /^El dibujo mide 3,5 × 10⁸ × 3,5 × 10⁸ mm: ¿importarlo a escala 1:10.000, ajustarlo a la página o cancelar\?$/, answer: 'Cancelar' },
    message: /^Importación cancelada: el diseño queda como estaba\.$/,
    adds: false,
  },
  {
    what: 'a PDF with a script and a link',
    name: 'guion.pdf',
    file: scriptedPdf,
    budgetMs: 5000,
    message: /Se ignoraron 1 script y 1 enlace del PDF: solo se importa el dibujo\./,
    adds: true,
  },
  {
    what: 'a use chain doubling fifty times, deepest first',
    name: 'cadena.svg',
    file: () => Buffer.from(reversedUseChainSvg()),
    budgetMs: 3000,
    message: /pasaría de 200\.000 formas/,
    adds: false,
  },
  {
    what: 'outside addresses in XHTML elements and escaped CSS',
    name: 'direcciones.svg',
    file: (base) => Buffer.from(outsideAddressesSvg(base)),
    budgetMs: 5000,
    adds: true,
  },
  {
    what: 'a drawing nested 5,000 deep',
    name: 'hondo.svg',
    file: () => Buffer.from(deepSvg(5000)),
    budgetMs: 3000,
    message: /demasiado anidado/,
    adds: false,
  },
];

test.describe('hostile drawings', () => {
  test.beforeEach(async ({ page }) => openEditorWithDesign(page));

  test('each ends within its budget with its message, the page answering, nothing fetched, every coordinate finite', async ({ page, context }) => {
    test.setTimeout(180_000);
    const errors: string[] = [];
    page.on('pageerror', (e) => errors.push(String(e)));
    const origin = new URL(process.env.TRAZALIA_URL as string).origin;
    // Addresses of a machine that is not there: a request to one is a request that left.
    const base = 'http://198.51.100.7:8123';
    const outside: string[] = [];
    context.on('request', (r) => {
      const u = r.url();
      if (!u.startsWith(origin) && !u.startsWith('blob:') && !u.startsWith('data:')) outside.push(u);
    });
    await context.route(`${base}/**`, (route) => {
      outside.push(route.request().url());
      return route.abort();
    });
    for (const c of cases) {
      await page.evaluate(() => (document.getElementById('toast')!.textContent = ''));
      const before = await designText(page);
      const t0 = Date.now();
      await importFile(page, c.name, c.file(base), c.name.endsWith('.svg') ? 'image/svg+xml' : 'application/octet-stream');
      const ended = c.ask
        ? expect(page.locator('.modal-body')).toHaveText(c.ask.text, { timeout: c.budgetMs })
        : c.message
          ? expect(page.locator('#toast')).toHaveText(c.message, { timeout: c.budgetMs })
          : expect.poll(() => designText(page), { timeout: c.budgetMs }).not.toBe(before);
      const slowest = await slowestAnswer(page, ended);
      await ended;
      expect(Date.now() - t0, c.what).toBeLessThan(c.budgetMs);
      expect(slowest, `${c.what}: the page answered within a second`).toBeLessThan(1000);
      if (c.ask) {
        await page.locator('.modal-foot button', { hasText: c.ask.answer }).click();
        if (c.message) await expect(page.locator('#toast'), c.what).toHaveText(c.message, { timeout: 10_000 });
      }
      await settle(page);
      if (c.adds) {
        expect(await designText(page), c.what).not.toBe(before);
        expect(await allFinite(page), c.what).toBe(0);
        await c.check?.(page);
        await page.keyboard.press('Control+z');
        await settle(page);
      }
      expect(await designText(page), `${c.what}: the design as it was`).toBe(before);
      await expect(page.locator('.busy, .task-progress, .modal')).toHaveCount(0);
    }
    expect(outside).toEqual([]);
    expect(errors).toEqual([]);
  });

  test('1.9 million points: read off the page with a bar and "Cancelar", asked about, simplified', async ({ page }) => {
    test.setTimeout(180_000);
    const dir = mkdtempSync(join(tmpdir(), 'trazalia-puntos-'));
    const big = join(dir, 'puntos.dxf');
    writeFileSync(big, manyPointsDxf(1900, 1000));
    const before = await designText(page);
    const ask = async () => {
      const t0 = Date.now();
      await importFile(page, 'puntos.dxf', big);
      const asked = expect(page.locator('.modal-body')).toHaveText(/^El dibujo tiene 1\.90\d\.\d{3} puntos/, { timeout: 20_000 });
      expect(await slowestAnswer(page, asked), 'the page answers while the file is read').toBeLessThan(1000);
      await asked;
      console.log(`1,9 millones de puntos: pregunta a los ${Date.now() - t0} ms`);
      await page.locator('.modal-foot button', { hasText: 'Simplificar' }).click();
    };

    // A longer file, cancelled while it is read: the design stays, and a menu opened meanwhile.
    const longer = join(dir, 'largo.dxf');
    writeFileSync(longer, manyPointsDxf(1900, 1000, 2_500_000));
    await importFile(page, 'largo.dxf', longer);
    await expect(page.locator('.task-progress')).toContainText('Leyendo el DXF…', { timeout: 10_000 });
    const t = Date.now();
    await page.locator('.menu-title', { hasText: 'Ver' }).click();
    await expect(page.locator('.menu.open')).toBeVisible();
    expect(Date.now() - t, 'a menu opens while the work runs').toBeLessThan(1000);
    await page.locator('.menu-title', { hasText: 'Ver' }).click();
    await page.locator('.task-progress button', { hasText: 'Cancelar' }).click();
    await expect(page.locator('#toast')).toHaveText('Importación cancelada: el diseño queda como estaba.');
    await expect(page.locator('.task-progress')).toHaveCount(0);
    expect(await designText(page)).toBe(before);

    // The points alone, to the end: the simplified drawing, as one undo step.
    await ask();
    const t1 = Date.now();
    await expect(page.locator('#toast')).toHaveText(/Se redujeron sus nodos de 1\.90\d\.\d{3} a [\d.]+ puntos\./, { timeout: 60_000 });
    console.log(`1,9 millones de puntos: simplificado y colocado en ${Date.now() - t1} ms`);
    const kept = Number((/a ([\d.]+) puntos/.exec((await page.locator('#toast').textContent()) ?? '')?.[1] ?? '0').replace(/\./g, ''));
    expect(kept).toBeGreaterThan(0);
    expect(kept).toBeLessThan(250_000);
    expect(await allFinite(page)).toBe(0);
    await settle(page);
    await page.keyboard.press('Control+z');
    await settle(page);
    expect(await designText(page)).toBe(before);
    rmSync(dir, { recursive: true, force: true });
  });
});

test('the served pages allow no outside origin for images, styles, fonts and connections', async ({ browser }) => {
  // A page of its own, with the policy in force.
  const context = await browser.newContext({ bypassCSP: false });
  const page = await context.newPage();
  // Requests the policy stops never reach the network, so never reach this route.
  const sent: string[] = [];
  await context.route('http://198.51.100.7:8123/**', (route) => {
    sent.push(route.request().url());
    return route.abort();
  });
  await openEditor(page);
  const blocked = await page.evaluate(async () => {
    const seen: string[] = [];
    document.addEventListener('securitypolicyviolation', (e) => seen.push(e.effectiveDirective));
    const img = new Image();
    img.src = 'http://198.51.100.7:8123/a.png';
    const link = document.createElement('link');
    link.rel = 'stylesheet';
    link.href = 'http://198.51.100.7:8123/a.css';
    document.head.append(link);
    const style = document.createElement('style');
    style.textContent = '@font-face { font-family: fuera; src: url(http://198.51.100.7:8123/a.woff) } body { font-family: fuera }';
    document.head.append(style);
    await document.fonts.load('12px fuera').catch(() => undefined);
    await fetch('http://198.51.100.7:8123/a.json').catch(() => undefined);
    await new Promise((r) => setTimeout(r, 500));
    link.remove();
    style.remove();
    return [...new Set(seen)].sort();
  });
  expect(blocked).toEqual(['connect-src', 'font-src', 'img-src', 'style-src-elem']);
  expect(sent).toEqual([]);
  await context.close();
});
