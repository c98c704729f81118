// The "Propiedades" tab. With a selection it shows the selection's geometry
// in the display unit, its paint (with exact CMYK values in CMYK mode), the
// text settings of texts, the facts of a single image, the shape operations
// and the stacking order. With nothing selected it shows the page, the
// document's colour settings and the drawing style for new objects.
//
// It is rebuilt when the selection, the Document, the colour settings or the
// font list change; during a move, scale or rotation only `refresh` runs, so
// a field being typed in keeps the keyboard.
import { ActiveSelection, util, type FabricImage, type FabricObject, type Group, type Textbox } from 'fabric';
import { pickFiles } from '../core/files';
import { MIN_SIDE_MM, type DrawingStyle, type Editor, type EdObject } from '../core/editor';
import { mmToPx, pxPerPt, toMm } from '../core/units';
import { cmykConversion, defaultDocColor, docColor } from '../export/doc-color';
import { isCurvable } from '../geometry/shapes-to-curves';
import { imageDpi } from '../image/image-panel';
import { elementOf } from '../image/surfaces';
import { fontPicker } from '../text/font-picker';
import { ensureFontLoaded, familyHasItalic, normWeight, onFontsChanged, weightLabel } from '../text/fonts';
import {
  LETTER_HEIGHT_RATIO,
  MIN_LETTER_HEIGHT_MM,
  MIN_LINE_HEIGHT,
  applyToTexts,
  boldToggleWeight,
  textsIn,
  weightChoices,
  type TextAlignKey,
  type TextProps,
} from '../text/text-bar';
import { pageSizePresets, pageSizeProblem } from './document-setup';
import { keepKeys } from './form-rows';
import { boolIcons } from './icons';
import {
  cmykField,
  colorField,
  el,
  flattenGroups,
  iconButton,
  numberField,
  segmented,
  toast,
  type NumberField,
  type NumberFieldOptions,
} from './toolkit';

// ---------------------------------------------------------------------------
// Limits of what the fields take

/** Positions beyond this many millimetres from the page corner are not taken. */
export const MAX_POSITION_MM = 100000;
/** The largest width or height an object can be given, in millimetres. */
export const MAX_SIDE_MM = 100000;
/** The thickest outline, in millimetres. */
export const MAX_STROKE_MM = 1000;
/** The largest real text size, in points, and letter height, in millimetres. */
export const MAX_TEXT_PT = 100000;
export const MAX_LETTER_HEIGHT_MM = 50000;
export const MAX_LINE_HEIGHT = 10;
export const MAX_CHAR_SPACING = 10000;
/** Sides of a new polygon and points of a new star. */
export const MIN_CORNERS = 3;
export const MAX_CORNERS = 100;
/** The size of new texts, in points. */
export const MAX_STYLE_PT = 5000;

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

/** A typed width or height as it is used: at least 0.01 mm, at most 100 m. */
export const sideMm = (v: number) => clamp(v, MIN_SIDE_MM, MAX_SIDE_MM);
/** A typed position as it is used. */
export const positionMm = (v: number) => clamp(v, -MAX_POSITION_MM, MAX_POSITION_MM);
/** A typed angle as stored: 0 up to (not including) 360. */
export function normAngle(v: number): number {
  const a = ((v % 360) + 360) % 360;
  return a === 360 || Object.is(a, -0) ? 0 : a;
}
/** Sides or points of a new shape: a whole number within 3…100. */
export const cornerCount = (v: number) => clamp(Math.round(v), MIN_CORNERS, MAX_CORNERS);
/** The outline width typed, in millimetres, as used. */
export const strokeMm = (v: number) => clamp(v, 0, MAX_STROKE_MM);

// ---------------------------------------------------------------------------
// Real text sizes

/**
 * How much an object is enlarged on the page vertically: its own scale and
 * that of every group (and multiple selection) it sits in.
 */
export function pageScaleY(o: FabricObject): number {
  const s = Math.abs(util.qrDecompose(o.calcTransformMatrix()).scaleY);
  return Number.isFinite(s) && s > 0 ? s : 1;
}

/** The size a text has on the page, in points. */
export function realSizePt(t: Textbox): number {
  return (t.fontSize * pageScaleY(t)) / pxPerPt;
}

/** The letter height a text has on the page, in millimetres. */
export function realLetterHeightMm(t: Textbox): number {
  return toMm(t.fontSize * pageScaleY(t) * LETTER_HEIGHT_RATIO);
}

