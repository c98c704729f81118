// @vitest-environment jsdom
// The text bar with real canvas-library texts (measured by a stand-in drawing
// context) and a small stand-in for the Editor's selection and events.
import { beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { ActiveSelection, Group, Rect, Textbox, type FabricObject } from 'fabric';
import type { Editor, EditorEvent, DrawingStyle, ToolKey } from '../core/editor';
import { mmToPx } from '../core/units';
import {
  boldToggleWeight,
  charSpacingPx,
  clampLineHeight,
  createTextBar,
  fontSizeForLetterHeight,
  letterHeightMm,
  normCharSpacing,
  sizeFromField,
  weightChoices,
} from './text-bar';
import { loadIncludedFonts, resetFontLibraryForTest } from './fonts';

/** A drawing context that only measures: every character is half the font size wide. */
function measuringContext(): CanvasRenderingContext2D {
  const state = { font: '10px sans-serif' };
  return new Proxy(state, {
    get(target, key) {
      if (key === 'measureText') {
        return (text: string) => ({ width: text.length * 0.5 * parseFloat(/([\d.]+)px/.exec(target.font)?.[1] ?? '10') });
      }
      if (key in target) return target[key as keyof typeof target];
      return () => undefined;
    },
    set(target, key, value) {
      (target as Record<string | symbol, unknown>)[key] = value;
      return true;
    },
  }) as unknown as CanvasRenderingContext2D;
}

beforeAll(() => {
  HTMLCanvasElement.prototype.getContext = (() => measuringContext()) as unknown as HTMLCanvasElement['getContext'];
});

/** The Editor as the bar sees it: tool, defaults, active object, events. */
class FakeEditor {
  tool: ToolKey = 'select';
  style: DrawingStyle = {
    fill: '#1e88e5', stroke: '', strokeWidthMm: 0.3, polygonSides: 6, starPoints: 5, fontFamily: 'Roboto', fontSizePt: 72,
  };
  active: FabricObject | undefined;
  events: string[] = [];
  private listeners = new Map<string, Array<() => void>>();
  canvas = { requestRenderAll: vi.fn(), getActiveObject: () => this.active };
  selected(): FabricObject[] {
    if (!this.active) return [];
    return this.active instanceof ActiveSelection ? this.active.getObjects() : [this.active];
  }
  on(name: EditorEvent, fn: () => void): void {
    this.listeners.set(name, [...(this.listeners.get(name) ?? []), fn]);
  }
  emit(name: EditorEvent): void {
    this.events.push(name);
    for (const fn of this.listeners.get(name) ?? []) fn();
  }
  select(...objects: FabricObject[]): void {
    this.active = objects.length > 1 ? new ActiveSelection(objects) : objects[0];
    this.emit('selection');
    this.events = [];
  }
}

function text(content = 'Hola', options: Partial<Textbox> = {}): Textbox {
  return new Textbox(content, { fontFamily: 'Roboto', fontSize: 96, width: 400, ...options });
}

const settle = () => new Promise((r) => setTimeout(r, 0));

let ed: FakeEditor;
let root: HTMLElement;

beforeEach(async () => {
  document.body.innerHTML = '<div id="textbar"></div><div id="modal-root"></div><div id="toast"></div>';
  resetFontLibraryForTest();
  vi.stubGlobal(
    'fetch',
    async () =>
      new Response(JSON.stringify([
        { family: 'Roboto', slug: 'roboto', weights: [300, 400, 700] },
        { family: 'Lobster', slug: 'lobster', weights: 400 },
      ])),
  );
  await loadIncludedFonts();
  vi.unstubAllGlobals();
  ed = new FakeEditor();
  root = document.getElementById('textbar')!;
  createTextBar(ed as unknown as Editor, root);
});

const q = <T extends HTMLElement>(sel: string) => root.querySelector<T>(sel);

function choose(select: HTMLSelectElement, value: string): void {
  select.value = value;
  select.dispatchEvent(new Event('change'));
}

function pickFamily(family: string): void {
  q<HTMLButtonElement>('.tb-font')!.click();
  const row = [...document.querySelectorAll<HTMLElement>('.font-pop .font-item')].find((r) => r.textContent?.startsWith(family));
  row!.click();
}

describe('units and limits of the text properties', () => {
  it.each([
    ['', 12],
    ['   ', 12],
    ['0', 12],
    ['abc', 12],
    ['0,5', 1],
    ['-20', 1],
    ['18,5', 18.5],
    ['24', 24],
  ])('the size field reads %j as %f pt', (typed, pt) => {
    expect(sizeFromField(typed)).toBe(pt);
  });

  it('letter height is 0.7 of the em, entered in millimetres with a 0.5 mm floor', () => {
    // 72 pt is 96 px, 25.4 mm: capitals of 17.78 mm
    expect(letterHeightMm(96)).toBeCloseTo(17.78, 6);
    // a 70 mm capital needs a 100 mm em
    expect(fontSizeForLetterHeight(70)).toBeCloseTo(mmToPx(100), 9);
    for (const mm of [0.5, 3, 120]) expect(letterHeightMm(fontSizeForLetterHeight(mm))).toBeCloseTo(mm, 9);
    expect(fontSizeForLetterHeight(0.1)).toBe(fontSizeForLetterHeight(0.5));
    expect(fontSizeForLetterHeight(-4)).toBe(fontSizeForLetterHeight(0.5));
  });

  it('spacing is in thousandths of the em and line height is at least 0.5', () => {
    expect(charSpacingPx(100, 96)).toBeCloseTo(9.6, 9);
    expect(charSpacingPx(-50, 40)).toBeCloseTo(-2, 9);
    expect(normCharSpacing(12.6)).toBe(13);
    expect([0.2, 0.5, 1.35].map(clampLineHeight)).toEqual([0.5, 0.5, 1.35]);
  });

  it.each([
    [500, 700],
    [600, 400],
    ['bold', 400],
    ['normal', 700],
    [undefined, 700],
    [900, 400],
  ])('bold on a %s text sets %i', (weight, expected) => {
    expect(boldToggleWeight(weight)).toBe(expected);
  });

  it.each([
    ['Lobster', 700, [400, 700]],
    ['Lobster', 'normal', [400]],
    ['Roboto', 550, [300, 400, 600, 700]],
    ['Sin registrar', 300, [300, 400, 700]],
  ])('the weight list of %s with its text at %s offers %j', (family, weight, expected) => {
    expect(weightChoices(family as string, weight)).toEqual(expected);
  });
});

describe('showing the bar', () => {
  const classes = () => [...root.children].map((c) => c.className.split(' ').find((k) => k.startsWith('tb-')) ?? c.className.split(' ')[0]);

  it('is hidden and empty with nothing to show, and follows the tool and the selection', () => {
    expect(root.classList.contains('show')).toBe(false);
    expect(root.children).toHaveLength(0);

    ed.tool = 'text';
    ed.emit('tool');
    expect(root.classList.contains('show')).toBe(true);
    expect(classes()).toEqual(['tb-label', 'tb-font', 'tb-pair', 'tb-hint']);
    expect(q('.tb-hint')!.textContent).toBe('Haz clic en la página para escribir');
    expect(q<HTMLInputElement>('.tb-size')!.value).toBe('72');

    ed.tool = 'select';
    ed.select(new Rect({ width: 10, height: 10 }));
    expect(root.classList.contains('show')).toBe(false);
    expect(root.children).toHaveLength(0);

    ed.select(text('Hola', { fontFamily: 'Lobster', fontSize: 31, fontWeight: 'bold', fontStyle: 'italic', textAlign: 'center' }));
    expect(classes()).toEqual([
      'tb-label', 'tb-font', 'tb-pair', 'tb-weight', 'icon-btn', 'icon-btn', 'icon-btn', 'tb-sep',
      'icon-btn', 'icon-btn', 'icon-btn', 'icon-btn',
    ]);
    expect(q('.tb-font .font-name')!.textContent).toBe('Lobster');
    expect(q<HTMLInputElement>('.tb-size')!.value).toBe('23.3');
    const weights = q<HTMLSelectElement>('.tb-weight')!;
    expect([...weights.options].map((o) => o.textContent)).toEqual(['Normal (400)', 'Negrita (700)']);
    expect(weights.value).toBe('700');
    const on = [...root.querySelectorAll<HTMLElement>('.icon-btn.on')].map((b) => b.title);
    expect(on).toEqual(['Negrita', 'Cursiva', 'Centrar']);
  });

  it('offers the common sizes after an empty first choice', () => {
    ed.tool = 'text';
    ed.emit('tool');
    const options = [...q<HTMLSelectElement>('.tb-sizes')!.options].map((o) => [o.value, o.textContent]);
    expect(options[0]).toEqual(['', '▾']);
    expect(options.slice(1).map(([, label]) => label)).toEqual(
      [8, 10, 12, 14, 18, 24, 36, 48, 72, 96, 144, 200, 300].map((s) => `${s} pt`),
    );
  });

  it('leaves the bar alone while the user works in it, except on a new selection', () => {
    const t = text();
    ed.select(t);
    const size = q<HTMLInputElement>('.tb-size')!;
    size.focus();
    size.value = '4';
    ed.emit('modified');
    expect(q('.tb-size')).toBe(size);
    expect(size.value).toBe('4');
    ed.emit('selection');
    expect(q('.tb-size')).not.toBe(size);
  });
});

describe('applying changes', () => {
  it('with nothing selected, sets the defaults for new text and records nothing', async () => {
    ed.tool = 'text';
    ed.emit('tool');
    ed.events = [];
    choose(q<HTMLSelectElement>('.tb-sizes')!, '24');
    await settle();
    expect(ed.style.fontSizePt).toBe(24);
    expect(q<HTMLInputElement>('.tb-size')!.value).toBe('24');
    pickFamily('Lobster');
    await settle();
    expect(ed.style.fontFamily).toBe('Lobster');
    expect(q('.tb-font .font-name')!.textContent).toBe('Lobster');
    expect(ed.events).toEqual([]);
  });

  it.each([
    ['', 16],
    ['0', 16],
    ['0.2', 96 / 72],
    ['36', 48],
  ])('typing %j in the size field of a selected text sets fontSize %f', async (typed, px) => {
    const t = text();
    ed.select(t);
    const size = q<HTMLInputElement>('.tb-size')!;
    size.value = typed;
    size.dispatchEvent(new Event('change'));
    await settle();
    expect(t.fontSize).toBeCloseTo(px, 9);
    expect(ed.style.fontSizePt).toBeCloseTo((px * 72) / 96, 9);
    expect(ed.events).toEqual(['commit', 'changed', 'selection']);
  });

  it('Enter leaves the size field, and its keys never reach the shortcuts', () => {
    ed.select(text());
    const size = q<HTMLInputElement>('.tb-size')!;
    size.focus();
    const shortcuts = vi.fn();
    window.addEventListener('keydown', shortcuts);
    try {
      size.dispatchEvent(new KeyboardEvent('keydown', { key: 'Delete', bubbles: true }));
      size.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
      expect(shortcuts).not.toHaveBeenCalled();
      expect(document.activeElement).not.toBe(size);
    } finally {
      window.removeEventListener('keydown', shortcuts);
    }
  });

  it.each<[string, Partial<Textbox>, string, Partial<Textbox>, boolean]>([
    ['bold on 500', { fontWeight: 500 }, 'Negrita', { fontWeight: 700 }, true],
    ['bold on 600', { fontWeight: 600 }, 'Negrita', { fontWeight: 400 }, false],
    ['italic on', { fontStyle: 'normal' }, 'Cursiva', { fontStyle: 'italic' }, true],
    ['italic off', { fontStyle: 'italic' }, 'Cursiva', { fontStyle: 'normal' }, false],
    ['underline', { underline: false }, 'Subrayado', { underline: true }, true],
    ['justify', { textAlign: 'left' }, 'Justificar', { textAlign: 'justify' }, true],
    ['align right', { textAlign: 'left' }, 'Alinear a la derecha', { textAlign: 'right' }, true],
  ])('%s', async (_case, before, button, after, onAfter) => {
    const t = text('Hola', before);
    ed.select(t);
    const press = () => root.querySelector<HTMLButtonElement>(`.icon-btn[title="${button}"]`)!;
    press().click();
    await settle();
    expect(t).toMatchObject(after);
    expect(ed.events).toEqual(['commit', 'changed', 'selection']);
    // the bar was drawn again from the changed text
    expect(press().classList.contains('on')).toBe(onAfter);
  });

  it('the weight list sets the chosen weight', async () => {
    const t = text('Hola', { fontWeight: 400 });
    ed.select(t);
    choose(q<HTMLSelectElement>('.tb-weight')!, '300');
    await settle();
    expect(t.fontWeight).toBe(300);
    expect(q<HTMLSelectElement>('.tb-weight')!.value).toBe('300');
  });

  it('changes only the texts of a mixed selection, inside groups too, in one undo step', async () => {
    const loose = text('Suelto');
    const inner = text('Dentro', { fontSize: 20, width: 200 });
    const rect = new Rect({ width: 50, height: 50 });
    const group = new Group([inner, new Rect({ width: 10, height: 10 })]);
    ed.select(loose, rect, group);
    expect(q('.tb-font .font-name')!.textContent).toBe('Roboto');
    pickFamily('Lobster');
    await settle();
    expect([loose.fontFamily, inner.fontFamily]).toEqual(['Lobster', 'Lobster']);
    expect((rect as unknown as { fontFamily?: string }).fontFamily).toBeUndefined();
    expect(ed.events.filter((e) => e === 'commit')).toHaveLength(1);
    expect(ed.style.fontFamily).toBe('Lobster');
    expect(ed.style.fontSizePt).toBe(72);
  });

  it('measures a resized text again and refits the group around it', async () => {
    // "Rotulación" is 10 characters: 5 × fontSize wide with the stand-in measure
    const inner = text('Rotulación', { fontSize: 20, width: 120 });
    const group = new Group([inner, new Rect({ left: -5, top: -5, width: 10, height: 10 })]);
    ed.select(group);
    const before = { lines: inner.textLines.length, height: inner.height, group: group.height };
    choose(q<HTMLSelectElement>('.tb-sizes')!, '48');
    await settle();
    expect(inner.fontSize).toBe(64);
    expect(inner.width).toBe(320);
    expect(inner.textLines.length).toBe(before.lines);
    expect(inner.height).toBeGreaterThan(before.height * 3);
    expect(group.height).toBeGreaterThan(before.group * 2);
  });
});
