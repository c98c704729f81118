// DXF import as a person does it: files written by ezdxf (every entity the
// reader draws, four units, blocks and arrays) chosen in "Importar imagen o
// SVG…" or dropped on the stage, compared with ezdxf's own geometry; our own
// DXF export read back to the same paths; bad files (ten million vertices,
// cut short, binary) refused or kept partly with a message, the document as
// it was.
import { expect, test, type Page } from '@playwright/test';
import { execFileSync } from 'node:child_process';
import { createWriteStream, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { menu, openEditor, settle } from './app';

// eslint-disable-next-line @typescript-eslint/no-explicit-any
type Any = any;

const dir = mkdtempSync(join(tmpdir(), 'trazalia-dxf-'));
const py = (args: string[], input?: string) =>
  execFileSync('/usr/bin/python3', ['tests/e2e/dxf_ezdxf.py', ...args], { input, maxBuffer: 1 << 28 }).toString();

interface Made {
  file: string;
  insunits: number;
  mm: number;
}
let made: Made[] = [];
test.beforeAll(() => {
  made = JSON.parse(py(['make', dir])) as Made[];
});
test.afterAll(() => rmSync(dir, { recursive: true, force: true }));

async function chooseFile(page: Page, path: string): Promise<void> {
  const chooser = page.waitForEvent('filechooser');
  await menu(page, 'Archivo', 'Importar imagen o SVG…');
  await (await chooser).setFiles(path);
}

/** Drops files on the stage the way the browser delivers them. */
async function dropFile(page: Page, name: string, bytes: Buffer): Promise<void> {
  await page.evaluate(({ name, data }) => {
    const dt = new DataTransfer();
    dt.items.add(new File([Uint8Array.from(atob(data), (c) => c.charCodeAt(0))], name));
    const stage = document.getElementById('stage')!;
    stage.dispatchEvent(new DragEvent('dragenter', { bubbles: true, dataTransfer: dt }));
    stage.dispatchEvent(new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: dt }));
  }, { name, data: bytes.toString('base64') });
}

interface Imported {
  name: string;
  selected: boolean;
  /** Names of the group's children (the layers), in order. */
  children: string[];
  /** Each path flattened (128 points a curve) in page millimetres, with its stroke and layer. */
  paths: { pts: [number, number][]; stroke: string; layer: string; closed: boolean; uniform: boolean; widthMm: number }[];
  centre: [number, number];
}

/** The last object on the page, every path of it flattened in page millimetres. */
function lastImported(page: Page): Promise<Imported> {
  return page.evaluate(() => {
    const ed = window.trazalia!.ed as Any;
    const mm = 25.4 / 96;
    const top = ed.canvas.getObjects().at(-1);
    const out: Any = { name: top.name, selected: ed.canvas.getActiveObject() === top, children: [], paths: [],
      centre: [ed.doc.widthMm / 2, ed.doc.heightMm / 2] };
    if (top.type === 'group') out.children = top.getObjects().map((o: Any) => o.name ?? '');
    const visit = (o: Any, layer: string) => {
      if (o.type === 'group') {
        for (const c of o.getObjects()) visit(c, o === top ? (c.name ?? '') : layer);
        return;
      }
      const m = o.calcTransformMatrix();
      const map = (x: number, y: number): [number, number] => {
        const px = x - o.pathOffset.x, py = y - o.pathOffset.y;
        return [(m[0] * px + m[2] * py + m[4]) * mm, (m[1] * px + m[3] * py + m[5]) * mm];
      };
      const pts: [number, number][] = [];
      let cur: [number, number] = [0, 0];
      let start: [number, number] = [0, 0];
      let closed = false;
      for (const c of o.path) {
        if (c[0] === 'M') {
          cur = start = [c[1], c[2]];
          pts.push(map(c[1], c[2]));
        } else if (c[0] === 'L') {
          cur = [c[1], c[2]];
          pts.push(map(c[1], c[2]));
        } else if (c[0] === 'C') {
          for (let i = 1; i <= 128; i++) {
            const t = i / 128, u = 1 - t;
            const x = u * u * u * cur[0] + 3 * u * u * t * c[1] + 3 * u * t * t * c[3] + t * t * t * c[5];
            const y = u * u * u * cur[1] + 3 * u * u * t * c[2] + 3 * u * t * t * c[4] + t * t * t * c[6];
            pts.push(map(x, y));
          }
          cur = [c[5], c[6]];
        } else if (c[0] === 'Z') {
          closed = true;
          pts.push(map(start[0], start[1]));
        }
      }
      out.paths.push({ pts, stroke: o.stroke, layer, closed, uniform: o.strokeUniform, widthMm: o.strokeWidth * mm });
    };
    visit(top, top.name);
    return out;
  });
}

