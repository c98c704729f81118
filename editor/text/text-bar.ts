// The text bar: a strip in the top bar that shows the family, size, weight,
// slant, underline and alignment of the selected text (or the defaults for new
// text while the text tool is active) and changes them. It holds no state of
// its own: it is rebuilt from the selection whenever the Editor reports a
// change.
//
// The units and limits of the text properties live here too, so the
// properties panel's text fields read and write them the same way.

import { cache, type FabricObject, type Textbox } from 'fabric';
import type { Editor } from '../core/editor';
import { mmToPx, pxPerPt, roundTo, toMm } from '../core/units';
import { el, flattenGroups, iconButton, toast, type NumberFieldOptions } from '../ui/toolkit';
import { fontPicker } from './font-picker';
import { ensureFontLoaded, familyWeights, normWeight, onFontsChanged, weightLabel } from './fonts';

// ---------------------------------------------------------------------------
// Units and limits of the text properties

/** The sizes the size list offers, in points. */
export const COMMON_SIZES_PT: readonly number[] = Object.freeze([8, 10, 12, 14, 18, 24, 36, 48, 72, 96, 144, 200, 300]);

/** Capital height as a share of the em size: the "Alto letra" of sign makers. */
export const LETTER_HEIGHT_RATIO = 0.7;
/** The smallest letter height that can be entered, in millimetres. */
export const MIN_LETTER_HEIGHT_MM = 0.5;
/** The smallest line distance, as a multiple of the font size. */
export const MIN_LINE_HEIGHT = 0.5;
/** The size a blank, zero or unreadable size entry stands for, in points. */
export const FALLBACK_SIZE_PT = 12;

/** Field settings of the text properties, in the toolkit's numeric-field terms. */
export const TEXT_FIELDS: Readonly<Record<'size' | 'letterHeight' | 'lineHeight' | 'charSpacing', NumberFieldOptions>> =
  Object.freeze({
    size: { min: 1, step: 1, decimals: 1, unit: 'pt' },
    letterHeight: { unit: 'mm', min: MIN_LETTER_HEIGHT_MM, step: 1 },
    lineHeight: { min: MIN_LINE_HEIGHT, step: 0.05, decimals: 2 },
    charSpacing: { step: 10, decimals: 0 },
  });

/** A `fontSize` (page pixels) in points. */
export function fontSizeToPt(fontSize: number): number {
  return fontSize / pxPerPt;
}

/** Points as a `fontSize` in page pixels. */
export function ptToFontSize(pt: number): number {
  return pt * pxPerPt;
}

/**
 * The points a typed size stands for: a comma is accepted as the decimal
 * separator; blank, zero or unreadable text counts as 12; anything below 1
 * becomes 1.
 */
export function sizeFromField(text: string): number {
  const n = Number(String(text).trim().replace(',', '.'));
  if (!Number.isFinite(n) || n === 0 || String(text).trim() === '') return FALLBACK_SIZE_PT;
  return Math.max(1, n);
}

/** The letter height of a text in millimetres: 0.7 of its em size. */
export function letterHeightMm(fontSize: number): number {
  return toMm(fontSize * LETTER_HEIGHT_RATIO);
}

/** The `fontSize` that gives a letter height in millimetres (raised to at least 0.5 mm). */
export function fontSizeForLetterHeight(mm: number): number {
  return mmToPx(Math.max(MIN_LETTER_HEIGHT_MM, mm)) / LETTER_HEIGHT_RATIO;
}

/** A line distance within its limit (at least 0.5 of the font size). */
export function clampLineHeight(value: number): number {
  return Number.isFinite(value) ? Math.max(MIN_LINE_HEIGHT, value) : 1;
}

/** A letter spacing in the program's unit: whole thousandths of the em. */
export function normCharSpacing(value: number): number {
  return Number.isFinite(value) ? Math.round(value) : 0;
}

/** The extra advance after every character, in page pixels, for a spacing in thousandths of the em. */
export function charSpacingPx(charSpacing: number, fontSize: number): number {
  return (charSpacing / 1000) * fontSize;
}

// ---------------------------------------------------------------------------
// The selected texts and the weights they offer

const TEXT_TYPES = new Set(['textbox', 'i-text', 'text']);

export function isTextObject(o: unknown): o is Textbox {
  return !!o && TEXT_TYPES.has((o as { type?: string }).type ?? '');
}

/** The text objects among the objects, groups opened at any depth, in order. */
export function textsIn(objects: readonly FabricObject[]): Textbox[] {
  return flattenGroups(objects).filter(isTextObject);
}

