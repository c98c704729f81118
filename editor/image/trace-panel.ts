// The side tab "Vectorizar": the selected image, the kind of work (presets),
// the settings and the button that traces the image into shapes over it.
import type { FabricObject } from 'fabric';

import type { Editor } from '../core/editor';
import { formatNumberEs } from '../core/units';
import { busy, el, toast } from '../ui/toolkit';
import { box, button, check, choice, hint, slider } from './panel-controls';
import { elementOf, type ImageObject } from './surfaces';
import { PRESETS, presetOptions, traceImage, type TraceDetail, type TraceMode, type TraceOptions } from './trace';

export interface TracePanel {
  refresh(): void;
  /** The working options and the marked preset (tests and diagnostics). */
  readonly state: { options: TraceOptions; preset: string | null };
  /** Traces the selected image with the current options, as the button does. */
  run(): Promise<void>;
}

const isImage = (o: FabricObject | undefined | null): o is ImageObject => !!o && o.type === 'image';

export function createTracePanel(ed: Editor, root: HTMLElement): TracePanel {
  const state: { options: TraceOptions; preset: string | null } = { options: presetOptions('Logo'), preset: 'Logo' };
  const current = (): ImageObject | null => {
    const a = ed.canvas.getActiveObject();
    return isImage(a) ? a : null;
  };

  async function run(): Promise<void> {
    const img = current();
    if (!img) return;
    const started = performance.now();
    try {
      const { paths } = await busy('Vectorizando… (las imágenes grandes pueden tardar)', () => traceImage(ed, img, { ...state.options }));
      const seconds = ((performance.now() - started) / 1000).toFixed(1).replace('.', ',');
      toast(`Listo: ${paths} formas en ${seconds} s`);
    } catch (err) {
      toast(err instanceof Error ? err.message : String(err), 'error', 6000);
    }
    refresh();
  }

  // The tab is built only while it is shown: selection changes are frequent
  // and a hidden tab need not follow them.
  let stale = true;
  new MutationObserver(() => {
    if (stale && root.classList.contains('active')) refresh();
  }).observe(root, { attributes: true, attributeFilter: ['class'] });

  function refresh(): void {
    if (!root.classList.contains('active')) {
      stale = true;
      return;
    }
    stale = false;
    const img = current();
    const o = state.options;
    const set = <K extends keyof TraceOptions>(key: K, value: TraceOptions[K], rebuild = false) => {
      o[key] = value;
      if (rebuild) refresh();
    };
    let selected = 'Selecciona una imagen en el lienzo (o impórtala con Archivo → Importar imagen).';
    if (img) {
      const { w, h } = elementOf(img);
      const name = (img as { name?: string }).name || 'imagen';
      selected = `Seleccionada: ${name} (${formatNumberEs(w)} × ${formatNumberEs(h)} px)`;
    }
    const presets = el('div', { class: 'trace-presets' });
    for (const p of PRESETS) {
      const b = el('button', { type: 'button', class: `trace-preset${state.preset === p.name ? ' on' : ''}` }, el('b', null, p.name), el('small', null, p.description));
      b.addEventListener('click', () => {
        state.options = presetOptions(p.name);
        state.preset = p.name;
        refresh();
      });
      presets.append(b);
    }
    const modes: [TraceMode, string][] = [['color', 'Color'], ['bn', 'B/N'], ['grises', 'Grises']];
    const details: [TraceDetail, string][] = [['bajo', 'Bajo'], ['medio', 'Medio'], ['alto', 'Alto'], ['maximo', 'Máx']];
    const bn = o.mode === 'bn';
    const count = o.mode === 'grises'
      ? slider('Niveles', 2, 16, Math.min(16, Math.max(2, o.colors)), (v) => set('colors', v))
      : slider('Colores', 2, 64, o.colors, (v) => set('colors', v));
    root.replaceChildren(
      box('Imagen a vectorizar', hint(selected)),
      box('Tipo de trabajo', presets),
      box(
        'Ajustes',
        el('div', { class: 'row' }, el('span', { class: 'lbl' }, 'Modo'), choice(modes, o.mode, (v) => set('mode', v, true))),
        bn ? slider('Umbral', 1, 254, o.threshold, (v) => set('threshold', v)) : count,
        el('div', { class: 'row' }, el('span', { class: 'lbl' }, 'Detalle'), choice(details, o.detail, (v) => set('detail', v, true))),
        slider('Suavizar', 0, 5, o.smooth, (v) => set('smooth', v)),
        slider('Quitar ruido', 0, 64, o.noise, (v) => set('noise', v), { suffix: ' px' }),
        slider('Resolución', 800, 4000, o.maxSide, (v) => set('maxSide', v), { step: 100, suffix: ' px' }),
        bn ? check('Invertir (trazar lo claro)', o.invert, (v) => set('invert', v)) : null,
        check('Quitar fondo blanco', o.removeWhite, (v) => set('removeWhite', v)),
        bn ? null : check('Cerrar huecos entre colores', o.fillGaps, (v) => set('fillGaps', v)),
        check('Ocultar la imagen original', o.hideOriginal, (v) => set('hideOriginal', v)),
        check('Reducir nodos al terminar (curvas más suaves, ±0,1 mm)', o.simplify, (v) => set('simplify', v)),
      ),
      button('Vectorizar', () => void run(), { primary: true, full: true, disabled: !img }),
      hint('El resultado queda como grupo editable sobre la imagen. Para corte usa «Corte vinilo»; después puedes desagrupar y borrar piezas.'),
    );
  }

  ed.on('selection', () => refresh());
  ed.on('doc-loaded', () => refresh());
  refresh();
  return { refresh, state, run };
}
