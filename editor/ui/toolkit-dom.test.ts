// @vitest-environment jsdom
// The toolkit's behaviour in a document: dialogs, toasts and length fields.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { resetUnitsForTest, setUnit } from '../core/units';
import { isModalOpen, modal, numberField, toast } from './toolkit';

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