/** The selected texts; the first is the one whose values the bar shows. */
export function selectedTexts(ed: Pick<Editor, 'selected'>): Textbox[] {
  return textsIn(ed.selected());
}

/** The weights the weight list offers: the family's own plus the text's, distinct and ascending. */
export function weightChoices(family: string, textWeight: unknown): number[] {
  const own = normWeight(textWeight);
  return [...new Set([...familyWeights(family), own])].sort((a, b) => a - b);
}

/** The weight the bold button sets: regular when the text is already at least semi-bold, else bold. */
export function boldToggleWeight(textWeight: unknown): number {
  return normWeight(textWeight) >= 600 ? 400 : 700;
}

// ---------------------------------------------------------------------------
// Applying properties

export type TextAlignKey = 'left' | 'center' | 'right' | 'justify';

/** Whole-object text properties; the bar sets the first six, the properties panel all of them. */
export interface TextProps {
  fontFamily?: string;
  /** Em size in page pixels. */
  fontSize?: number;
  fontWeight?: number;
  fontStyle?: 'italic' | 'normal';
  underline?: boolean;
  textAlign?: TextAlignKey;
  lineHeight?: number;
  /** Thousandths of the em. */
  charSpacing?: number;
}

interface GroupLike {
  type?: string;
  dirty?: boolean;
  group?: GroupLike;
  triggerLayout?: () => void;
  setCoords?: () => void;
}

/** Refits the groups a text sits in, innermost first, so their bounds follow its new size. */
function refitGroups(text: Textbox): void {
  let g = (text as unknown as GroupLike).group;
  while (g && g.type !== 'activeselection') {
    g.triggerLayout?.();
    g.dirty = true;
    g.setCoords?.();
    g = g.group;
  }
}

/**
 * Sets properties on texts: registers the face that will be drawn (failure
 * ignored), clears the measurements of its family, sets the properties on
 * every text and measures it again. A new family or size also becomes the
 * default for new text. Records nothing: the caller commits once.
 */
export async function applyToTexts(ed: Pick<Editor, 'style'>, texts: readonly Textbox[], props: TextProps): Promise<void> {
  if (!texts.length) return;
  const first = texts[0];
  const family = props.fontFamily ?? String(first.fontFamily ?? '');
  const weight = normWeight(props.fontWeight ?? first.fontWeight);
  const italic = (props.fontStyle ?? first.fontStyle) === 'italic';
  try {
    await ensureFontLoaded(family, weight, italic);
  } catch {
    // the text still changes and draws in the page's fallback face
  }
  cache.clearFontCache(family);

  const values: Record<string, unknown> = {};
  if (props.fontFamily !== undefined) values.fontFamily = props.fontFamily;
  if (props.fontSize !== undefined) values.fontSize = Math.max(pxPerPt, props.fontSize);
  if (props.fontWeight !== undefined) values.fontWeight = props.fontWeight;
  if (props.fontStyle !== undefined) values.fontStyle = props.fontStyle;
  if (props.underline !== undefined) values.underline = props.underline;
  if (props.textAlign !== undefined) values.textAlign = props.textAlign;
  if (props.lineHeight !== undefined) values.lineHeight = clampLineHeight(props.lineHeight);
  if (props.charSpacing !== undefined) values.charSpacing = normCharSpacing(props.charSpacing);

  for (const t of texts) {
    t.set(values);
    t.initDimensions();
    t.setCoords();
    t.dirty = true;
    refitGroups(t);
  }
  if (props.fontFamily !== undefined) ed.style.fontFamily = props.fontFamily;
  if (values.fontSize !== undefined) ed.style.fontSizePt = fontSizeToPt(values.fontSize as number);
}

// ---------------------------------------------------------------------------
// The bar

const ALIGNMENTS: ReadonlyArray<readonly [TextAlignKey, string, string]> = [
  ['left', 'textLeft', 'Alinear a la izquierda'],
  ['center', 'textCenter', 'Centrar'],
  ['right', 'textRight', 'Alinear a la derecha'],
  ['justify', 'textJustify', 'Justificar'],
];

function stopKeys(input: HTMLElement): void {
  const stop = (e: Event): void => e.stopPropagation();
  input.addEventListener('keyup', stop);
  input.addEventListener('keypress', stop);
}

/**
 * Builds the text bar in `root` and keeps it in step with the Editor. `refresh`
 * rebuilds it from the current selection.
 */
