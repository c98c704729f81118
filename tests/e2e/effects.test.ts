// The effects as a sign maker uses them, through "Objeto → Silueta…" and
// "Objeto → Sombra…": coloured bands behind a text (checked against Shapely's
// exact offsets), inward outline bands, drop shadows as vectors and as
// blurred bitmaps (the blur measured across the shadow's edge), a gold glow,
// shadows on the floor in perspective, and the attempts that must change
// nothing.
import { expect, test, type Page } from '@playwright/test';
import { execFileSync } from 'node:child_process';
import { menu, openEditor, selectedNames, settle } from './app';

// eslint-disable-next-line @typescript-eslint/no-explicit-any
type Any = any;

const PX_PER_MM = 96 / 25.4;

async function load(page: Page, objects: unknown[]): Promise<void> {
  await page.evaluate(async (objects) => {
    const ed = window.trazalia!.ed as Any;
    await ed.canvas.loadFromJSON({ objects });
    ed.canvas.requestRenderAll();
    ed.emit('commit');
  }, objects);
  await settle(page);
}

async function select(page: Page, names: string[]): Promise<void> {
  await page.evaluate((names) => {
    const ed = window.trazalia!.ed as Any;
    ed.select(names.map((n: string) => ed.canvas.getObjects().find((o: Any) => o.name === n)));
  }, names);
}

/** A rectangle `w` × `h` mm with its top-left corner at (x, y) mm. */
const rect = (name: string, x: number, y: number, w: number, h: number, fill = '#2255aa') => ({
  type: 'Rect',
  name,
  left: (x + w / 2) * PX_PER_MM,
  top: (y + h / 2) * PX_PER_MM,
  width: w * PX_PER_MM,
  height: h * PX_PER_MM,
  fill,
  strokeWidth: 0,
});

interface Seen {
  name: string;
  type: string;
  x: number;
  y: number;
  w: number;
  h: number;
  fill: unknown;
  stroke: unknown;
  strokeMm: number;
  opacity: number;
  members?: Seen[];
}

/** Every object on the page in stacking order, its box in mm (strokes left out), groups with their members. */
function seen(page: Page): Promise<Seen[]> {
  return page.evaluate(() => {
    const ed = window.trazalia!.ed as Any;
    const describe = (o: Any): Any => {
      const b = ed.boundsMm(o);
      const sw = o.stroke ? (o.strokeWidth * 25.4) / 96 : 0;
      return {
        name: o.name,
        type: o.type,
        x: b.x + sw / 2,
        y: b.y + sw / 2,
        w: b.w - sw,
        h: b.h - sw,
        fill: o.fill,
        stroke: o.stroke,
        strokeMm: o.stroke ? sw : 0,
        opacity: o.opacity,
        members: o.type === 'group' ? o.getObjects().map(describe) : undefined,
      };
    };
    return ed.canvas.getObjects().map(describe);
  });
}

const toast = (page: Page) => page.locator('#toast');
const dialog = (page: Page) => page.locator('.modal');

/** Opens an effect's dialog from the menu "Objeto". */
async function open(page: Page, item: 'Silueta…' | 'Sombra…'): Promise<void> {
  await menu(page, 'Objeto', item);
  await expect(dialog(page)).toContainText(item.replace('…', ''));
}

/** The dialog's field or list labelled exactly `label`. */
const control = (page: Page, label: string) => dialog(page).locator(`.row:has(> .lbl:text-is("${label}")) :is(select, input)`);

/** The text of the dialog's colour control labelled `label`. */
const colour = (page: Page, label: string) => dialog(page).locator(`.row:has(> .lbl:text-is("${label}")) .color-text`);

/** Fills the dialog's fields by their labels; lists are chosen by their option's text. */
async function fill(page: Page, values: Record<string, string>): Promise<void> {
  for (const [label, value] of Object.entries(values)) {
    const c = control(page, label);
    if ((await c.evaluate((e) => e.tagName)) === 'SELECT') await c.selectOption({ label: value });
    else await c.fill(value);
  }
}

