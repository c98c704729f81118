// The colour engine as the page uses it: the user's CMYK profiles kept in the
// browser (and refused when they are not), single colours with the
// Document's settings, and the print preview with its four ink plates.
import { expect, test, type Page } from '@playwright/test';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

import { dragMm, menu, openEditor, screenAt } from './app';

// eslint-disable-next-line @typescript-eslint/no-explicit-any
type Any = any;

const ICC = resolve(dirname(fileURLToPath(import.meta.url)), '../../resources/icc');
/** A CMYK printer profile another package ships: Ghostscript's default press profile. */
const OTHER_CMYK = '/usr/share/color/icc/ghostscript/default_cmyk.icc';

function transicc(input: string, output: string, intent: number, rgb: number[]): number[] {
  const out = execFileSync('transicc', ['-n', '-b', '-t', String(intent), '-i', input, '-o', output], {
    input: rgb.join(' ') + '\n',
    encoding: 'utf8',
    stdio: ['pipe', 'pipe', 'ignore'],
  });
  return out.trim().split(/\s+/).map(Number);
}

test('a print shop profile is checked, stored, listed after a reload and used; bad files are refused and nothing is stored', async ({ page }) => {
  await openEditor(page);
  const dir = mkdtempSync(join(tmpdir(), 'trazalia-icc-'));
  execFileSync('linkicc', ['-o', join(dir, 'enlace.icc'), join(ICC, 'sRGB.icc'), join(ICC, 'FOGRA39L_coated.icc')], { stdio: 'ignore' });
  const files = {
    truncated: [...readFileSync(join(ICC, 'FOGRA39L_coated.icc')).subarray(0, 3000)],
    rgb: [...readFileSync(join(ICC, 'sRGB.icc'))],
    link: [...readFileSync(join(dir, 'enlace.icc'))],
    shop: [...readFileSync(OTHER_CMYK)],
  };
  const bad = await page.evaluate(async (files) => {
    const colour = await (window.trazalia as Any).colour();
    const oc = new OffscreenCanvas(8, 8);
    oc.getContext('2d')!.fillRect(0, 0, 4, 4);
    const jpeg = new Uint8Array(await (await oc.convertToBlob({ type: 'image/jpeg' })).arrayBuffer());
    const cases: [string, Uint8Array][] = [
      ['truncated', new Uint8Array(files.truncated)],
      ['jpeg', jpeg],
      ['huge', new Uint8Array(50 * 1024 * 1024)],
      ['rgb', new Uint8Array(files.rgb)],
      ['link', new Uint8Array(files.link)],
    ];
    const out: Record<string, string> = {};
    for (const [name, bytes] of cases) {
      try {
        await colour.addProfile(bytes, name);
        out[name] = 'accepted';
      } catch (err) {
        out[name] = (err as Error).message;
      }
    }
    return { out, list: await colour.listProfiles() };
  }, files);
  expect(bad.out).toEqual({
    truncated: 'El perfil está cortado (se copió o se descargó a medias).',
    jpeg: 'El archivo no es un perfil ICC válido.',
    huge: 'El archivo es demasiado grande para ser un perfil ICC (más de 32 MB).',
    rgb: 'Este perfil es RGB. Para imprimir necesitas un perfil CMYK (el que te da la imprenta).',
    link: 'Es un perfil de enlace entre dispositivos; hace falta un perfil de salida CMYK.',
  });
  expect(bad.list).toEqual([{ id: 'fogra39', name: 'FOGRA39 – offset estucado (FOGRA39L)', space: 'CMYK', builtin: true }]);

  const added = await page.evaluate(async (shop) => {
    const colour = await (window.trazalia as Any).colour();
    return colour.addProfile(new Uint8Array(shop), 'mi-imprenta');
  }, files.shop);
  expect(added).toMatchObject({ space: 'CMYK', builtin: false });
  expect(added.id).toMatch(/^u[0-9a-z]+$/);
  const description = execFileSync('iccdump', ['-v', '3', '-t', 'desc', OTHER_CMYK], { encoding: 'utf8' });
  expect(description).toContain(added.name);

  await page.reload();
  await expect(page.locator('#st-msg')).toHaveText('Listo');
  const red = [200, 30, 40];
  const after = await page.evaluate(
    async ({ id, red }) => {
      const t = window.trazalia as Any;
      const colour = await t.colour();
      const bytes = await colour.profileBytes(id);
      return {
        list: await colour.listProfiles(),
        size: bytes.length,
        shop: await colour.rgbToCmyk(red, { profile: id, intent: 'relative', bpc: true }),
        gone: await colour.rgbToCmyk(red, { profile: 'u0', intent: 'relative', bpc: true }),
        fogra: await colour.rgbToCmyk(red, { profile: 'fogra39', intent: 'relative', bpc: true }),
        goneBytes: (await colour.profileBytes('u0')).length,
      };
    },
    { id: added.id, red },
  );
  expect(after.list.map((p: Any) => p.id)).toEqual(['fogra39', added.id]);
  expect(after.list[1]).toEqual(added);
  expect(after.size).toBe(files.shop.length);
  const want = transicc(join(ICC, 'sRGB.icc'), OTHER_CMYK, 1, red);
  after.shop.forEach((v: number, k: number) => expect(Math.abs(v - want[k])).toBeLessThanOrEqual(1));
  // A profile this machine does not have: the packaged one, and the user is told.
  expect(after.gone).toEqual(after.fogra);
  expect(after.goneBytes).toBe(readFileSync(join(ICC, 'FOGRA39L_coated.icc')).length);
  await expect(page.locator('#toast', { hasText: 'no está en este equipo' })).toBeVisible();
});

