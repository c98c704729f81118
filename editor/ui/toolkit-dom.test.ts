// @vitest-environment jsdom
// The toolkit's behaviour in a document: dialogs, toasts and length fields.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { resetUnitsForTest, setUnit } from '../core/units';
import { cmykField, isModalOpen, readPercent, modal, numberField, toast } from './toolkit';

beforeEach(() => {
  document.body.innerHTML = '<div id="modal-root"></div><div id="toast"></div>';
  resetUnitsForTest();
});
afterEach(() => vi.useRealTimers());

const flush = () => new Promise((r) => setTimeout(r, 0));

describe('modal', () => {
  it('stays open when an action returns false and closes otherwise', async () => {
    const calls: string[] = [];
    modal('Prueba', document.createElement('div'), [
      { label: 'Rechazar', onClick: () => (calls.push('no'), false) },
      { label: 'Aceptar', primary: true, onClick: () => void calls.push('yes') },
    ]);
    const buttons = () => [...document.querySelectorAll<HTMLButtonElement>('#modal-root button')];
    buttons().find((b) => b.textContent === 'Rechazar')!.click();
    await flush();
    expect(isModalOpen()).toBe(true);
    buttons().find((b) => b.textContent === 'Aceptar')!.click();
    await flush();
    expect(isModalOpen()).toBe(false);
    expect(calls).toEqual(['no', 'yes']);
  });

  it('Escape closes every open dialog without running an action', async () => {
    const run = vi.fn(() => true);
    modal('Uno', document.createElement('div'), [{ label: 'A', onClick: run }]);
    modal('Dos', document.createElement('div'), [{ label: 'B', onClick: run }]);
    const later = vi.fn();
    window.addEventListener('keydown', later);
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    await flush();
    expect(isModalOpen()).toBe(false);
    expect(run).not.toHaveBeenCalled();
    expect(later).not.toHaveBeenCalled(); // global shortcuts never see it
    window.removeEventListener('keydown', later);
  });
});

describe('toast', () => {
  it('shows only the newest message, for its own full duration', () => {
    vi.useFakeTimers();
    const t = document.getElementById('toast')!;
    toast('Primero', 'info', 3200);
    vi.advanceTimersByTime(3000);
    toast('Segundo', 'error', 4000);
    expect(t.textContent).toBe('Segundo');
    expect(t.classList.contains('error')).toBe(true);
    vi.advanceTimersByTime(3900);
    expect(t.classList.contains('show')).toBe(true);
    vi.advanceTimersByTime(200);
    expect(t.classList.contains('show')).toBe(false);
  });
});

describe('length field', () => {
  function type(input: HTMLInputElement, text: string): void {
    input.focus();
    input.value = text;
    input.dispatchEvent(new Event('input', { bubbles: true }));
    input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
  }

  it('speaks the display unit and takes a decimal comma', () => {
    setUnit('cm');
    const got: number[] = [];
    const f = numberField('Ancho', 300, (v) => got.push(v), { unit: 'mm' });
    document.body.append(f.el);
    expect(f.input.value).toBe('30');
    expect(f.el.textContent).toContain('cm');
    type(f.input, '12,5');
    expect(got).toEqual([125]);
    type(f.input, 'doce');
    expect(got).toEqual([125]); // not a number: nothing happens
  });

  it('shows small lengths with enough decimals and never overwrites typing', () => {
    setUnit('mm');
    const f = numberField('Grosor', 0.003, () => {}, { unit: 'mm' });
    document.body.append(f.el);
    expect(f.input.value).toBe('0.003');
    f.input.focus();
    f.input.value = '7';
    f.set(42);
    expect(f.input.value).toBe('7');
    f.input.blur();
    f.set(42);
    expect(f.input.value).toBe('42');
  });

  it('keeps key presses to itself', () => {
    const f = numberField('Valor', 1, () => {});
    document.body.append(f.el);
    const global = vi.fn();
    window.addEventListener('keydown', global);
    f.input.dispatchEvent(new KeyboardEvent('keydown', { key: 'r', bubbles: true }));
    expect(global).not.toHaveBeenCalled();
    window.removeEventListener('keydown', global);
  });
});

describe('cmykField', () => {
  const inputs = (f: HTMLElement) => [...f.querySelectorAll<HTMLInputElement>('input')];
  const hint = (f: HTMLElement) => f.querySelector('.cmyk-hint')!.textContent;

  it('shows exact values as they are and converted ones muted, until the user types', async () => {
    let answer!: (v: number[]) => void;
    const conversion = { toCmyk: () => new Promise<number[]>((r) => (answer = r)), toHex: async () => '#ff0000' };
    const exact = cmykField([0, 100, 99.96, 0], '#ff0000', conversion, () => {});
    expect(inputs(exact).map((i) => i.value)).toEqual(['0', '100', '100', '0']);
    expect(hint(exact)).toBe('CMYK exacto: se imprime con estos valores.');

    const converted = cmykField(null, '#ff0000', conversion, () => {});
    expect(converted.querySelector('.cmyk-row')!.classList.contains('converted')).toBe(true);
    expect(hint(converted)).toBe('CMYK convertido desde RGB con el perfil del documento. Escribe valores para fijarlos.');
    // The user types before the conversion comes back: the late answer must not overwrite it.
    inputs(converted)[0].value = '12';
    inputs(converted)[0].dispatchEvent(new Event('change'));
    answer([1.24, 96.1, 88, 0.4]);
    await flush();
    expect(inputs(converted)[0].value).toBe('12');
    expect(converted.querySelector('.cmyk-row')!.classList.contains('converted')).toBe(false);
  });

  it('reads all four inputs on a change, clamped, with a comma as decimal point, and calls back with the screen colour', async () => {
    const calls: [number[], string][] = [];
    const seen: number[][] = [];
    const conversion = {
      toCmyk: async () => [0, 0, 0, 0],
      toHex: async (c: readonly number[]) => (seen.push([...c]), '#e30613'),
    };
    const f = cmykField(null, null, conversion, (c, hex) => calls.push([c, hex]));
    const [c, m, y, k] = inputs(f);
    c.value = '-5';
    m.value = '100';
    y.value = '250';
    k.value = 'abc';
    m.dispatchEvent(new Event('change'));
    await flush();
    expect(calls).toEqual([[[0, 100, 100, 0], '#e30613']]);
    expect(seen).toEqual([[0, 100, 100, 0]]);
    expect(hint(f)).toBe('CMYK exacto: se imprime con estos valores.');
    const typed: [string, number][] = [['12,5', 12.5], [' 7.25 ', 7.25], ['abc', 0], ['', 0], ['-5', 0], ['250', 100], ['1e999', 100]];
    for (const [text, value] of typed) expect(readPercent(text), text).toBe(value);
  });
});
