// The "Plotters" dialog: pick, edit, save and restore plotter profiles, and
// the registration-mark settings block it shares with the marks dialog.
//
// The dialog works on a deep copy of a profile; nothing is stored until one
// of its buttons says so, and closing it any other way drops the copy.

import { el, modal, toast, type ModalHandle } from '../ui/toolkit';
import {
  BAUD_RATES,
  cloneProfile,
  copyAsNew,
  currentProfile,
  deleteProfile,
  isBuiltinId,
  listedProfileOrFirst,
  plotterProfiles,
  saveProfile,
  setCurrentProfile,
  STANDARD_UNITS_PER_MM,
  type Corner,
  type FlowControl,
  type MarkSettings,
  type MarkShape,
  type PlotterProfile,
  type Separator,
} from './plotters';

const SHAPES: ReadonlyArray<readonly [MarkShape, string]> = [
  ['L', 'Esquina en L'],
  ['square', 'Cuadrado'],
  ['circle', 'Círculo'],
  ['cross', 'Cruz'],
  ['none', 'Sin marcas'],
];

const CORNER_NAMES: ReadonlyArray<readonly [Corner, string]> = [
  ['tl', 'Sup. izq.'],
  ['tr', 'Sup. der.'],
  ['br', 'Inf. der.'],
  ['bl', 'Inf. izq.'],
];

const SEPARATOR_NAMES: ReadonlyArray<readonly [Separator, string]> = [
  ['lf', 'Salto de línea'],
  ['crlf', 'Salto de línea Windows (CR LF)'],
  ['none', 'Ninguno (todo seguido)'],
];

const FLOW_NAMES: ReadonlyArray<readonly [FlowControl, string]> = [
  ['hardware', 'Hardware (RTS/CTS)'],
  ['none', 'Ninguno'],
];

const SAME_AS_OTHERS = 'Igual que las demás';

// ---------------------------------------------------------------------------
// Small controls

/** Keeps key presses in a field away from the editor's shortcuts. */
function keepKeys(input: HTMLElement): void {
  for (const type of ['keydown', 'keyup', 'keypress']) input.addEventListener(type, (e) => e.stopPropagation());
}

/** A typed decimal number (a comma is taken as the decimal point); 0 when empty, invalid or negative. */
function readDecimal(typed: string): number {
  const t = typed.trim().replace(',', '.');
  const n = t === '' ? NaN : Number(t);
  return Number.isFinite(n) && n > 0 ? n : 0;
}

function row(label: string, control: HTMLElement): HTMLElement {
  return el('label', { class: 'row' }, el('span', { class: 'lbl' }, label), el('span', { class: 'field' }, control));
}

/**
 * A number field with minimum `min`. Every edit passes the value read to
 * `apply`, which stores it and returns what was stored; leaving the field
 * shows that stored value.
 */
