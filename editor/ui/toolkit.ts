// Shared building blocks of every panel and dialog: the element builder, the
// modal dialog, the toast, the busy and progress overlays, numeric and colour
// fields, the segmented control and icon buttons. Plain DOM, no framework;
// the look comes from resources/toolkit.css.

import { boolIcons, icons } from './icons';
import { currentUnit, mmToUnit, roundTo, unitDecimals, unitLabel, unitToMm } from '../core/units';

// ---------------------------------------------------------------------------
// Element builder

/** What `el` accepts as a child; absent and false children are skipped, arrays are spread. */
export type Child = Node | string | number | null | undefined | false | readonly Child[];
export type Attrs = Record<string, unknown>;

function appendChildren(parent: Node, children: readonly Child[]): void {
  for (const child of children) {
    if (child === null || child === undefined || child === false) continue;
    if (Array.isArray(child)) appendChildren(parent, child);
    else if (typeof child === 'string' || typeof child === 'number') parent.appendChild(document.createTextNode(String(child)));
    else parent.appendChild(child as Node);
  }
}

/**
 * Builds an element. Attributes: `on…` functions become listeners (`onclick`
 * → click); `class` sets the class text, `html` the inner markup, `style` with
 * a record assigns each style property; a name the element has as a property
 * with a non-text value is assigned as that property (`checked`, `disabled`,
 * numeric `value`); anything else becomes a markup attribute, true as an empty
 * attribute. Absent and false values are skipped.
 */
export function el<K extends keyof HTMLElementTagNameMap>(
  tag: K,
  attrs?: Attrs | null,
  ...children: Child[]
): HTMLElementTagNameMap[K];
export function el(tag: string, attrs?: Attrs | null, ...children: Child[]): HTMLElement;
export function el(tag: string, attrs?: Attrs | null, ...children: Child[]): HTMLElement {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(attrs ?? {})) {
    if (value === undefined || value === null || value === false) continue;
    if (name.startsWith('on') && typeof value === 'function') {
      node.addEventListener(name.slice(2).toLowerCase(), value as EventListener);
    } else if (name === 'class') {
      node.className = String(value);
    } else if (name === 'html') {
      node.innerHTML = String(value);
    } else if (name === 'style' && typeof value === 'object') {
      for (const [prop, v] of Object.entries(value as Record<string, unknown>)) {
        if (v === undefined || v === null || v === false) continue;
        if (prop.includes('-')) node.style.setProperty(prop, String(v));
        else (node.style as unknown as Record<string, string>)[prop] = String(v);
      }
    } else if (name in node && typeof value !== 'string') {
      (node as unknown as Record<string, unknown>)[name] = value;
    } else {
      node.setAttribute(name, value === true ? '' : String(value));
    }
  }
  appendChildren(node, children);
  return node;
}

// ---------------------------------------------------------------------------
// Modal dialogs

export interface ModalButton {
  label: string;
  primary?: boolean;
  /** The dialog closes afterwards unless this returns (or resolves to) exactly false. */
  onClick?: () => unknown;
}

export interface ModalHandle {
  /** Closes the dialog without running any button action; closing twice is harmless. */
  close(): void;
  /** The dialog panel. */
  el: HTMLElement;
}

const openDialogs: ModalHandle[] = [];

/** True while any dialog is open; global shortcuts are off meanwhile. */
export function isModalOpen(): boolean {
  return openDialogs.length > 0;
}

let escapeInstalled = false;

/**
 * One capturing keydown listener on the window closes every open dialog on
 * Escape. It is installed when this module loads, before the shell installs
 * its own key handling, so it runs first and swallows the key.
 */
function installEscape(): void {
  if (escapeInstalled || typeof window === 'undefined') return;
  escapeInstalled = true;
  window.addEventListener(
    'keydown',
    (e) => {
      if (e.key !== 'Escape' || openDialogs.length === 0) return;
      e.preventDefault();
      e.stopImmediatePropagation();
      for (const dialog of [...openDialogs].reverse()) dialog.close();
    },
    true,
  );
}
installEscape();

function modalRoot(): HTMLElement {
  let root = document.getElementById('modal-root');
  if (!root) {
    root = el('div', { id: 'modal-root' });
    document.body.appendChild(root);
  }
  return root;
}

