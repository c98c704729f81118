// Importing PDF and PDF-compatible ".ai" files through the menu, as a user
// does: artwork written by Ghostscript and by the editor's own export comes
// back where it was drawn (measured by numpy against the source geometry),
// with its colours, line styles, clip and image; bad files get their message
// and leave the page as it was.
import { expect, test, type Page } from '@playwright/test';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { menu, openEditor, selectedNames } from './app';
import {
  ARTWORK,
  ARTWORK_IMAGE,
  artworkEps,
  circle,
  encryptedPdf,
  epsToPdf,
  inflateBombPdf,
  inkBox,
  manyOperatorsPdf,
  nestedFormsPdf,
  rotatedTwoPagePdf,
  squarePdf,
  textEps,
  type3TextPdf,
  unembeddedTextPdf,
  type Shape,
} from './pdf-files';

// eslint-disable-next-line @typescript-eslint/no-explicit-any
type Any = any;

const dir = mkdtempSync(join(tmpdir(), 'trazalia-pdf-'));
const MM_PER_PT = 25.4 / 72;

interface Payload {
  name: string;
  mimeType: string;
  buffer: Buffer;
}

async function importByMenu(page: Page, file: Payload): Promise<void> {
  const chooser = page.waitForEvent('filechooser');
  await menu(page, 'Archivo', 'Importar imagen o SVG…');
  await (await chooser).setFiles(file);
}

/** What the page holds: every top-level object, and the imported group's children with dense outline samples in mm. */
function readPage(page: Page) {
  return page.evaluate(() => {
    const ed = (window as Any).trazalia.ed;
    const pxPerMm = 96 / 25.4;
    const mul = (a: number[], b: number[]) => [
      a[0] * b[0] + a[2] * b[1], a[1] * b[0] + a[3] * b[1],
      a[0] * b[2] + a[2] * b[3], a[1] * b[2] + a[3] * b[3],
      a[0] * b[4] + a[2] * b[5] + a[4], a[1] * b[4] + a[3] * b[5] + a[5],
    ];
    /** A path's subpaths as points in page mm, curves sampled 64 times. */
    const samples = (p: Any, m: number[]) => {
      const at = (x: number, y: number) => {
        const u = x - p.pathOffset.x, v = y - p.pathOffset.y;
        return [(m[0] * u + m[2] * v + m[4]) / pxPerMm, (m[1] * u + m[3] * v + m[5]) / pxPerMm];
      };
      const out: number[][][] = [];
      let cur: number[][] = [], x = 0, y = 0, sx = 0, sy = 0;
      for (const c of p.path) {
        if (c[0] === 'M') {
          if (cur.length > 1) out.push(cur);
          [x, y, sx, sy] = [c[1], c[2], c[1], c[2]];
          cur = [at(x, y)];
        } else if (c[0] === 'L') {
          [x, y] = [c[1], c[2]];
          cur.push(at(x, y));
        } else if (c[0] === 'C' || c[0] === 'Q') {
          const pts = c[0] === 'C' ? [[x, y], [c[1], c[2]], [c[3], c[4]], [c[5], c[6]]] : [[x, y], [c[1], c[2]], [c[3], c[4]]];
          for (let i = 1; i <= 64; i++) {
            const t = i / 64;
            const w = pts.length === 4 ? [(1 - t) ** 3, 3 * (1 - t) ** 2 * t, 3 * (1 - t) * t * t, t ** 3] : [(1 - t) ** 2, 2 * (1 - t) * t, t * t];
            cur.push(at(w.reduce((s, k, j) => s + k * pts[j][0], 0), w.reduce((s, k, j) => s + k * pts[j][1], 0)));
          }
          [x, y] = pts[pts.length - 1] as [number, number];
        } else if (c[0] === 'Z' || c[0] === 'z') {
          cur.push(at(sx, sy));
          [x, y] = [sx, sy];
        }
      }
      if (cur.length > 1) out.push(cur);
      return out;
    };
    const top = ed.canvas.getObjects();
    const group = top[top.length - 1];
    const children = group?.type === 'group' ? group.getObjects() : [];
    return {
      count: top.length,
      group: group && { type: group.type, name: group.name, centre: [group.getCenterPoint().x / pxPerMm, group.getCenterPoint().y / pxPerMm] },
      children: children.map((o: Any) => {
        const m = o.calcTransformMatrix();
        const base = { type: o.type, fill: o.fill, stroke: o.stroke, strokeWidth: o.strokeWidth, dash: o.strokeDashArray, cap: o.strokeLineCap, join: o.strokeLineJoin, fillRule: o.fillRule, vCmyk: o.vCmyk ?? null };
        if (o.type === 'image') {
          const w = o.width, h = o.height;
          const corners = [[-w / 2, -h / 2], [w / 2, -h / 2], [w / 2, h / 2], [-w / 2, h / 2]].map(([u, v]) => [(m[0] * u + m[2] * v + m[4]) / pxPerMm, (m[1] * u + m[3] * v + m[5]) / pxPerMm]);
          const c = document.createElement('canvas');
          c.width = o.getElement().naturalWidth;
          c.height = o.getElement().naturalHeight;
          const ctx = c.getContext('2d')!;
          ctx.drawImage(o.getElement(), 0, 0);
          return { ...base, corners, size: [c.width, c.height], pixels: [...ctx.getImageData(0, 0, c.width, c.height).data] };
        }
        return { ...base, samples: samples(o, m), clip: o.clipPath ? samples(o.clipPath, mul(m, o.clipPath.calcTransformMatrix())) : null };
      }),
    };
  });
}

