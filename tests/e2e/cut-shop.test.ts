// The cut dialog's shop options, checked on the PLT files a user saves or
// sends: drag-knife compensation against a simulated knife, weeding lines
// against the design's geometry, panels read back by hp2xx and put back
// together, one job per colour with the pause between them, the preview and
// its figures, and the settings that must be refused.
import { expect, test, type Download, type Page } from '@playwright/test';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { openEditor } from './app';

// eslint-disable-next-line @typescript-eslint/no-explicit-any
type Any = any;
type Pt = [number, number];

const UNITS = 40;

/** A stand-in for the browser's serial interface that records what is written. */
const fakeSerial = `
  window.__serial = { written: [] };
  const port = {
    writable: null,
    async open() {
      this.writable = new WritableStream({ write(chunk) { window.__serial.written.push(...chunk); } });
    },
    async close() {},
  };
  Object.defineProperty(navigator, 'serial', { configurable: true, value: {
    async getPorts() { return [port]; },
    async requestPort() { return port; },
  }});
`;

/** Stores the generic profile with these changes and makes it current. */
async function useProfile(page: Page, changes: Record<string, unknown>): Promise<void> {
  await page.evaluate((c) => {
    localStorage.setItem('trazalia.plotters', JSON.stringify([{ id: 'generic', name: 'Genérico HP-GL', ...c }]));
    localStorage.setItem('trazalia.plotter.actual', 'generic');
  }, changes);
}

/**
 * Replaces the page's objects with an SVG drawing (millimetres), and adds a
 * text in the editor's own font: `words` at (x, y) mm, `size` points.
 */
async function drawing(page: Page, svg: string, text?: { words: string; x: number; y: number; size: number }): Promise<void> {
  await page.evaluate(async ([svgText, words]) => {
    const t = window.trazalia as Any;
    const ed = t.ed;
    for (const o of [...ed.canvas.getObjects()]) ed.canvas.remove(o);
    const { importSvgDrawing } = await t.svgImport();
    await importSvgDrawing(ed, svgText, 'dibujo');
    if (words) {
      const px = 96 / 25.4;
      const box = await ed.addText({ x: words.x * px, y: words.y * px }, words.words);
      box.exitEditing();
      box.set({ fontSize: words.size, fontWeight: 'bold' });
    }
    ed.canvas.discardActiveObject();
  }, [svg, text ?? null] as const);
}

async function openCut(page: Page): Promise<void> {
  await page.locator('#btn-cut').click();
  await expect(page.locator('.modal .cut-figures')).not.toHaveText('Calculando…', { timeout: 20000 });
}

/** Saves from the open cut dialog and returns the files in the order they came. */
async function savePlt(page: Page, expected = 1): Promise<{ name: string; text: string }[]> {
  const files: Download[] = [];
  const listener = (d: Download) => files.push(d);
  page.on('download', listener);
  await page.locator('.modal button', { hasText: 'Guardar PLT' }).click();
  await expect.poll(() => files.length, { timeout: 30000 }).toBe(expected);
  page.off('download', listener);
  return Promise.all(files.map(async (f) => ({ name: f.suggestedFilename(), text: readFileSync(await f.path(), 'utf8') })));
}

/** The knife-down runs of an HP-GL text in millimetres, each starting at the pen-up point before it. */
function cuts(plt: string): Pt[][] {
  const runs: Pt[][] = [];
  let at: Pt = [0, 0];
  let run: Pt[] | null = null;
  for (const c of plt.split(/[;\n]+/)) {
    const op = c.slice(0, 2);
    if (op !== 'PU' && op !== 'PD') continue;
    const n = c.slice(2).split(',').filter(Boolean).map(Number);
    const pts: Pt[] = [];
    for (let i = 0; i + 1 < n.length; i += 2) pts.push([n[i] / UNITS, n[i + 1] / UNITS]);
    if (op === 'PU') run = null;
    else {
      if (!run) runs.push((run = [at]));
      run.push(...pts);
    }
    if (pts.length) at = pts[pts.length - 1];
  }
  return runs;
}

