// The "Marcas de registro" dialog, and the block of mark settings it shares
// with the plotter profile dialog. Both edit a copy; nothing reaches the
// profile until the user stores it.
import type { Editor } from '../core/editor';
import { el, modal, numberField, segmented, toast } from '../ui/toolkit';
import {
  cornerKeys,
  copyMarkSettings,
  createMarks,
  marksMessages,
  removeMarks,
  type CornerKey,
  type MarkSettings,
  type MarkShape,
  type MarksFrameChoice,
} from './marks';

export const shapeLabels: Readonly<Record<MarkShape | 'none', string>> = Object.freeze({
  L: 'Esquina en L',
  square: 'Cuadrado',
  circle: 'Círculo',
  cross: 'Cruz',
  none: 'Sin marcas',
});

export const cornerLabels: Readonly<Record<CornerKey, string>> = Object.freeze({
  tl: 'Sup. izq.',
  tr: 'Sup. der.',
  br: 'Inf. der.',
  bl: 'Inf. izq.',
});

const frameChoices: ReadonlyArray<readonly [MarksFrameChoice, string]> = [
  ['selection', 'Lo seleccionado'],
  ['all', 'Todos los objetos'],
  ['page', 'Las esquinas de la página'],
];

const SAME_AS_OTHERS = '';

export const MARKS_NOTE =
  'Las marcas se imprimen en negro, quedan bloqueadas y nunca se cortan. Cada plotter tiene medidas propias: ' +
  'ajústalas aquí según su manual y pulsa «Guardar en el perfil» para no repetirlo.';

/** Label of the size field, which means a different length for each shape. */
export function sizeLabel(shape: MarkSettings['shape']): string {
  if (shape === 'circle') return 'Diámetro (mm)';
  if (shape === 'square') return 'Lado (mm)';
  return 'Largo (mm)';
}

function choiceRow(label: string, options: ReadonlyArray<readonly [string, string]>, current: string, onChange: (v: string) => void): HTMLElement {
  const select = el('select', { 'aria-label': label }) as HTMLSelectElement;
  for (const [value, text] of options) select.append(el('option', { value }, text));
  select.value = current;
  select.addEventListener('change', () => onChange(select.value));
  select.addEventListener('keydown', (e) => e.stopPropagation());
  return el('label', { class: 'row' }, el('span', { class: 'lbl' }, label), el('span', { class: 'field' }, select));
}

/** A millimetre field whose value never goes below `least`. */
function mmField(label: string, value: number, least: number, step: number, onChange: (v: number) => void): HTMLElement {
  const field = numberField(
    label,
    value,
    (v) => {
      const kept = Math.max(least, v);
      onChange(kept);
      if (kept !== v) field.set(kept);
    },
    { step, min: least, decimals: 2 },
  );
  return field.el;
}

/**
 * The mark settings fields. They edit `marks` in place; choosing another
 * shape rebuilds the block, since the size label depends on it.
 */