export function createTextBar(ed: Editor, root: HTMLElement): { refresh(): void } {
  const apply = async (props: TextProps): Promise<void> => {
    const texts = selectedTexts(ed);
    if (!texts.length) {
      // No text selected: the values are the defaults for the next text.
      if (props.fontFamily !== undefined) {
        ed.style.fontFamily = props.fontFamily;
        ensureFontLoaded(props.fontFamily).catch(() => undefined);
      }
      if (props.fontSize !== undefined) ed.style.fontSizePt = fontSizeToPt(props.fontSize);
      render();
      return;
    }
    await applyToTexts(ed, texts, props);
    ed.canvas.requestRenderAll();
    ed.emit('commit');
    ed.emit('changed');
    ed.emit('selection');
  };
  const run = (props: TextProps): void => {
    apply(props).catch((err: unknown) => toast(err instanceof Error ? err.message : String(err), 'error'));
  };

  const render = (): void => {
    root.replaceChildren();
    const texts = selectedTexts(ed);
    const show = texts.length > 0 || ed.tool === 'text';
    root.classList.toggle('show', show);
    if (!show) return;

    const first: Textbox | undefined = texts[0];
    const family = (first && typeof first.fontFamily === 'string' && first.fontFamily) || ed.style.fontFamily;
    const sizePt = first ? fontSizeToPt(first.fontSize) : ed.style.fontSizePt;

    const picker = fontPicker(family, (f) => run({ fontFamily: f }));
    picker.classList.add('tb-font');

    const size = el('input', {
      type: 'number',
      class: 'text tb-size',
      min: '1',
      step: '1',
      title: 'Tamaño (puntos)',
      'aria-label': 'Tamaño (puntos)',
      value: String(roundTo(sizePt, 1)),
    });
    size.addEventListener('change', () => run({ fontSize: ptToFontSize(sizeFromField(size.value)) }));
    size.addEventListener('keydown', (e) => {
      e.stopPropagation();
      if (e.key === 'Enter') {
        e.preventDefault();
        size.blur();
      }
    });
    stopKeys(size);

    const sizes = el(
      'select',
      { class: 'tb-sizes', title: 'Tamaños comunes', 'aria-label': 'Tamaños comunes' },
      el('option', { value: '' }, '▾'),
      COMMON_SIZES_PT.map((pt) => el('option', { value: String(pt) }, `${pt} pt`)),
    );
    sizes.addEventListener('change', () => {
      const pt = Number(sizes.value);
      if (sizes.value !== '' && pt > 0) run({ fontSize: ptToFontSize(pt) });
    });

    root.append(
      el('span', { class: 'tb-label' }, 'Texto'),
      picker,
      el('span', { class: 'tb-pair' }, size, el('span', { class: 'tb-unit' }, 'pt'), sizes),
    );

    if (!first) {
      root.append(el('span', { class: 'tb-hint' }, 'Haz clic en la página para escribir'));
      return;
    }

    const weight = normWeight(first.fontWeight);
    const weights = el(
      'select',
      { class: 'tb-weight', title: 'Peso de la letra', 'aria-label': 'Peso de la letra' },
      weightChoices(family, first.fontWeight).map((w) =>
        el('option', { value: String(w), selected: w === weight }, weightLabel(w)),
      ),
    );
    weights.value = String(weight);
    weights.addEventListener('change', () => run({ fontWeight: Number(weights.value) }));

    const italic = first.fontStyle === 'italic';
    const toggles = [
      iconButton('bold', 'Negrita', () => run({ fontWeight: boldToggleWeight(first.fontWeight) }), weight >= 600),
      iconButton('italic', 'Cursiva', () => run({ fontStyle: italic ? 'normal' : 'italic' }), italic),
      iconButton('underline', 'Subrayado', () => run({ underline: !first.underline }), !!first.underline),
    ];
    const aligns = ALIGNMENTS.map(([align, glyph, tip]) =>
      iconButton(glyph, tip, () => run({ textAlign: align }), first.textAlign === align),
    );
    for (const b of [...toggles, ...aligns]) {
      // While a box is being edited, pressing a button leaves the keyboard in the box.
      b.addEventListener('mousedown', (e) => {
        if (first.isEditing) e.preventDefault();
      });
    }

    root.append(weights, ...toggles, el('span', { class: 'tb-sep' }), ...aligns);
  };

  /** Redraws unless the user is working inside the bar (typing a size, say). */
  const refreshQuietly = (): void => {
    const focus = document.activeElement;
    if (focus && focus !== document.body && root.contains(focus)) return;
    render();
  };

  ed.on('selection', render);
  ed.on('tool', render);
  ed.on('doc-loaded', render);
  ed.on('modified', refreshQuietly);
  onFontsChanged(refreshQuietly);
  render();
  return { refresh: render };
}