test('document colour settings: defaults, mended records, pure black, and CMYK typed in gives its screen colour', async ({ page }) => {
  await openEditor(page);
  const got = await page.evaluate(async () => {
    const t = window.trazalia as Any;
    const dc = await t.docColor();
    const ed = t.ed;
    delete ed.doc.color;
    const fresh = { ...dc.docColor(ed) };
    ed.doc.color = { mode: 'CMYK', profile: '', intent: 'vivid', bpc: 'yes' };
    const mended = { ...dc.docColor(ed) };
    const black = await dc.cmykFor(ed, [0, 0, 0]);
    ed.doc.color.pureBlack = false;
    const richBlack = await dc.cmykFor(ed, [0, 0, 0]);
    const conv = dc.cmykConversion(ed);
    const hex = await conv.toHex([0, 100, 100, 0]);
    return { fresh, mended, black, richBlack, hex, hexes: [dc.rgbToHex(255, 0, 127.6), dc.rgbToHex(-3, 300, 9)], rgb: dc.hexToRgb('#0A1b2c') };
  });
  expect(got.fresh).toEqual({ mode: 'RGB', profile: 'fogra39', intent: 'perceptual', bpc: true, pureBlack: true });
  expect(got.mended).toEqual({ mode: 'CMYK', profile: 'fogra39', intent: 'perceptual', bpc: true, pureBlack: true });
  expect(got.black).toEqual([0, 0, 0, 100]);
  expect(got.richBlack[0]).toBeGreaterThan(40); // four-colour black through the profile
  expect(got.richBlack[3]).toBeGreaterThan(80);
  const [r, g, b] = [1, 3, 5].map((i) => parseInt(got.hex.slice(i, i + 2), 16));
  expect(r).toBeGreaterThan(200); // full magenta and yellow print red
  expect(Math.max(g, b)).toBeLessThan(80);
  expect(got.hexes).toEqual(['#ff0080', '#00ff09']);
  expect(got.rgb).toEqual([10, 27, 44]);

});

/** The displayed colour (device pixels of the drawing surface) at a page point. */
async function shown(page: Page, xMm: number, yMm: number): Promise<number[]> {
  const p = await screenAt(page, xMm, yMm);
  return page.evaluate(({ x, y }) => {
    const c = (window.trazalia as Any).ed.canvas;
    const el = c.getElement() as HTMLCanvasElement;
    const r = el.getBoundingClientRect();
    const s = el.width / r.width;
    const d = el.getContext('2d')!.getImageData(Math.round((x - r.left) * s), Math.round((y - r.top) * s), 1, 1).data;
    return [d[0], d[1], d[2]];
  }, p);
}

async function rect(page: Page, from: [number, number], to: [number, number], fill: string): Promise<void> {
  await page.keyboard.press('r');
  await dragMm(page, from, to);
  await page.evaluate((fill) => {
    const ed = (window.trazalia as Any).ed;
    ed.selected()[0].set({ fill, stroke: null, strokeWidth: 0 });
    ed.canvas.discardActiveObject();
    ed.canvas.requestRenderAll();
  }, fill);
}

const settled = (page: Page) => page.evaluate(() => (window.trazalia as Any).preview.settled());
const far = (a: number[], b: number[]) => Math.max(...a.map((v, i) => Math.abs(v - b[i])));