/**
 * Opens a dialog over the page. A button's action runs and is awaited; the
 * dialog then closes unless the action gave exactly false (an action that
 * fails reports with a toast and returns false to keep the dialog open).
 * While one action is running, further button clicks are ignored.
 * `onDismiss` hears the dialog closed any other way (its ✕, Escape, a click
 * beside it, or `close()`).
 */
export function modal(title: string, body: Node, buttons: readonly ModalButton[] = [], onDismiss?: () => void): ModalHandle {
  installEscape();
  let closed = false;
  let running = false;
  let byButton = false;

  const close = (): void => {
    if (closed) return;
    closed = true;
    backdrop.remove();
    const i = openDialogs.indexOf(handle);
    if (i >= 0) openDialogs.splice(i, 1);
    if (!byButton) onDismiss?.();
  };

  const run = async (button: ModalButton): Promise<void> => {
    if (running || closed) return;
    running = true;
    try {
      const result = await button.onClick?.();
      if (result !== false) {
        byButton = true;
        close();
      }
    } finally {
      running = false;
    }
  };

  const header = el(
    'div',
    { class: 'modal-head' },
    el('h3', { class: 'modal-title' }, title),
    el('button', { type: 'button', class: 'modal-x', title: 'Cerrar', 'aria-label': 'Cerrar', onclick: close }, '✕'),
  );
  const footer =
    buttons.length > 0
      ? el(
          'div',
          { class: 'modal-foot' },
          buttons.map((b) =>
            el('button', { type: 'button', class: b.primary ? 'primary' : 'ghost', onclick: () => void run(b) }, b.label),
          ),
        )
      : null;
  const panel = el(
    'div',
    { class: 'modal', role: 'dialog', 'aria-modal': 'true', 'aria-label': title },
    header,
    el('div', { class: 'modal-body' }, body),
    footer,
  );
  const backdrop = el('div', { class: 'modal-backdrop' }, panel);
  backdrop.addEventListener('pointerdown', (e) => {
    if (e.target === backdrop) close();
  });

  const handle: ModalHandle = { close, el: panel };
  openDialogs.push(handle);
  modalRoot().appendChild(backdrop);
  return handle;
}

// ---------------------------------------------------------------------------
// Toast

export type ToastKind = 'info' | 'error';

let toastTimer: ReturnType<typeof setTimeout> | undefined;

/** Shows a short message at the bottom of the window; a new message replaces the one shown. */
export function toast(message: string, kind: ToastKind = 'info', duration = 3200): void {
  if (typeof document === 'undefined') return;
  let box = document.getElementById('toast');
  if (!box) {
    box = el('div', { id: 'toast' });
    document.body.appendChild(box);
  }
  const shown = box;
  shown.textContent = message;
  shown.setAttribute('role', kind === 'error' ? 'alert' : 'status');
  shown.classList.toggle('error', kind === 'error');
  shown.classList.add('show');
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => shown.classList.remove('show'), duration);
}

// ---------------------------------------------------------------------------
// Busy and progress overlays

export interface ProgressHandle {
  /** Replaces the overlay's message. */
  set(text: string): void;
  /** Removes the overlay. */
  close(): void;
}

/** Resolves after the next repaint plus `ms` milliseconds. */
function afterRepaint(ms: number): Promise<void> {
  return new Promise((resolve) => {
    const later = (): void => void setTimeout(resolve, ms);
    // A hidden page gets no animation frames; fall back to a timer there.
    const hidden = typeof document !== 'undefined' && document.hidden;
    if (typeof requestAnimationFrame === 'function' && !hidden) requestAnimationFrame(later);
    else setTimeout(later, 16);
  });
}

/** Completes after the next repaint plus 20 ms. */
export function nextFrame(): Promise<void> {
  return afterRepaint(20);
}

function showOverlay(message: string): ProgressHandle {
  const text = el('span', { class: 'busy-msg' }, message);
  const overlay = el(
    'div',
    { class: 'busy', role: 'alert', 'aria-busy': 'true' },
    el('div', { class: 'busy-box' }, el('span', { class: 'spinner' }), text),
  );
  document.body.appendChild(overlay);
  return {
    set: (t) => {
      text.textContent = t;
    },
    close: () => overlay.remove(),
  };
}

/**
 * Shows the busy overlay, lets it paint, runs the work and removes the
 * overlay whether the work succeeds or fails. Returns the work's result.
 */
export async function busy<T>(message: string, work: (() => T | PromiseLike<T>) | PromiseLike<T>): Promise<T> {
  const overlay = showOverlay(message);
  try {
    await afterRepaint(30);
    return await (typeof work === 'function' ? work() : work);
  } finally {
    overlay.close();
  }
}