/** Knife-down and knife-up lengths of an HP-GL text. */
function lengths(plt: string): { cut: number; travel: number } {
  let at: Pt = [0, 0], cut = 0, travel = 0;
  for (const c of plt.split(/[;\n]+/)) {
    const op = c.slice(0, 2);
    if (op !== 'PU' && op !== 'PD') continue;
    const n = c.slice(2).split(',').filter(Boolean).map(Number);
    for (let i = 0; i + 1 < n.length; i += 2) {
      const d = Math.hypot(n[i] / UNITS - at[0], n[i + 1] / UNITS - at[1]);
      if (op === 'PD') cut += d;
      else travel += d;
      at = [n[i] / UNITS, n[i + 1] / UNITS];
    }
  }
  return { cut, travel };
}

/** Points along the polyline no further apart than `step`. */
function sample(pl: Pt[], step: number): Pt[] {
  const out: Pt[] = [pl[0]];
  for (let i = 1; i < pl.length; i++) {
    const [ax, ay] = pl[i - 1], [bx, by] = pl[i];
    const n = Math.max(1, Math.ceil(Math.hypot(bx - ax, by - ay) / step));
    for (let k = 1; k <= n; k++) out.push([ax + ((bx - ax) * k) / n, ay + ((by - ay) * k) / n]);
  }
  return out;
}

/** Nearest distance from points to a set of polylines, through a grid of their segments. */
class Segments {
  private cells = new Map<string, [Pt, Pt][]>();
  constructor(lines: Pt[][], private cell = 1) {
    // Long segments go in as pieces no longer than a cell, so each touches few cells.
    for (const l of lines.map((line) => sample(line, cell)))
      for (let i = 1; i < l.length; i++) {
        const a = l[i - 1], b = l[i];
        for (let x = Math.floor(Math.min(a[0], b[0]) / cell); x <= Math.floor(Math.max(a[0], b[0]) / cell); x++)
          for (let y = Math.floor(Math.min(a[1], b[1]) / cell); y <= Math.floor(Math.max(a[1], b[1]) / cell); y++) {
            const key = `${x},${y}`;
            const list = this.cells.get(key);
            if (list) list.push([a, b]);
            else this.cells.set(key, [[a, b]]);
          }
      }
  }
  /** Distance to the nearest segment, or Infinity beyond one cell. */
  distance([px, py]: Pt): number {
    let best = Infinity;
    const cx = Math.floor(px / this.cell), cy = Math.floor(py / this.cell);
    for (let x = cx - 1; x <= cx + 1; x++)
      for (let y = cy - 1; y <= cy + 1; y++)
        for (const [a, b] of this.cells.get(`${x},${y}`) ?? []) {
          const dx = b[0] - a[0], dy = b[1] - a[1];
          const l2 = dx * dx + dy * dy;
          const t = l2 ? Math.max(0, Math.min(1, ((px - a[0]) * dx + (py - a[1]) * dy) / l2)) : 0;
          best = Math.min(best, Math.hypot(px - a[0] - t * dx, py - a[1] - t * dy));
        }
    return best;
  }
}

/**
 * What a swivel knife cuts when its holder follows `route`: the tip trails
 * the holder by `offset` and is dragged along behind it. The blade lands
 * pointing along the route's first stretch.
 */
function dragKnife(route: Pt[], offset: number): Pt[] {
  const holder = sample(route, 0.005);
  let k = 1;
  while (k < route.length && Math.hypot(route[k][0] - route[0][0], route[k][1] - route[0][1]) < 1e-9) k++;
  const d = Math.hypot(route[k][0] - route[0][0], route[k][1] - route[0][1]);
  let tip: Pt = [route[0][0] - ((route[k][0] - route[0][0]) / d) * offset, route[0][1] - ((route[k][1] - route[0][1]) / d) * offset];
  const out: Pt[] = [tip];
  for (const h of holder) {
    const vx = h[0] - tip[0], vy = h[1] - tip[1];
    const l = Math.hypot(vx, vy);
    if (l > offset) tip = [h[0] - (vx / l) * offset, h[1] - (vy / l) * offset];
    out.push(tip);
  }
  return out;
}

