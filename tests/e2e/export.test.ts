// The export dialog as a user drives it: choose a format, export, and read
// the downloaded file back with an independent reader (ImageMagick, qpdf,
// poppler, librsvg, ezdxf, hp2xx, Ghostscript).
import { expect, test, type Page } from '@playwright/test';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { openEditor } from './app';
import { makePng } from './fixtures';

// eslint-disable-next-line @typescript-eslint/no-explicit-any
type Any = any;

const dir = mkdtempSync(join(tmpdir(), 'trazalia-export-'));

const run = (cmd: string, args: string[]) => execFileSync(cmd, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });

/** Width, height and the pixels of an image file as 8-bit RGB on white. */
function rgb(path: string): { w: number; h: number; px: Buffer } {
  const [w, h] = run('identify', ['-format', '%w %h', `${path}[0]`]).split(' ').map(Number);
  const px = execFileSync('convert', [`${path}[0]`, '-background', 'white', '-alpha', 'remove', '-depth', '8', 'rgb:-'], {
    maxBuffer: 1 << 28,
  });
  return { w, h, px };
}

/** Mean absolute difference per channel (0–255) of two same-size pictures. */
function meanDiff(a: Buffer, b: Buffer): number {
  expect(a.length).toBe(b.length);
  let sum = 0;
  for (let i = 0; i < a.length; i++) sum += Math.abs(a[i] - b[i]);
  return sum / a.length;
}

/** How many pixels are close to a colour. */
function countNear(px: Buffer, [r, g, b]: [number, number, number], tol = 40): number {
  let n = 0;
  for (let i = 0; i < px.length; i += 3)
    if (Math.abs(px[i] - r) < tol && Math.abs(px[i + 1] - g) < tol && Math.abs(px[i + 2] - b) < tol) n++;
  return n;
}

async function openExport(page: Page): Promise<void> {
  await page.locator('#btn-export').click();
  await expect(page.locator('.modal .formats')).toBeVisible();
}

async function chooseFormat(page: Page, id: string): Promise<void> {
  await page.locator(`.modal .fmt[data-fmt="${id}"]`).click();
  await expect(page.locator(`.modal .fmt.on[data-fmt="${id}"]`)).toBeVisible();
}

/** Presses "Exportar" and keeps the downloaded file; returns its name and path. */
async function exportDownload(page: Page): Promise<{ name: string; path: string }> {
  const download = page.waitForEvent('download');
  await page.locator('.modal button', { hasText: /^Exportar$/ }).click();
  const file = await download;
  const path = join(dir, file.suggestedFilename());
  await file.saveAs(path);
  await expect(page.locator('.modal .formats')).toHaveCount(0);
  return { name: file.suggestedFilename(), path };
}

/**
 * A page with a red rectangle, a blue ellipse, a photograph, a text turned
 * into outlines and a magenta cut line around everything.
 */
async function drawScene(page: Page, png: string): Promise<void> {
  for (const [key, x] of [['r', 400], ['r', 500], ['e', 600]] as const) {
    await page.keyboard.press(key);
    await page.mouse.click(x, 300);
  }
  await page.evaluate(async (dataUrl) => {
    const ed = (window as Any).trazalia.ed;
    const mm = (v: number) => (v * 96) / 25.4;
    const [rect, frame, ell] = ed.canvas.getObjects();
    rect.set({ left: mm(40), top: mm(50), width: mm(60), height: mm(60), scaleX: 1, scaleY: 1, fill: '#e53935', stroke: '#000000' });
    ell.set({ left: mm(130), top: mm(50), rx: mm(30), ry: mm(20), scaleX: 1, scaleY: 1, fill: '#1e88e5', stroke: '' });
    // The cut line: a thin magenta frame with the cut role, as a contour gives.
    frame.set({ left: mm(150), top: mm(50), width: mm(290), height: mm(94), scaleX: 1, scaleY: 1, fill: '', stroke: '#ff00ff', strokeWidth: 12 });
    frame.vRole = 'corte';
    const img = await ed.addImage(dataUrl, 'foto');
    img.set({ left: mm(240), top: mm(50), scaleX: mm(60) / img.width, scaleY: mm(60) / img.height });
    const text = await ed.addText({ x: mm(200), y: mm(12) }, 'Hola');
    text.exitEditing();
    text.set({ fontFamily: 'Roboto', fill: '#222222', fontSize: 40 });
    for (const o of ed.canvas.getObjects()) o.setCoords();
    ed.canvas.discardActiveObject();
    ed.canvas.requestRenderAll();
  }, png);
}

