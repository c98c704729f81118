// The "Nuevo documento" dialog: the size of a new page, typed in the display
// unit or chosen from the common sign and print formats, handed on in
// millimetres. The same presets feed the page-size list of the properties
// panel.
import { currentUnit, formatMm, mmToUnit, roundTo, unitDecimals, unitLabel, unitToMm } from '../core/units';
import { keepKeys } from './form-rows';
import { el, modal, toast, type ModalHandle } from './toolkit';

export interface PageSizePreset {
  name: string;
  widthMm: number;
  heightMm: number;
}

const preset = (name: string, widthMm: number, heightMm: number): PageSizePreset => Object.freeze({ name, widthMm, heightMm });

/** The common page sizes, in the order they are offered. */
export const pageSizePresets: readonly PageSizePreset[] = Object.freeze([
  preset('A4 vertical', 210, 297),
  preset('A4 horizontal', 297, 210),
  preset('A3 vertical', 297, 420),
  preset('Carta', 216, 279),
  preset('Oficio', 216, 330),
  preset('Gigantografía 3 × 1 m', 3000, 1000),
  preset('Gigantografía 2 × 1 m', 2000, 1000),
  preset('Pendón 0,8 × 2 m', 800, 2000),
  preset('Banner 1 × 0,5 m', 1000, 500),
  preset('Vinilo 60 × 40 cm', 600, 400),
  preset('Placa láser 30 × 20 cm', 300, 200),
  preset('Tarjeta 9 × 5 cm', 90, 50),
]);

/** The largest page side, in millimetres (50 m). */
export const MAX_PAGE_MM = 50000;
/** The smallest page side, in millimetres: the Document keeps its sides within 1…50000. */
export const MIN_PAGE_MM = 1;

export const pageMessages = {
  invalid: 'Medidas inválidas',
  tooLarge: 'El máximo es 50 × 50 metros.',
  tooSmall: 'El mínimo es 1 × 1 mm.',
};

/** A length in millimetres as the dialog shows it: in the display unit, rounded, with a decimal point. */
export function shownSize(mm: number): string {
  const v = mmToUnit(mm);
  return String(roundTo(v, unitDecimals(v)));
}

/** A typed size in millimetres: first comma as decimal point; 0 when it is not a finite number. */
export function readSize(text: string): number {
  const t = String(text).trim().replace(',', '.');
  const n = t === '' ? NaN : Number(t);
  return Number.isFinite(n) ? unitToMm(n) : 0;
}

/** Why a page size cannot be used, or null when it can. */
export function pageSizeProblem(widthMm: number, heightMm: number): string | null {
  if (!(widthMm > 0) || !(heightMm > 0)) return pageMessages.invalid;
  if (widthMm > MAX_PAGE_MM || heightMm > MAX_PAGE_MM) return pageMessages.tooLarge;
  if (widthMm < MIN_PAGE_MM || heightMm < MIN_PAGE_MM) return pageMessages.tooSmall;
  return null;
}

/** "{ancho} × {alto} {unidad}" of a preset: the unit written once. */
export function presetSizeText(p: PageSizePreset): string {
  const w = formatMm(p.widthMm);
  return `${w.slice(0, w.lastIndexOf(' '))} × ${formatMm(p.heightMm)}`;
}

export interface DocumentSetupOptions {
  /** Asked before a new page replaces the current one; resolves true when the user agrees. */
  confirmDiscard?: () => Promise<boolean>;
}

/**
 * Opens the dialog, starting from the current page size. A valid "Crear"
 * calls `onCreate` with both sides in millimetres and closes; anything else
 * says what is wrong and keeps the dialog open.
 */
export function documentSetupDialog(
  ed: { doc: { widthMm: number; heightMm: number } },
  onCreate: (widthMm: number, heightMm: number) => void,
  options: DocumentSetupOptions = {},
): ModalHandle {
  let widthMm = ed.doc.widthMm;
  let heightMm = ed.doc.heightMm;
  const unit = unitLabel(currentUnit());

  const sizeInput = (label: string, mm: number, store: (mm: number) => void): HTMLInputElement => {
    const input = el('input', {
      type: 'text',
      inputmode: 'decimal',
      autocomplete: 'off',
      spellcheck: 'false',
      'aria-label': label,
      value: shownSize(mm),
    });
    input.addEventListener('change', () => {
      store(readSize(input.value));
      for (const b of buttons) b.classList.remove('on');
    });
    keepKeys(input);
    return input;
  };
  const wInput = sizeInput(`Ancho (${unit})`, widthMm, (mm) => (widthMm = mm));
  const hInput = sizeInput(`Alto (${unit})`, heightMm, (mm) => (heightMm = mm));

  const buttons = pageSizePresets.map((p) => {
    const b = el(
      'button',
      { type: 'button', class: 'ghost preset-btn', 'data-preset': p.name },
      el('b', {}, p.name),
      el('span', {}, presetSizeText(p)),
    );
    b.addEventListener('click', () => {
      widthMm = p.widthMm;
      heightMm = p.heightMm;
      wInput.value = shownSize(widthMm);
      hInput.value = shownSize(heightMm);
      for (const other of buttons) other.classList.toggle('on', other === b);
    });
    return b;
  });

  const field = (label: string, input: HTMLInputElement) =>
    el('label', { class: 'row' }, el('span', { class: 'lbl' }, label), el('span', { class: 'field' }, input));
  const body = el(
    'div',
    { class: 'doc-setup' },
    el('div', { class: 'preset-grid' }, buttons),
    el('div', { class: 'grid2' }, field(`Ancho (${unit})`, wInput), field(`Alto (${unit})`, hInput)),
    el(
      'p',
      { class: 'hint' },
      'Hasta 50 × 50 m. La unidad se cambia abajo, en la barra de estado. Se descarta el diseño actual que no hayas guardado.',
    ),
  );

  const handle = modal('Nuevo documento', body, [
    { label: 'Cancelar', onClick: () => true },
    {
      label: 'Crear',
      primary: true,
      onClick: async () => {
        const problem = pageSizeProblem(widthMm, heightMm);
        if (problem) {
          toast(problem, 'error');
          return false;
        }
        if (options.confirmDiscard && !(await options.confirmDiscard())) return false;
        onCreate(widthMm, heightMm);
        return true;
      },
    },
  ]);
  handle.el.classList.add('doc-setup-dialog');
  return handle;
}

/**
 * Asks whether unsaved work may be dropped. Resolves true on "Descartar
 * cambios", false on "Cancelar" or when the question is closed.
 */
export function confirmDiscardDialog(): Promise<boolean> {
  return new Promise((resolve) => {
    let answered = false;
    const answer = (v: boolean) => {
      answered = true;
      resolve(v);
      return true;
    };
    const body = el(
      'p',
      {},
      'El diseño actual tiene cambios sin guardar. Si creas un documento nuevo, se perderán.',
    );
    const handle = modal('Cambios sin guardar', body, [
      { label: 'Cancelar', onClick: () => answer(false) },
      { label: 'Descartar cambios', primary: true, onClick: () => answer(true) },
    ]);
    // Closed by ✕, Escape or a click outside: nothing is dropped.
    const root = handle.el.closest('#modal-root') ?? document.body;
    const watch = new MutationObserver(() => {
      if (!handle.el.isConnected) {
        watch.disconnect();
        if (!answered) resolve(false);
      }
    });
    watch.observe(root, { childList: true, subtree: true });
  });
}