/** Worst distances from the design to the cut and back. */
function fit(design: Pt[][], cut: Pt[][]): { designToCut: number; cutToDesign: number } {
  const toCut = new Segments(cut), toDesign = new Segments(design);
  let designToCut = 0, cutToDesign = 0;
  for (const l of design) for (const p of sample(l, 0.05)) designToCut = Math.max(designToCut, toCut.distance(p));
  for (const l of cut) for (const p of sample(l, 0.05)) cutToDesign = Math.max(cutToDesign, toDesign.distance(p));
  return { designToCut, cutToDesign };
}

const STAR = Array.from({ length: 10 }, (_, i) => {
  const r = i % 2 ? 12 : 30, a = (i * Math.PI) / 5 - Math.PI / 2;
  return `${(40 + r * Math.cos(a)).toFixed(3)},${(40 + r * Math.sin(a)).toFixed(3)}`;
}).join(' ');

const DESIGN = `<svg xmlns="http://www.w3.org/2000/svg" width="200mm" height="80mm" viewBox="0 0 200 80">
  <polygon points="${STAR}" fill="none" stroke="#000"/>
  <rect x="80" y="15" width="40" height="40" fill="none" stroke="#000"/>
</svg>`;
const LETTERS = { words: 'VA', x: 170, y: 120, size: 110 };

test('blade offset: a simulated drag knife run over the saved PLT cuts the star, the square and the letters sharp', async ({ page }) => {
  test.setTimeout(120000);
  await openEditor(page);
  await drawing(page, DESIGN, LETTERS);
  const offset = 0.3;

  await useProfile(page, { overcutMm: 0 });
  await openCut(page);
  const [plain] = await savePlt(page);
  await useProfile(page, { overcutMm: 0, bladeOffsetMm: offset });
  await openCut(page);
  const [compensated] = await savePlt(page);

  const design = cuts(plain.text);
  const routes = cuts(compensated.text);
  // Star, square, V, and the A's outline and counter: one route each.
  expect(design.length).toBe(5);
  expect(routes.length).toBe(design.length);
  const knife = routes.map((r) => dragKnife(r, offset));
  const comp = fit(design, knife);
  expect(comp.designToCut).toBeLessThanOrEqual(0.05);
  expect(comp.cutToDesign).toBeLessThanOrEqual(0.05);
  // The same knife over the uncompensated job rounds the corners by about the offset.
  const raw = fit(design, design.map((r) => dragKnife(r, offset)));
  console.log(`[ knife ] offset ${offset} mm: compensated ${comp.designToCut.toFixed(3)} / ${comp.cutToDesign.toFixed(3)} mm, ` +
    `uncompensated corners off by ${raw.designToCut.toFixed(3)} mm`);
  expect(raw.designToCut).toBeGreaterThan(offset / 2);
});