/** The largest distance in mm between each imported outline and its source (numpy, see pdf_paths.py). */
function distances(height: number, offset: [number, number], pairs: { source: { ops: Shape['ops']; matrix?: Shape['matrix'] }; imported: number[][][] }[]): number[] {
  const out = execFileSync('/usr/bin/python3', ['tests/e2e/pdf_paths.py'], {
    input: JSON.stringify({ height, offset, pairs }),
    encoding: 'utf8',
    maxBuffer: 1 << 26,
  });
  return JSON.parse(out);
}

/** A colour as its channels. */
const channels = (hex: string) => [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));

/** The colour operands of "k" operators in a PDF's page content, read by qpdf. */
function cmykInFile(pdf: string): number[][] {
  const qdf = join(dir, 'qdf.pdf');
  execFileSync('qpdf', ['--qdf', '--object-streams=disable', pdf, qdf]);
  const text = readFileSync(qdf, 'latin1');
  return [...text.matchAll(/^([\d.]+) ([\d.]+) ([\d.]+) ([\d.]+) k$/gm)].map((m) => m.slice(1, 5).map((v) => Math.round(Number(v) * 10000) / 100));
}

test('a Ghostscript PDF: outlines within 0.05 mm, colours, CMYK, line styles, clip and image; one undo step', async ({ page }) => {
  const errors: string[] = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await openEditor(page);
  const pdf = epsToPdf(dir, 'arte', artworkEps());
  await importByMenu(page, { name: 'arte.pdf', mimeType: 'application/pdf', buffer: readFileSync(pdf) });
  await expect.poll(async () => (await readPage(page)).count).toBe(1);
  const got = await readPage(page);
  expect(got.group).toMatchObject({ type: 'group', name: 'arte' });
  expect(await selectedNames(page)).toEqual(['arte']);
  // Centred on the 300 × 100 mm page without scaling: the frame, which holds everything, is the group.
  expect(got.group.centre[0]).toBeCloseTo(150, 2);
  expect(got.group.centre[1]).toBeCloseTo(50, 2);
  expect(got.children.map((c: Any) => c.type)).toEqual(['path', 'path', 'path', 'path', 'path', 'path', 'path', 'image']);

  // Where the source's frame centre lands: the page centre.
  const offset: [number, number] = [150 - 150 * MM_PER_PT, 50 - (ARTWORK.height - 100) * MM_PER_PT];
  const shapes = ARTWORK.shapes;
  const d = distances(ARTWORK.height, offset, [
    ...shapes.map((s, i) => ({ source: { ops: s.ops, matrix: s.matrix }, imported: got.children[i].samples })),
    { source: { ops: shapes[6].clip! }, imported: got.children[6].clip },
  ]);
  for (const v of d) expect(v).toBeLessThan(0.05);

  const [frame, blob, curve, holed, dashed, ellipse, clipped, image] = got.children;
  const near = (hex: string, rgb: number[]) => channels(hex).forEach((v, i) => expect(Math.abs(v - rgb[i])).toBeLessThanOrEqual(1));
  near(frame.fill, [230, 230, 230]);
  // CMYK paints keep the file's own values, as qpdf reads them.
  const [blobInk, clippedInk] = cmykInFile(pdf);
  expect(blob.vCmyk).toEqual({ fill: blobInk });
  expect(blobInk.map(Math.round)).toEqual([10, 70, 20, 5]);
  expect(clipped.vCmyk).toEqual({ fill: clippedInk });
  expect(clippedInk).toEqual([0, 0, 100, 0]);
  expect(frame.vCmyk).toBeNull();
  // Strokes: widths and dashes in page pixels (pt × 96/72), caps and joins.
  expect(curve).toMatchObject({ fill: null, cap: 'round', join: 'round' });
  near(curve.stroke, [0, 102, 255]);
  expect(curve.strokeWidth).toBeCloseTo(8, 3);
  expect(dashed).toMatchObject({ stroke: '#ff0000', cap: 'butt', join: 'miter', dash: [16, 8] });
  expect(dashed.strokeWidth).toBeCloseTo(4, 3);
  expect(holed.fillRule).toBe('evenodd');
  near(holed.fill, [51, 51, 51]);
  near(ellipse.fill, [0, 153, 51]);
  expect(clipped.clip).not.toBeNull();
  // The image: placed over 60 × 30 pt at (150, 150) pt, its 4 × 2 pixels as drawn.
  const [ix, iy] = ARTWORK_IMAGE.at;
  const [iw, ih] = ARTWORK_IMAGE.size;
  const expected = [[ix, iy + ih], [ix + iw, iy + ih], [ix + iw, iy], [ix, iy]].map(([x, y]) => [x * MM_PER_PT + offset[0], (ARTWORK.height - y) * MM_PER_PT + offset[1]]);
  image.corners.forEach((c: number[], i: number) => {
    expect(Math.abs(c[0] - expected[i][0])).toBeLessThan(0.05);
    expect(Math.abs(c[1] - expected[i][1])).toBeLessThan(0.05);
  });
  expect(image.size).toEqual([4, 2]);
  const px: number[][] = [];
  for (let i = 0; i < image.pixels.length; i += 4) px.push(image.pixels.slice(i, i + 3));
  expect(px).toEqual(ARTWORK_IMAGE.pixels.flat());

  // One undo step takes the whole drawing away, and redo brings it back.
  await page.waitForTimeout(300);
  await page.keyboard.press('Control+z');
  await expect.poll(async () => (await readPage(page)).count).toBe(0);
  await page.keyboard.press('Control+y');
  await expect.poll(async () => (await readPage(page)).count).toBe(1);
  expect(errors).toEqual([]);
});