test('PNG and JPG: size, resolution stamp, backgrounds and the file name', async ({ page }) => {
  await openEditor(page);
  await page.keyboard.press('r');
  await page.mouse.click(400, 300);
  await openExport(page);
  // The first opening shows PNG at 150 dpi on the 300 × 100 mm page.
  await expect(page.locator('.modal .fmt.on')).toHaveAttribute('data-fmt', 'png');
  await expect(page.locator('.modal .note')).toHaveText('Saldrá de 1772 × 591 px (1 megapíxeles) para 300 × 100 mm. ');
  await expect(page.locator('.modal .opts select').nth(1).locator('option')).toHaveText(['Color del documento', 'Blanco', 'Transparente']);
  await page.locator('.modal .opts input[type="text"]').fill('a/b:c');
  const png = await exportDownload(page);
  expect(png.name).toBe('a_b_c.png');
  await expect(page.locator('#toast')).toHaveText('Guardado en: a_b_c.png');
  const bytes = readFileSync(png.path);
  expect(bytes.subarray(37, 41).toString('latin1')).toBe('pHYs');
  expect([bytes.readUInt32BE(41), bytes.readUInt32BE(45), bytes[49]]).toEqual([5906, 5906, 1]);
  // ImageMagick reads the same: the size and 59.06 pixels per centimetre (150 dpi).
  const [w, h, x, unit] = run('identify', ['-format', '%w %h %x %U', png.path]).split(' ');
  expect([w, h, unit]).toEqual(['1772', '591', 'PixelsPerCentimeter']);
  expect(Number(x)).toBeCloseTo(59.06, 6);

  // JPG: the choices were kept; no transparent background on offer.
  await openExport(page);
  await expect(page.locator('.modal .opts input[type="text"]')).toHaveValue('a/b:c');
  await chooseFormat(page, 'jpg');
  await expect(page.locator('.modal .opts select').nth(1).locator('option')).toHaveText(['Color del documento', 'Blanco']);
  await expect(page.locator('.modal .opts input[type="number"]')).toHaveValue('95');
  const jpg = await exportDownload(page);
  expect(jpg.name).toBe('a_b_c.jpg');
  expect(run('identify', ['-format', '%w %h %x %y %U', jpg.path])).toBe('1772 591 150 150 PixelsPerInch');

  // A page without background: a transparent PNG for "doc", a white JPG.
  await page.evaluate(() => ((window as Any).trazalia.ed.doc.background = ''));
  const raster = await page.evaluate(async () => {
    const { exportRaster } = await (window as Any).trazalia.exporter();
    const ed = (window as Any).trazalia.ed;
    const opts = { dpi: 25, background: 'doc', quality: 0.9, hideCutLines: true };
    const p = await exportRaster(ed, { ...opts, format: 'png' });
    const j = await exportRaster(ed, { ...opts, format: 'jpg' });
    return { png: Array.from(p as Uint8Array), jpg: Array.from(j as Uint8Array) };
  });
  writeFileSync(join(dir, 'clear.png'), Buffer.from(raster.png));
  writeFileSync(join(dir, 'clear.jpg'), Buffer.from(raster.jpg));
  // The corner pixel: fully transparent in the PNG, white in the JPG.
  expect(run('convert', [join(dir, 'clear.png'), '-format', '%[pixel:p{0,0}]', 'info:'])).toMatch(/^srgba\(0,0,0,0\)$|^none$/);
  expect(run('convert', [join(dir, 'clear.jpg'), '-format', '%[fx:int(255*p{0,0}.r)] %[fx:int(255*p{0,0}.g)] %[fx:int(255*p{0,0}.b)]', 'info:'])).toBe('255 255 255');
});

