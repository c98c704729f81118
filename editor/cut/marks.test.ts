// @vitest-environment jsdom
// Registration marks with real canvas-library objects on a small stand-in for
// the Editor's page (object list, selection, history counter and events), and
// the marks dialog driven through its buttons.
import { ActiveSelection, Group, Path, Point, Rect, util, type FabricObject } from 'fabric';
import { beforeEach, describe, expect, it } from 'vitest';
import type { Editor, EdObject } from '../core/editor';
import { isModalOpen } from '../ui/toolkit';
import { mmToPx, toMm } from '../core/units';
import {
  createMarks,
  defaultMarkSettings,
  hasRole,
  marksOrigin,
  removeMarks,
  type CornerKey,
  type MarkSettings,
  type MarkShape,
} from './marks';
import { marksDialog } from './marks-dialog';

class FakeEditor {
  doc = { widthMm: 300, heightMm: 200 };
  suspendHistory = 0;
  events: string[] = [];
  /** History counter seen at every addition and removal. */
  counterAtChange: number[] = [];
  objects: FabricObject[] = [];
  active: FabricObject | undefined;
  canvas = {
    getObjects: () => [...this.objects],
    add: (...list: FabricObject[]) => {
      this.counterAtChange.push(this.suspendHistory);
      this.objects.push(...list);
    },
    remove: (...list: FabricObject[]) => {
      this.counterAtChange.push(this.suspendHistory);
      this.objects = this.objects.filter((o) => !list.includes(o));
    },
    getActiveObject: () => this.active,
    discardActiveObject: () => {
      this.active = undefined;
    },
    requestRenderAll: () => undefined,
  };
  get pageW(): number {
    return mmToPx(this.doc.widthMm);
  }
  get pageH(): number {
    return mmToPx(this.doc.heightMm);
  }
  selected(): FabricObject[] {
    if (!this.active) return [];
    return this.active instanceof ActiveSelection ? this.active.getObjects() : [this.active];
  }
  select(...list: FabricObject[]): void {
    this.active = list.length > 1 ? new ActiveSelection(list) : list[0];
  }
  emit(name: string): void {
    this.events.push(name);
  }
  /** Puts objects on the page as the user would, without counting events. */
  place(...list: FabricObject[]): void {
    this.objects.push(...list);
  }
  get asEditor(): Editor {
    return this as unknown as Editor;
  }
}

/** A borderless box given by its corners in mm, placed by its centre like every object. */
function boxMm(x0: number, y0: number, x1: number, y1: number, extra: Partial<Rect> = {}): Rect {
  return new Rect({
    left: mmToPx((x0 + x1) / 2),
    top: mmToPx((y0 + y1) / 2),
    width: mmToPx(x1 - x0),
    height: mmToPx(y1 - y0),
    strokeWidth: 0,
    ...extra,
  });
}

const round = (v: number) => Math.round(v * 1e4) / 1e4;

/** The path's nodes on the page, in mm, subpath by subpath (control points left out). */
function nodesMm(p: Path): Array<Array<[number, number]>> {
  const m = p.calcTransformMatrix();
  const subs: Array<Array<[number, number]>> = [];
  for (const cmd of p.path as unknown as Array<[string, ...number[]]>) {
    if (cmd[0] === 'Z' || cmd[0] === 'z') continue;
    if (cmd[0] === 'M') subs.push([]);
    const [x, y] = cmd.slice(-2) as number[];
    const q = util.transformPoint(new Point(x - p.pathOffset.x, y - p.pathOffset.y), m);
    subs[subs.length - 1].push([round(toMm(q.x)), round(toMm(q.y))]);
  }
  return subs;
}

/** Scene box of a mark in mm: [left, top, right, bottom]. */
function boxOf(o: FabricObject): number[] {
  o.setCoords();
  const b = o.getBoundingRect();
  return [b.left, b.top, b.left + b.width, b.top + b.height].map((v) => round(toMm(v)));
}