test("the editor's own PDF, AI and CMYK PDF come back where they were drawn, with their colours", async ({ page }) => {
  const errors: string[] = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await openEditor(page);
  // A rectangle with an outline, an ellipse and an outlined circle with exact CMYK.
  for (const [key, x] of [['r', 400], ['e', 500], ['e', 600]] as const) {
    await page.keyboard.press(key);
    await page.mouse.click(x, 300);
  }
  await page.evaluate(() => {
    const ed = (window as Any).trazalia.ed;
    const mm = (v: number) => (v * 96) / 25.4;
    const [rect, ell, ring] = ed.canvas.getObjects();
    rect.set({ left: mm(50), top: mm(40), width: mm(60), height: mm(40), scaleX: 1, scaleY: 1, angle: 0, fill: '#e53935', stroke: '#000000', strokeWidth: mm(1) });
    ell.set({ left: mm(150), top: mm(50), rx: mm(40), ry: mm(20), scaleX: 1, scaleY: 1, angle: 0, fill: '#1e88e5', stroke: null, strokeWidth: 0 });
    ring.set({ left: mm(240), top: mm(60), rx: mm(15), ry: mm(15), scaleX: 1, scaleY: 1, angle: 0, fill: '#ffeb3b', stroke: null, strokeWidth: 0 });
    ring.vCmyk = { fill: [12.5, 0, 80, 3] };
    for (const o of ed.canvas.getObjects()) o.setCoords();
    ed.canvas.discardActiveObject();
    ed.canvas.requestRenderAll();
  });
  const k = 72 / 25.4;
  const H = 100 * k;
  const box = (x0: number, y0: number, x1: number, y1: number): Shape['ops'] => [['m', x0 * k, H - y0 * k], ['l', x1 * k, H - y0 * k], ['l', x1 * k, H - y1 * k], ['l', x0 * k, H - y1 * k], ['z']];
  const ellipse = (cx: number, cy: number, rx: number, ry: number) => ({ ops: circle(0, 0, 1), matrix: [rx * k, 0, 0, ry * k, cx * k, H - cy * k] as Shape['matrix'] });
  const sources = { rect: { ops: box(20, 20, 80, 60) }, ellipse: ellipse(150, 50, 40, 20), ring: ellipse(240, 60, 15, 15) };

  for (const [format, file] of [['pdf', 'dibujo.pdf'], ['ai', 'dibujo.ai'], ['pdfcmyk', 'dibujo_CMYK.pdf']] as const) {
    await page.locator('#btn-export').click();
    await page.locator('.modal .opts input[type="text"]').fill('dibujo');
    await page.locator(`.modal .fmt[data-fmt="${format}"]`).click();
    const download = page.waitForEvent('download');
    await page.locator('.modal button', { hasText: /^Exportar$/ }).click();
    const saved = await download;
    expect(saved.suggestedFilename()).toBe(file);
    const path = join(dir, file);
    await saved.saveAs(path);
    await expect(page.locator('.modal .formats')).toHaveCount(0);

    await importByMenu(page, { name: file, mimeType: format === 'ai' ? 'application/postscript' : 'application/pdf', buffer: readFileSync(path) });
    await expect.poll(async () => (await readPage(page)).count).toBe(4);
    const got = await readPage(page);
    expect(got.group.name).toBe(file.replace(/\.[^.]+$/, ''));
    // Each shape found by its size; the group is centred, so the rectangle tells how far it moved.
    const extent = (c: Any) => {
      const pts = c.samples.flat();
      const xs = pts.map((p: number[]) => p[0]);
      const ys = pts.map((p: number[]) => p[1]);
      return [Math.min(...xs), Math.min(...ys), Math.max(...xs), Math.max(...ys)];
    };
    const bySize = (w: number, h: number) =>
      got.children.find((c: Any) => {
        if (c.type !== 'path') return false;
        const [x0, y0, x1, y1] = extent(c);
        return Math.abs(x1 - x0 - w) < 0.5 && Math.abs(y1 - y0 - h) < 0.5;
      });
    const found = { rect: bySize(60, 40), ellipse: bySize(80, 40), ring: bySize(30, 30) };
    for (const [what, c] of Object.entries(found)) expect(c, `${file}: ${what}`).toBeTruthy();
    const [x0, y0, x1, y1] = extent(found.rect);
    const offset: [number, number] = [(x0 + x1) / 2 - 50, (y0 + y1) / 2 - 40];
    const d = distances(H, offset, [
      { source: sources.rect, imported: found.rect.samples },
      { source: sources.ellipse, imported: found.ellipse.samples },
      { source: sources.ring, imported: found.ring.samples },
    ]);
    d.forEach((v, i) => expect(v, `${file}: shape ${i}`).toBeLessThan(0.05));
    // The rectangle's outline: black, 1 mm.
    expect(found.rect.stroke, `${file}: the outline`).toBeTruthy();
    expect(found.rect.strokeWidth).toBeCloseTo(96 / 25.4, 2);
    if (format === 'pdfcmyk') {
      // The exact CMYK travels through the file; the RGB colours are the profile's conversion.
      expect(found.ring.vCmyk).toEqual({ fill: [12.5, 0, 80, 3] });
      // Black through the print profile: a rich black, mostly K.
      expect(found.rect.vCmyk.stroke[3]).toBeGreaterThan(80);
    } else {
      expect(found.rect.stroke).toBe('#000000');
      const near = (hex: string, want: string) => channels(hex).forEach((v, i) => expect(Math.abs(v - channels(want)[i])).toBeLessThanOrEqual(1));
      near(found.rect.fill, '#e53935');
      near(found.ellipse.fill, '#1e88e5');
      near(found.ring.fill, '#ffeb3b');
    }
    // Away again, for the next format.
    await page.keyboard.press('Control+z');
    await expect.poll(async () => (await readPage(page)).count).toBe(3);
  }
  expect(errors).toEqual([]);
});