function numberRow(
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

function textRow(label: string, value: string, apply: (typed: string) => void): HTMLElement {
  const input = el('input', { type: 'text', value, spellcheck: 'false', autocomplete: 'off' });
  input.addEventListener('input', () => apply(input.value));
  keepKeys(input);
  return row(label, input);
}

const SELECT_STYLE = { width: '100%', background: 'var(--bg)', border: '0', outline: 'none' };

/** A drop-down list of (value, label) choices; an unknown current value selects nothing. */
function selectRow<T>(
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

function checkBox(label: string, checked: boolean, apply: (checked: boolean) => void): HTMLElement {
  const input = el('input', { type: 'checkbox', checked });
  input.addEventListener('change', () => apply(input.checked));
  return el('label', { class: 'check', style: { marginRight: '14px' } }, input, label);
}

// ---------------------------------------------------------------------------
// Registration-mark settings

function sizeLabel(shape: MarkShape): string {
  if (shape === 'circle') return 'Diámetro (mm)';
  if (shape === 'square') return 'Lado (mm)';
  return 'Largo (mm)';
}

/**
 * The fields of a profile's registration marks. They change `marks` in
 * place; a new shape rebuilds the block, since the size's label follows it.
 */
export function markSettingsBlock(marks: MarkSettings): HTMLElement {
  const box = el('div', { class: 'mark-settings' });
  const render = (): void => {
    const tlChoices: ReadonlyArray<readonly [MarkShape | '', string]> = [
      ['', SAME_AS_OTHERS],
      ...SHAPES.filter(([shape]) => shape !== 'none'),
    ];
    box.replaceChildren(
      selectRow('Forma', SHAPES, marks.shape, (shape) => {
        marks.shape = shape;
        render();
      }),
      selectRow('Forma en la esquina sup. izq.', tlChoices, marks.tlShape ?? '', (shape) => {
        if (shape === '' || shape === 'none') delete marks.tlShape;
        else marks.tlShape = shape;
      }),
      el(
        'div',
        { class: 'grid2' },
        numberRow(sizeLabel(marks.shape), marks.sizeMm, 0.5, (v) => (marks.sizeMm = Math.max(0.5, v)), 0.5),
        numberRow(
          'Grosor de línea (mm) — L y cruz',
          marks.thicknessMm,
          0.1,
          (v) => (marks.thicknessMm = Math.max(0.1, v)),
          0.1,
        ),
        numberRow('Separación del diseño (mm)', marks.marginMm, 1, (v) => (marks.marginMm = v)),
        selectRow('Origen (0,0) del corte', CORNER_NAMES, marks.originCorner, (corner) => {
          marks.originCorner = corner;
        }),
      ),
      el(
        'div',
        { class: 'row' },
        el('span', { class: 'lbl' }, 'Esquinas con marca'),
        CORNER_NAMES.map(([corner, name]) =>
          checkBox(name, marks.corners.includes(corner), (on) => {
            const rest = marks.corners.filter((c) => c !== corner);
            marks.corners = on ? [...rest, corner] : rest;
          }),
        ),
      ),
    );
  };
  render();
  return box;
}

// ---------------------------------------------------------------------------
// The dialog

const FACTORY_LABEL = 'Valores de fábrica';
const DELETE_LABEL = 'Borrar perfil';

function failureText(err: unknown): string {
  return err instanceof Error && err.message ? err.message : String(err);
}

/**
 * Opens "Plotters" on a copy of the current profile. `onUse` runs after
 * "Usar este plotter" has stored the profile and closed the dialog.
 */
export function plottersDialog(onUse?: () => void): void {
  let list = plotterProfiles();
  let work = cloneProfile(currentProfile());
  let handle: ModalHandle | null = null;
  const body = el('div', { class: 'plotters-dialog' });

  const firstLabel = (): string => (isBuiltinId(work.id) ? FACTORY_LABEL : DELETE_LABEL);

  const show = (profile: PlotterProfile): void => {
    work = cloneProfile(profile);
    render();
  };

  function render(): void {
    const p = work;
    const shown = list.findIndex((q) => q.id === p.id);
    const picker = el(
      'select',
      { style: SELECT_STYLE },
      list.map((q, i) => el('option', { value: String(i) }, isBuiltinId(q.id) ? q.name : `${q.name} ★`)),
    );
    picker.selectedIndex = shown;
    picker.addEventListener('change', () => {
      const chosen = list[Number(picker.value)];
      if (chosen) show(chosen);
    });
    keepKeys(picker);

    body.replaceChildren(
      row('Perfil', picker),
      textRow('Nombre', p.name, (name) => (p.name = name)),
      ...(p.notes ? [el('p', { class: 'hint' }, p.notes)] : []),

      el('div', { class: 'sec' }, 'Archivo de corte (HP-GL / PLT)'),
      el(
        'div',
        { class: 'grid2' },
        numberRow(
          `Unidades por mm (HP-GL estándar = ${STANDARD_UNITS_PER_MM})`,
          p.unitsPerMm,
          0.5,
          (v) => (p.unitsPerMm = v > 0 ? v : STANDARD_UNITS_PER_MM),
        ),
        numberRow('Sobrecorte (mm)', p.overcutMm, 0.1, (v) => (p.overcutMm = v)),
        textRow('Comandos al inicio', p.init, (t) => (p.init = t)),
        textRow('Comandos al final', p.end, (t) => (p.end = t)),
        numberRow('Herramienta / pluma (SP, 0 = no enviar)', p.penSelect, 1, (v) => (p.penSelect = Math.round(v))),
        numberRow('Velocidad cm/s (VS, 0 = la del plotter)', p.speedCmS, 1, (v) => (p.speedCmS = v)),
        numberRow('Fuerza en gramos (FS, 0 = la del plotter)', p.forceG, 5, (v) => (p.forceG = v)),
        selectRow('Separador de comandos', SEPARATOR_NAMES, p.separator, (s) => (p.separator = s)),
      ),
      el(
        'div',
        { class: 'row' },
        checkBox('Intercambiar X e Y', p.swapXY, (on) => (p.swapXY = on)),
        checkBox('Espejo horizontal', p.mirrorX, (on) => (p.mirrorX = on)),
        checkBox('Espejo vertical', p.mirrorY, (on) => (p.mirrorY = on)),
      ),

      el('div', { class: 'sec' }, 'Conexión directa (USB / puerto serie)'),
      el(
        'div',
        { class: 'grid2' },
        selectRow(
          'Velocidad del puerto (baudios)',
          // A stored speed outside the usual list stays choosable rather than silently changing.
          (BAUD_RATES.includes(p.baudRate) ? BAUD_RATES : [...BAUD_RATES, p.baudRate]).map(
            (b) => [b, String(b)] as const,
          ),
          p.baudRate,
          (b) => (p.baudRate = b),
        ),
        selectRow('Control de flujo', FLOW_NAMES, p.flowControl, (f) => (p.flowControl = f)),
      ),

      el('div', { class: 'sec' }, 'Marcas de registro'),
      markSettingsBlock(p.marks),

      el(
        'p',
        { class: 'note' },
        'Los valores de fábrica son un punto de partida. Ajústalos según el manual de tu plotter, ' +
          'haz una prueba en papel y guarda el perfil: Trazalia lo recordará.',
      ),
    );

    const first = handle?.el.querySelector<HTMLButtonElement>('.modal-foot button');
    if (first) first.textContent = firstLabel();
  }

  /** Runs a storing action; a storage failure is reported and keeps the dialog as it was. */
  const attempt = (action: () => boolean): boolean => {
    try {
      return action();
    } catch (err) {
      toast(`No se pudo guardar el perfil: ${failureText(err)}`, 'error', 5000);
      return false;
    }
  };

  const restoreOrDelete = (): boolean =>
    attempt(() => {
      const id = work.id;
      const builtin = isBuiltinId(id);
      deleteProfile(id);
      list = plotterProfiles();
      show(listedProfileOrFirst(id, list));
      toast(builtin ? 'Perfil restaurado a los valores de fábrica.' : 'Perfil borrado.');
      return false;
    });

  const saveAsNew = (): boolean =>
    attempt(() => {
      const copy = copyAsNew(work, list.map((q) => q.id));
      saveProfile(copy);
      setCurrentProfile(copy.id);
      list = plotterProfiles();
      show(listedProfileOrFirst(copy.id, list));
      toast('Perfil guardado.');
      return false;
    });

  const use = (): boolean => {
    const used = attempt(() => {
      saveProfile(work);
      setCurrentProfile(work.id);
      return true;
    });
    if (!used) return false;
    toast(`Plotter: ${work.name}`);
    handle?.close();
    onUse?.();
    return true;
  };

  render();
  handle = modal('Plotters', body, [
    { label: firstLabel(), onClick: restoreOrDelete },
    { label: 'Guardar como nuevo', onClick: saveAsNew },
    { label: 'Usar este plotter', primary: true, onClick: use },
  ]);
}
