// Form rows shared by the dialogs: a label and its control on one row, number
// fields that read a typed decimal, drop-down lists of (value, label) choices
// and check boxes. Key presses inside them never reach the editor's shortcuts.
import { el } from './toolkit';

/** Keeps key presses in a field away from the editor's shortcuts. */
export function keepKeys(input: HTMLElement): void {
  for (const type of ['keydown', 'keyup', 'keypress']) input.addEventListener(type, (e) => e.stopPropagation());
}

/** A typed decimal number (a comma is taken as the decimal point); 0 when empty, invalid or negative. */
export function readDecimal(typed: string): number {
  const t = typed.trim().replace(',', '.');
  const n = t === '' ? NaN : Number(t);
  return Number.isFinite(n) && n > 0 ? n : 0;
}

export function row(label: string, control: HTMLElement): HTMLElement {
  return el('label', { class: 'row' }, el('span', { class: 'lbl' }, label), el('span', { class: 'field' }, control));
}

/**
 * A number field with minimum `min`. Every edit passes the value read to
 * `apply`, which stores it and returns what was stored; leaving the field
 * shows that stored value.
 */
export function numberRow(
  label: string,
  value: number,
  step: number,
  apply: (typed: number) => number,
  min = 0,
): HTMLElement {
  const input = el('input', { type: 'number', min: String(min), step: String(step), value: String(value) });
  let stored = value;
  input.addEventListener('input', () => {
    stored = apply(readDecimal(input.value));
  });
  input.addEventListener('change', () => {
    stored = apply(readDecimal(input.value));
    input.value = String(stored);
  });
  keepKeys(input);
  return row(label, input);
}

export function textRow(label: string, value: string, apply: (typed: string) => void): HTMLElement {
  const input = el('input', { type: 'text', value, spellcheck: 'false', autocomplete: 'off' });
  input.addEventListener('input', () => apply(input.value));
  keepKeys(input);
  return row(label, input);
}

export const SELECT_STYLE = { width: '100%', background: 'var(--bg)', border: '0', outline: 'none' };

/** A drop-down list of (value, label) choices; an unknown current value selects nothing. */
export function selectRow<T>(
  label: string,
  choices: ReadonlyArray<readonly [T, string]>,
  current: T,
  apply: (value: T) => void,
): HTMLElement {
  const select = el(
    'select',
    { style: SELECT_STYLE },
    choices.map(([, text], i) => el('option', { value: String(i) }, text)),
  );
  select.selectedIndex = choices.findIndex(([value]) => value === current);
  select.addEventListener('change', () => {
    const choice = choices[Number(select.value)];
    if (choice) apply(choice[0]);
  });
  keepKeys(select);
  return row(label, select);
}

export function checkBox(label: string, checked: boolean, apply: (checked: boolean) => void): HTMLElement {
  const input = el('input', { type: 'checkbox', checked });
  input.addEventListener('change', () => apply(input.checked));
  return el('label', { class: 'check', style: { marginRight: '14px' } }, input, label);
}