test('weeding: lines run from the frame into the gaps of converted letters and a traced logo, never touching them; the frame is cut last', async ({ page }) => {
  test.setTimeout(120000);
  await openEditor(page);
  await drawing(page, `<svg xmlns="http://www.w3.org/2000/svg" width="10mm" height="10mm" viewBox="0 0 10 10">
    <rect x="0" y="0" width="10" height="10" fill="none" stroke="#000"/></svg>`, { words: 'TRAZO', x: 20, y: 20, size: 120 });
  // A logo traced from a painted bitmap, placed right of the letters.
  await page.evaluate(async () => {
    const t = window.trazalia as Any;
    const ed = t.ed;
    const c = document.createElement('canvas');
    c.width = 400;
    c.height = 200;
    const g = c.getContext('2d')!;
    g.fillStyle = '#fff';
    g.fillRect(0, 0, 400, 200);
    g.fillStyle = '#000';
    for (const [x, r] of [[80, 70], [230, 50], [340, 35]]) {
      g.beginPath();
      g.arc(x, 100, r, 0, 2 * Math.PI);
      g.fill();
    }
    const trace = await t.trace();
    const o = { ...trace.presetOptions('Logo'), colors: 2 };
    const svg = await trace.traceRaster(g.getImageData(0, 0, 400, 200), trace.tracerSettings(o));
    const group = trace.tracedGroup(trace.shapesFromSvg(svg));
    group.set({ left: ed.pageW * 0.7, top: ed.pageH * 0.55, scaleX: 0.5, scaleY: 0.5 });
    group.setCoords();
    ed.canvas.add(group);
  });
  await useProfile(page, {});
  await openCut(page);
  const [plain] = await savePlt(page);
  const design = cuts(plain.text);
  expect(design.length).toBeGreaterThanOrEqual(8);

  await openCut(page);
  await page.locator('.modal .weed-frame input').check();
  await page.locator('.modal .weed-h input').check();
  await page.locator('.modal .weed-v input').check();
  await expect(page.locator('.modal .cut-figures')).toContainText('Corte:');
  const [weeded] = await savePlt(page);
  const runs = cuts(weeded.text);
  // The design comes first, as it was; then the lines; then the frame.
  // The design comes first, as it was, only moved with the frame when the
  // frame would reach past the origin.
  const [dx, dy] = [runs[0][0][0] - design[0][0][0], runs[0][0][1] - design[0][0][1]];
  let moved = 0;
  design.forEach((run, i) => {
    expect(runs[i]).toHaveLength(run.length);
    run.forEach((p, k) => (moved = Math.max(moved, Math.abs(runs[i][k][0] - p[0] - dx), Math.abs(runs[i][k][1] - p[1] - dy))));
  });
  expect(moved).toBeLessThanOrEqual(0.026);
  for (const run of design) for (const p of run) [p[0], p[1]] = [p[0] + dx, p[1] + dy];
  const frame = runs[runs.length - 1];
  const lines = runs.slice(design.length, -1);
  expect(lines.length).toBeGreaterThanOrEqual(4);
  const xs = design.flat().map((p) => p[0]), ys = design.flat().map((p) => p[1]);
  const box = { x0: Math.min(...xs), y0: Math.min(...ys), x1: Math.max(...xs), y1: Math.max(...ys) };
  const fx = frame.map((p) => p[0]), fy = frame.map((p) => p[1]);
  for (const [got, want] of [
    [Math.min(...fx), box.x0 - 5], [Math.max(...fx), box.x1 + 5], [Math.min(...fy), box.y0 - 5], [Math.max(...fy), box.y1 + 5],
  ])
    expect(Math.abs(got - want)).toBeLessThanOrEqual(0.05);
  expect(frame[4]).toEqual(frame[0]);
  expect(Math.min(...fx, ...fy)).toBeGreaterThanOrEqual(0);

  const designSegments = new Segments(design, 2);
  const onFrame = (p: Pt) =>
    Math.min(Math.abs(p[0] - Math.min(...fx)), Math.abs(p[0] - Math.max(...fx)), Math.abs(p[1] - Math.min(...fy)), Math.abs(p[1] - Math.max(...fy))) <= 0.03;
  let nearest = Infinity;
  for (const line of lines) {
    expect(line).toHaveLength(2);
    expect(onFrame(line[0]) || onFrame(line[1])).toBe(true);
    for (const p of sample(line, 0.1)) nearest = Math.min(nearest, designSegments.distance(p));
  }
  // Never crossing or touching: every point of every line keeps clear of every design segment.
  expect(nearest).toBeGreaterThan(0.4);

  // Lines without the frame: the same lines, and no frame after them.
  await openCut(page);
  await page.locator('.modal .weed-frame input').uncheck();
  await expect(page.locator('.modal .cut-figures')).toContainText('Corte:');
  const [linesOnly] = await savePlt(page);
  expect(cuts(linesOnly.text)).toEqual(runs.slice(0, -1));
});