test('PDF, AI and SVG match the page; hidden cut lines stay out of PNG, PDF and SVG', async ({ page }) => {
  await openEditor(page);
  const photo = `data:image/png;base64,${makePng(64, 48).toString('base64')}`;
  await drawScene(page, photo);
  const dpi = 30;
  // The page itself, drawn by the editor at the comparison resolution without the cut line.
  const reference = await page.evaluate(async (d) => {
    const { exportRaster } = await (window as Any).trazalia.exporter();
    const bytes = await exportRaster((window as Any).trazalia.ed, { dpi: d, format: 'png', background: 'white', quality: 1, hideCutLines: true });
    return Array.from(bytes as Uint8Array);
  }, dpi);
  writeFileSync(join(dir, 'reference.png'), Buffer.from(reference));
  const ref = rgb(join(dir, 'reference.png'));
  expect([ref.w, ref.h]).toEqual([354, 118]);
  expect(countNear(ref.px, [255, 0, 255])).toBe(0);
  expect(countNear(ref.px, [229, 57, 53])).toBeGreaterThan(200);

  // With the cut line printed, the PNG has it; hidden (the default), none.
  await openExport(page);
  await expect(page.locator('.modal .opts')).toContainText('No imprimir las líneas de corte (CutContour): solo las usa el plotter');
  await page.locator('.modal .opts .check input').first().uncheck();
  await page.locator('.modal .opts select').first().selectOption({ label: '25 dpi' });
  const withCut = await exportDownload(page);
  expect(countNear(rgb(withCut.path).px, [255, 0, 255])).toBeGreaterThan(50);
  await openExport(page);
  await page.locator('.modal .opts .check input').first().check();
  const withoutCut = await exportDownload(page);
  expect(countNear(rgb(withoutCut.path).px, [255, 0, 255])).toBe(0);

  // PDF: one page of 300 × 100 mm, title and creator, sound, drawn like the page.
  await openExport(page);
  await page.locator('.modal .opts input[type="text"]').fill('cartel');
  await chooseFormat(page, 'pdf');
  await expect(page.locator('.modal .note')).toHaveText('PDF a tamaño real, con vectores y las imágenes en su resolución original.');
  const pdf = await exportDownload(page);
  expect(pdf.name).toBe('cartel.pdf');
  expect(run('qpdf', ['--check', pdf.path])).toContain('No syntax or stream encoding errors found');
  const info = run('pdfinfo', [pdf.path]);
  expect(info).toMatch(/^Pages:\s+1$/m);
  expect(info).toMatch(/^Title:\s+Trazalia$/m);
  expect(info).toMatch(/^Creator:\s+Trazalia$/m);
  const size = /Page size:\s+([\d.]+) x ([\d.]+) pts/.exec(info)!;
  expect(Number(size[1]) * (25.4 / 72)).toBeCloseTo(300, 1);
  expect(Number(size[2]) * (25.4 / 72)).toBeCloseTo(100, 1);
  run('pdftoppm', ['-png', '-singlefile', '-scale-to-x', '354', '-scale-to-y', '118', pdf.path, join(dir, 'pdf')]);
  const fromPdf = rgb(join(dir, 'pdf.png'));
  expect(countNear(fromPdf.px, [255, 0, 255])).toBe(0);
  expect(meanDiff(fromPdf.px, ref.px)).toBeLessThan(6);

  // AI: the same PDF under its own name.
  await openExport(page);
  await chooseFormat(page, 'ai');
  await expect(page.locator('.modal .note')).toContainText('compatible con PDF');
  const ai = await exportDownload(page);
  expect(ai.name).toBe('cartel.ai');
  expect(readFileSync(ai.path).subarray(0, 5).toString()).toBe('%PDF-');
  expect(run('pdfinfo', [ai.path])).toMatch(/^Pages:\s+1$/m);

  // SVG: real millimetres, rendered by librsvg at its own size like the page.
  await openExport(page);
  await chooseFormat(page, 'svg');
  await page.locator('.modal .opts .check', { hasText: /^Convertir textos a curvas$/ }).locator('input').check();
  const svg = await exportDownload(page);
  expect(svg.name).toBe('cartel.svg');
  const svgText = readFileSync(svg.path, 'utf8');
  expect(svgText).toMatch(/<svg[^>]* width="300mm" height="100mm"/);
  expect(svgText.toLowerCase()).not.toContain('#ff00ff');
  expect(svgText).not.toContain('rgb(255,0,255)');
  run('rsvg-convert', ['--dpi-x', String(dpi), '--dpi-y', String(dpi), '-b', 'white', '-o', join(dir, 'svg.png'), svg.path]);
  const fromSvg = rgb(join(dir, 'svg.png'));
  expect(Math.abs(fromSvg.w - 354)).toBeLessThanOrEqual(1);
  expect(Math.abs(fromSvg.h - 118)).toBeLessThanOrEqual(1);
  run('convert', [join(dir, 'svg.png'), '-crop', '354x118+0+0', '+repage', join(dir, 'svg-crop.png')]);
  expect(meanDiff(rgb(join(dir, 'svg-crop.png')).px, ref.px)).toBeLessThan(6);
});