test('texts become outlines the size Ghostscript inks them; letters that cannot are counted in a notice', async ({ page }) => {
  const errors: string[] = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await openEditor(page);
  /** The ink of the imported group's text outlines: width and height in mm. */
  const inkOfText = async () => {
    const got = await readPage(page);
    const pts = got.children.filter((c: Any) => c.type === 'path').flatMap((c: Any) => c.samples.flat());
    const xs = pts.map((p: number[]) => p[0]);
    const ys = pts.map((p: number[]) => p[1]);
    return { count: got.children.length, size: [Math.max(...xs) - Math.min(...xs), Math.max(...ys) - Math.min(...ys)] };
  };
  // Embedded by Ghostscript, letter-spaced: the outlines' extent is the ink's.
  const pdf = epsToPdf(dir, 'texto', textEps());
  const [x0, y0, x1, y1] = inkBox(pdf);
  await importByMenu(page, { name: 'texto.pdf', mimeType: 'application/pdf', buffer: readFileSync(pdf) });
  await expect.poll(async () => (await readPage(page)).count).toBe(1);
  const embedded = await inkOfText();
  expect(embedded.count).toBe(1);
  expect(Math.abs(embedded.size[0] - (x1 - x0) * MM_PER_PT)).toBeLessThan(0.05);
  expect(Math.abs(embedded.size[1] - (y1 - y0) * MM_PER_PT)).toBeLessThan(0.05);

  // A standard face the file names without carrying it: drawn from the packaged standard fonts,
  // about as wide as Ghostscript's own face for it.
  await page.keyboard.press('Delete');
  const standard = join(dir, 'helvetica.pdf');
  writeFileSync(standard, unembeddedTextPdf('Helvetica'));
  await importByMenu(page, { name: 'helvetica.pdf', mimeType: 'application/pdf', buffer: readFileSync(standard) });
  await expect.poll(async () => (await readPage(page)).count).toBe(1);
  const [s0, , s1] = inkBox(standard);
  const drawn = await inkOfText();
  expect(Math.abs(drawn.size[0] - (s1 - s0) * MM_PER_PT)).toBeLessThan(1);
  await expect(page.locator('#toast')).not.toContainText('letras');

  // A Type 3 font: the two letters are left out and counted, the square comes in.
  await page.keyboard.press('Delete');
  await importByMenu(page, { name: 'tipo3.pdf', mimeType: 'application/pdf', buffer: type3TextPdf() });
  await expect(page.locator('#toast')).toHaveText(
    'Se dejaron fuera 2 letras de textos que no se pudieron convertir a curvas (su fuente no viene en el archivo o es de un tipo que no se admite): ' +
      'conviértelos a curvas o a imagen en el programa de origen si los necesitas.',
  );
  const got = await readPage(page);
  expect(got.children.map((c: Any) => [c.type, c.fill])).toEqual([['path', '#0000ff']]);
  expect(errors).toEqual([]);
});