const canvasJson = (page: Page) => page.evaluate(() => JSON.stringify((window.trazalia!.ed as Any).canvas.toObject(['name'])));
const historyLength = (page: Page) => page.evaluate(() => (window.trazalia!.history as Any).stack.length);

test('files written by ezdxf: every entity, in four units, at its true size in the middle of the page', async ({ page }) => {
  test.setTimeout(120_000);
  await openEditor(page);
  for (const m of made) {
    await test.step(m.file, async () => {
      const count = await page.evaluate(() => (window.trazalia!.ed as Any).canvas.getObjects().length);
      const base = m.file.replace(/\.dxf$/, '');
      // One file by the drop, the others by the menu's file picker.
      if (m.file === 'centimetros.dxf') await dropFile(page, m.file, readFileSync(join(dir, m.file)));
      else await chooseFile(page, join(dir, m.file));
      await expect.poll(() => page.evaluate(() => (window.trazalia!.ed as Any).canvas.getObjects().length)).toBe(count + 1);
      const got = await lastImported(page);
      expect(got.name).toBe(base);
      expect(got.selected).toBe(true);
      // Within 0.01 mm of ezdxf's geometry both ways, the same size, centred on the page.
      const cmp = JSON.parse(py(['compare'], JSON.stringify({ file: join(dir, m.file), paths: got.paths.map((p) => p.pts), centre: got.centre })));
      expect(cmp.oursToEzdxf).toBeLessThan(0.01);
      expect(cmp.ezdxfToOurs).toBeLessThan(0.01);
      expect(Math.abs(cmp.sizeOurs[0] - cmp.sizeEzdxf[0])).toBeLessThan(0.01);
      expect(Math.abs(cmp.sizeOurs[1] - cmp.sizeEzdxf[1])).toBeLessThan(0.01);
      expect(Math.abs(cmp.centreOurs[0] - got.centre[0])).toBeLessThan(0.01);
      expect(Math.abs(cmp.centreOurs[1] - got.centre[1])).toBeLessThan(0.01);
      for (const p of got.paths) {
        expect(p.uniform).toBe(true);
        expect(p.widthMm).toBeCloseTo(0.25, 6);
      }
      if (m.file === 'r12.dxf') {
        expect(got.children).toEqual(['Señal', '0']);
        expect(cmp.sizeOurs[0]).toBeCloseTo(70, 2);
        return;
      }
      // The drawing is 225.75 × 133.13 mm whatever unit the file uses.
      expect(cmp.sizeOurs[0]).toBeCloseTo(225.745, 2);
      expect(cmp.sizeOurs[1]).toBeCloseTo(133.127, 2);
      expect(got.children).toEqual(['Corte', 'Grabado', 'Verdadero', '0']);
      const strokes = (layer: string) => new Set(got.paths.filter((p) => p.layer === layer).map((p) => p.stroke));
      expect([...strokes('Corte')]).toEqual(expect.arrayContaining(['#ff0000', '#c86432', '#00ff00'])); // BYLAYER, true colour, BYBLOCK
      expect([...strokes('Verdadero')]).toEqual(['#123456']);
      expect([...strokes('Grabado')]).toEqual(expect.arrayContaining(['#0000ff', '#ff00ff'])); // BYLAYER, ACI 6
      expect(got.paths.length).toBe(49);
      await expect(page.locator('#toast')).toHaveText('No se importaron 1 sombreado, 1 texto y 2 elementos de capas apagadas o congeladas.');
    });
  }
  // Each import is one undo step.
  await settle(page);
  const n = await page.evaluate(() => (window.trazalia!.ed as Any).canvas.getObjects().length);
  await page.keyboard.press('Control+z');
  await expect.poll(() => page.evaluate(() => (window.trazalia!.ed as Any).canvas.getObjects().length)).toBe(n - 1);
});