test('DXF, PLT, EPS and G-code from the dialog, read back by their readers', async ({ page }) => {
  await openEditor(page);
  await page.keyboard.press('r');
  await page.mouse.click(400, 300);
  await page.keyboard.press('e');
  await page.mouse.click(600, 300);
  await openExport(page);
  await page.locator('.modal .opts input[type="text"]').fill('corte');
  await chooseFormat(page, 'dxf');
  await expect(page.locator('.modal .note')).toHaveText('Los textos se convierten a curvas y las imágenes se ignoran (vectorízalas antes). ');
  await expect(page.locator('.modal .opts input[name="export-what"][value="cut"]')).toBeDisabled();
  const dxf = await exportDownload(page);
  expect(dxf.name).toBe('corte.dxf');
  // Debian's Python, which has Debian's ezdxf.
  const audit = run('/usr/bin/python3', [
    '-c',
    'import sys, ezdxf\nd = ezdxf.readfile(sys.argv[1])\na = d.audit()\nprint(len(a.errors), len(d.modelspace().query("POLYLINE")), d.dxfversion)',
    dxf.path,
  ]);
  expect(audit.trim()).toBe('0 2 AC1009');

  await openExport(page);
  await chooseFormat(page, 'plt');
  await expect(page.locator('.modal .opts')).toContainText('Cambiar o configurar…');
  const plt = await exportDownload(page);
  expect(plt.name).toBe('corte.plt');
  const report = run('sh', ['-c', `hp2xx -m pbm -f ${join(dir, 'plt.pbm')} ${plt.path} 2>&1`]);
  expect(report).toContain('HPGL command(s) ignored: 0');

  await openExport(page);
  await chooseFormat(page, 'eps');
  const eps = await exportDownload(page);
  expect(eps.name).toBe('corte.eps');
  const bbox = run('sh', ['-c', `gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=bbox ${eps.path} 2>&1`]);
  expect(bbox).toMatch(/%%BoundingBox: \d+ \d+ \d+ \d+/);

  await openExport(page);
  await chooseFormat(page, 'gcode');
  await expect(page.locator('.modal .note')).toContainText('Revisa potencia y velocidad con una prueba en material de descarte.');
  await page.locator('.modal .opts .row', { hasText: 'Potencia S (0–1000)' }).locator('input').fill('5000');
  await page.locator('.modal .opts .row', { hasText: 'Potencia S (0–1000)' }).locator('input').press('Enter');
  await expect(page.locator('.modal .opts .row', { hasText: 'Potencia S (0–1000)' }).locator('input')).toHaveValue('1000');
  const gcode = await exportDownload(page);
  expect(gcode.name).toBe('corte.gcode');
  const g = readFileSync(gcode.path, 'utf8');
  expect(g).toContain('S1000');
  expect(g).toContain('F1200');
});