const marksOf = (g: Group) => g.getObjects() as Path[];
/** A recorded cut origin in mm: [x, y, corner]. */
const inMm = (o: { x: number; y: number; corner?: string } | undefined) => o && [round(toMm(o.x)), round(toMm(o.y)), o.corner];
const originMm = () => inMm(marksOrigin(ed.asEditor));
const settings = (over: Partial<MarkSettings> = {}): MarkSettings => ({ ...defaultMarkSettings, corners: [...defaultMarkSettings.corners], ...over });

let ed: FakeEditor;
beforeEach(() => {
  // Escape closes any dialog a test left open.
  window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
  ed = new FakeEditor();
  document.body.innerHTML = '<div id="modal-root"></div><div id="toast"></div>';
});

describe('where the marks go', () => {
  // Factory marks around a 100 × 50 mm design from (20, 30) to (120, 80) mm:
  // the frame is 5 mm outside it, from (15, 25) to (125, 85).
  it.each<{ corner: CornerKey; nodes: Array<[number, number]> }>([
    { corner: 'tl', nodes: [[15, 25], [30, 25], [30, 25.8], [15.8, 25.8], [15.8, 40], [15, 40]] },
    { corner: 'tr', nodes: [[125, 25], [110, 25], [110, 25.8], [124.2, 25.8], [124.2, 40], [125, 40]] },
    { corner: 'br', nodes: [[125, 85], [110, 85], [110, 84.2], [124.2, 84.2], [124.2, 70], [125, 70]] },
    { corner: 'bl', nodes: [[15, 85], [30, 85], [30, 84.2], [15.8, 84.2], [15.8, 70], [15, 70]] },
  ])('the $corner L starts 5 mm outside the design and runs 15 mm along both edges', ({ corner, nodes }) => {
    ed.place(boxMm(20, 30, 120, 80));
    const g = createMarks(ed.asEditor, settings(), 'all')!;
    const mark = marksOf(g)[defaultMarkSettings.corners.indexOf(corner)];
    expect(nodesMm(mark)).toEqual([nodes]);
  });

  it('makes one locked black group with its name, role and origin', () => {
    ed.place(boxMm(20, 30, 120, 80));
    const g = createMarks(ed.asEditor, settings(), 'all') as Group & EdObject;
    expect(g.getObjects()).toHaveLength(4);
    for (const m of marksOf(g)) expect([m.fill, m.stroke, m.strokeWidth]).toEqual(['#000000', null, 0]);
    expect(g).toMatchObject({
      name: 'Marcas de registro',
      vRole: 'registro',
      vLocked: true,
      selectable: false,
      evented: false,
      hasControls: false,
      lockMovementX: true,
      lockMovementY: true,
      lockScalingX: true,
      lockScalingY: true,
      lockRotation: true,
    });
    expect(inMm(g.vRegOrigin)).toEqual([15, 85, 'bl']);
    expect(marksOrigin(ed.asEditor)).toEqual(g.vRegOrigin);
  });

  it.each<{ corner: CornerKey; at: [number, number] }>([
    { corner: 'tl', at: [15, 25] },
    { corner: 'tr', at: [125, 25] },
    { corner: 'br', at: [125, 85] },
    { corner: 'bl', at: [15, 85] },
  ])('the origin $corner is that frame corner, with or without a mark on it', ({ corner, at }) => {
    ed.place(boxMm(20, 30, 120, 80));
    const others = (['tl', 'tr', 'br', 'bl'] as CornerKey[]).filter((k) => k !== corner);
    createMarks(ed.asEditor, settings({ corners: others, originCorner: corner }), 'all');
    expect(originMm()).toEqual([...at, corner]);
  });

  it('follows a Silhouette-style profile: square top-left, L at two corners, none bottom-right', () => {
    ed.place(boxMm(20, 30, 120, 80));
    const g = createMarks(
      ed.asEditor,
      settings({ shape: 'L', tlShape: 'square', corners: ['tl', 'tr', 'bl'], sizeMm: 20, thicknessMm: 0.5, marginMm: 10, originCorner: 'tl' }),
      'all',
    )!;
    const [tl, tr, bl] = marksOf(g);
    expect(marksOf(g)).toHaveLength(3);
    expect(nodesMm(tl)).toEqual([[[10, 20], [30, 20], [30, 40], [10, 40]]]);
    expect(nodesMm(tr)[0]).toHaveLength(6);
    expect(boxOf(tr)).toEqual([110, 20, 130, 40]);
    expect(nodesMm(bl)[0]).toHaveLength(6);
    expect(boxOf(bl)).toEqual([10, 70, 30, 90]);
    expect(inMm((g as EdObject).vRegOrigin)).toEqual([10, 20, 'tl']);
  });

  it.each<MarkShape>(['L', 'square', 'circle', 'cross'])('a %s mark stays inside the frame at every corner', (shape) => {
    ed.place(boxMm(20, 30, 120, 80));
    const g = createMarks(ed.asEditor, settings({ shape, sizeMm: 10, thicknessMm: 1 }), 'all')!;
    expect(marksOf(g).map(boxOf)).toEqual([
      [15, 25, 25, 35],
      [115, 25, 125, 35],
      [115, 75, 125, 85],
      [15, 75, 25, 85],
    ]);
  });

  it('draws the circle from its rightmost point in four quarters, and the cross as two rectangles wound alike', () => {
    ed.place(boxMm(20, 30, 120, 80));
    const circle = marksOf(createMarks(ed.asEditor, settings({ shape: 'circle', sizeMm: 10, corners: ['br'] }), 'all')!)[0];
    const cmds = circle.path as unknown as Array<[string, ...number[]]>;
    expect(cmds.map((c) => c[0]).join('')).toBe('MCCCCZ');
    // Centre 5 mm in from the bottom-right corner (125, 85).
    expect(nodesMm(circle)).toEqual([[[125, 80], [120, 85], [115, 80], [120, 75], [125, 80]]]);
    const [first] = cmds.slice(1, 2) as Array<[string, ...number[]]>;
    expect(round(toMm(first[2] - cmds[0][2]))).toBeCloseTo(5 * 0.5522847498, 3);

    const cross = marksOf(createMarks(ed.asEditor, settings({ shape: 'cross', sizeMm: 10, thicknessMm: 2, corners: ['tr'] }), 'all')!)[0];
    const subs = nodesMm(cross);
    expect(subs).toEqual([
      [[115, 29], [125, 29], [125, 31], [115, 31]],
      [[119, 25], [121, 25], [121, 35], [119, 35]],
    ]);
    const signedArea = (pts: Array<[number, number]>) =>
      pts.reduce((a, [x, y], i) => a + x * pts[(i + 1) % pts.length][1] - pts[(i + 1) % pts.length][0] * y, 0);
    expect(Math.sign(signedArea(subs[0]))).toBe(Math.sign(signedArea(subs[1])));
  });

  it.each([
    { sizeMm: 0.2, thicknessMm: 0, size: 0.5, thickness: 0.2 },
    { sizeMm: -3, thicknessMm: 0.1, size: 0.5, thickness: 0.2 },
    { sizeMm: Number.NaN, thicknessMm: Number.NaN, size: 0.5, thickness: 0.2 },
    { sizeMm: 0.5, thicknessMm: 0.25, size: 0.5, thickness: 0.25 },
  ])('size $sizeMm and thickness $thicknessMm are drawn as $size and $thickness mm', ({ sizeMm, thicknessMm, size, thickness }) => {
    ed.place(boxMm(20, 30, 120, 80));
    const mark = marksOf(createMarks(ed.asEditor, settings({ sizeMm, thicknessMm, corners: ['tl'] }), 'all')!)[0];
    const r = (v: number) => round(15 + v);
    expect(nodesMm(mark)).toEqual([[[15, 25], [r(size), 25], [r(size), r(thickness) + 10], [r(thickness), r(thickness) + 10], [r(thickness), r(size) + 10], [15, r(size) + 10]]]);
  });
});