test('our own DXF export reads back to the same paths', async ({ page }) => {
  await openEditor(page);
  // A red square turned 20° and a blue ellipse.
  await page.keyboard.press('r');
  await page.mouse.click(400, 300);
  await page.keyboard.press('e');
  await page.mouse.click(600, 300);
  await page.evaluate(() => {
    const ed = window.trazalia!.ed as Any;
    const [rect, ell] = ed.canvas.getObjects();
    rect.set({ stroke: '#ff0000', angle: 20 });
    ell.set({ stroke: '#0000ff', fill: '' });
    rect.setCoords();
    ell.setCoords();
    ed.canvas.requestRenderAll();
  });
  await page.locator('#btn-export').click();
  await page.locator('.modal .opts input[type="text"]').fill('corte');
  await page.locator('.modal .fmt[data-fmt="dxf"]').click();
  const download = page.waitForEvent('download');
  await page.locator('.modal button', { hasText: /^Exportar$/ }).click();
  const file = join(dir, 'corte.dxf');
  await (await download).saveAs(file);
  await expect(page.locator('.modal .formats')).toHaveCount(0);
  // What the file holds, read by ezdxf: one polyline per path, Y up.
  const written = JSON.parse(execFileSync('/usr/bin/python3', ['-c', [
    'import sys, json, ezdxf',
    'd = ezdxf.readfile(sys.argv[1])',
    'print(json.dumps([{"pts": [[v.dxf.location.x, v.dxf.location.y] for v in p.vertices], "closed": p.is_closed,',
    '  "layer": p.dxf.layer} for p in d.modelspace().query("POLYLINE")]))',
  ].join('\n'), file]).toString()) as { pts: [number, number][]; closed: boolean; layer: string }[];
  expect(written.length).toBe(2);

  await chooseFile(page, file);
  await expect.poll(() => page.evaluate(() => (window.trazalia!.ed as Any).canvas.getObjects().length)).toBe(3);
  const got = await lastImported(page);
  expect(got.name).toBe('corte');
  expect(got.paths.length).toBe(2);
  // Same paths, point for point: Y flipped, the whole moved by one offset.
  const offset = [got.paths[0].pts[0][0] - written[0].pts[0][0], got.paths[0].pts[0][1] + written[0].pts[0][1]];
  got.paths.forEach((p, i) => {
    const w = written[i];
    expect(p.closed).toBe(w.closed);
    const pts = p.closed ? p.pts.slice(0, -1) : p.pts;
    expect(pts.length).toBe(w.pts.length);
    pts.forEach(([x, y], k) => {
      expect(Math.abs(x - offset[0] - w.pts[k][0])).toBeLessThan(1e-6);
      expect(Math.abs(-(y - offset[1]) - w.pts[k][1])).toBeLessThan(1e-6);
    });
  });
  expect(got.paths.map((p) => p.stroke)).toEqual(['#ff0000', '#0000ff']);
  expect(got.children).toEqual(['COLOR_FF0000', 'COLOR_0000FF']);
});

test('a CAD drawing of 12,000 separate lines arrives joined by layer and colour', async ({ page }) => {
  await openEditor(page);
  let text = '0\nSECTION\n2\nENTITIES\n';
  for (let i = 0; i < 12_000; i++) {
    const x = (i % 120) * 2, y = Math.floor(i / 120) * 0.9;
    text += `0\nLINE\n8\n${i % 2 ? 'Corte' : 'Grabado'}\n62\n${i % 3 ? 1 : 5}\n10\n${x}\n20\n${y}\n11\n${x + 1.5}\n21\n${y + 0.5}\n`;
  }
  text += '0\nENDSEC\n0\nEOF\n';
  await dropFile(page, 'plano.dxf', Buffer.from(text));
  await expect(page.locator('#toast')).toHaveText('Sus 12.000 trazados se unieron por capa y color en trazados compuestos.');
  const got = await lastImported(page);
  expect(got.name).toBe('plano');
  expect(got.children).toEqual(['Grabado', 'Corte']);
  expect(got.paths.length).toBe(4);
  // Every line is there, at its place: 239.5 × 89.6 mm, centred on the page.
  const xs = got.paths.flatMap((p) => p.pts.map((q) => q[0])), ys = got.paths.flatMap((p) => p.pts.map((q) => q[1]));
  expect(xs.length).toBe(24_000);
  expect(Math.max(...xs) - Math.min(...xs)).toBeCloseTo(239.5, 6);
  expect(Math.max(...ys) - Math.min(...ys)).toBeCloseTo(89.6, 6);
  expect((Math.max(...xs) + Math.min(...xs)) / 2).toBeCloseTo(got.centre[0], 6);
  expect((Math.max(...ys) + Math.min(...ys)) / 2).toBeCloseTo(got.centre[1], 6);
});