test('panels: a 3 m × 0.5 m job on 600 mm media becomes 6 overlapping panels that hp2xx reads and that join up', async ({ page }) => {
  test.setTimeout(180000);
  await page.addInitScript(fakeSerial);
  await openEditor(page);
  await drawing(page, `<svg xmlns="http://www.w3.org/2000/svg" width="3000mm" height="500mm" viewBox="0 0 3000 500">
    <rect x="0" y="0" width="3000" height="500" fill="none" stroke="#000"/>
    <path d="M 10 20 L 2990 480" fill="none" stroke="#000"/>
    ${Array.from({ length: 12 }, (_, i) => `<circle cx="${120 + i * 250}" cy="250" r="80" fill="none" stroke="#000"/>`).join('')}
  </svg>`);
  await useProfile(page, { mediaWidthMm: 600, overlapMm: 10 });
  await openCut(page);
  // The job does not fit: the dialog offers panels across its length.
  await expect(page.locator('.modal .cut-tile-note')).toContainText('es más grande que el material de 600 mm');
  await expect(page.locator('.modal select.cut-tiles')).toHaveValue('x');
  await expect(page.locator('.modal select.cut-job option')).toHaveCount(6);
  await expect(page.locator('.modal select.cut-job option').nth(1)).toHaveText('Trabajo 2 de 6 · Panel 2 de 6');
  const files = await savePlt(page, 6);
  expect(files.map((f) => f.name)).toEqual(Array.from({ length: 6 }, (_, k) => `corte-panel-${k + 1}-de-6.plt`));

  // Sent, the panels go one at a time, the user readying the media between them.
  await openCut(page);
  await page.locator('.modal button', { hasText: 'Enviar al plotter' }).click();
  await expect(page.locator('.modal .cut-pause')).toHaveText('Panel 2 de 6: coloca el material para este panel y pulsa Continuar');
  expect(await page.evaluate(() => String.fromCharCode(...(window as Any).__serial.written))).toBe(files[0].text);
  await page.locator('.modal button', { hasText: 'Cancelar' }).click();

  await openCut(page);
  await page.locator('.modal .cut-tiles').selectOption('off');
  await expect(page.locator('.modal select.cut-job')).toBeHidden();
  const [whole] = await savePlt(page);
  const job = cuts(whole.text);
  const x0 = Math.min(...job.flat().map((p) => p[0])), y0 = Math.min(...job.flat().map((p) => p[1]));

  const dir = mkdtempSync(join(tmpdir(), 'trazalia-panels-'));
  const placed: Pt[][][] = [];
  files.forEach((f, k) => {
    writeFileSync(join(dir, f.name), f.text);
    const report = execFileSync('sh', ['-c', `hp2xx -m pbm -d 10 -f ${join(dir, `p${k}.pbm`)} ${join(dir, f.name)} 2>&1`], { encoding: 'utf8' });
    expect(report).toContain('HPGL command(s) ignored: 0');
    const range = /Coordinate range: \((-?\d+), (-?\d+)\) \.\.\. \((-?\d+), (-?\d+)\)/.exec(report)!;
    // Within the media across the roll, from the panel's own origin.
    expect(Number(range[1])).toBeGreaterThanOrEqual(0);
    expect(Number(range[3])).toBeLessThanOrEqual(600 * UNITS);
    placed.push(cuts(f.text).map((run) => run.map(([x, y]): Pt => [x + x0 + 590 * k, y + y0])));
  });
  // Put back together, the panels cover the whole job.
  const all = new Segments(placed.flat(), 2);
  let worst = 0;
  for (const run of job) for (const p of sample(run, 1)) worst = Math.max(worst, all.distance(p));
  expect(worst).toBeLessThanOrEqual(0.05);
  // The diagonal's piece ending on a panel's far edge lies on its neighbour's piece.
  let joins = 0;
  for (let k = 0; k + 1 < placed.length; k++) {
    const next = new Segments(placed[k + 1], 2);
    for (const run of placed[k])
      for (const p of [run[0], run[run.length - 1]])
        if (Math.abs(p[0] - (x0 + 590 * k + 600)) < 0.03 && p[1] > y0 + 1 && p[1] < y0 + 499) {
          expect(next.distance(p)).toBeLessThanOrEqual(0.05);
          joins++;
        }
  }
  expect(joins).toBeGreaterThanOrEqual(5);
});