describe('what the frame goes around', () => {
  it('the page choice insets the page by the margin', () => {
    const g = createMarks(ed.asEditor, settings({ marginMm: 7, corners: ['br'], originCorner: 'br' }), 'page')!;
    expect(boxOf(marksOf(g)[0])).toEqual([300 - 7 - 15, 200 - 7 - 15, 293, 193]);
    expect(originMm()).toEqual([293, 193, 'br']);
  });

  it('all objects counts strokes, skips hidden objects and ignores the existing marks', () => {
    // A 2 mm outline reaches 1 mm beyond the box on every side.
    ed.place(boxMm(20, 30, 60, 50, { stroke: '#000', strokeWidth: mmToPx(2) }), boxMm(100, 60, 120, 80));
    ed.place(boxMm(0, 0, 290, 190, { visible: false }));
    createMarks(ed.asEditor, settings({ marginMm: 5 }), 'all');
    const again = createMarks(ed.asEditor, settings({ marginMm: 5 }), 'all')!;
    expect(boxOf(marksOf(again)[0]).slice(0, 2)).toEqual([14, 24]);
    expect(boxOf(marksOf(again)[2]).slice(2)).toEqual([125, 85]);
  });

  it('the selection choice measures only the selected objects', () => {
    const a = boxMm(20, 30, 40, 40), b = boxMm(60, 50, 80, 70), c = boxMm(200, 150, 250, 190);
    ed.place(a, b, c);
    ed.select(a, b);
    const g = createMarks(ed.asEditor, settings({ marginMm: 0, sizeMm: 5 }), 'selection')!;
    expect(marksOf(g).map(boxOf)).toEqual([
      [20, 30, 25, 35],
      [75, 30, 80, 35],
      [75, 65, 80, 70],
      [20, 65, 25, 70],
    ]);
  });

  it.each([
    { name: 'nothing selected', choice: 'selection' as const, setup: (): void => ed.place(boxMm(0, 0, 10, 10)), over: {}, message: 'Selecciona el diseño primero.' },
    { name: 'only hidden objects', choice: 'all' as const, setup: (): void => ed.place(boxMm(0, 0, 10, 10, { visible: false })), over: {}, message: 'No hay objetos en la página.' },
    { name: 'no corner chosen', choice: 'page' as const, setup: (): void => undefined, over: { corners: [] }, message: 'Elige al menos una esquina.' },
  ])('$name fails with its message and keeps the marks there were', ({ choice, setup, over, message }) => {
    const old = createMarks(ed.asEditor, settings(), 'page')!;
    setup();
    const before = ed.canvas.getObjects();
    ed.events = [];
    expect(() => createMarks(ed.asEditor, settings(over), choice)).toThrow(message);
    expect(ed.canvas.getObjects()).toEqual(before);
    expect(ed.canvas.getObjects()).toContain(old);
    expect(ed.events).toEqual([]);
  });
});