/** True while a busy or progress overlay is shown: the editor's shortcuts wait meanwhile. */
export function isBusy(): boolean {
  return typeof document !== 'undefined' && !!document.querySelector('.busy');
}

/** Shows the busy overlay until the caller closes it. */
export function progress(message: string): ProgressHandle {
  return showOverlay(message);
}

/** A long task the user can stop while the rest of the page stays in use. */
export interface TaskProgress {
  /** Replaces the message and, when given, the part done (0…1; the bar fills from it). */
  set(text: string, fraction?: number): void;
  /** Removes the panel (once the task has ended, whichever way). */
  close(): void;
}

/**
 * A small panel in the corner with a message, a bar and "Cancelar" for work
 * done off the page's thread (reading a file in a worker): the page is not
 * covered, so the user can keep working while it runs. It shows only once the
 * work has taken `showAfterMs` (a second by default): quick work shows
 * nothing. "Cancelar" calls `onCancel`, which must stop the work.
 */
export function taskProgress(message: string, onCancel: () => void, showAfterMs = 1000): TaskProgress {
  const text = el('span', { class: 'task-msg' }, message);
  const bar = el('progress', { class: 'task-bar' }) as HTMLProgressElement;
  const cancel = el('button', { type: 'button', class: 'ghost task-cancel', onclick: () => onCancel() }, 'Cancelar');
  const panel = el('div', { class: 'task-progress', role: 'status', 'aria-live': 'polite' }, text, bar, cancel);
  let closed = false;
  const timer = setTimeout(() => {
    if (!closed) document.body.appendChild(panel);
  }, showAfterMs);
  return {
    set(t, fraction) {
      text.textContent = t;
      if (fraction === undefined || !Number.isFinite(fraction)) bar.removeAttribute('value');
      else bar.value = Math.min(1, Math.max(0, fraction));
    },
    close() {
      closed = true;
      clearTimeout(timer);
      panel.remove();
    },
  };
}

// ---------------------------------------------------------------------------
// Numeric field

export interface NumberFieldOptions {
  /** "mm" for a length shown in the display unit; any other text is a plain suffix. */
  unit?: string;
  step?: number;
  min?: number;
  max?: number;
  /** Decimals shown outside length mode (default 2). */
  decimals?: number;
}

export interface NumberField {
  /** The labelled field. */
  el: HTMLElement;
  /** Shows a new value, unless the user is typing in the field. */
  set(value: number): void;
  input: HTMLInputElement;
}

function stopKey(e: Event): void {
  e.stopPropagation();
}

/** A typed number, with a comma accepted as the decimal separator; null when it is not one. */
function parseTyped(text: string): number | null {
  const t = text.trim().replace(',', '.');
  if (t === '') return null;
  const n = Number(t);
  return Number.isFinite(n) ? n : null;
}

/**
 * A labelled numeric field. With `unit` "mm" the value and the callback are
 * in millimetres and the field shows and takes the display unit that is
 * current when the field is built. Arrow up and down step the value, kept
 * within `min` and `max`; typed values are not clamped.
 */
