// The controls the side-tab panels are built from: titled boxes, hints,
// buttons, labelled sliders (with the value shown beside them) and segmented
// choices.
import { el } from '../ui/toolkit';

export const box = (title: string, ...children: Parameters<typeof el>[2][]) =>
  el('div', { class: 'img-box' }, el('h4', null, title), ...children);

export const hint = (text: string) => el('p', { class: 'hint' }, text);

export interface ButtonOptions {
  primary?: boolean;
  disabled?: boolean;
  full?: boolean;
  title?: string;
}

export function button(label: string, onClick: () => void, opts: ButtonOptions = {}): HTMLButtonElement {
  const b = el('button', { type: 'button', class: `${opts.primary ? 'primary' : 'ghost'}${opts.full ? ' full' : ''}`, title: opts.title }, label) as HTMLButtonElement;
  b.disabled = !!opts.disabled;
  b.addEventListener('click', onClick);
  return b;
}

export interface SliderOptions {
  onChange?: (v: number) => void;
  disabled?: boolean;
  step?: number;
  /** Shown after the value (" px"). */
  suffix?: string;
}

/** A range input labelled `label`; moving it calls `onInput` and updates the shown value. */
export function slider(label: string, min: number, max: number, value: number, onInput: (v: number) => void, opts: SliderOptions = {}): HTMLElement {
  const suffix = opts.suffix ?? '';
  const shown = el('span', { class: 'img-value' }, `${value}${suffix}`);
  const input = el('input', { type: 'range', min: String(min), max: String(max), step: String(opts.step ?? 1), value: String(value) }) as HTMLInputElement;
  input.disabled = !!opts.disabled;
  input.setAttribute('aria-label', label);
  input.addEventListener('input', () => {
    shown.textContent = `${input.value}${suffix}`;
    onInput(Number(input.value));
  });
  const onChange = opts.onChange;
  if (onChange) input.addEventListener('change', () => onChange(Number(input.value)));
  return el('label', { class: 'img-slider' }, el('span', { class: 'lbl' }, label), input, shown);
}

/** A segmented control: one button per option, the current one marked. */
export function choice<T extends string | number>(options: ReadonlyArray<readonly [T, string]>, current: T, onPick: (v: T) => void): HTMLElement {
  const row = el('div', { class: 'seg', role: 'group' });
  for (const [value, label] of options) {
    const b = el('button', { type: 'button', class: value === current ? 'on' : undefined }, label);
    b.addEventListener('click', () => onPick(value));
    row.append(b);
  }
  return row;
}

/** A labelled check box. */
export function check(label: string, checked: boolean, onChange: (v: boolean) => void): HTMLElement {
  const input = el('input', { type: 'checkbox', checked }) as HTMLInputElement;
  input.addEventListener('change', () => onChange(input.checked));
  return el('label', { class: 'check' }, input, label);
}