describe('replacing, removing and finding marks', () => {
  it('a second creation replaces the first in one undo step, on top of the page', () => {
    const design = boxMm(20, 30, 120, 80);
    ed.place(design);
    const first = createMarks(ed.asEditor, settings(), 'all')!;
    ed.place(boxMm(150, 100, 160, 110));
    ed.events = [];
    ed.counterAtChange = [];
    const second = createMarks(ed.asEditor, settings({ shape: 'circle' }), 'all')!;
    const groups = ed.canvas.getObjects().filter((o) => (o as EdObject).vRole === 'registro');
    expect(groups).toEqual([second]);
    expect(ed.canvas.getObjects().at(-1)).toBe(second);
    expect(ed.canvas.getObjects()).not.toContain(first);
    expect(ed.events.filter((e) => e === 'commit')).toHaveLength(1);
    expect(ed.events).toContain('changed');
    expect(ed.counterAtChange).toEqual([1, 1]);
    expect(ed.suspendHistory).toBe(0);
  });

  it('the shape "none" removes the marks and creates nothing', () => {
    createMarks(ed.asEditor, settings(), 'page');
    expect(createMarks(ed.asEditor, settings({ shape: 'none', corners: [] }), 'page')).toBeUndefined();
    expect(hasRole(ed.asEditor, 'registro')).toBe(false);
  });

  it('removeMarks removes every mark group, announces it once and counts them', () => {
    const stray = createMarks(ed.asEditor, settings(), 'page')!;
    const design = boxMm(20, 30, 40, 40);
    ed.place(design);
    // A page loaded from elsewhere may hold more than one mark group.
    const other = new Group([boxMm(0, 0, 1, 1)]);
    (other as EdObject).vRole = 'registro';
    ed.place(other);
    ed.events = [];
    expect(removeMarks(ed.asEditor)).toBe(2);
    expect(ed.canvas.getObjects()).toEqual([design]);
    expect(ed.canvas.getObjects()).not.toContain(stray);
    expect(ed.events.sort()).toEqual(['changed', 'commit']);
    ed.events = [];
    expect(removeMarks(ed.asEditor)).toBe(0);
    expect(ed.events).toEqual([]);
  });

  it('marksOrigin reads the first mark group, taking a missing corner as bottom-left', () => {
    expect(marksOrigin(ed.asEditor)).toBeUndefined();
    const g = new Group([boxMm(0, 0, 1, 1)]) as Group & EdObject;
    g.vRole = 'registro';
    ed.place(g);
    expect(marksOrigin(ed.asEditor)).toBeUndefined();
    g.vRegOrigin = { x: 12, y: 34 };
    const later = new Group([boxMm(0, 0, 1, 1)]) as Group & EdObject;
    later.vRole = 'registro';
    later.vRegOrigin = { x: 1, y: 2, corner: 'tr' };
    ed.place(later);
    expect(marksOrigin(ed.asEditor)).toEqual({ x: 12, y: 34, corner: 'bl' });
  });

  it('hasRole finds the role at any depth: a cut line grouped with the design is still a cut line', () => {
    const design = new Group([boxMm(0, 0, 10, 10), boxMm(20, 20, 30, 30)]);
    ed.place(design);
    expect(hasRole(ed.asEditor, 'corte')).toBe(false);
    expect(hasRole(ed.asEditor, 'registro')).toBe(false);
    createMarks(ed.asEditor, settings(), 'all');
    expect(hasRole(ed.asEditor, 'registro')).toBe(true);
    const cut = boxMm(40, 40, 50, 50) as Rect & EdObject;
    cut.vRole = 'corte';
    ed.place(new Group([new Group([cut]), boxMm(60, 60, 70, 70)]));
    expect(hasRole(ed.asEditor, 'corte')).toBe(true);
  });
});