test('nothing to cut, a page too large, a font without file', async ({ page }) => {
  await openEditor(page);
  await page.evaluate(async (dataUrl) => {
    await (window as Any).trazalia.ed.addImage(dataUrl, 'foto');
  }, `data:image/png;base64,${makePng(32, 32).toString('base64')}`);
  let downloads = 0;
  page.on('download', () => downloads++);
  const expected: Record<string, string> = {
    dxf: 'No hay contornos para exportar (¿solo imágenes? vectorízalas primero).',
    plt: 'No hay contornos para cortar (¿solo imágenes? vectorízalas primero).',
    eps: 'No hay contornos para exportar (¿solo imágenes? vectorízalas primero).',
    gcode: 'No hay contornos para el láser.',
  };
  // Ctrl+E opens the dialog too.
  await page.keyboard.press('Control+e');
  await expect(page.locator('.modal .formats')).toBeVisible();
  for (const [fmt, message] of Object.entries(expected)) {
    await chooseFormat(page, fmt);
    await page.locator('.modal button', { hasText: /^Exportar$/ }).click();
    await expect(page.locator('#toast')).toHaveText(message);
    await expect(page.locator('#toast')).toHaveClass(/error/);
    await expect(page.locator('.modal .formats')).toBeVisible();
  }
  expect(downloads).toBe(0);

  // 600 dpi on a 2 × 2 m page: the note warns and the export fails with the size.
  await page.locator('.modal button', { hasText: 'Cancelar' }).click();
  await page.evaluate(() => (window as Any).trazalia.ed.setDocSize(2000, 2000));
  await openExport(page);
  await chooseFormat(page, 'png');
  await page.locator('.modal .opts select').first().selectOption({ label: '600 dpi' });
  await expect(page.locator('.modal .note.warn')).toHaveText(
    'Saldrá de 47.244 × 47.244 px (2232 megapíxeles) para 2000 × 2000 mm. Supera el máximo del motor de dibujo: baja los dpi.',
  );
  await page.locator('.modal button', { hasText: /^Exportar$/ }).click();
  await expect(page.locator('#toast')).toHaveText('La imagen saldría de 47.244 × 47.244 px, más de lo que el motor de dibujo permite. Baja los dpi.');
  await expect(page.locator('.modal .formats')).toBeVisible();
  // The view came back unchanged and nothing is left in export mode.
  expect(await page.evaluate(() => (window as Any).trazalia.ed.exportMode)).toBeUndefined();
  await page.locator('.modal .opts select').first().selectOption({ label: '25 dpi' });
  await expect(page.locator('.modal .note')).toHaveText('Saldrá de 1969 × 1969 px (4 megapíxeles) para 2000 × 2000 mm. ');
  await page.locator('.modal button', { hasText: 'Cancelar' }).click();

  // A text in a family with no file: the SVG keeps it as text and the warning stays on screen.
  await page.evaluate(async () => {
    const ed = (window as Any).trazalia.ed;
    const t = await ed.addText({ x: 200, y: 200 }, 'Rótulo');
    t.exitEditing();
    t.set({ fontFamily: 'Fuente Sin Archivo' });
  });
  await openExport(page);
  await chooseFormat(page, 'svg');
  await page.locator('.modal .opts .check', { hasText: /^Convertir textos a curvas$/ }).locator('input').check();
  const svg = await exportDownload(page);
  expect(readFileSync(svg.path, 'utf8')).toMatch(/<text[^>]*font-family="Fuente Sin Archivo"/);
  await expect(page.locator('#toast')).toHaveText(
    'Ojo: no se pudo pasar a curvas la fuente «Fuente Sin Archivo» (sin archivo). Carga el TTF/OTF o usa las fuentes de Windows.',
  );
  await expect(page.locator('#toast')).toHaveClass(/error/);
});

test('desktop edition: the save dialog decides, and a cancelled one saves nothing', async ({ page }) => {
  await page.addInitScript(() => {
    const w = window as Any;
    w.__written = [];
    w.__answer = ['/home/rotulos/diseño.png'];
    w.trazaliaHost = {
      invoke: async (command: string, args: unknown, options?: { headers?: Record<string, string> }) => {
        if (command === 'elegir_destino') return w.__answer;
        if (command === 'escribir_archivo') {
          w.__written.push({ path: decodeURIComponent(options?.headers?.['x-ruta'] ?? ''), size: (args as Uint8Array).length });
          return null;
        }
        return [];
      },
    };
  });
  await openEditor(page);
  await openExport(page);
  await page.locator('.modal button', { hasText: /^Exportar$/ }).click();
  await expect(page.locator('#toast')).toHaveText('Guardado en: /home/rotulos/diseño.png');
  const written = await page.evaluate(() => (window as Any).__written);
  expect(written).toHaveLength(1);
  expect(written[0].path).toBe('/home/rotulos/diseño.png');
  expect(written[0].size).toBeGreaterThan(1000);

  await page.evaluate(() => ((window as Any).__answer = null));
  await openExport(page);
  await page.locator('.modal button', { hasText: /^Exportar$/ }).click();
  await expect(page.locator('#toast')).toHaveText('Exportación cancelada: no se guardó nada.');
  await expect(page.locator('.modal .formats')).toBeVisible();
  expect(await page.evaluate(() => (window as Any).__written.length)).toBe(1);
});