/** The `fontSize` that shows a text at `pt` points on the page (1 pt at least). */
export function fontSizeForRealPt(t: Textbox, pt: number): number {
  return (clamp(pt, 1, MAX_TEXT_PT) * pxPerPt) / pageScaleY(t);
}

/** The `fontSize` that gives a text a letter height of `mm` on the page (0.5 mm at least). */
export function fontSizeForRealLetterHeight(t: Textbox, mm: number): number {
  return mmToPx(clamp(mm, MIN_LETTER_HEIGHT_MM, MAX_LETTER_HEIGHT_MM)) / LETTER_HEIGHT_RATIO / pageScaleY(t);
}

// ---------------------------------------------------------------------------
// Colours

/** True for a colour text the page can paint. */
export function isColourText(c: string): boolean {
  if (/^#([0-9a-f]{3}|[0-9a-f]{6})$/i.test(c)) return true;
  return typeof CSS !== 'undefined' && typeof CSS.supports === 'function' && CSS.supports('color', c);
}

type Paint = 'fill' | 'stroke';
type CmykRecord = { fill?: number[]; stroke?: number[] };

function withoutCmyk(o: EdObject, paint: Paint): void {
  const v = o.vCmyk as CmykRecord | undefined;
  if (!v || typeof v !== 'object' || !(paint in v)) return;
  const rest: CmykRecord = { ...v };
  delete rest[paint];
  o.vCmyk = rest.fill || rest.stroke ? rest : undefined;
}

function withCmyk(o: EdObject, paint: Paint, cmyk: readonly number[]): void {
  const v = o.vCmyk && typeof o.vCmyk === 'object' ? (o.vCmyk as CmykRecord) : {};
  o.vCmyk = { ...v, [paint]: [...cmyk] };
}

// ---------------------------------------------------------------------------
// The panel

export interface PropertiesPanel {
  /** Rebuilds the whole panel. */
  render(): void;
  /** Writes the active object's bounds, angle and text size into the fields, except a field being typed in. */
  refresh(): void;
  /** Applies a change to each selected object, or to each leaf with groups opened (default), as one undo step. */
  apply(change: (o: EdObject) => void, flatten?: boolean): void;
  /** Redraws and records the change. */
  commit(): void;
  /** Converts the selection to curves. */
  toCurves(): void;
  readonly keepRatio: boolean;
}

export interface PanelHooks {
  /** Runs one of the shell's named actions (menus, keys and these buttons share them). */
  act(name: string): void;
  /** Shows a side tab. */
  showTab(name: string): void;
}

const box = (title: string, ...children: Parameters<typeof el>[2][]) =>
  el('div', { class: 'group-box props-box' }, el('h4', {}, title), ...children);
const hint = (text: string) => el('p', { class: 'hint' }, text);
const button = (label: string, onClick: () => void, opts: { primary?: boolean; title?: string } = {}) =>
  el('button', { type: 'button', class: opts.primary ? 'primary' : 'ghost', title: opts.title, onclick: onClick }, label);
const check = (label: string, checked: boolean, onChange: (v: boolean) => void) => {
  const input = el('input', { type: 'checkbox', checked });
  input.addEventListener('change', () => onChange(input.checked));
  return el('label', { class: 'check' }, input, label);
};
const labelled = (label: string, control: HTMLElement) =>
  el('label', { class: 'row' }, el('span', { class: 'lbl' }, label), control);
/** A labelled row for controls that are not a single input (a label would pass its clicks on). */
const titled = (label: string, control: HTMLElement) => el('div', { class: 'row' }, el('span', { class: 'lbl' }, label), control);

function select<T extends string>(title: string, options: ReadonlyArray<readonly [T, string]>, current: T, onPick: (v: T) => void): HTMLSelectElement {
  const s = el('select', { class: 'props-select', title, 'aria-label': title },
    options.map(([v, label]) => el('option', { value: v }, label)));
  s.value = current;
  s.addEventListener('change', () => onPick(s.value as T));
  keepKeys(s);
  return s;
}

/**
 * A numeric field that always ends up showing what is used: after a value is
 * taken (and clamped) and after the field is left with unreadable text, it
 * shows `read()` again.
 */
function valueField(label: string, read: () => number, write: (v: number) => void, options: NumberFieldOptions): NumberField {
  const f = numberField(label, read(), (v) => {
    if (!Number.isFinite(v)) return;
    write(v);
    f.set(read());
  }, options);
  f.input.addEventListener('blur', () => f.set(read()));
  return f;
}

const SHAPE_OPS: ReadonlyArray<readonly [string, string, string, string]> = [
  ['weld', 'weld', 'Soldar', 'Une los objetos en una sola forma'],
  ['trim', 'trim', 'Recortar', 'El objeto de más atrás es recortado por los de adelante (que se conservan)'],
  ['intersect', 'intersect', 'Intersección', 'Crea una forma nueva con la zona común'],
  ['exclude', 'exclude', 'Excluir', 'Quita las zonas superpuestas'],
  ['frontMinusBack', 'fmb', 'Delante − detrás', 'El de adelante menos todos los de atrás'],
  ['combine', 'combine', 'Combinar', 'Una sola curva; las superposiciones quedan como huecos (Ctrl+L)'],
];

const ALIGN_BUTTONS: ReadonlyArray<readonly [string, string, 'left' | 'hcenter' | 'right' | 'top' | 'vcenter' | 'bottom']> = [
  ['alignL', 'Alinear a la izquierda', 'left'],
  ['alignHC', 'Centrar horizontal', 'hcenter'],
  ['alignR', 'Alinear a la derecha', 'right'],
  ['alignT', 'Alinear arriba', 'top'],
  ['alignVC', 'Centrar vertical', 'vcenter'],
  ['alignB', 'Alinear abajo', 'bottom'],
];

const TEXT_ALIGNS: ReadonlyArray<readonly [TextAlignKey, string]> = [
  ['left', 'Izq'],
  ['center', 'Centro'],
  ['right', 'Der'],
  ['justify', 'Just'],
];

const INTENT_CHOICES = [
  ['perceptual', 'Perceptual (fotos)'],
  ['relative', 'Colorimétrico relativo (logos)'],
  ['saturation', 'Saturación (gráficos)'],
  ['absolute', 'Colorimétrico absoluto'],
] as const;

const LOAD_PROFILE = '\u0000cargar';

export const panelMessages = {
  cmykMode: 'Modo CMYK: al seleccionar un objeto verás sus valores C, M, Y, K. Exporta en PDF CMYK o TIFF CMYK.',
  badColour: (c: string) => `«${c}» no es un color válido. Escribe por ejemplo #ff0000.`,
};

export function createPropertiesPanel(ed: Editor, root: HTMLElement, hooks: PanelHooks): PropertiesPanel {
  let keepRatio = true;
  let geometry: { x: NumberField; y: NumberField; w: NumberField; h: NumberField; angle: NumberField } | null = null;
  let textFields: { size: NumberField; letter: NumberField; lineHeight: NumberField; spacing: NumberField; text: Textbox } | null = null;

  const active = (): FabricObject | undefined => ed.canvas.getActiveObject() ?? undefined;
  // Read without creating the record: showing the panel does not change the Document.
  const cmykMode = () => ed.doc.color?.mode === 'CMYK';

  function commit(): void {
    ed.canvas.requestRenderAll();
    ed.emit('commit');
    ed.emit('changed');
  }

  /** Groups whose members changed lay themselves out again, innermost first, then the selection. */
  function relayout(changed: readonly FabricObject[]): void {
    const depth = new Map<Group, number>();
    for (const o of changed) {
      let g = o.group;
      let d = 0;
      while (g && !(g instanceof ActiveSelection)) {
        depth.set(g, Math.max(depth.get(g) ?? 0, ++d));
        g = g.group;
      }
    }
    // Deeper groups are those reached first from the leaves: the smallest count.
    for (const g of [...depth.keys()].sort((a, b) => (depth.get(a) ?? 0) - (depth.get(b) ?? 0))) {
      g.triggerLayout();
      g.setCoords();
    }
    const a = active();
    if (a instanceof ActiveSelection) a.triggerLayout();
    a?.setCoords();
    for (const o of ed.selected()) o.setCoords();
  }

  function apply(change: (o: EdObject) => void, flatten = true): void {
    const sel = ed.selected();
    if (!sel.length) return;
    const targets = flatten ? flattenGroups(sel) : sel;
    for (const o of targets) {
      change(o);
      o.dirty = true;
    }
    relayout(targets);
    commit();
  }

  function refresh(): void {
    const a = active();
    if (!a || !geometry) return;
    const b = ed.boundsMm(a);
    geometry.x.set(b.x);
    geometry.y.set(b.y);
    geometry.w.set(b.w);
    geometry.h.set(b.h);
    geometry.angle.set(a.angle ?? 0);
    if (textFields) {
      const t = textFields.text;
      textFields.size.set(realSizePt(t));
      textFields.letter.set(realLetterHeightMm(t));
      textFields.lineHeight.set(t.lineHeight);
      textFields.spacing.set(t.charSpacing);
    }
  }

  function toCurves(): void {
    hooks.act('toCurves');
  }

  // -------------------------------------------------------------- geometry

  function geometryBox(a: FabricObject, count: number): HTMLElement {
    const read = (k: 'x' | 'y' | 'w' | 'h') => () => {
      const now = active();
      return now ? ed.boundsMm(now)[k] : 0;
    };
    const set = (k: 'x' | 'y' | 'w' | 'h', clampTo: (v: number) => number) => (v: number) => {
      const now = active();
      if (!now) return;
      ed.setBoundsMm(now, { [k]: clampTo(v) }, keepRatio);
      refresh();
    };
    const x = valueField('X', read('x'), set('x', positionMm), { unit: 'mm' });
    const y = valueField('Y', read('y'), set('y', positionMm), { unit: 'mm' });
    const w = valueField('An', read('w'), set('w', sideMm), { unit: 'mm', min: MIN_SIDE_MM });
    const h = valueField('Al', read('h'), set('h', sideMm), { unit: 'mm', min: MIN_SIDE_MM });
    const angle = valueField(
      'Giro',
      () => active()?.angle ?? 0,
      (v) => {
        const now = active();
        if (!now) return;
        const centre = now.getCenterPoint();
        now.rotate(normAngle(v));
        now.setPositionByOrigin(centre, 'center', 'center');
        now.setCoords();
        commit();
        ed.emit('modified');
        refresh();
      },
      { unit: '°', step: 1, decimals: 1 },
    );
    geometry = { x, y, w, h, angle };
    const name = (a as EdObject).name;
    return box(
      count > 1 ? `${count} objetos` : name || 'Objeto',
      el('div', { class: 'grid2' }, x.el, y.el, w.el, h.el, angle.el),
      check('Mantener proporción', keepRatio, (v) => (keepRatio = v)),
      el(
        'div',
        { class: 'btn-row props-icons' },
        ALIGN_BUTTONS.map(([icon, tip, how]) => iconButton(icon, tip, () => ed.align(how))),
        iconButton('flipH', 'Reflejar horizontal', () => ed.flip('x')),
        iconButton('flipV', 'Reflejar vertical', () => ed.flip('y')),
      ),
      hint(count > 1 ? 'Alinea entre los objetos seleccionados.' : 'Con un objeto, alinea respecto de la página.'),
    );
  }

  // ----------------------------------------------------------------- paint

  function paintPicker(paint: Paint, current: unknown, after?: () => void): HTMLElement {
    return colorField(typeof current === 'string' && current !== '' ? current : null, true, (c) => {
      if (c !== null && !isColourText(c.trim())) {
        toast(panelMessages.badColour(c), 'error', 5000);
        render();
        return;
      }
      const colour = c === null ? null : c.trim();
      apply((o) => {
        o.set(paint, colour);
        withoutCmyk(o, paint);
        if (paint === 'stroke' && colour !== null && !o.strokeWidth) o.set('strokeWidth', mmToPx(0.3));
      });
      // The CMYK values follow the new colour; the picker itself is not rebuilt while it moves.
      if (cmykMode()) render();
      else after?.();
    });
  }

  function cmykFor(paint: Paint, leaf: EdObject): HTMLElement | null {
    const colour = leaf[paint];
    if (!cmykMode() || typeof colour !== 'string' || colour === '') return null;
    const exact = (leaf.vCmyk as CmykRecord | undefined)?.[paint];
    return cmykField(exact, colour, cmykConversion(ed), (cmyk, hex) =>
      apply((o) => {
        o.set(paint, hex);
        withCmyk(o, paint, cmyk);
        if (paint === 'stroke' && !o.strokeWidth) o.set('strokeWidth', mmToPx(0.3));
      }),
    );
  }

  function paintBoxes(leaf: EdObject): HTMLElement[] {
    const thickness = valueField(
      'Grosor',
      () => toMm(flattenGroups(ed.selected())[0]?.strokeWidth ?? 0),
      (v) => apply((o) => o.set({ strokeWidth: mmToPx(strokeMm(v)), strokeUniform: true })),
      { unit: 'mm', step: 0.05, min: 0 },
    );
    return [
      box('Relleno', paintPicker('fill', leaf.fill), cmykFor('fill', leaf)),
      box('Contorno', paintPicker('stroke', leaf.stroke, () => thickness.set(toMm(flattenGroups(ed.selected())[0]?.strokeWidth ?? 0))), cmykFor('stroke', leaf), thickness.el),
    ];
  }

  // ------------------------------------------------------------------ text

  async function textChange(props: TextProps, sizeOf?: (t: Textbox) => number): Promise<void> {
    const texts = textsIn(ed.selected());
    if (!texts.length) return;
    // The panel changes the default family for new text, never its size.
    const defaultSize = ed.style.fontSizePt;
    if (sizeOf) {
      for (const t of texts) await applyToTexts(ed, [t], { ...props, fontSize: sizeOf(t) });
    } else {
      await applyToTexts(ed, texts, props);
    }
    ed.style.fontSizePt = defaultSize;
    relayout(texts);
    commit();
    if (props.fontFamily !== undefined || props.fontWeight !== undefined || props.fontStyle !== undefined) render();
    else refresh();
  }
  const runText = (props: TextProps, sizeOf?: (t: Textbox) => number) => {
    textChange(props, sizeOf).catch((err: unknown) => toast(err instanceof Error ? err.message : String(err), 'error'));
  };

  function textBox(t: Textbox): HTMLElement {
    const family = String(t.fontFamily ?? '');
    const weight = normWeight(t.fontWeight);
    const first = () => textsIn(ed.selected())[0] ?? t;
    const size = valueField('Tamaño', () => realSizePt(first()), (v) => runText({}, (x) => fontSizeForRealPt(x, v)), {
      unit: 'pt',
      step: 1,
      decimals: 1,
      min: 1,
    });
    const letter = valueField(
      'Alto letra',
      () => realLetterHeightMm(first()),
      (v) => runText({}, (x) => fontSizeForRealLetterHeight(x, v)),
      { unit: 'mm', step: 1, min: MIN_LETTER_HEIGHT_MM },
    );
    const lineHeight = valueField(
      'Interlín.',
      () => first().lineHeight,
      (v) => runText({ lineHeight: clamp(v, MIN_LINE_HEIGHT, MAX_LINE_HEIGHT) }),
      { step: 0.05, min: MIN_LINE_HEIGHT, decimals: 2 },
    );
    const spacing = valueField(
      'Espaciado',
      () => first().charSpacing,
      (v) => runText({ charSpacing: clamp(Math.round(v), -MAX_CHAR_SPACING, MAX_CHAR_SPACING) }),
      { step: 10, decimals: 0 },
    );
    textFields = { size, letter, lineHeight, spacing, text: t };

    const weights = select(
      'Peso de la letra',
      weightChoices(family, t.fontWeight).map((w) => [String(w), weightLabel(w)] as const),
      String(weight),
      (w) => runText({ fontWeight: Number(w) }),
    );
    const italic = t.fontStyle === 'italic';
    return box(
      'Texto',
      fontPicker(family, (f) => runText({ fontFamily: f })),
      el('div', { class: 'row' }, weights, familyHasItalic(family) ? el('span', { class: 'hint' }, 'con cursiva real') : null),
      size.el,
      letter.el,
      el('div', { class: 'grid2' }, lineHeight.el, spacing.el),
      el(
        'div',
        { class: 'btn-row props-icons' },
        iconButton('bold', 'Negrita', () => runText({ fontWeight: boldToggleWeight(t.fontWeight) }), weight >= 600),
        iconButton('italic', 'Cursiva', () => runText({ fontStyle: italic ? 'normal' : 'italic' }), italic),
        iconButton('underline', 'Subrayado', () => runText({ underline: !t.underline }), !!t.underline),
      ),
      segmented(TEXT_ALIGNS, (t.textAlign as TextAlignKey) ?? 'left', (v) => runText({ textAlign: v })),
      hint('«Alto letra» es la altura aproximada de las mayúsculas, útil para vinilo y letreros. Doble clic en el texto para escribir.'),
      el('div', { class: 'btn-row' }, button('Convertir a curvas', toCurves)),
    );
  }

  // ----------------------------------------------------------------- image

  function imageBox(img: FabricImage): HTMLElement {
    const { w, h } = elementOf(img);
    const pw = w || Math.round(img.width), ph = h || Math.round(img.height);
    return box(
      'Imagen',
      hint(`${pw} × ${ph} px · ${Math.round(imageDpi(img))} dpi en este tamaño`),
      el(
        'div',
        { class: 'btn-row' },
        button('Mejorar, escalar o quitar fondo…', () => hooks.showTab('image'), { primary: true }),
        button('Vectorizar…', () => hooks.act('traceTab')),
      ),
    );
  }

  // ---------------------------------------------------------------- shapes

  function shapesBox(selection: readonly FabricObject[]): HTMLElement {
    const n = selection.filter((o) => o.type !== 'image');
    const several = n.length >= 2;
    const pathOrGroup = n.some((o) => o.type === 'path' || o.type === 'group');
    return box(
      'Formas',
      several
        ? el(
            'div',
            { class: 'shape-grid' },
            SHAPE_OPS.map(([action, icon, label, tip]) =>
              el('button', { type: 'button', class: 'ghost shape-btn', title: tip, 'data-action': action, onclick: () => hooks.act(action), html: boolIcons[icon] ?? '' }, el('span', {}, label)),
            ),
          )
        : null,
      el(
        'div',
        { class: 'btn-row' },
        button('Contorno de corte…', () => hooks.act('cutContour'), { primary: true, title: 'Línea de corte alrededor del diseño, para imprimir y cortar' }),
        button('Marcas de registro…', () => hooks.act('regMarks'), { title: 'Marcas que lee el sensor del plotter para imprimir y cortar' }),
        several || (n.length === 1 && pathOrGroup)
          ? button('Separar partes', () => hooks.act('breakApart'), { title: 'Cada parte queda como objeto propio, con sus huecos (Ctrl+K)' })
          : null,
        pathOrGroup ? button('Reducir nodos…', () => hooks.act('reduceNodes'), { title: 'Menos nodos, curvas más suaves' }) : null,
      ),
      several ? hint('El objeto de más atrás es el «destino»: el resultado toma su color.') : null,
    );
  }

  // ------------------------------------------------------ opacity and order

  function orderBox(a: FabricObject, selection: readonly FabricObject[]): HTMLElement {
    const value = Math.round((a.opacity ?? 1) * 100);
    const shown = el('span', { class: 'props-value' }, `${value}%`);
    const slider = el('input', { type: 'range', min: '0', max: '100', step: '1', value: String(value), 'aria-label': 'Opacidad' });
    slider.addEventListener('input', () => {
      const v = clamp(Number(slider.value) || 0, 0, 100);
      shown.textContent = `${v}%`;
      for (const o of ed.selected()) o.set('opacity', v / 100);
      ed.canvas.requestRenderAll();
    });
    slider.addEventListener('change', () => commit());
    keepKeys(slider);
    const isGroup = a.type === 'group';
    return box(
      'Opacidad y orden',
      el('label', { class: 'row props-slider' }, el('span', { class: 'lbl' }, 'Opacidad'), slider, shown),
      el(
        'div',
        { class: 'btn-row' },
        button('Al frente', () => hooks.act('front')),
        button('Subir', () => hooks.act('up')),
        button('Bajar', () => hooks.act('down')),
        button('Al fondo', () => hooks.act('back')),
      ),
      el(
        'div',
        { class: 'btn-row' },
        a instanceof ActiveSelection ? button('Agrupar', () => hooks.act('group')) : null,
        isGroup ? button('Desagrupar', () => hooks.act('ungroup')) : null,
        selection.some((o) => isCurvable(o)) ? button('A curvas', toCurves, { title: 'Ctrl+Q' }) : null,
        button('Editar nodos', () => document.dispatchEvent(new CustomEvent('trazalia:nodes')), { title: 'Tecla N o doble clic en una curva' }),
        button('Duplicar', () => hooks.act('duplicate')),
        button('Eliminar', () => hooks.act('delete')),
      ),
    );
  }

  // ------------------------------------------------------ nothing selected

  function pageBox(): HTMLElement {
    const setSize = (w: number, h: number): boolean => {
      const problem = pageSizeProblem(w, h);
      if (problem) {
        toast(problem, 'error');
        return false;
      }
      ed.setDocSize(w, h);
      return true;
    };
    const width = valueField('Ancho', () => ed.doc.widthMm, (v) => setSize(v, ed.doc.heightMm), { unit: 'mm', step: 1, min: 1 });
    const height = valueField('Alto', () => ed.doc.heightMm, (v) => setSize(ed.doc.widthMm, v), { unit: 'mm', step: 1, min: 1 });
    const presets = el(
      'select',
      { class: 'props-select', 'aria-label': 'Tamaños frecuentes' },
      el('option', { value: '' }, 'Tamaños frecuentes…'),
      pageSizePresets.map((p, i) => el('option', { value: String(i) }, `${p.name} (${p.widthMm} × ${p.heightMm} mm)`)),
    );
    presets.addEventListener('change', () => {
      const p = pageSizePresets[Number(presets.value)];
      if (presets.value !== '' && p) setSize(p.widthMm, p.heightMm);
      presets.value = '';
    });
    keepKeys(presets);

    const background = ed.doc.background;
    const picker = el('input', { type: 'color', value: background && /^#[0-9a-f]{6}$/i.test(background) ? background : '#ffffff', 'aria-label': 'Fondo' });
    const transparent = el('input', { type: 'checkbox', checked: !background });
    picker.addEventListener('input', () => {
      ed.doc.background = picker.value;
      transparent.checked = false;
      ed.canvas.requestRenderAll();
    });
    picker.addEventListener('change', () => ed.emit('doc'));
    transparent.addEventListener('change', () => {
      ed.doc.background = transparent.checked ? '' : picker.value;
      ed.canvas.requestRenderAll();
      ed.emit('doc');
    });
    return box(
      'Documento',
      el('div', { class: 'grid2' }, width.el, height.el),
      el('div', { class: 'row' }, presets),
      el('div', { class: 'row' }, el('span', { class: 'lbl' }, 'Fondo'), picker, el('label', { class: 'check' }, transparent, 'Transparente')),
      el('div', { class: 'btn-row' }, button('Girar página', () => setSize(ed.doc.heightMm, ed.doc.widthMm))),
    );
  }

  function colourBox(): HTMLElement {
    // What the Document uses; the record itself is made (with its defaults) by the first change.
    const c = ed.doc.color ? docColor(ed) : defaultDocColor();
    const changed = () => {
      ed.emit('doc');
      ed.emit('color');
      ed.canvas.requestRenderAll();
    };
    const profiles = el('select', { class: 'props-select', 'aria-label': 'Perfil' }, el('option', { value: c.profile }, 'Cargando perfiles…'));
    keepKeys(profiles);
    void fillProfiles(profiles, c.profile);
    profiles.addEventListener('change', () => {
      if (profiles.value !== LOAD_PROFILE) {
        docColor(ed).profile = profiles.value;
        changed();
        return;
      }
      profiles.value = ed.doc.color?.profile ?? c.profile;
      void loadProfile(changed);
    });
    return box(
      'Color e impresión',
      titled(
        'Modo',
        segmented(
          [
            ['RGB', 'RGB (pantalla)'],
            ['CMYK', 'CMYK (imprenta)'],
          ],
          c.mode,
          (mode) => {
            docColor(ed).mode = mode;
            if (mode === 'CMYK') toast(panelMessages.cmykMode, 'info', 6000);
            changed();
          },
        ),
      ),
      labelled('Perfil', profiles),
      labelled(
        'Intento',
        select('Intento', INTENT_CHOICES, c.intent as (typeof INTENT_CHOICES)[number][0], (v) => {
          docColor(ed).intent = v;
          changed();
        }),
      ),
      el('div', { class: 'props-checks' },
        check('Compensar punto negro', c.bpc, (v) => {
          docColor(ed).bpc = v;
          changed();
        }),
        check('Negro puro: el negro se imprime solo con tinta K', c.pureBlack, (v) => {
          docColor(ed).pureBlack = v;
          changed();
        }),
      ),
      el('div', { class: 'btn-row' }, button('Vista de impresión (Ctrl+Mayús+Y)', () => document.dispatchEvent(new CustomEvent('trazalia:proof')))),
      hint('Pídele a tu imprenta su perfil ICC: es la forma más exacta de que los colores salgan como los ves.'),
    );
  }

  async function fillProfiles(s: HTMLSelectElement, current: string): Promise<void> {
    try {
      const { listProfiles } = await import('../export/colour');
      const list = await listProfiles();
      const options = list.map((p) => el('option', { value: p.id }, p.builtin ? p.name : `${p.name} ★`));
      if (!list.some((p) => p.id === current)) options.unshift(el('option', { value: current }, current));
      s.replaceChildren(...options, el('option', { value: LOAD_PROFILE }, 'Cargar perfil ICC de mi imprenta…'));
      s.value = current;
    } catch (err) {
      console.error(err);
      s.replaceChildren(
        el('option', { value: current }, 'No se pudieron leer los perfiles'),
        el('option', { value: LOAD_PROFILE }, 'Cargar perfil ICC de mi imprenta…'),
      );
      s.value = current;
    }
  }

  async function loadProfile(changed: () => void): Promise<void> {
    const [file] = await pickFiles('.icc,.icm');
    if (!file) return;
    try {
      const { addProfile } = await import('../export/colour');
      const entry = await addProfile(new Uint8Array(await file.arrayBuffer()), file.name.replace(/\.(icc|icm)$/i, ''));
      docColor(ed).profile = entry.id;
      toast(`Perfil cargado: ${entry.name}`);
      changed();
    } catch (err) {
      toast(err instanceof Error ? err.message : String(err), 'error', 6000);
    }
  }

  function styleBox(): HTMLElement {
    const s = ed.style;
    const styleField = (label: string, key: keyof DrawingStyle, fix: (v: number) => number, options: NumberFieldOptions) =>
      valueField(label, () => s[key] as number, (v) => ((s as unknown as Record<string, number>)[key] = fix(v)), options).el;
    return box(
      'Estilo para objetos nuevos',
      titled('Relleno', colorField(s.fill || null, true, (c) => (s.fill = c !== null && isColourText(c.trim()) ? c.trim() : c === null ? '' : s.fill))),
      titled('Contorno', colorField(s.stroke || null, true, (c) => (s.stroke = c !== null && isColourText(c.trim()) ? c.trim() : c === null ? '' : s.stroke))),
      el(
        'div',
        { class: 'grid2' },
        styleField('Grosor', 'strokeWidthMm', strokeMm, { unit: 'mm', step: 0.05, min: 0 }),
        styleField('Texto', 'fontSizePt', (v) => clamp(v, 1, MAX_STYLE_PT), { unit: 'pt', step: 1, decimals: 0, min: 1 }),
        styleField('Lados', 'polygonSides', cornerCount, { step: 1, decimals: 0, min: MIN_CORNERS, max: MAX_CORNERS }),
        styleField('Puntas', 'starPoints', cornerCount, { step: 1, decimals: 0, min: MIN_CORNERS, max: MAX_CORNERS }),
      ),
      fontPicker(s.fontFamily, (f) => {
        s.fontFamily = f;
        ensureFontLoaded(f).catch(() => undefined);
      }),
    );
  }

  // ----------------------------------------------------------------- build

  function render(): void {
    geometry = null;
    textFields = null;
    const a = active();
    const sel = ed.selected();
    const parts: (HTMLElement | null)[] = [];
    if (!a || !sel.length) {
      parts.push(pageBox(), colourBox(), styleBox());
      parts.push(hint('Consejo: arrastra imágenes, SVG o fuentes al lienzo. Rueda del ratón = zoom; barra espaciadora o botón central = mover la vista.'));
    } else {
      const leaves = flattenGroups(sel) as EdObject[];
      const leaf = leaves[0] ?? (a as EdObject);
      const lonelyImage = sel.length === 1 && sel[0].type !== 'group' && leaf.type === 'image';
      parts.push(geometryBox(a, sel.length));
      if (!lonelyImage) parts.push(...paintBoxes(leaf));
      const firstText = textsIn(leaves)[0];
      if (firstText) parts.push(textBox(firstText));
      if (lonelyImage) parts.push(imageBox(leaf as unknown as FabricImage));
      parts.push(shapesBox(sel), orderBox(a, sel));
    }
    root.replaceChildren(...parts.filter((p): p is HTMLElement => p !== null));
  }

  ed.on('selection', render);
  ed.on('doc', render);
  ed.on('doc-loaded', render);
  ed.on('color', render);
  ed.on('modified', refresh);
  onFontsChanged(() => {
    // A rebuild while the user types in the panel would throw the typing away.
    const focus = document.activeElement;
    if (focus && focus !== document.body && root.contains(focus) && focus.tagName === 'INPUT') return;
    render();
  });
  render();

  return {
    render,
    refresh,
    apply,
    commit,
    toCurves,
    get keepRatio() {
      return keepRatio;
    },
  };
}