export function numberField(
  label: string,
  value: number,
  onChange: (value: number) => void,
  options: NumberFieldOptions = {},
): NumberField {
  const isLength = options.unit === 'mm';
  const unit = currentUnit();
  const toShown = (v: number): number => (isLength ? mmToUnit(v, unit) : v);
  const fromShown = (v: number): number => (isLength ? unitToMm(v, unit) : v);
  const round = (v: number): number => (isLength ? roundTo(v, unitDecimals(v, unit)) : roundTo(v, options.decimals ?? 2));
  const step = isLength ? niceStep(mmToUnit(options.step ?? 1, unit)) : (options.step ?? 0.1);
  const min = options.min === undefined ? undefined : toShown(options.min);
  const max = options.max === undefined ? undefined : toShown(options.max);
  const suffix = isLength ? unitLabel(unit) : (options.unit ?? '');

  let current = value;
  let edited = false;

  const input = el('input', {
    type: 'text',
    inputmode: 'decimal',
    autocomplete: 'off',
    spellcheck: 'false',
    role: 'spinbutton',
    'aria-label': label || undefined,
    'aria-valuemin': min,
    'aria-valuemax': max,
    'data-step': step,
  });

  const show = (v: number): void => {
    input.value = String(round(toShown(v)));
  };

  const commit = (): void => {
    if (!edited) return;
    edited = false;
    const n = parseTyped(input.value);
    if (n === null) return;
    current = fromShown(n);
    onChange(current);
  };

  const spin = (direction: number): void => {
    let next = (parseTyped(input.value) ?? toShown(current)) + direction * step;
    if (min !== undefined) next = Math.max(min, next);
    if (max !== undefined) next = Math.min(max, next);
    next = round(next);
    input.value = String(next);
    edited = false;
    current = fromShown(next);
    onChange(current);
  };

  input.addEventListener('input', () => {
    edited = true;
  });
  input.addEventListener('change', commit);
  input.addEventListener('blur', () => {
    commit();
    // Catch up with values that arrived while the user was typing.
    if (parseTyped(input.value) !== null) show(current);
  });
  input.addEventListener('keydown', (e) => {
    e.stopPropagation();
    if (e.key === 'Enter') {
      e.preventDefault();
      commit();
      input.blur();
    } else if (e.key === 'ArrowUp' || e.key === 'ArrowDown') {
      e.preventDefault();
      spin(e.key === 'ArrowUp' ? 1 : -1);
    }
  });
  input.addEventListener('keyup', stopKey);
  input.addEventListener('keypress', stopKey);

  show(value);

  const root = el(
    'label',
    { class: 'row' },
    label ? el('span', { class: 'lbl' }, label) : null,
    el('span', { class: 'field' }, input, suffix ? el('span', { class: 'suffix' }, suffix) : null),
  );

  return {
    el: root,
    input,
    set(v: number): void {
      current = v;
      if (document.activeElement !== input) show(v);
    },
  };
}

/** 1, 2 or 5 times a power of ten: the largest such step not above x (1 when x is not above 0). */
export function niceStep(x: number): number {
  if (!(x > 0) || !Number.isFinite(x)) return 1;
  let e = Math.floor(Math.log10(x));
  // log10 can land a hair off at exact powers of ten; correct the exponent.
  if (Number(`1e${e}`) > x) e -= 1;
  else if (Number(`1e${e + 1}`) <= x) e += 1;
  const m = x / Number(`1e${e}`);
  const lead = m >= 5 ? 5 : m >= 2 ? 2 : 1;
  return Number(`${lead}e${e}`);
}

// ---------------------------------------------------------------------------
// Colours

const BLACK = '#000000';
let colourContext: CanvasRenderingContext2D | null | undefined;

/** A colour name resolved by the canvas's own colour parser; black when unknown or not opaque. */
function resolveColourName(text: string): string {
  if (typeof document === 'undefined') return BLACK;
  if (colourContext === undefined) {
    try {
      colourContext = document.createElement('canvas').getContext('2d');
    } catch {
      colourContext = null;
    }
  }
  if (!colourContext) return BLACK;
  colourContext.fillStyle = BLACK;
  colourContext.fillStyle = text;
  const out = colourContext.fillStyle;
  return typeof out === 'string' && /^#[0-9a-f]{6}$/i.test(out) ? out : BLACK;
}

const NUM = '([+-]?(?:\\d+\\.?\\d*|\\.\\d+))';
const RGB = new RegExp(`^rgba?\\(\\s*${NUM}\\s*,\\s*${NUM}\\s*,\\s*${NUM}\\s*(?:,\\s*[^,()]*)?\\)$`, 'i');

function hexByte(n: string): string {
  const v = Math.min(255, Math.max(0, Math.round(Number(n))));
  return v.toString(16).padStart(2, '0');
}