test('bad files: ten million vertices, a file cut short, a binary DXF', async ({ page }) => {
  test.setTimeout(120_000);
  await openEditor(page);
  await page.keyboard.press('r');
  await page.mouse.click(400, 300);
  await settle(page);
  const before = await canvasJson(page);
  const steps = await historyLength(page);

  // Ten million vertices (about 230 MB), written here and never kept.
  const huge = join(dir, 'enorme.dxf');
  await new Promise<void>((resolve, reject) => {
    const out = createWriteStream(huge);
    out.on('error', reject);
    out.write('0\nSECTION\n2\nENTITIES\n');
    let v = 0;
    const pump = () => {
      while (v < 10_000_000) {
        let chunk = '0\nLWPOLYLINE\n8\n0\n90\n1000\n70\n0\n';
        for (let k = 0; k < 1000; k++, v++) chunk += `10\n${v % 997}.125\n20\n${(v / 997) | 0}.5\n`;
        if (!out.write(chunk)) {
          out.once('drain', pump);
          return;
        }
      }
      out.end('0\nENDSEC\n0\nEOF\n', () => resolve());
    };
    pump();
  });
  expect(statSync(huge).size).toBeGreaterThan(200e6);
  const t0 = Date.now();
  await chooseFile(page, huge);
  await expect(page.locator('#toast')).toHaveText(
    'No se pudo abrir enorme.dxf: El dibujo tiene demasiados puntos (más de 2.000.000): simplifícalo o divídelo en varios archivos.',
    { timeout: 60_000 },
  );
  const seconds = (Date.now() - t0) / 1000;
  expect(seconds).toBeLessThan(45);
  rmSync(huge);
  // The engine's memory stays far below the file's size: it never held the file.
  const wasmMb = await page.evaluate(async () => {
    const engine = await (window.trazalia!.engine as Any)();
    return engine.memoryBytes() / 2 ** 20;
  });
  expect(wasmMb).toBeLessThan(200);
  expect(await canvasJson(page)).toBe(before);
  expect(await historyLength(page)).toBe(steps);

  // Cut short inside the entities: what was complete comes in, with a word.
  const whole = readFileSync(join(dir, 'entidades.dxf'));
  const at = whole.indexOf('ENTITIES');
  const cut = whole.subarray(0, at + Math.floor((whole.length - at) * 0.5));
  await dropFile(page, 'cortado.dxf', cut);
  await expect(page.locator('#toast')).toContainText('El DXF está incompleto: se importó lo que estaba completo.');
  const partial = await lastImported(page);
  expect(partial.name).toBe('cortado');
  expect(partial.paths.length).toBeGreaterThan(3);
  expect(partial.paths.length).toBeLessThan(49);
  await page.keyboard.press('Control+z');
  await expect.poll(() => canvasJson(page)).toBe(before);
  const afterUndo = await historyLength(page);

  // Cut before any entity: nothing to add.
  await dropFile(page, 'cabecera.dxf', whole.subarray(0, at + 40));
  await expect(page.locator('#toast')).toHaveText('No se pudo abrir cabecera.dxf: El DXF está incompleto y no tiene ninguna forma completa.');
  await dropFile(page, 'binario.dxf', readFileSync(join(dir, 'binario.dxf')));
  await expect(page.locator('#toast')).toHaveText(
    'No se pudo abrir binario.dxf: Es un DXF binario: guárdalo como DXF de texto (ASCII) y vuelve a abrirlo.',
  );
  await expect(page.locator('#toast')).toHaveClass(/error/);
  await dropFile(page, 'texto.dxf', Buffer.from('Esto no es un DXF\n'));
  await expect(page.locator('#toast')).toHaveText('No se pudo abrir texto.dxf: No es un archivo DXF de texto.');
  writeFileSync(join(dir, 'solo-texto.dxf'), '0\nSECTION\n2\nENTITIES\n0\nTEXT\n8\n0\n10\n0\n20\n0\n1\nHola\n0\nENDSEC\n0\nEOF\n');
  await chooseFile(page, join(dir, 'solo-texto.dxf'));
  await expect(page.locator('#toast')).toHaveText(
    'No se pudo abrir solo-texto.dxf: El DXF no tiene formas que se puedan importar. No se importó 1 texto.',
  );
  await settle(page);
  expect(await canvasJson(page)).toBe(before);
  expect(await historyLength(page)).toBe(afterUndo);
});