test('one job per colour, in the page order, with a pause to change the vinyl between them', async ({ page }) => {
  await page.addInitScript(fakeSerial);
  await openEditor(page);
  await drawing(page, `<svg xmlns="http://www.w3.org/2000/svg" width="200mm" height="50mm" viewBox="0 0 200 50">
    <rect x="120" y="5" width="40" height="40" fill="none" stroke="#e53935"/>
    <circle cx="20" cy="25" r="20" fill="none" stroke="#1e88e5"/>
    <rect x="60" y="5" width="40" height="40" fill="none" stroke="#43a047"/>
    <circle cx="180" cy="25" r="15" fill="none" stroke="#e53935"/>
  </svg>`);
  await useProfile(page, {});
  await openCut(page);
  await page.locator('.modal .cut-by-color input').check();
  await expect(page.locator('.modal select.cut-job option')).toHaveText([
    'Trabajo 1 de 3 · #e53935', 'Trabajo 2 de 3 · #1e88e5', 'Trabajo 3 de 3 · #43a047',
  ]);
  const files = await savePlt(page, 3);
  expect(files.map((f) => f.name)).toEqual(['corte-e53935.plt', 'corte-1e88e5.plt', 'corte-43a047.plt']);
  expect(files.map((f) => cuts(f.text).length)).toEqual([2, 1, 1]);

  const written = () => page.evaluate(() => String.fromCharCode(...(window as Any).__serial.written));
  await openCut(page);
  await page.locator('.modal button', { hasText: 'Enviar al plotter' }).click();
  const pause = page.locator('.modal .cut-pause');
  await expect(pause).toHaveText('Cambia el vinilo a #1e88e5 y pulsa Continuar');
  expect(await written()).toBe(files[0].text);
  await page.locator('.modal button', { hasText: 'Continuar' }).click();
  await expect(pause).toHaveText('Cambia el vinilo a #43a047 y pulsa Continuar');
  expect(await written()).toBe(files[0].text + files[1].text);
  await page.locator('.modal button', { hasText: 'Continuar' }).click();
  await expect(page.locator('#toast')).toHaveText('Enviados 3 trabajos: 4 contornos.');
  expect(await written()).toBe(files.map((f) => f.text).join(''));

  // Stopping at a pause sends nothing more.
  await openCut(page);
  await page.locator('.modal button', { hasText: 'Enviar al plotter' }).click();
  await page.locator('.modal button', { hasText: 'Cancelar' }).click();
  await expect(page.locator('#toast')).toHaveText('Corte detenido: se enviaron 1 de 3 trabajos.');
  expect(await written()).toBe(files.map((f) => f.text).join('') + files[0].text);
});

test('the preview highlights the first path of the file, and its figures are the job\'s', async ({ page }) => {
  await openEditor(page);
  await drawing(page, DESIGN, LETTERS);
  await useProfile(page, { speedCmS: 40 });
  await openCut(page);
  await page.locator('.modal .weed-frame input').check();
  await expect(page.locator('.modal .cut-figures')).toContainText('Corte:');
  const shown = await page.evaluate(() => {
    const c = document.querySelector<HTMLCanvasElement>('.modal canvas.cut-preview')!;
    const [px, py] = c.dataset.firstPx!.split(',').map(Number);
    const rgba = Array.from(c.getContext('2d')!.getImageData(Math.round(px), Math.round(py), 1, 1).data);
    return { mm: c.dataset.firstMm!.split(',').map(Number), rgba, figures: document.querySelector('.modal .cut-figures')!.textContent! };
  });
  const [file] = await savePlt(page);
  const first = cuts(file.text)[0][0];
  expect(Math.abs(shown.mm[0] - first[0])).toBeLessThanOrEqual(0.0125);
  expect(Math.abs(shown.mm[1] - first[1])).toBeLessThanOrEqual(0.0125);
  expect(shown.rgba.slice(0, 3)).toEqual([0xff, 0x6d, 0x00]);

  const m = /^Corte: ([\d,]+) mm · Desplazamientos: ([\d,]+) mm · Tiempo estimado: (?:(\d+) min )?(\d+) s$/.exec(shown.figures)!;
  expect(m).not.toBeNull();
  const num = (s: string) => Number(s.replace(',', '.'));
  const { cut, travel } = lengths(file.text);
  expect(Math.abs(num(m[1]) - cut) / cut).toBeLessThan(0.01);
  expect(Math.abs(num(m[2]) - travel) / travel).toBeLessThan(0.01);
  const seconds = Number(m[3] ?? 0) * 60 + Number(m[4]);
  const runs = cuts(file.text).length;
  expect(Math.abs(seconds - ((cut + travel) / 400 + runs * 0.1))).toBeLessThanOrEqual(1);
});

