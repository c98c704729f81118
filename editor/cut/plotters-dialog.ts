// The "Plotters" dialog: pick, edit, save and restore plotter profiles, and
// the registration-mark settings block it shares with the marks dialog.
//
// The dialog works on a deep copy of a profile; nothing is stored until one
// of its buttons says so, and closing it any other way drops the copy.

import { el, modal, toast, type ModalHandle } from '../ui/toolkit';
import { checkBox, keepKeys, numberRow, row, SELECT_STYLE, selectRow, textRow } from '../ui/form-rows';
import {
  BAUD_RATES,
  cloneProfile,
  copyAsNew,
  currentProfile,
  deleteProfile,
  isBuiltinId,
  listedProfileOrFirst,
  plotterProfiles,
  profileProblem,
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

/**
 * A number field that keeps what was typed as it is, so that a negative or
 * impossible value reaches the profile's check and its message instead of
 * quietly becoming something else. Text that is not a number is NaN.
 */
function exactNumberRow(label: string, value: number, step: number, apply: (typed: number) => void): HTMLElement {
  const input = el('input', { type: 'text', inputmode: 'decimal', value: String(value), spellcheck: 'false' });
  input.dataset.step = String(step);
  input.addEventListener('input', () => {
    const t = input.value.trim().replace(',', '.');
    apply(t === '' ? NaN : Number(t));
  });
  keepKeys(input);
  return row(label, input);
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

      el('div', { class: 'sec' }, 'Cuchilla y material'),
      el(
        'div',
        { class: 'grid2' },
        exactNumberRow('Compensación de cuchilla (mm)', p.bladeOffsetMm, 0.05, (v) => (p.bladeOffsetMm = v)),
        exactNumberRow('Ángulo de esquina (°)', p.bladeAngleDeg, 5, (v) => (p.bladeAngleDeg = v)),
        exactNumberRow('Ancho del material (mm)', p.mediaWidthMm, 10, (v) => (p.mediaWidthMm = v)),
        exactNumberRow('Solape (mm)', p.overlapMm, 1, (v) => (p.overlapMm = v)),
      ),
      el(
        'p',
        { class: 'hint' },
        'Compensación 0 = sin compensar (cuchillas de arrastre: 0,25 a 0,5 mm). ' +
          'Ancho del material 0 = sin límite; si el trabajo no cabe, el corte se divide en paneles que se solapan.',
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

  /** Reports a wrong cutting-aid value; true when the profile may be stored. */
  const sound = (): boolean => {
    const problem = profileProblem(work);
    if (problem) toast(problem, 'error', 6000);
    return !problem;
  };

  const saveAsNew = (): boolean =>
    sound() &&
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
    if (!sound()) return false;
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