test('a turned page comes in as it is shown, and a notice says only its first page was taken', async ({ page }) => {
  await openEditor(page);
  const file = join(dir, 'girada.pdf');
  writeFileSync(file, rotatedTwoPagePdf());
  await importByMenu(page, { name: 'girada.pdf', mimeType: 'application/pdf', buffer: readFileSync(file) });
  await expect(page.locator('#toast')).toHaveText('Se importó la primera página de 2.');
  const got = await readPage(page);
  const centre = (c: Any) => {
    const pts = c.samples.flat();
    const xs = pts.map((p: number[]) => p[0]);
    const ys = pts.map((p: number[]) => p[1]);
    return [(Math.min(...xs) + Math.max(...xs)) / 2, (Math.min(...ys) + Math.max(...ys)) / 2, Math.max(...xs) - Math.min(...xs), Math.max(...ys) - Math.min(...ys)];
  };
  const [red, blue] = got.children.map(centre);
  // Poppler shows the page turned: where its red and blue inks lie, in mm at 72 dpi.
  execFileSync('pdftoppm', ['-r', '72', '-f', '1', '-l', '1', '-singlefile', file, join(dir, 'girada')]);
  const ppm = readFileSync(join(dir, 'girada.ppm'));
  const [, w, h] = /^P6\s+(\d+)\s+(\d+)\s+255\s/.exec(ppm.toString('latin1', 0, 40))!.map(Number);
  const body = ppm.subarray(ppm.length - w * h * 3);
  const inkCentre = (test: (r: number, g: number, b: number) => boolean) => {
    let [x0, y0, x1, y1] = [Infinity, Infinity, -Infinity, -Infinity];
    for (let y = 0; y < h; y++)
      for (let x = 0; x < w; x++) {
        const i = (y * w + x) * 3;
        if (!test(body[i], body[i + 1], body[i + 2])) continue;
        [x0, y0, x1, y1] = [Math.min(x0, x), Math.min(y0, y), Math.max(x1, x + 1), Math.max(y1, y + 1)];
      }
    return [((x0 + x1) / 2) * MM_PER_PT, ((y0 + y1) / 2) * MM_PER_PT, (x1 - x0) * MM_PER_PT, (y1 - y0) * MM_PER_PT];
  };
  expect([w, h]).toEqual([100, 200]);
  const pRed = inkCentre((r, g, b) => r > 200 && g < 60 && b < 60);
  const pBlue = inkCentre((r, g, b) => b > 200 && r < 60 && g < 60);
  // The same sizes (the bar stands upright) and the same way from one to the other.
  expect(red[2]).toBeCloseTo(pRed[2], 1);
  expect(red[3]).toBeCloseTo(pRed[3], 1);
  expect(blue[0] - red[0]).toBeCloseTo(pBlue[0] - pRed[0], 1);
  expect(blue[1] - red[1]).toBeCloseTo(pBlue[1] - pRed[1], 1);
});