/** Any colour text as "#" and six hexadecimal digits; "#000000" when it cannot be read. */
export function toHex(colour: unknown): string {
  if (typeof colour !== 'string') return BLACK;
  const c = colour.trim();
  if (c === '') return BLACK;
  if (/^#[0-9a-f]{6}$/i.test(c)) return c;
  const short = /^#([0-9a-f])([0-9a-f])([0-9a-f])$/i.exec(c);
  if (short) return `#${short[1]}${short[1]}${short[2]}${short[2]}${short[3]}${short[3]}`;
  const rgb = RGB.exec(c);
  if (rgb) return `#${hexByte(rgb[1])}${hexByte(rgb[2])}${hexByte(rgb[3])}`;
  return resolveColourName(c);
}

/** The quick colours under every colour field, in this order. */
export const swatchColors: readonly string[] = Object.freeze([
  '#000000',
  '#ffffff',
  '#7f7f7f',
  '#c0c0c0',
  '#e53935',
  '#fb8c00',
  '#fdd835',
  '#43a047',
  '#00acc1',
  '#1e88e5',
  '#3949ab',
  '#8e24aa',
  '#d81b60',
  '#6d4c41',
  '#00e5ff',
  '#ff00ff',
  '#ffd700',
]);

/**
 * A colour control: picker, hexadecimal text and, when no colour is allowed,
 * a "Sin color" checkbox; swatches below. The callback receives a colour text
 * or null for no colour. The controls keep each other in step.
 */
export function colorField(
  colour: string | null | undefined,
  allowNone: boolean,
  onChange: (colour: string | null) => void,
): HTMLElement {
  const hasColour = typeof colour === 'string' && colour !== '';
  const picker = el('input', { type: 'color', value: toHex(hasColour ? colour : '') });
  const text = el('input', {
    type: 'text',
    class: 'color-text',
    value: hasColour ? toHex(colour) : '',
    placeholder: 'ninguno',
    spellcheck: 'false',
    autocomplete: 'off',
    style: { width: '90px' },
  });
  const noneBox = allowNone ? el('input', { type: 'checkbox', checked: !hasColour }) : null;

  const showColour = (c: string): void => {
    picker.value = toHex(c);
    text.value = c;
    if (noneBox) noneBox.checked = false;
  };
  const showNone = (): void => {
    text.value = '';
    if (noneBox) noneBox.checked = true;
  };
  const pick = (c: string | null): void => {
    if (c === null) showNone();
    else showColour(c);
    onChange(c);
  };

  picker.addEventListener('input', () => {
    text.value = picker.value;
    if (noneBox) noneBox.checked = false;
    onChange(picker.value);
  });
  text.addEventListener('change', () => {
    const typed = text.value.trim();
    if (typed === '') {
      if (noneBox) noneBox.checked = true;
      onChange(null);
    } else {
      picker.value = toHex(typed);
      if (noneBox) noneBox.checked = false;
      onChange(typed);
    }
  });
  text.addEventListener('keydown', stopKey);
  text.addEventListener('keyup', stopKey);
  text.addEventListener('keypress', stopKey);
  noneBox?.addEventListener('change', () => {
    if (noneBox.checked) {
      text.value = '';
      onChange(null);
    } else {
      text.value = picker.value;
      onChange(picker.value);
    }
  });

  const swatches = el(
    'div',
    { class: 'swatches' },
    allowNone ? el('button', { type: 'button', class: 'swatch none', title: 'Sin color', onclick: () => pick(null) }) : null,
    swatchColors.map((c) =>
      el('button', { type: 'button', class: 'swatch', title: c, style: { background: c }, onclick: () => pick(c) }),
    ),
  );

  return el(
    'div',
    { class: 'color-field' },
    el('div', { class: 'color-row' }, picker, text, noneBox ? el('label', { class: 'check' }, noneBox, 'Sin color') : null),
    swatches,
  );
}

// ---------------------------------------------------------------------------
// CMYK field

/** How a CMYK field converts: the Document's settings behind both directions. */
export interface CmykConversion {
  /** The percentages a colour text prints with. */
  toCmyk(colour: string): Promise<readonly number[]>;
  /** The screen colour ("#rrggbb") of four percentages. */
  toHex(cmyk: readonly number[]): Promise<string>;
}

const INKS: readonly (readonly [string, string])[] = [
  ['C', '#22d3ee'],
  ['M', '#f472b6'],
  ['Y', '#facc15'],
  ['K', '#d1d5db'],
];
const EXACT_HINT = 'CMYK exacto: se imprime con estos valores.';
const CONVERTED_HINT = 'CMYK convertido desde RGB con el perfil del documento. Escribe valores para fijarlos.';

/** A typed percentage: comma as decimal point, anything not a number 0, clamped to 0…100. */
export function readPercent(text: string): number {
  const v = Number(String(text).trim().replace(',', '.'));
  return Number.isNaN(v) ? 0 : Math.min(100, Math.max(0, v));
}

const oneDecimal = (v: number) => String(Math.round(v * 10) / 10);

/**
 * Four ink percentages for one paint. Exact values (`exact`) show as typed;
 * otherwise the colour's converted values arrive later in muted italics. A
 * change reads all four, converts them to the screen colour and calls back
 * with both; from then on the row shows them as exact.
 */
export function cmykField(
  exact: readonly number[] | null | undefined,
  colour: string | null | undefined,
  conversion: CmykConversion,
  onChange: (cmyk: [number, number, number, number], hex: string) => void,
): HTMLElement {
  const hint = el('div', { class: 'hint cmyk-hint' });
  const inputs = INKS.map(([letter]) =>
    el('input', { type: 'number', min: '0', max: '100', step: '1', title: letter, 'data-ink': letter }),
  );
  const row = el(
    'div',
    { class: 'cmyk-row' },
    INKS.map(([letter, ink], i) => el('label', { class: 'cmyk-ink' }, el('b', { style: { color: ink } }, letter), inputs[i])),
  );
  const field = el('div', { class: 'cmyk-field' }, row, hint);
  let isExact = false;
  let typed = 0; // bumped by every change, so that late conversions never overwrite typing
  const showExact = () => {
    isExact = true;
    row.classList.remove('converted');
    hint.textContent = EXACT_HINT;
  };
  if (exact && exact.length === 4) {
    exact.forEach((v, i) => (inputs[i].value = oneDecimal(Number(v) || 0)));
    showExact();
  } else if (typeof colour === 'string' && colour !== '') {
    row.classList.add('converted');
    hint.textContent = CONVERTED_HINT;
    const asked = typed;
    conversion.toCmyk(colour).then(
      (c) => {
        if (isExact || typed !== asked) return;
        c.forEach((v, i) => (inputs[i].value = oneDecimal(v)));
      },
      (err: unknown) => {
        if (isExact || typed !== asked) return;
        hint.textContent = err instanceof Error ? err.message : String(err);
      },
    );
  }
  for (const input of inputs) {
    input.addEventListener('keydown', stopKey);
    input.addEventListener('keyup', stopKey);
    input.addEventListener('keypress', stopKey);
    input.addEventListener('change', () => {
      const values = inputs.map((x) => readPercent(x.value)) as [number, number, number, number];
      const mine = ++typed;
      showExact();
      conversion.toHex(values).then(
        (hex) => {
          if (mine === typed) onChange(values, hex);
        },
        (err: unknown) => {
          if (mine === typed) hint.textContent = err instanceof Error ? err.message : String(err);
        },
      );
    });
  }
  return field;
}

// ---------------------------------------------------------------------------
// Segmented control and icon buttons

/** A row of toggle buttons, one per (value, inner markup) pair; exactly one is `on`. */
export function segmented<T>(
  options: ReadonlyArray<readonly [T, string]>,
  current: T,
  onChange: (value: T) => void,
): HTMLElement {
  const row = el('div', { class: 'seg', role: 'group' });
  const buttons = options.map(([value, markup]) => {
    const button = el('button', {
      type: 'button',
      class: value === current ? 'on' : undefined,
      'data-value': String(value),
      html: markup,
    });
    button.addEventListener('click', () => {
      for (const b of buttons) b.classList.toggle('on', b === button);
      onChange(value);
    });
    return button;
  });
  row.append(...buttons);
  return row;
}

/** An `icon-btn` showing the icon of `key`, or the key itself as text when there is no such icon. */
export function iconButton(
  key: string,
  tooltip: string,
  onClick: (e: MouseEvent) => void,
  on = false,
): HTMLButtonElement {
  const markup = Object.hasOwn(icons, key) ? icons[key] : Object.hasOwn(boolIcons, key) ? boolIcons[key] : null;
  const button = el('button', {
    type: 'button',
    class: on ? 'icon-btn on' : 'icon-btn',
    title: tooltip,
    'aria-label': tooltip || undefined,
    onclick: onClick,
  });
  if (markup === null) button.textContent = key;
  else button.innerHTML = markup;
  return button;
}

// ---------------------------------------------------------------------------
// Groups

interface MaybeGroup {
  type?: unknown;
  getObjects?: () => readonly unknown[];
}

/** The list with every group replaced, recursively and in order, by its members. */
export function flattenGroups<T>(objects: readonly T[]): T[] {
  const out: T[] = [];
  const visit = (list: readonly T[]): void => {
    for (const object of list) {
      const g = object as MaybeGroup | null | undefined;
      if (g && g.type === 'group' && typeof g.getObjects === 'function') visit(g.getObjects() as readonly T[]);
      else out.push(object);
    }
  };
  visit(objects);
  return out;
}
