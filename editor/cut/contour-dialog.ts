// The dialog "Contorno de corte": a cut line (or a filled silhouette) at a
// distance around the selected design, for stickers and labels that are
// printed and then cut along the line. The line is a path with the role
// "corte", which "Solo las líneas de corte" cuts and the printable exports can
// leave out.
import type { FabricObject } from 'fabric';
import type { Editor } from '../core/editor';
import { makeContour, contourMessages, MAX_DISTANCE_MM, type ContourMode, type ContourOptions } from '../geometry/contours';
import { checkBox, keepKeys, row } from '../ui/form-rows';
import { busy, colorField, el, modal, segmented, toast } from '../ui/toolkit';

export const CUT_COLOR = '#ff00ff';
export const SILHOUETTE_COLOR = '#ffffff';

/** The dialog's choices, kept for the whole run and shared by every opening. */
export interface ContourChoices extends ContourOptions {
  /** Put the result behind the design instead of in front. */
  below: boolean;
}

const choices: ContourChoices = { offsetMm: 3, outerOnly: true, smooth: true, mode: 'cut', color: CUT_COLOR, below: false };

/** The choices as they stand (tests and diagnostics). */
export function contourChoices(): Readonly<ContourChoices> {
  return choices;
}

/**
 * A typed distance: a decimal with a comma or a point, negative allowed; 0
 * when it is not a number at all. It may still be out of range (1e999 is
 * infinite), which "Crear contorno" refuses.
 */
export function readDistance(typed: string): number {
  const t = typed.trim().replace(',', '.');
  if (t === '') return 0;
  const n = Number(t);
  return Number.isNaN(n) ? 0 : n;
}

/** The colour that goes with a change of type: magenta and white swap, a colour the user chose stays. */
export function colourForMode(mode: ContourMode, colour: string): string {
  const c = colour.toLowerCase();
  if (mode === 'fill' && c === CUT_COLOR) return SILHOUETTE_COLOR;
  if (mode === 'cut' && c === SILHOUETTE_COLOR) return CUT_COLOR;
  return colour;
}

/** Opens "Contorno de corte" for the selected objects. */
export function contourDialog(ed: Editor): void {
  // The objects are those selected now, whatever happens to the selection meanwhile.
  const objects: FabricObject[] = ed.selected();
  if (!objects.length) {
    toast('Selecciona el diseño (formas, textos o una imagen sin fondo).');
    return;
  }
  const c = choices;
  const distance = el('input', { type: 'text', inputmode: 'decimal', value: String(c.offsetMm).replace('.', ',') }) as HTMLInputElement;
  keepKeys(distance);
  distance.addEventListener('keydown', (e) => {
    if (e.key !== 'ArrowUp' && e.key !== 'ArrowDown') return;
    e.preventDefault();
    const v = readDistance(distance.value) + (e.key === 'ArrowUp' ? 0.5 : -0.5);
    distance.value = String(Math.round(v * 1000) / 1000).replace('.', ',');
  });
  const colourSlot = el('span', { class: 'contour-colour' });
  const showColour = () =>
    colourSlot.replaceChildren(
      colorField(c.color, false, (v) => {
        if (v) c.color = v;
      }),
    );
  showColour();
  const type = segmented<ContourMode>(
    [
      ['cut', 'Línea de corte (sin relleno)'],
      ['fill', 'Silueta rellena (fondo del sticker)'],
    ],
    c.mode,
    (mode) => {
      c.mode = mode;
      const next = colourForMode(mode, c.color);
      if (next !== c.color) {
        c.color = next;
        showColour();
      }
    },
  );
  const body = el(
    'div',
    { class: 'contour-dialog' },
    row('Distancia (mm) — negativo = hacia adentro', distance),
    el('div', { class: 'row' }, el('span', { class: 'lbl' }, 'Tipo'), type),
    el('div', { class: 'row' }, el('span', { class: 'lbl' }, 'Color'), colourSlot),
    el('p', { class: 'hint' }, 'Magenta = «CutContour» para corte'),
    checkBox('Solo la silueta exterior (sin huecos)', c.outerOnly, (on) => (c.outerOnly = on)),
    checkBox('Suavizar curvas', c.smooth, (on) => (c.smooth = on)),
    checkBox('Poner detrás del diseño', c.below, (on) => (c.below = on)),
    el(
      'p',
      { class: 'note' },
      'Sirve para stickers y etiquetas: se imprime el diseño y el plotter corta por la línea. Funciona con formas, textos, grupos vectorizados e imágenes con el fondo quitado (con una foto rectangular el contorno será un rectángulo).',
    ),
  );
  modal('Contorno de corte', body, [
    { label: 'Cancelar' },
    {
      label: 'Crear contorno',
      primary: true,
      onClick: async () => {
        const offset = readDistance(distance.value);
        if (!Number.isFinite(offset) || Math.abs(offset) > MAX_DISTANCE_MM) {
          toast(contourMessages.badDistance, 'error', 6000);
          return false;
        }
        c.offsetMm = offset;
        return createContour(ed, objects, c);
      },
    },
  ]);
}

/**
 * "Crear contorno": the contour of the objects inserted just above the
 * highest of them, or with `below` just under the lowest, selected, one undo
 * step. On failure the objects are selected again and the message shown;
 * gives false then, so that the dialog stays open for another try.
 */
export async function createContour(ed: Editor, objects: readonly FabricObject[], c: ContourChoices): Promise<boolean> {
  const canvas = ed.canvas;
  // Measured and drawn without a selection around them.
  canvas.discardActiveObject();
  canvas.requestRenderAll();
  const onPage = objects.filter((o) => canvas.getObjects().includes(o));
  let path;
  try {
    if (!onPage.length) throw new Error(contourMessages.nothing);
    path = await busy('Calculando el contorno…', () => makeContour(ed, onPage, { ...c }));
  } catch (err) {
    ed.select(onPage);
    toast(err instanceof Error ? err.message : String(err), 'error', 6000);
    return false;
  }
  const all = canvas.getObjects();
  const indices = onPage.map((o) => all.indexOf(o));
  const at = c.below ? Math.min(...indices) : Math.max(...indices) + 1;
  ed.suspendHistory++;
  try {
    canvas.insertAt(at, path);
  } finally {
    ed.suspendHistory--;
  }
  ed.select([path]);
  ed.emit('commit');
  ed.emit('changed');
  toast('Contorno creado. Siguiente paso para imprimir y cortar: Objeto → Marcas de registro.', 'info', 6000);
  return true;
}