test('bad files: a Spanish message each, the page and its history untouched, no page errors', async ({ page }) => {
  test.setTimeout(120_000);
  const errors: string[] = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await openEditor(page);
  await page.keyboard.press('r');
  await page.mouse.click(400, 300);
  await page.waitForTimeout(300);
  const state = () =>
    page.evaluate(() => {
      const t = (window as Any).trazalia;
      return { page: JSON.stringify(t.ed.canvas.toObject(['name'])), history: t.history.stack.length, at: t.history.idx };
    });
  const before = await state();
  const sound = squarePdf();
  const cases: [string, Buffer, string][] = [
    ['dibujo.ai', Buffer.from('%!PS-Adobe-3.0\n%%Creator: Adobe Illustrator(R) 8.0\n%%BoundingBox: 0 0 100 100\n%%EndComments\n'),
      'Este archivo .ai no es compatible con PDF: guárdalo desde Illustrator con «Crear archivo compatible con PDF» o expórtalo como PDF o SVG.'],
    ['nota.pdf', Buffer.from('Esto es un texto con extensión de PDF.\n'), 'El archivo no es un PDF: comprueba que se guardó o exportó como PDF.'],
    ['cerrado.pdf', encryptedPdf(dir), 'El PDF está protegido con contraseña: quítale la protección en el programa que lo creó y vuelve a importarlo.'],
    ['roto.pdf', Buffer.concat([Buffer.from('%PDF-1.7\n'), Buffer.alloc(4000, 0x41)]), 'El PDF está dañado o incompleto: vuelve a exportarlo desde el programa que lo creó.'],
    ['cortado.pdf', sound.subarray(0, 40), 'El PDF está dañado o incompleto: vuelve a exportarlo desde el programa que lo creó.'],
    ['bomba.pdf', nestedFormsPdf(40, 2), 'El PDF repite demasiadas formas anidadas para importarlo (más de 50.000): aplánalo o vuelve a exportarlo desde el programa que lo creó.'],
    ['millon.pdf', manyOperatorsPdf(1_100_000), 'El PDF tiene demasiadas operaciones de dibujo para importarlo (más de un millón): simplifícalo o divídelo en partes.'],
    ['profundo.pdf', nestedFormsPdf(300, 1), 'El PDF anida demasiados niveles de formas: aplánalo o vuelve a exportarlo desde el programa que lo creó.'],
    ['inflado.pdf', inflateBombPdf(300), 'El PDF contiene datos comprimidos demasiado grandes para abrirlos: vuelve a exportarlo desde el programa que lo creó.'],
  ];
  for (const [name, buffer, message] of cases) {
    const started = Date.now();
    await importByMenu(page, { name, mimeType: 'application/pdf', buffer });
    await expect(page.locator('#toast'), name).toHaveText(`No se pudo abrir ${name}: ${message}`, { timeout: 40_000 });
    await expect(page.locator('#toast')).toHaveClass(/error/);
    await expect(page.locator('.busy')).toHaveCount(0);
    expect(await state(), name).toEqual(before);
    console.log(`${name}: ${Date.now() - started} ms`);
  }
  // The sound file the broken ones came from imports.
  await importByMenu(page, { name: 'sano.pdf', mimeType: 'application/pdf', buffer: sound });
  await expect.poll(async () => (await readPage(page)).count).toBe(2);
  expect(errors).toEqual([]);
});
