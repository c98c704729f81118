// SVG import against an independent renderer: real drawings that nobody here
// wrote (the icons Debian's icon themes install) are imported through the
// menu, exported as PNG by the program's own export and compared with
// librsvg's drawing of the same file at the same size (NumPy/SciPy measure
// how much ink lies within 2 px of the other drawing's ink); each is also cut
// to a PLT that hp2xx must read. Smaller files show single faults: outline
// widths under transforms, fonts replaced by their metric twins, entity
// bombs, style sheets, `use`/`symbol`, nested viewports and units.
import { expect, test, type Page } from '@playwright/test';
import { execFileSync, spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { menu, openEditor } from './app';
import { makePng } from './fixtures';

// eslint-disable-next-line @typescript-eslint/no-explicit-any
type Any = any;

const dir = mkdtempSync(join(tmpdir(), 'trazalia-svg-'));
const ICONS = '/usr/share/icons';

/**
 * The corpus: fixed files of Adwaita (symbolic icons: classes, opacity, a
 * mask with an embedded image), Tango (Inkscape drawings: gradients with
 * `href` chains, transforms everywhere, strokes, patterns, text) and Breeze
 * (style sheets with classes and currentColor, `use`, clip paths, tspans).
 */
const CORPUS = [
  'Adwaita/scalable/status/network-error-symbolic.svg',
  'Adwaita/scalable/status/battery-level-70-charging-symbolic.svg',
  'Adwaita/scalable/actions/mail-mark-important-symbolic.svg',
  'Adwaita/scalable/legacy/preferences-system-parental-controls-symbolic.svg',
  'Adwaita/scalable/legacy/preferences-desktop-appearance-symbolic.svg',
  'Adwaita/scalable/places/user-trash-symbolic.svg',
  'Tango/scalable/places/folder.svg',
  'Tango/scalable/places/user-home.svg',
  'Tango/scalable/apps/internet-news-reader.svg',
  'Tango/scalable/actions/media-playback-pause.svg',
  'Tango/scalable/devices/input-mouse.svg',
  'Tango/scalable/status/user-trash-full.svg',
  'Tango/scalable/actions/format-text-bold.svg',
  'Tango/scalable/apps/system-users.svg',
  'Tango/scalable/mimetypes/text-html.svg',
  'breeze/actions/22/zoom-in.svg',
  'breeze/actions/22/debug-step-instruction.svg',
  'breeze/actions/22/adjustrgb.svg',
  'breeze/actions/22/colors-luma.svg',
  'breeze/actions/22/color-management.svg',
  'breeze/apps/48/gpick.svg',
  'breeze/apps/48/kiten.svg',
  'breeze/apps/48/kbruch.svg',
  'breeze/apps/48/utilities-system-monitor.svg',
  'breeze/apps/48/zanshin.svg',
  'breeze/devices/64/printer.svg',
];

/** Output width of both drawings, in pixels. */
const SIZE = 256;

const plotter = { unitsPerMm: 40, init: 'IN;', penSelect: 1, overcutMm: 0, end: 'PU0,0;SP0;', separator: 'lf' };

async function importThroughMenu(page: Page, name: string, svg: string | Buffer): Promise<void> {
  const before = await page.evaluate(() => (window.trazalia!.ed as Any).canvas.getObjects().length);
  const chooser = page.waitForEvent('filechooser');
  await menu(page, 'Archivo', 'Importar imagen o SVG…');
  await (await chooser).setFiles([{ name, mimeType: 'image/svg+xml', buffer: Buffer.from(svg) }]);
  await expect.poll(() => page.evaluate(() => (window.trazalia!.ed as Any).canvas.getObjects().length), { timeout: 20_000 }).toBe(before + 1);
}

/**
 * Puts the last imported drawing's own viewport on a page of its size and
 * exports it as a PNG `width` pixels wide, transparent; also its PLT job.
 */
async function exportDrawing(page: Page, width: number): Promise<{ png: Buffer; plt: string }> {
  const r = await page.evaluate(
    async ({ width, plotter }) => {
      const t = window.trazalia as Any;
      const ed = t.ed;
      const obj = ed.canvas.getObjects().at(-1);
      const { importedViewports } = await t.svgImport();
      const vp = importedViewports.get(obj);
      // The imported object is unrotated and unscaled: its frame is the scene's, shifted.
      obj.set({ left: -vp.x, top: -vp.y });
      obj.setCoords();
      ed.setDocSize((vp.w * 25.4) / 96, (vp.h * 25.4) / 96);
      const { exportRaster } = await t.exporter();
      const png = await exportRaster(ed, { format: 'png', dpi: (96 * width) / vp.w, background: 'transparent', quality: 1, hideCutLines: false });
      const jobs = await t.cut();
      const job = await jobs.pltJob(ed, { tolMm: 0.05, what: 'all', fromMarks: false, optimize: true, profile: plotter });
      return { png: Array.from(png as Uint8Array), plt: job.text as string };
    },
    { width, plotter },
  );
  return { png: Buffer.from(r.png), plt: r.plt };
}

interface Agreement {
  ours: number;
  reference: number;
  ink_ours: number;
  ink_reference: number;
}

/** Our PNG against librsvg's drawing of the same file at the same size. */
function compareWithRsvg(svgPath: string, png: Buffer, stem: string): Agreement {
  const ours = join(dir, `${stem}.png`);
  const theirs = join(dir, `${stem}.rsvg.png`);
  writeFileSync(ours, png);
  const w = png.readUInt32BE(16);
  const h = png.readUInt32BE(20);
  execFileSync('rsvg-convert', ['-w', String(w), '-h', String(h), '-o', theirs, svgPath]);
  return JSON.parse(execFileSync('/usr/bin/python3', ['tests/e2e/svg_ink.py', ours, theirs, '2'], { encoding: 'utf8' })) as Agreement;
}

/** hp2xx's report on a PLT job, with its exit status. */
function hp2xxReads(plt: string, stem: string): string {
  const file = join(dir, `${stem}.plt`);
  writeFileSync(file, plt);
  const r = spawnSync('hp2xx', ['-m', 'pbm', '-f', join(dir, `${stem}.pbm`), file], { encoding: 'utf8' });
  return `${r.stdout}${r.stderr}\nexit ${r.status}`;
}

test('drawings from the icon themes look as librsvg draws them, and cut', async ({ page }) => {
  test.setTimeout(300_000);
  await openEditor(page);
  const rows: { file: string; ours: number; reference: number }[] = [];
  for (const file of CORPUS) {
    const path = join(ICONS, file);
    expect(existsSync(path), `${path} (scripts/setup.sh installs the icon themes)`).toBe(true);
    const stem = `c${rows.length}`; // hp2xx overflows on long file names
    await importThroughMenu(page, file.split('/').at(-1)!, readFileSync(path));
    const { png, plt } = await exportDrawing(page, SIZE);
    const a = compareWithRsvg(path, png, stem);
    rows.push({ file, ...a });
    const report = hp2xxReads(plt, stem);
    expect.soft(report, `${file}: hp2xx`).toContain('HPGL command(s) ignored: 0');
    expect.soft(report, `${file}: hp2xx`).toContain('exit 0');
    await page.evaluate(() => {
      const ed = (window.trazalia as Any).ed;
      for (const o of ed.canvas.getObjects()) ed.canvas.remove(o);
    });
  }
  rows.sort((a, b) => Math.min(a.ours, a.reference) - Math.min(b.ours, b.reference));
  const table = rows.map((r) => `${(100 * r.ours).toFixed(1).padStart(6)} % ${(100 * r.reference).toFixed(1).padStart(6)} %  ${r.file}`);
  console.log(`ink within 2 px (ours near librsvg, librsvg near ours), worst first:\n${table.join('\n')}`);
  writeFileSync(join(dir, 'agreement.txt'), table.join('\n'));
  for (const r of rows) {
    expect.soft(r.ours, `${r.file}: our ink near librsvg's`).toBeGreaterThanOrEqual(0.95);
    expect.soft(r.reference, `${r.file}: librsvg's ink near ours`).toBeGreaterThanOrEqual(0.95);
  }
});

test.describe('single faults', () => {
  test.beforeEach(async ({ page }) => openEditor(page));

  /** Imports SVG text and compares it with librsvg at `width` pixels; returns the agreement. */
  async function agreement(page: Page, name: string, svg: string, width = 400): Promise<Agreement> {
    const path = join(dir, `${name}.svg`);
    writeFileSync(path, svg);
    await importThroughMenu(page, `${name}.svg`, svg);
    const { png, plt } = await exportDrawing(page, width);
    expect(hp2xxReads(plt, name)).toMatch(/HPGL command\(s\) ignored: 0[^]*exit 0$/);
    return compareWithRsvg(path, png, name);
  }

  test('outline widths under transforms are the widths on the page, for every kind of element', async ({ page }) => {
    // Each kind once, inside a group scaled by 4: every outline is 4 px wide
    // on the page; a non-scaling outline stays 1 px.
    const svg = `<svg xmlns="http://www.w3.org/2000/svg" width="400" height="200" viewBox="0 0 200 100">
      <g transform="scale(2)">
        <path fill="none" stroke="#000" d="M2,2 L20,20"/>
        <polyline fill="none" stroke="#000" points="25,2 45,20"/>
        <polygon fill="none" stroke="#000" points="50,2 70,2 60,20"/>
        <line stroke="#000" x1="75" y1="2" x2="95" y2="20"/>
        <rect fill="none" stroke="#000" x="2" y="25" width="18" height="18"/>
        <circle fill="none" stroke="#000" cx="35" cy="34" r="9"/>
        <ellipse fill="none" stroke="#000" cx="60" cy="34" rx="12" ry="8"/>
        <text x="75" y="40" font-size="12" font-family="Roboto" fill="none" stroke="#000">Ab</text>
        <path fill="none" stroke="#000" d="M2,46 L90,46" vector-effect="non-scaling-stroke"/>
      </g></svg>`;
    await importThroughMenu(page, 'trazos.svg', svg);
    const widths = await page.evaluate(() => {
      const g = (window.trazalia as Any).ed.canvas.getObjects().at(-1);
      return g.getObjects().map((o: Any) => ({ type: o.type, width: o.strokeWidth, uniform: o.strokeUniform }));
    });
    expect(widths).toEqual([
      ...['path', 'polyline', 'polygon', 'line', 'rect', 'circle', 'ellipse', 'text'].map((type) => ({ type, width: 4, uniform: true })),
      { type: 'path', width: 1, uniform: true },
    ]);
    // And the page draws them so: librsvg agrees on where the ink is.
    await page.evaluate(() => {
      const ed = (window.trazalia as Any).ed;
      for (const o of ed.canvas.getObjects()) ed.canvas.remove(o);
    });
    const a = await agreement(page, 'trazos', svg.replace(/<text[^]*?<\/text>/, ''));
    expect(Math.min(a.ours, a.reference)).toBeGreaterThanOrEqual(0.97);
  });

  test('style sheets, use and symbol, nested viewports, units, display and visibility', async ({ page }) => {
    const svg = `<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="80mm" height="40mm" viewBox="0 0 160 80">
      <style>
        .rojo { fill: #d32f2f } #a2 { stroke: #1565c0; stroke-width: 3 }
        g.oculto > * { display: none } .tenue { visibility: hidden }
        rect + circle { fill: #2e7d32 }
      </style>
      <defs>
        <symbol id="estrella" viewBox="0 0 10 10"><path d="M5 0 L6.5 3.5 L10 4 L7.3 6.5 L8 10 L5 8.2 L2 10 L2.7 6.5 L0 4 L3.5 3.5 Z"/></symbol>
        <rect id="caja" width="10mm" height="5mm" class="rojo"/>
      </defs>
      <rect x="4" y="4" width="30" height="20" class="rojo"/>
      <circle cx="50" cy="14" r="10"/>
      <use xlink:href="#estrella" x="70" y="4" width="20" height="20" fill="#f9a825"/>
      <use href="#caja" x="100" y="4" transform="rotate(10 100 4)"/>
      <svg x="4" y="40" width="60" height="30" viewBox="0 0 20 20" preserveAspectRatio="xMaxYMid meet">
        <circle cx="10" cy="10" r="9" fill="#6a1b9a"/>
        <circle cx="0" cy="20" r="6" fill="#ef6c00"/>
      </svg>
      <path id="a2" d="M80 40 h 30 v 30" fill="none"/>
      <g class="oculto"><rect x="120" y="40" width="30" height="30"/></g>
      <rect class="tenue" x="120" y="40" width="30" height="30"/>
      <g transform="translate(130 60) scale(0.5)"><rect x="-10" y="-10" width="20" height="20" fill="#00838f" transform="rotate(45)"/></g>
      <g visibility="hidden"><rect x="40" y="30" width="8" height="8"/><rect x="50" y="30" width="8" height="8" visibility="visible" fill="#ad1457"/></g>
      <rect x="60pt" y="0.3in" width="1pc" height="0.2cm" fill="#5d4037"/>
      <image x="120" y="4" width="36" height="18" preserveAspectRatio="xMidYMid meet" href="data:image/png;base64,${makePng(20, 20).toString('base64')}"/>
    </svg>`;
    const a = await agreement(page, 'estilos', svg);
    expect(a.ours).toBeGreaterThanOrEqual(0.97);
    expect(a.reference).toBeGreaterThanOrEqual(0.97);
    // 80 mm wide on the page, whatever the viewBox says.
    const wMm = await page.evaluate(() => (window.trazalia as Any).ed.doc.widthMm);
    expect(wMm).toBeCloseTo(80, 3);
  });

  test('clip paths and gradients (outlines too) are kept, patterns become a colour and say so', async ({ page }) => {
    const svg = `<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="300" height="150" viewBox="0 0 300 150">
      <defs>
        <clipPath id="c"><circle cx="60" cy="75" r="50"/></clipPath>
        <clipPath id="cb" clipPathUnits="objectBoundingBox"><rect x="0" y="0" width="0.5" height="1"/></clipPath>
        <linearGradient id="g0"><stop offset="0" stop-color="#000"/><stop offset="1" stop-color="#1e88e5"/></linearGradient>
        <linearGradient id="g" xlink:href="#g0" x1="0" y1="0" x2="1" y2="0"/>
        <pattern id="p" width="10" height="10" patternUnits="userSpaceOnUse"><rect width="5" height="5" fill="#e53935"/></pattern>
      </defs>
      <g clip-path="url(#c)" transform="translate(5 0)"><rect x="0" y="0" width="150" height="150" fill="url(#g)"/><rect x="60" y="0" width="20" height="150" fill="#000"/></g>
      <rect x="130" y="20" width="60" height="110" fill="#43a047" clip-path="url(#cb)"/>
      <rect x="200" y="20" width="90" height="110" fill="url(#p)"/>
    </svg>`;
    // Clips and gradients as librsvg draws them (the pattern, drawn solid, left out of the measure).
    const a = await agreement(page, 'recortes', svg.replace(/<rect[^>]*url\(#p\)[^>]*>/, ''));
    expect(Math.min(a.ours, a.reference)).toBeGreaterThanOrEqual(0.97);
    // Outlines painted with gradients under gradient transforms, uneven ones included.
    await page.evaluate(() => {
      const ed = (window.trazalia as Any).ed;
      for (const o of ed.canvas.getObjects()) ed.canvas.remove(o);
    });
    const outlines = `<svg xmlns="http://www.w3.org/2000/svg" width="300" height="150">
      <defs><linearGradient id="s" gradientUnits="userSpaceOnUse" x1="0" y1="0" x2="100" y2="0" gradientTransform="matrix(0.5 0.3 -0.2 1.5 20 10)">
        <stop offset="0" stop-color="#263238"/><stop offset="1" stop-color="#6d4c41"/></linearGradient>
        <radialGradient id="r" cx="0.5" cy="0.5" r="0.5" gradientTransform="rotate(30 0.5 0.5)"><stop offset="0" stop-color="#1a237e"/><stop offset="1" stop-color="#004d40"/></radialGradient></defs>
      <rect x="20" y="20" width="110" height="110" fill="none" stroke="url(#s)" stroke-width="8"/>
      <g transform="scale(1.5)"><circle cx="140" cy="50" r="35" fill="none" stroke="url(#r)" stroke-width="6"/></g>
    </svg>`;
    const o = await agreement(page, 'contornos', outlines);
    expect(Math.min(o.ours, o.reference)).toBeGreaterThanOrEqual(0.97);
    expect(Math.abs(o.ink_ours / o.ink_reference - 1)).toBeLessThan(0.03); // outlines as wide as librsvg's, not cut
    await importThroughMenu(page, 'trama.svg', svg);
    await expect(page.locator('#toast')).toHaveText('Los rellenos de trama se han sustituido por un color liso.');
    const objects = await page.evaluate(() => {
      const g = (window.trazalia as Any).ed.canvas.getObjects().at(-1);
      return g.getObjects().map((o: Any) => [o.type, !!o.clipPath, o.type === 'group' ? o.getObjects()[0].fill.type : o.fill]);
    });
    expect(objects).toEqual([
      ['group', true, 'linear'], // the gradient square and the bar, under the circle's clip
      ['rect', true, 'rgb(67, 160, 71)'],
      ['rect', false, 'rgb(229, 57, 53)'], // the pattern's colour
    ]);
    // What cannot be drawn as the file says is told, once, in the user's words.
    const unsupported = `<svg xmlns="http://www.w3.org/2000/svg" width="100" height="50">
      <defs><marker id="m" markerWidth="4" markerHeight="4" refX="2" refY="2"><path d="M0 0 L4 2 L0 4z"/></marker>
        <mask id="k"><rect width="50" height="50" fill="#fff"/></mask><filter id="f"><feGaussianBlur stdDeviation="2"/></filter></defs>
      <path d="M5 25 H45" stroke="#000" marker-end="url(#m)"/><rect x="50" width="20" height="20" mask="url(#k)"/><circle cx="85" cy="25" r="10" filter="url(#f)"/>
    </svg>`;
    await importThroughMenu(page, 'efectos.svg', unsupported);
    await expect(page.locator('#toast')).toHaveText(
      'Las máscaras no se aplican: revisa las zonas que ocultaban. Los filtros (desenfoques, sombras) no se aplican. Las puntas de flecha y otros marcadores de línea no se importan: añádelas en el editor si las necesitas.',
    );
  });

  test('texts in common families are set in their metric twins, with one note naming them', async ({ page }) => {
    const twins = ['/usr/share/fonts/truetype/liberation2/LiberationSerif-Regular.ttf', '/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf'];
    for (const f of twins) expect(existsSync(f), `${f} (scripts/setup.sh installs fonts-liberation2)`).toBe(true);
    // The installed faces reach the editor as fonts loaded from files, as the Host's list would bring them.
    for (const f of twins) {
      const chooser = page.waitForEvent('filechooser');
      await menu(page, 'Archivo', 'Cargar fuentes (TTF / OTF)…');
      await (await chooser).setFiles([{ name: f.split('/').at(-1)!, mimeType: 'font/ttf', buffer: readFileSync(f) }]);
      await expect(page.locator('#toast')).toContainText('Fuente cargada');
    }
    // A diagram's labels, each drawn to fill a box in Times or Helvetica metrics.
    const svg = `<svg xmlns="http://www.w3.org/2000/svg" width="400" height="120" viewBox="0 0 400 120">
      <rect x="10" y="10" width="380" height="40" fill="none" stroke="#000"/>
      <text x="20" y="40" font-family="Times,serif" font-size="24">Entrada del circuito <tspan font-weight="bold">principal</tspan></text>
      <text x="20" y="95" style="font-family: Helvetica; font-size: 24px">Salida</text>
      <text x="200" y="95" font-family="Arial" font-size="24" text-anchor="middle">Tierra</text>
    </svg>`;
    await importThroughMenu(page, 'diagrama.svg', svg);
    await expect(page.locator('#toast')).toHaveText(
      'Fuentes sustituidas por otras de las mismas medidas: Times → Liberation Serif en 1 texto («Entrada del circuito pr…»); Helvetica → Liberation Sans en 1 texto («Salida»); Arial → Liberation Sans en 1 texto («Tierra»).',
    );
    const texts = await page.evaluate(() => {
      const g = (window.trazalia as Any).ed.canvas.getObjects().at(-1);
      return g.getObjects().filter((o: Any) => o.type === 'text').map((o: Any) => ({ text: o.text, family: o.fontFamily, width: o.width }));
    });
    expect(texts.map((t: Any) => [t.text, t.family])).toEqual([
      ['Entrada del circuito', 'Liberation Serif'],
      ['principal', 'Liberation Serif'],
      ['Salida', 'Liberation Sans'],
      ['Tierra', 'Liberation Sans'],
    ]);
    // The widths are Times' and Helvetica's: measured independently with librsvg (fontconfig maps both to Liberation).
    await page.evaluate(() => {
      const ed = (window.trazalia as Any).ed;
      for (const o of ed.canvas.getObjects()) ed.canvas.remove(o);
    });
    const a = await agreement(page, 'diagrama', svg, 800);
    expect(Math.min(a.ours, a.reference)).toBeGreaterThanOrEqual(0.9);
  });

  test('nested entities are refused with a message, quickly, and the page stays as it was', async ({ page }) => {
    await page.keyboard.press('r');
    await page.mouse.click(400, 400);
    const before = await page.evaluate(() => JSON.stringify((window.trazalia as Any).ed.canvas.toObject(['name'])));
    let decl = '<!ENTITY lol0 "lol">';
    for (let i = 1; i <= 9; i++) decl += `<!ENTITY lol${i} "${`&lol${i - 1};`.repeat(10)}">`;
    const bomb = `<?xml version="1.0"?><!DOCTYPE svg [${decl}]><svg xmlns="http://www.w3.org/2000/svg"><text>&lol9;</text><rect width="5" height="5"/></svg>`;
    // And a `use` bomb: ten uses of the previous level, eight levels deep.
    let defs = '<rect id="u0" width="1" height="1"/>';
    for (let i = 1; i <= 8; i++) defs += `<g id="u${i}">${Array.from({ length: 10 }, (_, k) => `<use href="#u${i - 1}" x="${k}"/>`).join('')}</g>`;
    const uses = `<svg xmlns="http://www.w3.org/2000/svg"><defs>${defs}</defs><use href="#u8"/></svg>`;
    for (const [name, text, message] of [
      ['risa.svg', bomb, 'El SVG define entidades XML que se multiplican o remiten a otros archivos, y se ha rechazado por seguridad.'],
      ['clones.svg', uses, 'El SVG repite sus elementos tantas veces que pasaría de 200.000 formas; no se ha importado.'],
    ]) {
      const t0 = Date.now();
      const chooser = page.waitForEvent('filechooser');
      await menu(page, 'Archivo', 'Importar imagen o SVG…');
      await (await chooser).setFiles([{ name, mimeType: 'image/svg+xml', buffer: Buffer.from(text) }]);
      await expect(page.locator('#toast')).toContainText(`No se pudo abrir ${name}: ${message}`);
      expect(Date.now() - t0).toBeLessThan(5000);
    }
    const after = await page.evaluate(() => JSON.stringify((window.trazalia as Any).ed.canvas.toObject(['name'])));
    expect(after).toBe(before);
  });
});
