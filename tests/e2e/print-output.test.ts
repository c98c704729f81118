// The print-shop formats as a user exports them from the dialog, read back
// by independent readers: qpdf (structure, boxes, the output intent and its
// profile), Ghostscript (separations, ink coverage, CMYK rendering), libtiff
// and Little CMS's TIFF tool, and Pillow with NumPy for the films' screens.
import { expect, test, type Page } from '@playwright/test';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

import { openEditor } from './app';
import { writePng } from './fixtures';

// eslint-disable-next-line @typescript-eslint/no-explicit-any
type Any = any;

const ICC = resolve(dirname(fileURLToPath(import.meta.url)), '../../resources/icc');
const dir = mkdtempSync(join(tmpdir(), 'trazalia-print-'));
const run = (cmd: string, args: string[]) =>
  execFileSync(cmd, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'], maxBuffer: 1 << 28 });
const py = (script: string, ...args: string[]) => run('/usr/bin/python3', ['-c', script, ...args]).trim();

async function exportAs(page: Page, fmt: string, setUp?: () => Promise<void>, files = 1): Promise<string[]> {
  await page.locator('#btn-export').click();
  await page.locator(`.modal .fmt[data-fmt="${fmt}"]`).click();
  await expect(page.locator(`.modal .fmt.on[data-fmt="${fmt}"]`)).toBeVisible();
  await setUp?.();
  const saved: string[] = [];
  const all = new Promise<void>((done) => {
    page.on('download', async function save(d) {
      const path = join(dir, d.suggestedFilename());
      await d.saveAs(path);
      saved.push(path);
      if (saved.length === files) {
        page.off('download', save);
        done();
      }
    });
  });
  await page.locator('.modal button', { hasText: /^Exportar$/ }).click();
  await all;
  await expect(page.locator('.modal .formats')).toHaveCount(0);
  return saved;
}

/**
 * The test page (300 × 100 mm): a red square, a square with the exact CMYK
 * value C 20, a pure black square, two half-transparent blue squares, a
 * photograph with a transparent border, and a magenta cut line around it all.
 */
async function drawScene(page: Page): Promise<void> {
  // Clear border; a half-transparent black band on the left of the centre; red elsewhere.
  const png = writePng(40, 40, 4, (x, y) =>
    x < 8 || y < 8 || x >= 32 || y >= 32 ? [0, 0, 0, 0] : x < 16 ? [0, 0, 0, 128] : [200, 30, 40, 255],
  );
  await page.evaluate(async (src) => {
    const { ed } = window.trazalia as Any;
    const mm = (v: number) => (v * 96) / 25.4;
    const square = (x: number, fill: string, extra: Record<string, unknown> = {}) => {
      ed.tool = 'rect';
      const s = ed.buildShape('rect', { x: mm(x), y: mm(20) }, { x: mm(x + 30), y: mm(50) }, false);
      s.set({ fill, stroke: null, strokeWidth: 0, ...extra });
      ed.nameObject(s);
      ed.canvas.add(s);
      return s;
    };
    square(10, '#e53935');
    const exact = square(50, '#ccf0fd');
    exact.vCmyk = { fill: [20, 0, 0, 0] };
    square(90, '#000000');
    square(130, '#1e88e5', { opacity: 0.5 });
    square(170, '#1e88e5', { opacity: 0.5 });
    const img = await ed.addImage(src, 'foto');
    img.set({ left: mm(210), top: mm(20), scaleX: mm(30) / 40, scaleY: mm(30) / 40, originX: 'left', originY: 'top' });
    ed.tool = 'rect';
    const cut = ed.buildShape('rect', { x: mm(5), y: mm(5) }, { x: mm(295), y: mm(95) }, false);
    cut.set({ fill: null, stroke: '#ff00ff', strokeWidth: 1 });
    cut.vRole = 'corte';
    ed.canvas.add(cut);
    ed.setTool('select');
    ed.canvas.discardActiveObject();
    for (const o of ed.canvas.getObjects()) o.setCoords();
    ed.canvas.requestRenderAll();
  }, `data:image/png;base64,${png.toString('base64')}`);
}

/** transicc's CMYK bytes (0–255) for an sRGB colour through the packaged press profile, perceptual. */
function pressCmyk(rgb: [number, number, number]): number[] {
  const out = execFileSync('transicc', ['-n', '-b', '-t', '0', '-i', join(ICC, 'sRGB.icc'), '-o', join(ICC, 'FOGRA39L_coated.icc')], {
    input: rgb.join(' ') + '\n',
    encoding: 'utf8',
    stdio: ['pipe', 'pipe', 'ignore'],
  });
  return out.trim().split(/\s+/).map((v) => Number(v) * 2.55);
}

/** One object of `qpdf --json` by its number. */
function qpdfObjects(pdf: string): Record<string, Any> {
  const j = JSON.parse(run('qpdf', ['--json', '--json-stream-data=inline', '--decode-level=generalized', pdf]));
  return j.qpdf[1];
}

test('PDF CMYK: a PDF/X-4 file with the press profile as output intent, exact inks, CutContour, transparency', async ({ page }) => {
  await openEditor(page);
  await drawScene(page);
  const [pdf] = await exportAs(page, 'pdfcmyk', async () => {
    await expect(page.locator('.modal .note')).toContainText('La línea de corte sale como color directo «CutContour»');
    // The cut line goes out as CutContour unless the user hides it.
    await expect(page.locator('.modal .opts label', { hasText: 'No imprimir las líneas de corte' }).locator('input')).not.toBeChecked();
  });
  expect(pdf.endsWith('diseño_CMYK.pdf')).toBe(true);
  run('qpdf', ['--check', pdf]);

  const objs = qpdfObjects(pdf);
  const find = (pred: (v: Any) => boolean) => Object.entries(objs).find(([, v]) => pred(v.value ?? v.stream?.dict ?? {}));
  const [, pageObj] = find((v) => v['/Type'] === '/Page')!;
  expect(pageObj.value['/MediaBox']).toEqual([0, 0, 850.394, 283.465]);
  expect(pageObj.value['/TrimBox']).toEqual([0, 0, 850.394, 283.465]);
  // The output intent and its profile, byte for byte the packaged one.
  const [, intent] = find((v) => v['/Type'] === '/OutputIntent')!;
  expect(intent.value['/S']).toBe('/GTS_PDFX');
  expect(intent.value['/OutputConditionIdentifier']).toBe('u:FOGRA39');
  expect(intent.value['/RegistryName']).toBe('u:http://www.color.org');
  const icc = objs[`obj:${intent.value['/DestOutputProfile'].replace(/ 0 R$/, ' 0 R')}`] ?? objs[`obj:${intent.value['/DestOutputProfile']}`];
  expect(Buffer.from(icc.stream.data, 'base64').equals(readFileSync(join(ICC, 'FOGRA39L_coated.icc')))).toBe(true);
  expect(icc.stream.dict['/N']).toBe(4);
  // PDF/X-4 as a checker sees it: identifier, version, dates, trapping, XMP.
  expect(objs.trailer.value['/ID']).toHaveLength(2);
  const info = objs[`obj:${objs.trailer.value['/Info']}`].value;
  expect(info['/GTS_PDFXVersion']).toBe('u:PDF/X-4');
  expect(info['/Trapped']).toBe('/False');
  expect(info['/ModDate']).toMatch(/^u:D:\d{14}[+-]\d\d'\d\d'$/);
  const [, catalogue] = find((v) => v['/Type'] === '/Catalog')!;
  const xmp = Buffer.from(objs[`obj:${catalogue.value['/Metadata']}`].stream.data, 'base64').toString('utf8');
  for (const key of ['<pdfxid:GTS_PDFXVersion>PDF/X-4</pdfxid:GTS_PDFXVersion>', 'xmpMM:DocumentID', 'xmpMM:VersionID', 'xmpMM:RenditionClass', 'xmp:ModifyDate'])
    expect(xmp).toContain(key);
  // Equal opacities share one graphics state.
  expect(Object.keys(pageObj.value['/Resources']['/ExtGState'])).toEqual(['/GS0']);

  // Ghostscript: a CutContour plate next to the four inks.
  const sep = join(dir, 'sep');
  run('mkdir', ['-p', sep]);
  run('gs', ['-q', '-dBATCH', '-dNOPAUSE', '-dSAFER', '-sDEVICE=tiffsep', '-r20', `-sOutputFile=${join(sep, 'p.tif')}`, pdf]);
  expect(readdirSync(sep).some((f) => f.includes('CutContour'))).toBe(true);

  // Rendered in CMYK: the exact value is kept, pure black is K only, red follows the profile.
  const tif = join(dir, 'cmyk.tif');
  run('gs', ['-q', '-dBATCH', '-dNOPAUSE', '-dSAFER', '-sDEVICE=tiff32nc', '-r25.4', `-sOutputFile=${tif}`, pdf]);
  const at = (xMm: number, yMm: number) =>
    JSON.parse(py('import sys,json; from PIL import Image; im=Image.open(sys.argv[1]); print(json.dumps(list(im.getpixel((int(sys.argv[2]), int(sys.argv[3]))))))', tif, String(xMm), String(yMm)));
  const exact = at(65, 35);
  expect(Math.abs(exact[0] - 51)).toBeLessThanOrEqual(1);
  expect(exact.slice(1)).toEqual([0, 0, 0]);
  expect(at(105, 35)).toEqual([0, 0, 0, 255]);
  const red = at(25, 35);
  pressCmyk([0xe5, 0x39, 0x35]).forEach((v, i) => expect(Math.abs(red[i] - v)).toBeLessThanOrEqual(2));
  // The photograph's transparent border prints nothing; its opaque red is the profile's; its half-transparent
  // black is half the inks of black, not a quarter (the alpha counts once).
  expect(at(212, 22)).toEqual([0, 0, 0, 0]);
  pressCmyk([200, 30, 40]).forEach((v, i) => expect(Math.abs(at(230, 35)[i] - v)).toBeLessThanOrEqual(3));
  const half = at(218, 35);
  pressCmyk([0, 0, 0]).forEach((v, i) => expect(Math.abs(half[i] - v * (128 / 255)), `ink ${i}: ${half}`).toBeLessThanOrEqual(6));
});

test('PDF CMYK of a black text: K only; hiding the cut line leaves no CutContour', async ({ page }) => {
  await openEditor(page);
  await page.evaluate(async () => {
    const { ed } = window.trazalia as Any;
    const t = await ed.addText({ x: 100, y: 100 }, 'NEGRO');
    t.exitEditing();
    t.set({ fill: '#000000', fontSize: 60 });
    ed.tool = 'rect';
    const cut = ed.buildShape('rect', { x: 20, y: 20 }, { x: 600, y: 300 }, false);
    cut.set({ fill: null, stroke: '#ff00ff', strokeWidth: 1 });
    cut.vRole = 'corte';
    ed.canvas.add(cut);
    ed.setTool('select');
    ed.canvas.discardActiveObject();
  });
  const [pdf] = await exportAs(page, 'pdfcmyk', async () => {
    await page.locator('.modal .opts label', { hasText: 'No imprimir las líneas de corte' }).locator('input').check();
  });
  const cov = run('gs', ['-q', '-dBATCH', '-dNOPAUSE', '-dSAFER', '-sDEVICE=inkcov', '-o', '-', pdf]).trim().split(/\s+/).map(Number);
  expect(cov.slice(0, 3)).toEqual([0, 0, 0]);
  expect(cov[3]).toBeGreaterThan(0);
  const sep = join(dir, 'sep2');
  run('mkdir', ['-p', sep]);
  run('gs', ['-q', '-dBATCH', '-dNOPAUSE', '-dSAFER', '-sDEVICE=tiffsep', '-r20', `-sOutputFile=${join(sep, 'p.tif')}`, pdf]);
  expect(readdirSync(sep).some((f) => f.includes('CutContour'))).toBe(false);
});

/** The mean grey (0 black … 255 white) of a square of a rendered page, in millimetres. */
function meanGrey(pgm: string, xMm: number, yMm: number, sizeMm: number, dpi: number): number {
  return Number(
    py(
      'import sys; from PIL import Image; import numpy as n; a=n.asarray(Image.open(sys.argv[1]).convert("L"),dtype=float); d=float(sys.argv[5])/25.4; x,y,s=[int(float(v)*d) for v in sys.argv[2:5]]; print(a[y:y+s,x:x+s].mean())',
      pgm,
      String(xMm),
      String(yMm),
      String(sizeMm),
      String(dpi),
    ),
  );
}

test('Separaciones: four grey plates in stacking order, exact tints, black overprinting, marks outside the trim', async ({ page }) => {
  await openEditor(page);
  await drawScene(page);
  await page.evaluate(() => ((window.trazalia as Any).ed.doc.background = '#fff2cc'));
  const [pdf] = await exportAs(page, 'sep');
  expect(pdf.endsWith('diseño_separaciones.pdf')).toBe(true);
  run('qpdf', ['--check', pdf]);
  expect(run('pdfinfo', [pdf])).toMatch(/Pages:\s+4/);
  // 300 × 100 mm plus 12 mm on every side.
  const boxes = run('pdfinfo', ['-box', pdf]);
  expect(boxes).toMatch(/MediaBox:\s+0\.00\s+0\.00\s+918\.4\d\s+351\.50/);
  expect(boxes).toMatch(/TrimBox:\s+34\.02\s+34\.02\s+884\.41\s+317\.48/);
  // Grey only: Ghostscript sees no C, M or Y on any page.
  for (const line of run('gs', ['-q', '-dBATCH', '-dNOPAUSE', '-dSAFER', '-sDEVICE=inkcov', '-o', '-', pdf]).trim().split('\n')) {
    const cov = line.trim().split(/\s+/).map(Number);
    expect(cov.slice(0, 3)).toEqual([0, 0, 0]);
  }
  const dpi = 50;
  const pgms = [1, 2, 3, 4].map((p) => {
    const out = join(dir, `plate${p}.pgm`);
    run('gs', ['-q', '-dBATCH', '-dNOPAUSE', '-dSAFER', '-sDEVICE=pgmraw', `-r${dpi}`, `-dFirstPage=${p}`, `-dLastPage=${p}`, `-sOutputFile=${out}`, pdf]);
    return out;
  });
  const m = 12; // sheet margin
  // C 20 exact: 0.8 grey on the cyan page; a white knock-out on the others.
  expect(meanGrey(pgms[0], m + 55, m + 25, 10, dpi)).toBeCloseTo(204, -1);
  for (const p of [1, 2, 3]) expect(meanGrey(pgms[p], m + 55, m + 25, 10, dpi)).toBeGreaterThan(250);
  // Pure black overprints: only on the black page, and the background tint shows through on the others.
  expect(meanGrey(pgms[3], m + 95, m + 25, 10, dpi)).toBeLessThan(10);
  const bgOnYellow = meanGrey(pgms[2], m + 95, m + 25, 10, dpi);
  expect(bgOnYellow).toBeLessThan(250);
  expect(Math.abs(bgOnYellow - meanGrey(pgms[2], m + 150, m + 70, 10, dpi))).toBeLessThan(3);
  // The photograph sits over the background: its red is in the magenta plate, not knocked out.
  expect(meanGrey(pgms[1], m + 226, m + 30, 6, dpi)).toBeLessThan(80);
  // Marks stay in the margin: the sheet's corner is paper; the colour bar's full patch sits 2 mm under the
  // trim box, 20 mm from the left edge, and nothing of it reaches into the page.
  expect(meanGrey(pgms[0], 1, 1, 5, dpi)).toBeGreaterThan(250);
  expect(meanGrey(pgms[1], 21, 115, 3, dpi)).toBeLessThan(40);
  expect(meanGrey(pgms[1], 27, 115, 3, dpi)).toBeGreaterThan(40); // the 75 % patch is lighter
  expect(meanGrey(pgms[0], m + 9, m + 2, 4, dpi)).toBeGreaterThan(240);
});

test('TIFF CMYK: strips, resolution, ink set and the embedded profile that Little CMS converts it with', async ({ page }) => {
  await openEditor(page);
  await drawScene(page);
  const [tif] = await exportAs(page, 'tiff', async () => {
    await expect(page.locator('.modal .note')).toContainText('TIFF CMYK de 1772 × 591 px, con el perfil');
  });
  expect(tif.endsWith('diseño_CMYK.tif')).toBe(true);
  const info = run('tiffinfo', [tif]);
  expect(info).toMatch(/Image Width: 1772 Image Length: 591/);
  expect(info).toMatch(/Photometric Interpretation: separated/);
  expect(info).toMatch(/InkSet: 1/);
  expect(info).toMatch(/Rows\/Strip: 147/);
  expect(info).toContain(`ICC Profile: <present>, ${readFileSync(join(ICC, 'FOGRA39L_coated.icc')).length} bytes`);
  expect(info).toMatch(/Resolution: 150, 150 pixels\/inch/);
  // Little CMS's TIFF tool takes the embedded profile and gives back the screen colour.
  const rgbTif = join(dir, 'back.tif');
  run('tificc', ['-o', join(ICC, 'sRGB.icc'), '-t', '1', tif, rgbTif]);
  const [r, g, b] = JSON.parse(py('import sys,json; from PIL import Image; print(json.dumps(list(Image.open(sys.argv[1]).convert("RGB").getpixel((148, 207)))))', rgbTif));
  expect(r).toBeGreaterThan(180);
  expect(Math.max(g, b)).toBeLessThan(110);
  // The raster's own inks (150 dpi: 5.9 px per mm): the exact C 20 as it is, pure black as K only, the red
  // square and the photograph's centre as the profile prints them, the photograph's clear border without ink.
  const px = (xMm: number, yMm: number): number[] =>
    JSON.parse(py('import sys,json; from PIL import Image; print(json.dumps(list(Image.open(sys.argv[1]).getpixel((int(float(sys.argv[2])*150/25.4), int(float(sys.argv[3])*150/25.4))))))', tif, String(xMm), String(yMm)));
  const exact = px(65, 35);
  expect(Math.abs(exact[0] - 51)).toBeLessThanOrEqual(1);
  expect(exact.slice(1)).toEqual([0, 0, 0]);
  expect(px(105, 35)).toEqual([0, 0, 0, 255]);
  const red = px(25, 35);
  pressCmyk([0xe5, 0x39, 0x35]).forEach((v, i) => expect(Math.abs(red[i] - v)).toBeLessThanOrEqual(2));
  const photo = px(230, 35);
  pressCmyk([200, 30, 40]).forEach((v, i) => expect(Math.abs(photo[i] - v)).toBeLessThanOrEqual(3));
  expect(px(211, 21)).toEqual([0, 0, 0, 0]);
});

test('Fotolitos: four 1-bit films of the stated size; a flat tint screens to its ink fraction at the plate angle', async ({ page }) => {
  await openEditor(page);
  // The dialog's size note for a 300 × 100 mm page at 1200 dpi with 12 mm margin.
  await page.locator('#btn-export').click();
  await page.locator('.modal .fmt[data-fmt="film"]').click();
  await expect(page.locator('.modal .note')).toContainText('Cada plancha: 15.307 × 5858 px (≈ 11 MB sin comprimir).');
  await page.locator('.modal button', { hasText: 'Cancelar' }).click();

  await page.evaluate(() => {
    const { ed } = window.trazalia as Any;
    ed.setDocSize(40, 30);
    const mm = (v: number) => (v * 96) / 25.4;
    ed.tool = 'rect';
    const s = ed.buildShape('rect', { x: 0, y: 0 }, { x: mm(40), y: mm(30) }, false);
    s.set({ fill: '#808080', stroke: null, strokeWidth: 0 });
    s.vCmyk = { fill: [0, 0, 0, 50] };
    ed.canvas.add(s);
    ed.setTool('select');
    ed.canvas.discardActiveObject();
  });
  const films = await exportAs(
    page,
    'film',
    async () => {
      await page.locator('.modal .opts select').nth(0).selectOption({ label: '600 dpi' });
      await page.locator('.modal .opts select').nth(1).selectOption({ label: '65 lpi' });
    },
    4,
  );
  expect(films.map((f) => f.split('/').pop()).sort()).toEqual(['diseño_C.tif', 'diseño_K.tif', 'diseño_M.tif', 'diseño_Y.tif']);
  const k = films.find((f) => f.endsWith('_K.tif'))!;
  const info = run('tiffinfo', [k]);
  // (40 + 24) mm and (30 + 24) mm at 600 dpi.
  expect(info).toMatch(/Image Width: 1512 Image Length: 1276/);
  expect(info).toMatch(/Bits\/Sample: 1/);
  // Inside the trim: the ink fraction of a 50 % tint, and the screen's angle from the spectrum's peak.
  const measured = JSON.parse(
    py(
      [
        'import sys, json, numpy as n',
        'from PIL import Image',
        'a = 1 - n.asarray(Image.open(sys.argv[1]).convert("L"), dtype=float) / 255',
        'm = int(12 * 600 / 25.4) + 20',
        'b = a[m:m + 512, m:m + 512]',
        'f = n.abs(n.fft.fftshift(n.fft.fft2(b - b.mean())))',
        'c = 256; f[c - 3:c + 4, c - 3:c + 4] = 0',
        'y, x = n.unravel_index(n.argmax(f), f.shape)',
        'ang = n.degrees(n.arctan2(-(y - c), x - c)) % 90',
        'print(json.dumps({"ink": b.mean(), "angle": ang}))',
      ].join('\n'),
      k,
    ),
  );
  expect(Math.abs(measured.ink - 0.5)).toBeLessThan(0.01);
  const off = Math.min(Math.abs(measured.angle - 45), 90 - Math.abs(measured.angle - 45));
  expect(off).toBeLessThan(1);
  // No cyan in a grey tint, but the printer's marks are on every film: the registration target above the page.
  const c = films.find((f) => f.endsWith('_C.tif'))!;
  expect(Number(py('import sys, numpy as n; from PIL import Image; a = n.asarray(Image.open(sys.argv[1]).convert("L")); m = int(12 * 600 / 25.4) + 20; print((a[m:m+512, m:m+512] < 128).mean())', c))).toBe(0);
  for (const film of films) {
    const target = Number(py('import sys, numpy as n; from PIL import Image; a = n.asarray(Image.open(sys.argv[1]).convert("L")); d = 600 / 25.4; print((a[int(3*d):int(9*d), int(29*d):int(35*d)] < 128).sum())', film));
    expect(target, film).toBeGreaterThan(100);
  }
  expect(existsSync(k)).toBe(true);
});

test('what a page carries beyond flat colour: clips and dashes in the CMYK PDF, films wider than a canvas, the marks margin, a banner TIFF', async ({ page }) => {
  test.setTimeout(120_000);
  await openEditor(page);
  await page.evaluate(() => {
    const { ed } = window.trazalia as Any;
    const mm = (v: number) => (v * 96) / 25.4;
    ed.tool = 'rect';
    // A square seen through a round clip, and a thick dashed line.
    const sq = ed.buildShape('rect', { x: mm(20), y: mm(20) }, { x: mm(60), y: mm(60) }, false);
    sq.set({ fill: '#000000', stroke: null, strokeWidth: 0 });
    ed.canvas.add(sq);
    ed.tool = 'line';
    const line = ed.buildShape('line', { x: mm(100), y: mm(40) }, { x: mm(200), y: mm(40) }, false);
    line.set({ stroke: '#000000', strokeWidth: mm(4), strokeDashArray: [mm(10), mm(10)], strokeUniform: true });
    ed.canvas.add(line);
    ed.setTool('select');
    ed.canvas.discardActiveObject();
  });
  const clipped = await page.evaluate(async () => {
    const { ed, trace } = window.trazalia as Any;
    const sq = ed.canvas.getObjects()[0];
    const t = await trace();
    const [disc] = t.shapesFromSvg('<svg><path d="M 37.8 0 A 37.8 37.8 0 1 1 -37.8 0 A 37.8 37.8 0 1 1 37.8 0 Z" fill="#000"/></svg>');
    disc.set({ left: 0, top: 0, originX: 'center', originY: 'center' });
    sq.clipPath = disc;
    sq.dirty = true;
    ed.canvas.requestRenderAll();
    return !!sq.clipPath;
  });
  expect(clipped).toBe(true);
  const [pdf] = await exportAs(page, 'pdfcmyk');
  const tif = join(dir, 'clip.tif');
  run('gs', ['-q', '-dBATCH', '-dNOPAUSE', '-dSAFER', '-sDEVICE=tiff32nc', '-r25.4', `-sOutputFile=${tif}`, pdf]);
  const k = (x: number, y: number) =>
    Number(py('import sys; from PIL import Image; print(Image.open(sys.argv[1]).getpixel((int(sys.argv[2]), int(sys.argv[3])))[3])', tif, String(x), String(y)));
  expect(k(40, 40)).toBe(255); // inside the circle
  expect(k(22, 22)).toBe(0); // the square's corner, outside the clip
  const along = JSON.parse(py('import sys, json; from PIL import Image; im = Image.open(sys.argv[1]); print(json.dumps([im.getpixel((x, 40))[3] for x in range(100, 200)]))', tif));
  const runs = along.filter((v: number, i: number) => i > 0 && (v > 128) !== (along[i - 1] > 128)).length;
  expect(runs).toBeGreaterThanOrEqual(8); // five dashes and their gaps

  // A margin typed below the smallest is raised to 6 mm; films wider than any canvas are drawn whole.
  await page.evaluate(() => {
    const { ed } = window.trazalia as Any;
    ed.canvas.remove(...ed.canvas.getObjects());
    ed.setDocSize(700, 10);
    const mm = (v: number) => (v * 96) / 25.4;
    ed.tool = 'rect';
    const end = ed.buildShape('rect', { x: mm(690), y: 0 }, { x: mm(700), y: mm(10) }, false);
    end.set({ fill: '#000000', stroke: null, strokeWidth: 0 });
    ed.canvas.add(end);
    ed.setTool('select');
  });
  const films = await exportAs(
    page,
    'film',
    async () => {
      const margin = page.locator('.modal .opts label', { hasText: 'Margen para las marcas (mm)' }).locator('input');
      await margin.fill('2');
      await margin.press('Enter');
      await expect(page.locator('.modal .opts label', { hasText: 'Margen para las marcas (mm)' }).locator('input')).toHaveValue('6');
      await expect(page.locator('.modal .note')).toContainText('Cada plancha: 33.638 × 1039 px');
    },
    4,
  );
  const kFilm = films.find((f) => f.endsWith('_K.tif'))!;
  expect(run('tiffinfo', [kFilm])).toMatch(/Image Width: 33638 Image Length: 1039/);
  // The black square at the far end of the page (beyond 32,767 px) is inked.
  const far = Number(py('import sys, numpy as n; from PIL import Image; a = n.asarray(Image.open(sys.argv[1]).convert("L")); print((a[320:720, 32950:33300] < 128).mean())', kFilm));
  expect(far).toBeGreaterThan(0.99);

  // A 2 × 1 m banner at 150 dpi finishes, in strips.
  await page.evaluate(() => (window.trazalia as Any).ed.setDocSize(2000, 1000));
  const [banner] = await exportAs(page, 'tiff');
  expect(run('tiffinfo', [banner])).toMatch(/Image Width: 11811 Image Length: 5906/);
});

test("PDF CMYK with the print shop's own profile: its name as the output condition, its bytes embedded, its inks", async ({ page }) => {
  await openEditor(page);
  const shop = '/usr/share/color/icc/ghostscript/default_cmyk.icc';
  await page.evaluate(async (bytes) => {
    const { ed, colour } = window.trazalia as Any;
    const c = await colour();
    const entry = await c.addProfile(new Uint8Array(bytes), 'imprenta');
    const dc = await (window.trazalia as Any).docColor();
    dc.docColor(ed).profile = entry.id;
    const mm = (v: number) => (v * 96) / 25.4;
    ed.tool = 'rect';
    const s = ed.buildShape('rect', { x: mm(10), y: mm(10) }, { x: mm(60), y: mm(60) }, false);
    s.set({ fill: '#1e88e5', stroke: null, strokeWidth: 0 });
    ed.canvas.add(s);
    ed.setTool('select');
    ed.canvas.discardActiveObject();
  }, [...readFileSync(shop)]);
  const [pdf] = await exportAs(page, 'pdfcmyk', async () => {
    await expect(page.locator('.modal .note b')).toHaveText('Artifex CMYK SWOP Profile');
  });
  run('qpdf', ['--check', pdf]);
  const objs = qpdfObjects(pdf);
  const intent = Object.values(objs).find((v: Any) => v.value?.['/Type'] === '/OutputIntent') as Any;
  expect(intent.value['/OutputConditionIdentifier']).toBe('u:Artifex CMYK SWOP Profile');
  expect(intent.value['/RegistryName']).toBeUndefined();
  const icc = objs[`obj:${intent.value['/DestOutputProfile']}`];
  expect(Buffer.from(icc.stream.data, 'base64').equals(readFileSync(shop))).toBe(true);
  // The blue is converted through that profile, as Little CMS's own tool converts it.
  const tif = join(dir, 'shop.tif');
  run('gs', ['-q', '-dBATCH', '-dNOPAUSE', '-dSAFER', '-sDEVICE=tiff32nc', '-r25.4', `-sOutputFile=${tif}`, pdf]);
  const got = JSON.parse(py('import sys,json; from PIL import Image; print(json.dumps(list(Image.open(sys.argv[1]).getpixel((35, 35)))))', tif));
  const want = execFileSync('transicc', ['-n', '-b', '-t', '0', '-i', join(ICC, 'sRGB.icc'), '-o', shop], { input: '30 136 229\n', encoding: 'utf8', stdio: ['pipe', 'pipe', 'ignore'] })
    .trim()
    .split(/\s+/)
    .map((v) => Number(v) * 2.55);
  want.forEach((v, i) => expect(Math.abs(got[i] - v)).toBeLessThanOrEqual(2));
});