test('impossible settings get a message and nothing is sent or stored', async ({ page }) => {
  await page.addInitScript(fakeSerial);
  await openEditor(page);
  const written = () => page.evaluate(() => (window as Any).__serial.written.length);

  // In the profile dialog: the field's value is refused on "Usar este plotter".
  await useProfile(page, {});
  const storedBefore = await page.evaluate(() => localStorage.getItem('trazalia.plotters'));
  const fields: [string, string, string][] = [
    ['Compensación de cuchilla (mm)', '-1', 'La compensación de cuchilla debe ser un número entre 0 y 2 mm.'],
    ['Compensación de cuchilla (mm)', '1e999', 'La compensación de cuchilla debe ser un número entre 0 y 2 mm.'],
    ['Ancho del material (mm)', '5', 'El solape debe ser menor que el ancho del material.'],
    ['Solape (mm)', 'abc', 'El solape debe ser un número de 0 mm o más.'],
  ];
  for (const [label, value, message] of fields) {
    await page.locator('#btn-cut').click();
    await page.locator('.modal button', { hasText: 'Cambiar o configurar…' }).click();
    await page.locator('.modal label.row', { hasText: label }).locator('input').fill(value);
    await page.locator('.modal button', { hasText: 'Usar este plotter' }).click();
    await expect(page.locator('#toast')).toHaveText(message);
    await expect(page.locator('.modal .modal-title')).toHaveText('Plotters');
    await page.keyboard.press('Escape');
  }
  expect(await page.evaluate(() => localStorage.getItem('trazalia.plotters'))).toBe(storedBefore);

  // In the cut dialog: what a stored profile or the job itself makes impossible.
  await drawing(page, `<svg xmlns="http://www.w3.org/2000/svg" width="5000mm" height="0.8mm" viewBox="0 0 5000 0.8">
    <rect x="0" y="0" width="5000" height="0.8" fill="none" stroke="#000"/></svg>`);
  const cases: [Record<string, unknown>, string | RegExp, () => Promise<void>][] = [
    [{ bladeOffsetMm: -1 }, 'La compensación de cuchilla debe ser un número entre 0 y 2 mm.', async () => {}],
    [{ mediaWidthMm: 5, overlapMm: 10 }, 'El solape debe ser menor que el ancho del material.', async () => {}],
    [{ mediaWidthMm: 1, overlapMm: 0.5 }, /^El trabajo necesita 99\d\d paneles y el máximo es 100: usa un material más ancho o reduce el diseño\.$/, async () => {}],
    [{}, 'No hay nada para cortar.', async () => {
      await page.evaluate(() => {
        const ed = (window.trazalia as Any).ed;
        for (const o of [...ed.canvas.getObjects()]) ed.canvas.remove(o);
      });
    }],
  ];
  for (const [profile, message, before] of cases) {
    await before();
    await useProfile(page, profile);
    await openCut(page);
    await expect(page.locator('.modal .cut-figures')).toHaveText(message);
    await page.locator('.modal button', { hasText: 'Enviar al plotter' }).click();
    await expect(page.locator('#toast')).toHaveText(message);
    await page.keyboard.press('Escape');
    expect(await written()).toBe(0);
  }
});