/** Presses the dialog's main button, clearing any earlier message first. */
async function create(page: Page, button: 'Crear silueta' | 'Crear sombra'): Promise<void> {
  await page.evaluate(() => (document.getElementById('toast')!.textContent = ''));
  await dialog(page).getByRole('button', { name: button }).click();
}

/** The undo history: the snapshot shown and how many steps it holds. */
function history(page: Page): Promise<{ snap: string; steps: number }> {
  return page.evaluate(() => {
    const h = window.trazalia!.history as Any;
    const ed = window.trazalia!.ed as Any;
    const active = ed.selected();
    ed.canvas.discardActiveObject();
    const snap = h.snapshot();
    ed.select(active);
    return { snap, steps: h.idx };
  });
}

async function undo(page: Page): Promise<void> {
  await settle(page);
  await page.keyboard.press('Control+z');
  await settle(page);
}

test.describe('effects', () => {
  test.beforeEach(async ({ page }) => openEditor(page));

  test('a silhouette with the defaults: three bands from white to blue behind a text, at Shapely\'s 3, 6 and 9 mm; one undo step', async ({ page }) => {
    test.setTimeout(120_000);
    await page.evaluate(async () => {
      const ed = window.trazalia!.ed as Any;
      ed.style.fontSizePt = 150;
      const t = await ed.addText({ x: 560, y: 190 }, 'LUZ');
      t.exitEditing();
      t.set({ fill: '#ffffff', stroke: null });
      t.name = 'Texto';
      ed.canvas.discardActiveObject();
      ed.emit('commit');
    });
    await settle(page);
    const before = await history(page);
    await select(page, ['Texto']);
    await open(page, 'Silueta…');
    const d = dialog(page);
    // The defaults, as the dialog shows them.
    await expect(control(page, 'Dirección').locator('option:checked')).toHaveText('Hacia afuera');
    await expect(control(page, 'Tipo').locator('option:checked')).toHaveText('Bandas de color (rellenas)');
    await expect(control(page, 'Pasos')).toHaveValue('3');
    await expect(control(page, 'Distancia de cada paso')).toHaveValue('3');
    await expect(control(page, 'Grosor de línea')).toHaveValue('0.3');
    await expect(colour(page, 'Color junto al diseño')).toHaveValue('#ffffff');
    await expect(colour(page, 'Color del último paso')).toHaveValue('#1e88e5');
    await expect(d).toContainText('Los pasos del medio toman los colores intermedios.');
    await expect(d).toContainText('Un paso blanco hacia afuera es el típico borde de sticker. Varios pasos con colores dan el efecto de letrero en capas.');
    await expect(d.getByLabel('Agrupar la silueta')).toBeChecked();
    await expect(d.getByLabel('Respetar los huecos (letras como O, A, B)')).not.toBeChecked();
    await create(page, 'Crear silueta');
    await expect(toast(page)).toHaveText('Silueta creada.');
    await expect(dialog(page)).toHaveCount(0);

    const objects = await seen(page);
    expect(objects.map((o) => o.name)).toEqual(['Silueta', 'Texto']);
    expect(await selectedNames(page)).toEqual(['Silueta']);
    const bands = objects[0].members!;
    // Farthest band lowest; colours mixed channel by channel (#ffffff → #1e88e5 at 0, ½, 1).
    expect(bands.map((b) => [b.name, b.fill, b.stroke])).toEqual([
      ['Silueta 3', '#1e88e5', null],
      ['Silueta 2', '#8fc4f2', null],
      ['Silueta 1', '#ffffff', null],
    ]);

    // Each band against the exact offset of the letters' outlines.
    const cases = await page.evaluate(async () => {
      const { ed, shell } = window.trazalia as Any;
      const engine = await (await import(`${location.origin}/engine.js`)).getEngine();
      const { contourScale } = await (window.trazalia!.contours as Any)();
      const mm = 96 / 25.4;
      const rings = (o: Any) => {
        const m = o.calcTransformMatrix(), off = o.pathOffset;
        return engine
          .pathDataToPolylines(o.path.map((c: Any[]) => c.join(' ')).join(' '), 0.005)
          .map((p: Any) => p.pts.map(([x, y]: number[]) => [m[0] * (x - off.x) + m[2] * (y - off.y) + m[4], m[1] * (x - off.x) + m[3] * (y - off.y) + m[5]]));
      };
      const [group, text] = ed.canvas.getObjects();
      const scale = contourScale([text], [3, 6, 9]);
      const bands = group.getObjects().map(rings);
      ed.select([text]);
      await shell.actions.toCurves.perform();
      const letters = ed.canvas.getObjects()[1];
      return [9, 6, 3].map((d, i) => ({ d, px: d * mm, minArea: (0.3 * mm) ** 2, outerOnly: true, design: [rings(letters)], contour: bands[i], tolerance: 1 / scale + 0.05 * mm }));
    });
    const oracle = JSON.parse(execFileSync('/usr/bin/python3', ['tests/e2e/shapely_offsets.py'], { input: JSON.stringify(cases) }).toString()) as number[];
    cases.forEach((c, i) => expect(oracle[i], `band at ${c.d} mm: ${oracle[i].toFixed(3)} px (allowed ${c.tolerance.toFixed(3)})`).toBeLessThanOrEqual(c.tolerance));

    // Back to the silhouette alone, then one undo removes all of it.
    await undo(page);
    expect((await seen(page)).map((o) => o.name)).toEqual(['Silueta', 'Texto']);
    await undo(page);
    expect((await history(page)).snap).toBe(before.snap);
  });
  test('an inward line silhouette: outline bands over the design, fewer than asked, ungrouped; widths kept visible; choices kept', async ({ page }) => {
    // A bar 5 mm wide: 1 and 2 mm inwards leave something, 3 mm nothing.
    await load(page, [rect('Barra', 40, 20, 5, 40), rect('Fondo', 20, 10, 60, 70, '#dddddd')]);
    await page.evaluate(() => {
      const ed = window.trazalia!.ed as Any;
      ed.canvas.moveObjectTo(ed.canvas.getObjects()[1], 0);
    });
    await select(page, ['Barra']);
    await open(page, 'Silueta…');
    await fill(page, { Dirección: 'Hacia adentro', Tipo: 'Solo líneas', Pasos: '5', 'Distancia de cada paso': '1', 'Grosor de línea': '0' });
    await dialog(page).getByLabel('Agrupar la silueta').setChecked(false);
    // A line of width 0 would not show: the field keeps the thinnest visible width.
    await expect(control(page, 'Grosor de línea')).toHaveValue('0.05');
    await create(page, 'Crear silueta');
    await expect(toast(page)).toHaveText('Silueta creada con 2 pasos (la forma desapareció antes de los 5).');
    const objects = await seen(page);
    // Nearest band lowest, all over the design; the two colours are the ends of the mix.
    expect(objects.map((o) => [o.name, o.fill, o.stroke])).toEqual([
      ['Fondo', '#dddddd', null],
      ['Barra', '#2255aa', null],
      ['Silueta 1', null, '#ffffff'],
      ['Silueta 2', null, '#1e88e5'],
    ]);
    expect(Math.abs(objects[2].strokeMm - 0.05)).toBeLessThan(1e-6);
    // 1 and 2 mm inside the 5 mm bar: 3 and 1 mm wide.
    expect(Math.abs(objects[2].w - 3)).toBeLessThan(0.2);
    expect(Math.abs(objects[3].w - 1)).toBeLessThan(0.2);
    expect(await selectedNames(page)).toEqual(['Silueta 1', 'Silueta 2']);

    // The next opening shows the choices of this one.
    await open(page, 'Silueta…');
    await expect(control(page, 'Dirección').locator('option:checked')).toHaveText('Hacia adentro');
    await expect(control(page, 'Tipo').locator('option:checked')).toHaveText('Solo líneas');
    await expect(control(page, 'Pasos')).toHaveValue('5');
    await expect(control(page, 'Distancia de cada paso')).toHaveValue('1');
    await expect(dialog(page).getByLabel('Agrupar la silueta')).not.toBeChecked();
  });

  test('drop shadows: a vector path at blur 0, a bitmap blurred by a Gaussian of the blur in mm; one undo step each', async ({ page }) => {
    await load(page, [rect('Diseño', 40, 20, 40, 20), rect('Otro', 120, 20, 10, 10, '#999999')]);
    const before = await history(page);

    await select(page, ['Diseño']);
    await open(page, 'Sombra…');
    const d = dialog(page);
    await expect(control(page, 'Tipo').locator('option:checked')).toHaveText('Paralela (desplazada)');
    await expect(colour(page, 'Color')).toHaveValue('#000000');
    await expect(control(page, 'Opacidad')).toHaveValue('60');
    await expect(control(page, 'Desplazamiento X')).toHaveValue('3');
    await expect(control(page, 'Desplazamiento Y')).toHaveValue('3');
    await expect(control(page, 'Dirección (°)')).toHaveCount(0);
    await expect(d).toContainText('Con difuminado 0 la sombra es un vector nítido (sirve para vinilo de corte). Con difuminado queda como imagen suave con transparencia, para imprimir.');
    await fill(page, { Difuminado: '0' });
    await create(page, 'Crear sombra');
    await expect(toast(page)).toHaveText('Sombra creada (va detrás del diseño; se puede mover y cambiar su opacidad).');
    let objects = await seen(page);
    expect(objects.map((o) => o.name)).toEqual(['Sombra', 'Diseño', 'Otro']);
    expect(objects[0]).toMatchObject({ type: 'path', fill: '#000000', stroke: null, opacity: 0.6 });
    for (const [k, v] of [['x', 43], ['y', 23], ['w', 40], ['h', 20]] as const) expect(Math.abs(objects[0][k] - v), k).toBeLessThan(0.15);
    expect(await selectedNames(page)).toEqual(['Sombra']);
    await undo(page);
    expect((await history(page)).snap).toBe(before.snap);

    // Blurred by 2 mm: an image 2.5 × 2 mm larger on every side, at 8 pixels a millimetre.
    await select(page, ['Diseño']);
    await open(page, 'Sombra…');
    await fill(page, { Difuminado: '2' });
    await create(page, 'Crear sombra');
    await expect(toast(page)).toHaveText(/^Sombra creada/);
    objects = await seen(page);
    expect(objects.map((o) => [o.name, o.type, o.opacity])).toEqual([['Sombra', 'image', 0.6], ['Diseño', 'rect', 1], ['Otro', 'rect', 1]]);
    for (const [k, v] of [['x', 38], ['y', 18], ['w', 50], ['h', 30]] as const) expect(Math.abs(objects[0][k] - v), k).toBeLessThan(0.15);
    // Across the shadow's left edge (the design's edge 3 mm on, half way
    // down), the opacity follows a Gaussian of σ = 2 mm: ½ on the edge, 0.16
    // and 0.84 a σ either side, 0.02 and 0.98 at two.
    const edgeMm = 40 + 3 - objects[0].x;
    const profile = await page.evaluate(async (edgeMm) => {
      const img = (window.trazalia!.ed as Any).canvas.getObjects()[0];
      const el = img.getElement() as HTMLImageElement;
      const c = document.createElement('canvas');
      c.width = el.naturalWidth;
      c.height = el.naturalHeight;
      const g = c.getContext('2d')!;
      g.drawImage(el, 0, 0);
      const perMm = c.width / ((img.getScaledWidth() * 25.4) / 96);
      const y = Math.floor(c.height / 2);
      const alpha = (mm: number) => g.getImageData(Math.floor((edgeMm + mm) * perMm), y, 1, 1).data[3] / 255;
      const centre = g.getImageData(Math.floor(c.width / 2), y, 1, 1).data;
      return { perMm, at: [-4, -2, 0, 2, 4].map(alpha), centre: [...centre] };
    }, edgeMm);
    expect(Math.abs(profile.perMm - 8)).toBeLessThan(1e-9);
    expect(profile.centre).toEqual([0, 0, 0, 255]);
    [0.023, 0.159, 0.5, 0.841, 0.977].forEach((want, i) => expect(Math.abs(profile.at[i] - want), `${[-4, -2, 0, 2, 4][i]} mm`).toBeLessThan(0.04));
    await undo(page);
    expect((await history(page)).snap).toBe(before.snap);
  });

  test('a glow: black turns gold, a gold bitmap 5 mm around the design named "Resplandor"; a colour the user chose stays', async ({ page }) => {
    await load(page, [rect('Diseño', 40, 20, 30, 15)]);
    await select(page, ['Diseño']);
    await open(page, 'Sombra…');
    await fill(page, { Tipo: 'Resplandor (alrededor)' });
    await expect(colour(page, 'Color')).toHaveValue('#ffd700');
    await expect(control(page, 'Desplazamiento X')).toHaveCount(0);
    await create(page, 'Crear sombra');
    await expect(toast(page)).toHaveText('Resplandor creado (va detrás del diseño; se puede mover y cambiar su opacidad).');
    const objects = await seen(page);
    expect(objects.map((o) => [o.name, o.type])).toEqual([['Resplandor', 'image'], ['Diseño', 'rect']]);
    for (const [k, v] of [['x', 35], ['y', 15], ['w', 40], ['h', 25]] as const) expect(Math.abs(objects[0][k] - v), k).toBeLessThan(0.15);
    const centre = await page.evaluate(() => {
      const el = (window.trazalia!.ed as Any).canvas.getObjects()[0].getElement() as HTMLImageElement;
      const c = document.createElement('canvas');
      c.width = el.naturalWidth;
      c.height = el.naturalHeight;
      const g = c.getContext('2d')!;
      g.drawImage(el, 0, 0);
      return [...g.getImageData(c.width >> 1, c.height >> 1, 1, 1).data];
    });
    expect(centre).toEqual([255, 215, 0, 255]);

    // Gold stays gold on the way back; red chosen by the user stays red for a glow.
    await open(page, 'Sombra…');
    await expect(control(page, 'Tipo').locator('option:checked')).toHaveText('Resplandor (alrededor)');
    await fill(page, { Tipo: 'Paralela (desplazada)' });
    await expect(colour(page, 'Color')).toHaveValue('#ffd700');
    await dialog(page).locator('.swatch[title="#e53935"]').click();
    await fill(page, { Tipo: 'Resplandor (alrededor)' });
    await expect(colour(page, 'Color')).toHaveValue('#e53935');
  });

  test('perspective shadows lie on the floor line under the design and lean along the direction; one undo step each', async ({ page }) => {
    // A 40 × 20 mm sign: at 110 % the shadow is 22 mm long, its top edge
    // 22 cos θ sideways and 11 |sin θ| above the base.
    await load(page, [rect('Letrero', 40, 30, 40, 20)]);
    const before = await history(page);
    const lean = 22 * Math.SQRT1_2, rise = 11 * Math.SQRT1_2;
    for (const [angle, top] of [
      ['45', [40 + lean, 80 + lean]],
      ['135', [40 - lean, 80 - lean]],
    ] as const) {
      await select(page, ['Letrero']);
      await open(page, 'Sombra…');
      await fill(page, { Tipo: 'En perspectiva (en el piso)', Difuminado: '0', 'Dirección (°)': angle });
      await expect(control(page, 'Largo (% del alto)')).toHaveValue('110');
      await expect(control(page, 'Desplazamiento X')).toHaveCount(0);
      await create(page, 'Crear sombra');
      await expect(toast(page)).toHaveText('Sombra creada (va detrás del diseño; se puede mover y cambiar su opacidad).');
      const objects = await seen(page);
      expect(objects.map((o) => [o.name, o.type, o.fill, o.opacity])).toEqual([['Sombra', 'path', '#000000', 0.6], ['Letrero', 'rect', '#2255aa', 1]]);
      const s = objects[0];
      // Its base is the sign's bottom edge; its top edge is the sign's, moved.
      expect(Math.abs(s.y + s.h - 50), `${angle}° base`).toBeLessThan(0.15);
      expect(Math.abs(s.h - rise), `${angle}° height`).toBeLessThan(0.15);
      const edges = await page.evaluate(() => {
        const shadow = (window.trazalia!.ed as Any).canvas.getObjects()[0];
        const pts = shadow.path.filter((c: Any[]) => c.length >= 3).map((c: Any[]) => [c[c.length - 2], c[c.length - 1]].map((v) => (v * 25.4) / 96));
        const top = Math.min(...pts.map((p: number[]) => p[1])), bottom = Math.max(...pts.map((p: number[]) => p[1]));
        const xs = (y: number) => pts.filter((p: number[]) => Math.abs(p[1] - y) < 0.1).map((p: number[]) => p[0]);
        return { top: [Math.min(...xs(top)), Math.max(...xs(top))], bottom: [Math.min(...xs(bottom)), Math.max(...xs(bottom))] };
      });
      edges.top.forEach((x, i) => expect(Math.abs(x - top[i]), `${angle}° top edge`).toBeLessThan(0.3));
      edges.bottom.forEach((x, i) => expect(Math.abs(x - [40, 80][i]), `${angle}° bottom edge`).toBeLessThan(0.3));
      await undo(page);
      expect((await history(page)).snap).toBe(before.snap);
    }

    // Blurred, it is an image reaching 2.5 blurs beyond the leaning outline.
    await select(page, ['Letrero']);
    await open(page, 'Sombra…');
    await fill(page, { 'Dirección (°)': '45', Difuminado: '1' });
    await create(page, 'Crear sombra');
    await expect(toast(page)).toHaveText(/^Sombra creada/);
    const [image] = await seen(page);
    expect(image.type).toBe('image');
    for (const [k, v] of [['x', 37.5], ['y', 50 - rise - 2.5], ['w', 40 + lean + 5], ['h', rise + 5]] as const) expect(Math.abs(image[k] - v), k).toBeLessThan(0.2);
  });

  test('a 60 cm banner: its blurred shadow is an image of at most 4000 pixels scaled to the page; opacity kept within 1 … 100', async ({ page }) => {
    await page.evaluate(() => (window.trazalia!.ed as Any).setDocSize(700, 250));
    await load(page, [rect('Cartel', 50, 50, 600, 150)]);
    await select(page, ['Cartel']);
    await open(page, 'Sombra…');
    await fill(page, { Tipo: 'Paralela (desplazada)', Difuminado: '2', Opacidad: '0', Expandir: '0' });
    await expect(control(page, 'Opacidad')).toHaveValue('1');
    await create(page, 'Crear sombra');
    await expect(toast(page)).toHaveText(/^Sombra creada/);
    const [shadow] = await seen(page);
    expect(shadow).toMatchObject({ name: 'Sombra', type: 'image', opacity: 0.01 });
    for (const [k, v] of [['x', 48], ['y', 48], ['w', 610], ['h', 160]] as const) expect(Math.abs(shadow[k] - v), k).toBeLessThan(0.2);
    const size = await page.evaluate(() => {
      const el = (window.trazalia!.ed as Any).canvas.getObjects()[0].getElement() as HTMLImageElement;
      return [el.naturalWidth, el.naturalHeight];
    });
    expect(size[0]).toBe(4000);
    expect(Math.abs(size[1] - (160 * 4000) / 610)).toBeLessThan(2);
  });

  test('nothing selected: each dialog says what to select and does not open', async ({ page }) => {
    for (const [item, message] of [
      ['Silueta…', 'Selecciona el diseño (formas, textos o una imagen sin fondo).'],
      ['Sombra…', 'Selecciona el diseño al que quieres agregarle sombra.'],
    ] as const) {
      await menu(page, 'Objeto', item);
      await expect(toast(page)).toHaveText(message);
      await expect(toast(page)).toHaveClass(/error/);
      await expect(dialog(page)).toHaveCount(0);
    }
  });

  test('refused and failed attempts: the message, the dialog still open, the page, the selection and the history as they were', async ({ page }) => {
    const cases: [string, 'Silueta…' | 'Sombra…', Record<string, string>, string][] = [
      ['a shadow shrunk until it vanishes', 'Sombra…', { Tipo: 'Paralela (desplazada)', Expandir: '-20' }, 'Con esa distancia hacia adentro la forma desaparece. Usa un valor menor.'],
      ['a silhouette whose first band inwards vanishes', 'Silueta…', { Dirección: 'Hacia adentro', 'Distancia de cada paso': '20' }, 'Con esa distancia hacia adentro la forma desaparece. Usa un valor menor.'],
      ['a step of 1e999', 'Silueta…', { Dirección: 'Hacia afuera', 'Distancia de cada paso': '1e999' }, '«Distancia de cada paso» debe ser un número entre 0,05 mm y 1000 mm.'],
      ['an offset that is not a number', 'Sombra…', { Expandir: '0', 'Desplazamiento X': 'abc' }, '«Desplazamiento X» debe ser un número entre −1000 mm y 1000 mm.'],
      ['30 bands of 50 mm', 'Silueta…', { Pasos: '30', 'Distancia de cada paso': '50' }, 'La silueta llegaría a 1500 mm del diseño y el máximo es 1000 mm. Usa menos pasos o una distancia menor.'],
      ['a perspective shadow at 0°', 'Sombra…', { Tipo: 'En perspectiva (en el piso)', 'Dirección (°)': '0' }, 'Con la dirección tan cerca de 0° o 180° la sombra queda aplastada sobre el piso y no se ve. Usa una dirección más inclinada (por ejemplo 45° o 135°).'],
      ['a perspective shadow at 181°', 'Sombra…', { Tipo: 'En perspectiva (en el piso)', 'Dirección (°)': '181' }, 'Con la dirección tan cerca de 0° o 180° la sombra queda aplastada sobre el piso y no se ve. Usa una dirección más inclinada (por ejemplo 45° o 135°).'],
      ['a glow without blur', 'Sombra…', { Tipo: 'Resplandor (alrededor)', Difuminado: '0', Expandir: '0' }, 'Así el resplandor es tan fino que no se ve. Usa al menos 0,012 mm en «Expandir» o 0,063 mm en «Difuminado».'],
      ['a drop shadow hidden under the design', 'Sombra…', { Tipo: 'Paralela (desplazada)', 'Desplazamiento X': '1', 'Desplazamiento Y': '1', Expandir: '-1,5', Difuminado: '0' }, 'Así la sombra queda escondida debajo del diseño y no se ve. Usa más desplazamiento, «Expandir» o «Difuminado».'],
    ];
    await load(page, [rect('Diseño', 40, 20, 10, 10), rect('Otro', 60, 20, 10, 10, '#999999')]);
    await select(page, ['Diseño', 'Otro']);
    const before = await history(page);
    for (const [what, item, values, message] of cases) {
      await open(page, item);
      await fill(page, values);
      await create(page, item === 'Silueta…' ? 'Crear silueta' : 'Crear sombra');
      await expect(toast(page), what).toHaveText(message);
      await expect(toast(page), what).toHaveClass(/error/);
      await expect(dialog(page), what).toHaveCount(1);
      expect(await selectedNames(page), what).toEqual(['Diseño', 'Otro']);
      await page.keyboard.press('Escape');
      await settle(page);
      expect(await history(page), what).toEqual(before);
    }
  });
});