test('print preview: the four plates and the soft proof from keys and menu; a redraw during the work is never overwritten', async ({ page }) => {
  const errors: string[] = [];
  await openEditor(page, errors);
  await rect(page, [20, 20], [60, 60], '#00ffff');
  await rect(page, [80, 20], [120, 60], '#000000');
  const cyan = [40, 40] as const;
  const black = [100, 40] as const;
  expect(await shown(page, ...cyan)).toEqual([0, 255, 255]);

  const plates: [string, string, number[]][] = [
    ['Alt+1', 'Plancha Cian: lo más oscuro es 100 % de tinta.', [0, 174, 239]],
    ['Alt+2', 'Plancha Magenta: lo más oscuro es 100 % de tinta.', [236, 0, 140]],
    ['Alt+3', 'Plancha Amarillo: lo más oscuro es 100 % de tinta.', [255, 242, 0]],
    ['Alt+4', 'Plancha Negro: lo más oscuro es 100 % de tinta.', [35, 31, 32]],
  ];
  const onPlate: number[][] = [];
  for (const [key, message, ink] of plates) {
    await page.keyboard.press(key);
    await expect(page.locator('#toast', { hasText: message })).toBeVisible();
    await settled(page);
    onPlate.push(await shown(page, ...cyan));
    // Pure black is K only: the full ink on "Negro", nothing on the others.
    expect(await shown(page, ...black)).toEqual(key === 'Alt+4' ? ink : [255, 255, 255]);
    expect(await shown(page, 150, 80)).toEqual([255, 255, 255]); // blank paper carries no ink
  }
  // Each plate shows the ink Little CMS's own tool gives pure cyan (perceptual, black point
  // compensated): 255 − (255 − ink) × coverage per channel. Cyan carries most of it.
  const inks = transicc(join(ICC, 'sRGB.icc'), join(ICC, 'FOGRA39L_coated.icc'), 0, [0, 255, 255]);
  plates.forEach(([key, , ink], i) => {
    const k = inks[i] / 100;
    const want = ink.map((v) => 255 - (255 - v) * k);
    expect(far(onPlate[i], want), `${key}: ${onPlate[i]} vs ${want}`).toBeLessThanOrEqual(3);
  });
  expect(inks[0]).toBe(Math.max(...inks));

  // The menu does what the keys do.
  await menu(page, 'Ver', 'Ver plancha Magenta');
  await expect(page.locator('#toast', { hasText: 'Plancha Magenta' })).toBeVisible();
  await settled(page);
  expect(await shown(page, ...cyan)).toEqual(onPlate[1]);

  // A change while the plate is being worked out shows up, not the old pixels.
  await page.evaluate(() => {
    const ed = (window.trazalia as Any).ed;
    const first = ed.canvas.getObjects()[0];
    setTimeout(() => {
      first.set({ fill: '#ff00ff' });
      ed.canvas.requestRenderAll();
    }, 125);
  });
  await page.waitForTimeout(300);
  await settled(page);
  const m = transicc(join(ICC, 'sRGB.icc'), join(ICC, 'FOGRA39L_coated.icc'), 0, [255, 0, 255])[1] / 100;
  expect(far(await shown(page, ...cyan), [236, 0, 140].map((v) => 255 - (255 - v) * m))).toBeLessThanOrEqual(3);

  await page.keyboard.press('Alt+0');
  await expect(page.locator('#toast', { hasText: 'Vista de todas las tintas.' })).toBeVisible();
  await settled(page);
  expect(await shown(page, ...cyan)).toEqual([255, 0, 255]);

  // The soft proof dulls what the press cannot print and leaves the objects alone.
  await page.keyboard.press('Control+Shift+Y');
  await expect(page.locator('#toast', { hasText: 'Vista de impresión activada: los colores se ven como saldrán impresos.' })).toBeVisible();
  await settled(page);
  const proofed = await shown(page, ...cyan);
  expect(far(proofed, [255, 0, 255])).toBeGreaterThan(10);
  expect(await page.evaluate(() => (window.trazalia as Any).ed.canvas.getObjects()[0].fill)).toBe('#ff00ff');
  await page.keyboard.press('Control+Shift+Y');
  await expect(page.locator('#toast', { hasText: 'Vista de impresión desactivada.' })).toBeVisible();
  await settled(page);
  expect(await shown(page, ...cyan)).toEqual([255, 0, 255]);
  expect(errors).toEqual([]);
});