export function markSettingsBlock(marks: MarkSettings): HTMLElement {
  const root = el('div', { class: 'marks-settings' });
  const render = (): void => {
    const shapeOptions = (Object.keys(shapeLabels) as Array<MarkShape | 'none'>).map((k) => [k, shapeLabels[k]] as const);
    const tlOptions: Array<readonly [string, string]> = [
      [SAME_AS_OTHERS, 'Igual que las demás'],
      ...shapeOptions.filter(([k]) => k !== 'none'),
    ];
    const cornerBoxes = cornerKeys.map((corner) => {
      const box = el('input', { type: 'checkbox', checked: marks.corners.includes(corner) }) as HTMLInputElement;
      box.addEventListener('change', () => {
        const rest = marks.corners.filter((k) => k !== corner);
        marks.corners = box.checked ? [...rest, corner] : rest;
      });
      return el('label', { class: 'check', 'data-corner': corner }, box, cornerLabels[corner]);
    });
    root.replaceChildren(
      choiceRow('Forma', shapeOptions, marks.shape, (v) => {
        marks.shape = v as MarkSettings['shape'];
        render();
      }),
      choiceRow('Forma en la esquina sup. izq.', tlOptions, marks.tlShape ?? SAME_AS_OTHERS, (v) => {
        if (v === SAME_AS_OTHERS) delete marks.tlShape;
        else marks.tlShape = v as MarkShape;
      }),
      mmField(sizeLabel(marks.shape), marks.sizeMm, 0.5, 0.5, (v) => {
        marks.sizeMm = v;
      }),
      mmField('Grosor de línea (mm) — L y cruz', marks.thicknessMm, 0.1, 0.1, (v) => {
        marks.thicknessMm = v;
      }),
      mmField('Separación del diseño (mm)', marks.marginMm, 0, 1, (v) => {
        marks.marginMm = v;
      }),
      el(
        'div',
        { class: 'row' },
        el('span', { class: 'lbl' }, 'Origen (0,0) del corte'),
        segmented(
          cornerKeys.map((k) => [k, cornerLabels[k]] as const),
          marks.originCorner,
          (v) => {
            marks.originCorner = v;
          },
        ),
      ),
      el('div', { class: 'row' }, el('span', { class: 'lbl' }, 'Esquinas con marca'), el('span', { class: 'corner-checks' }, cornerBoxes)),
    );
  };
  render();
  return root;
}

/** The plotter profile the dialog's settings belong to. */
export interface MarksDialogProfile {
  /** Shown in bold and named in the "saved" message. */
  name: string;
  /** "Cambiar…": runs after this dialog has closed; the caller reopens it once a profile is chosen. */
  change?: () => void;
}

/**
 * Opens "Marcas de registro" on a copy of `settings`. "Guardar en el perfil"
 * hands the edited copy to `onSettingsChange` (the caller stores it in the
 * profile and makes that profile current); the button is left out when there
 * is no such callback.
 */
export function marksDialog(
  ed: Editor,
  settings: MarkSettings,
  onSettingsChange?: (s: MarkSettings) => void,
  profile?: MarksDialogProfile,
): void {
  const marks = copyMarkSettings(settings);
  let frame: MarksFrameChoice = ed.selected().length ? 'selection' : 'all';
  const profileName = profile?.name ?? '';

  const plotterRow =
    profile &&
    el(
      'div',
      { class: 'row' },
      el('span', { class: 'lbl' }, 'Plotter'),
      el('b', { class: 'marks-profile' }, profileName),
      profile.change &&
        el(
          'button',
          {
            type: 'button',
            class: 'ghost',
            onclick: () => {
              handle.close();
              profile.change?.();
            },
          },
          'Cambiar…',
        ),
    );

  const body = el(
    'div',
    { class: 'marks-dialog' },
    plotterRow,
    el(
      'div',
      { class: 'row' },
      el('span', { class: 'lbl' }, 'Alrededor de'),
      segmented(frameChoices, frame, (v) => {
        frame = v;
      }),
    ),
    markSettingsBlock(marks),
    el('p', { class: 'note' }, MARKS_NOTE),
  );

  const handle = modal('Marcas de registro', body, [
    {
      label: 'Quitar marcas',
      onClick: () => {
        toast(removeMarks(ed) ? marksMessages.removed : marksMessages.noneToRemove);
      },
    },
    onSettingsChange && {
      label: 'Guardar en el perfil',
      onClick: () => {
        try {
          onSettingsChange(copyMarkSettings(marks));
          toast(marksMessages.saved(profileName));
        } catch (err) {
          toast(err instanceof Error ? err.message : String(err), 'error');
        }
        return false;
      },
    },
    {
      label: 'Crear marcas',
      primary: true,
      onClick: () => {
        try {
          const group = createMarks(ed, marks, frame);
          if (group) toast(marksMessages.created, 'info', 6000);
          else toast(marksMessages.noMarks);
          return true;
        } catch (err) {
          toast(err instanceof Error ? err.message : String(err), 'error');
          return false;
        }
      },
    },
  ].filter((b) => !!b));
}