describe('the marks dialog', () => {
  const flush = () => new Promise((r) => setTimeout(r, 0));
  const button = (label: string) =>
    [...document.querySelectorAll<HTMLButtonElement>('#modal-root button')].find((b) => b.textContent === label)!;
  const toastText = () => document.getElementById('toast')!.textContent;
  const labelOfSize = () =>
    [...document.querySelectorAll('.modal .lbl')].map((l) => l.textContent).find((t) => /^(Largo|Lado|Diámetro) \(mm\)$/.test(t ?? ''));
  const choose = (label: string, value: string) => {
    const select = document.querySelector<HTMLSelectElement>(`select[aria-label="${label}"]`)!;
    select.value = value;
    select.dispatchEvent(new Event('change'));
  };
  const tick = (corner: CornerKey, on: boolean) => {
    const box = document.querySelector<HTMLInputElement>(`[data-corner="${corner}"] input`)!;
    box.checked = on;
    box.dispatchEvent(new Event('change'));
  };

  it('works on a copy: the shape relabels the size, corners toggle, and saving hands over the edited copy', async () => {
    const original = settings();
    const saved: MarkSettings[] = [];
    marksDialog(ed.asEditor, original, (s) => saved.push(s), { name: 'Mimaki (HP-GL)' });
    expect(document.querySelector('.modal b')!.textContent).toBe('Mimaki (HP-GL)');
    expect(labelOfSize()).toBe('Largo (mm)');
    choose('Forma', 'circle');
    expect(labelOfSize()).toBe('Diámetro (mm)');
    choose('Forma en la esquina sup. izq.', 'square');
    tick('tl', false);
    tick('tl', true);
    tick('tl', true);
    button('Guardar en el perfil').click();
    await flush();
    expect(isModalOpen()).toBe(true);
    expect(toastText()).toBe('Medidas guardadas en «Mimaki (HP-GL)».');
    expect(saved).toEqual([{ ...original, shape: 'circle', tlShape: 'square', corners: ['tr', 'br', 'bl', 'tl'] }]);
    expect(original).toEqual(settings());
    choose('Forma en la esquina sup. izq.', '');
    button('Guardar en el perfil').click();
    await flush();
    expect(saved[1]).not.toHaveProperty('tlShape');
  });

  it('refuses to create without a corner, then creates around the selection and closes', async () => {
    const design = boxMm(20, 30, 120, 80);
    ed.place(design);
    ed.select(design);
    marksDialog(ed.asEditor, settings({ corners: ['tl'] }));
    expect(button('Guardar en el perfil')).toBeUndefined();
    expect(document.querySelector('.seg button.on')!.textContent).toBe('Lo seleccionado');
    tick('tl', false);
    button('Crear marcas').click();
    await flush();
    expect(isModalOpen()).toBe(true);
    expect(toastText()).toBe('Elige al menos una esquina.');
    expect(hasRole(ed.asEditor, 'registro')).toBe(false);
    tick('br', true);
    button('Crear marcas').click();
    await flush();
    expect(isModalOpen()).toBe(false);
    expect(toastText()).toBe('Marcas creadas. Imprime (PDF/PNG) y luego corta con Archivo → Cortar / enviar al plotter.');
    expect(originMm()).toEqual([15, 85, 'bl']);
  });

  it('reports a failed frame and stays open; removing says whether there were marks', async () => {
    marksDialog(ed.asEditor, settings());
    expect(document.querySelector('.seg button.on')!.textContent).toBe('Todos los objetos');
    button('Crear marcas').click();
    await flush();
    expect(isModalOpen()).toBe(true);
    expect(toastText()).toBe('No hay objetos en la página.');
    button('Las esquinas de la página').click();
    button('Crear marcas').click();
    await flush();
    expect(hasRole(ed.asEditor, 'registro')).toBe(true);
    for (const expected of ['Marcas quitadas.', 'No había marcas.']) {
      marksDialog(ed.asEditor, settings());
      button('Quitar marcas').click();
      await flush();
      expect(isModalOpen()).toBe(false);
      expect(toastText()).toBe(expected);
    }
  });

  it('"Cambiar…" closes the dialog before handing over to the profile chooser', () => {
    let openWhenCalled: boolean | undefined;
    marksDialog(ed.asEditor, settings(), undefined, { name: 'Genérico HP-GL', change: () => (openWhenCalled = isModalOpen()) });
    button('Cambiar…').click();
    expect(openWhenCalled).toBe(false);
  });

  it('with the shape "none" it removes the marks and says the profile uses none', async () => {
    createMarks(ed.asEditor, settings(), 'page');
    marksDialog(ed.asEditor, settings({ shape: 'none' }));
    button('Crear marcas').click();
    await flush();
    expect(toastText()).toBe('Este perfil no usa marcas.');
    expect(hasRole(ed.asEditor, 'registro')).toBe(false);
  });
});
