// The side tab "Imagen": improves the selected bitmap in place — enlarge it
// (with the AI model or by resampling), remove its background (AI matte or a
// key colour), adjust colour and sharpness with a live preview, crop away
// empty borders, retouch it with a brush, or go back to its original pixels.
// Every operation keeps the image's place and displayed size on the page and
// ends as one undo step; a replaced document (undo, an opened project, a new
// document) is noticed after every wait, and nothing is changed then.
import type { FabricImage, FabricObject } from 'fabric';
import type { Editor } from '../core/editor';
import { formatNumberEs, toMm } from '../core/units';
import { el, nextFrame, progress, toast, type ProgressHandle } from '../ui/toolkit';
import { createBrush, type BrushMode, type Brush } from './brush';
import { box, button, choice, hint, slider } from './panel-controls';
import {
  adjustPixels,
  applyAdjustments,
  autoLevels,
  bleedEdges,
  dominantBorderColour,
  enlargedSize,
  fastUpscale,
  finishUpscale,
  isNeutral,
  matteToAlpha,
  modelInput,
  NO_ADJUSTMENTS,
  pixelsOf,
  putPixels,
  removeColor,
  resized,
  visibleBounds,
  type Adjustments,
} from './operations';
import {
  canvasToImageElement,
  elementOf,
  imageToSurface,
  loadElement,
  newSurface,
  context,
  replaceImage,
  stillOnPage,
  swapImageElement,
  type ImageObject,
  type Surface,
} from './surfaces';

/** Adjustment sliders: key, label, range. */
export const ADJUSTMENTS: ReadonlyArray<readonly [keyof Adjustments, string, number, number]> = [
  ['brightness', 'Brillo', -100, 100],
  ['contrast', 'Contraste', -100, 100],
  ['saturation', 'Saturación', -100, 100],
  ['hue', 'Tono', -180, 180],
  ['temperature', 'Temperatura', -100, 100],
  ['sharpen', 'Nitidez', 0, 100],
];

export const PREVIEW_SIDE = 1400;
export const PREVIEW_DELAY_MS = 30;

const REPLACED = 'La imagen ya no está en la página (se deshizo o se abrió otro documento); no se cambió nada.';

interface PanelState {
  factor: 2 | 3 | 4;
  method: 'ia' | 'rapido';
  adjust: Adjustments;
  preview: { image: ImageObject; surface: Surface } | null;
  hardness: number;
  matteCache: { image: ImageObject; source: Surface; mask: Uint8Array; result: unknown } | null;
  keyColor: string | null;
  tolerance: number;
  fromEdges: boolean;
}

export interface ImagePanel {
  refresh(): void;
  /** The state (tests and diagnostics). */
  readonly state: PanelState;
  readonly brush: Brush;
}

/** dpi of an image at its displayed size: its natural width over its width on the page in inches (rotation does not count). */
export function imageDpi(img: FabricImage): number {
  const { w } = elementOf(img);
  const widthMm = toMm(Math.abs(img.width * img.scaleX));
  return widthMm > 0 ? w / (widthMm / 25.4) : 0;
}

function isImage(o: FabricObject | undefined | null): o is ImageObject {
  return !!o && o.type === 'image';
}

export function createImagePanel(ed: Editor, root: HTMLElement): ImagePanel {
  const state: PanelState = {
    factor: 4,
    method: 'ia',
    adjust: { ...NO_ADJUSTMENTS },
    preview: null,
    hardness: 30,
    matteCache: null,
    keyColor: null,
    tolerance: 25,
    fromEdges: true,
  };
  const brush = createBrush(ed, () => refresh());
  /** The dominant border colour of each image element, worked out once. */
  const dominant = new WeakMap<object, string>();
  let previewTimer: ReturnType<typeof setTimeout> | undefined;
  let previewRun = 0;
  /** The image's pixels at preview size, made once per element so that each slider move only filters ~1.3 megapixels. */
  // The pixels, a work copy and the shown surface are kept and reused: making
  // megapixel buffers afresh costs more than the adjustments themselves.
  let previewBase: { element: unknown; pixels: ImageData; work: ImageData; surface: Surface; reduced: boolean } | null = null;

  // The preview is drawn instead of the image only while the page is drawn
  // on screen: the image object itself keeps its pixels, so saving, exports,
  // undo records and every other operation see the real image.
  let swapped: { image: ImageObject; el: unknown; sx: number; sy: number } | null = null;
  ed.canvas.on('before:render', () => {
    const p = state.preview;
    if (!p || ed.exportMode) return;
    const img = p.image as unknown as { _element: unknown; _filterScalingX: number; _filterScalingY: number };
    const { w, h } = elementOf(p.image);
    swapped = { image: p.image, el: img._element, sx: img._filterScalingX, sy: img._filterScalingY };
    img._element = p.surface;
    img._filterScalingX = p.surface.width / w;
    img._filterScalingY = p.surface.height / h;
  });
  ed.canvas.on('after:render', () => {
    if (!swapped) return;
    const img = swapped.image as unknown as { _element: unknown; _filterScalingX: number; _filterScalingY: number };
    img._element = swapped.el;
    img._filterScalingX = swapped.sx;
    img._filterScalingY = swapped.sy;
    swapped = null;
  });

  const current = (): ImageObject | null => {
    if (brush.image) return brush.image;
    const a = ed.canvas.getActiveObject();
    return isImage(a) ? a : null;
  };

  function cancelPreview(): void {
    clearTimeout(previewTimer);
    previewRun++;
    previewBase = null;
    if (!state.preview) return;
    state.preview = null;
    ed.canvas.requestRenderAll();
  }

  function schedulePreview(img: ImageObject): void {
    clearTimeout(previewTimer);
    previewTimer = setTimeout(async () => {
      // Marks the update's start for the page's performance timeline (benchmarks).
      performance.mark('trazalia:vista-previa');
      // Another image's preview goes first (cancelling counts as a new run).
      if (state.preview && state.preview.image !== img) cancelPreview();
      const run = ++previewRun;
      const { el: element, w, h } = elementOf(img);
      if (previewBase?.element !== element) {
        const k = Math.min(1, PREVIEW_SIDE / Math.max(w, h));
        const base = resized(element as HTMLImageElement, Math.max(1, Math.round(w * k)), Math.max(1, Math.round(h * k)));
        const pixels = pixelsOf(base);
        previewBase = { element, pixels, work: pixelsOf(base), surface: base, reduced: k < 1 };
      }
      const { pixels, work, surface, reduced } = previewBase;
      work.data.set(pixels.data);
      await adjustPixels(work, state.adjust, reduced);
      if (run !== previewRun || !stillOnPage(ed, img) || previewBase?.surface !== surface) return;
      putPixels(surface, work);
      img.dirty = true;
      state.preview = { image: img, surface };
      ed.canvas.requestRenderAll();
    }, PREVIEW_DELAY_MS);
  }

  /** Runs a long operation under the progress overlay; failures show `prefix` + message (or only the message). */
  async function long(message: string, work: (overlay: ProgressHandle) => Promise<void>, prefix?: string): Promise<void> {
    const overlay = progress(message);
    try {
      await nextFrame();
      await work(overlay);
    } catch (err) {
      console.error(err);
      const text = err instanceof Error ? err.message : String(err);
      toast(prefix ? `${prefix}${text}` : text, 'error', 7000);
    } finally {
      overlay.close();
    }
  }

  function ensureOnPage(img: ImageObject): void {
    if (!stillOnPage(ed, img)) throw new Error(REPLACED);
  }

  // ------------------------------------------------------------ operations

  async function enlarge(img: ImageObject): Promise<void> {
    cancelPreview();
    const factor = state.factor;
    const started = performance.now();
    const message = state.method === 'ia' ? 'Cargando la IA de escalado…' : 'Escalando…';
    await long(message, async (overlay) => {
      const source = imageToSurface(img);
      const size = enlargedSize(source.width, source.height, factor);
      if (!size.fits) throw new Error('Demasiado grande: usa un factor menor.');
      let result: Surface;
      let suffix = '';
      if (state.method === 'ia') {
        const { upscaleAI, epName } = await import('./ai');
        const input = await bleedEdges(modelInput(source, factor));
        const out = await upscaleAI(pixelsOf(input), (f, ep) => overlay.set(`Escalando con IA en el ${epName(ep)}… ${Math.round(f * 100)} %`));
        overlay.set('Terminando…');
        await nextFrame();
        result = finishUpscale(source, out.data, factor);
        suffix = ` (${epName(out.ep)})`;
      } else {
        result = await fastUpscale(source, factor);
      }
      ensureOnPage(img);
      await replaceImage(ed, img, result);
      const seconds = (performance.now() - started) / 1000;
      toast(`Escalada a ${formatNumberEs(result.width)} × ${formatNumberEs(result.height)} px en ${seconds.toFixed(1).replace('.', ',')} s${suffix}`);
    }, 'No se pudo escalar: ');
    refresh();
  }

  async function removeBackgroundAI(img: ImageObject): Promise<void> {
    cancelPreview();
    const started = performance.now();
    await long('Cargando la IA para quitar fondos (la primera vez tarda)…', async (overlay) => {
      const source = imageToSurface(img);
      const { matteAI, epName } = await import('./ai');
      const { mask } = await matteAI(pixelsOf(source), (f, ep) =>
        overlay.set(
          ep === 'descarga'
            ? `Descargando la IA para quitar fondos (solo la primera vez, 170 MB)… ${Math.round(f * 100)} %`
            : `Detectando el objeto principal en el ${epName(ep)}… ${Math.round(f * 100)} %`,
        ),
      );
      ensureOnPage(img);
      const result = await matteToAlpha(source, mask, state.hardness);
      const element = await canvasToImageElement(result);
      ensureOnPage(img);
      swapImageElement(img, element, true);
      state.matteCache = { image: img, source, mask, result: element };
      ed.canvas.requestRenderAll();
      ed.emit('commit');
      const seconds = (performance.now() - started) / 1000;
      toast(`Fondo quitado en ${seconds.toFixed(1).replace('.', ',')} s. Ajusta «Borde» si hace falta.`);
    }, 'No se pudo quitar el fondo: ');
    refresh();
  }

  /** "Borde" released: the matte again from the cached source, while the image still shows that matte. */
  async function retuneMatte(img: ImageObject): Promise<void> {
    const cache = state.matteCache;
    if (!cache || cache.image !== img) return;
    if (img.getElement() !== cache.result) {
      // Later edits changed the image: a new border would undo them.
      state.matteCache = null;
      toast('La imagen cambió después de quitar el fondo: vuelve a quitarlo para ajustar «Borde».');
      refresh();
      return;
    }
    await long('Ajustando el borde…', async () => {
      const result = await matteToAlpha(cache.source, cache.mask, state.hardness);
      const element = await canvasToImageElement(result);
      ensureOnPage(img);
      swapImageElement(img, element, true);
      cache.result = element;
      ed.canvas.requestRenderAll();
      ed.emit('commit');
    });
  }

  async function removeByColour(img: ImageObject, key: string): Promise<void> {
    cancelPreview();
    await long('Quitando el color de fondo…', async () => {
      const result = await removeColor(imageToSurface(img), key, state.tolerance, state.fromEdges);
      ensureOnPage(img);
      await replaceImage(ed, img, result);
    });
    refresh();
  }

  async function trim(img: ImageObject): Promise<void> {
    cancelPreview();
    await long('Recortando bordes vacíos…', async () => {
      const source = imageToSurface(img);
      const b = await visibleBounds(source);
      if (!b) throw new Error('La imagen está vacía.');
      if (b.x === 0 && b.y === 0 && b.w === source.width && b.h === source.height) {
        toast('No hay bordes vacíos que recortar.');
        return;
      }
      const crop = newSurface(b.w, b.h);
      context(crop).drawImage(source, b.x, b.y, b.w, b.h, 0, 0, b.w, b.h);
      const element = await canvasToImageElement(crop);
      ensureOnPage(img);
      // The kept pixels stay where they were on the page, at the same size.
      const m = img.calcOwnMatrix();
      const local = { x: b.x + b.w / 2 - source.width / 2, y: b.y + b.h / 2 - source.height / 2 };
      const centre = { x: m[0] * local.x + m[2] * local.y + m[4], y: m[1] * local.x + m[3] * local.y + m[5] };
      const { scaleX, scaleY } = img;
      const oc = img.vOrigCrop;
      swapImageElement(img, element, true);
      // The part of the original pixels shown shrinks with the crop.
      const region = img.vOrigCrop ?? oc ?? { x: 0, y: 0, w: source.width, h: source.height };
      const kx = region.w / source.width, ky = region.h / source.height;
      img.vOrigCrop = { x: region.x + b.x * kx, y: region.y + b.y * ky, w: b.w * kx, h: b.h * ky };
      img.set({ scaleX, scaleY });
      const { Point } = await import('fabric');
      img.setPositionByOrigin(new Point(centre.x, centre.y), 'center', 'center');
      img.setCoords();
      ed.canvas.requestRenderAll();
      ed.emit('commit');
    });
    refresh();
  }

  async function apply(img: ImageObject): Promise<void> {
    if (isNeutral(state.adjust)) {
      toast('Mueve algún ajuste primero.');
      return;
    }
    cancelPreview();
    await long('Aplicando ajustes a la imagen completa…', async () => {
      const { el: element, w, h } = elementOf(img);
      const result = await applyAdjustments(element as HTMLImageElement, state.adjust, undefined, { w, h });
      ensureOnPage(img);
      await replaceImage(ed, img, result);
      state.adjust = { ...NO_ADJUSTMENTS };
    });
    refresh();
  }

  async function levels(img: ImageObject): Promise<void> {
    cancelPreview();
    await long('Ajustando niveles…', async () => {
      const result = await autoLevels(imageToSurface(img));
      ensureOnPage(img);
      await replaceImage(ed, img, result);
    });
    refresh();
  }

  async function revert(img: ImageObject): Promise<void> {
    cancelPreview();
    const src = img.origSrc;
    if (!src) return;
    await long('Volviendo a la imagen original…', async () => {
      const original = await loadElement(src);
      ensureOnPage(img);
      // The original shows at the scale of the part the image showed, so a
      // crop is undone on the page too.
      const region = img.vOrigCrop ?? { x: 0, y: 0, w: original.naturalWidth, h: original.naturalHeight };
      const shownW = img.width * img.scaleX, shownH = img.height * img.scaleY;
      const m = img.calcOwnMatrix();
      const sx = shownW / region.w, sy = shownH / region.h;
      // The original's centre, in the object's frame before the swap.
      const local = {
        x: ((original.naturalWidth / 2 - (region.x + region.w / 2)) * sx) / img.scaleX,
        y: ((original.naturalHeight / 2 - (region.y + region.h / 2)) * sy) / img.scaleY,
      };
      const centre = { x: m[0] * local.x + m[2] * local.y + m[4], y: m[1] * local.x + m[3] * local.y + m[5] };
      img.setElement(original);
      img.set({ scaleX: sx, scaleY: sy, cropX: 0, cropY: 0 });
      const { Point } = await import('fabric');
      img.setPositionByOrigin(new Point(centre.x, centre.y), 'center', 'center');
      img.origSrc = undefined;
      img.vOrigCrop = undefined;
      img.setCoords();
      img.dirty = true;
      state.matteCache = null;
      ed.canvas.requestRenderAll();
      ed.emit('commit');
    });
    refresh();
  }

  // ---------------------------------------------------------------- layout

  function refresh(): void {
    const img = current();
    root.replaceChildren();
    if (!img) {
      root.append(box('Imagen', hint('Selecciona una imagen del lienzo para mejorarla, escalarla, quitarle el fondo, ajustar colores o retocarla con el tampón de clonar.')));
      return;
    }
    const busyBrush = !!brush.image;
    const { w, h } = elementOf(img);
    const dpi = imageDpi(img);
    const shownMm = { w: toMm(Math.abs(img.width * img.scaleX)), h: toMm(Math.abs(img.height * img.scaleY)) };
    const size = enlargedSize(w, h, state.factor);

    root.append(
      box(
        'Escalar y mejorar',
        el('p', { class: 'img-line' },
          `Ahora: ${formatNumberEs(w)} × ${formatNumberEs(h)} px → ${Math.round(dpi)} dpi al tamaño actual (${Math.round(shownMm.w)} × ${Math.round(shownMm.h)} mm).`),
        choice<2 | 3 | 4>([[2, '× 2'], [3, '× 3'], [4, '× 4']], state.factor, (f) => {
          state.factor = f;
          refresh();
        }),
        choice<'ia' | 'rapido'>([['ia', 'IA (ESRGAN)'], ['rapido', 'Rápido (sin IA)']], state.method, (m) => {
          state.method = m;
          refresh();
        }),
        el('p', { class: 'img-line' },
          `Resultado: ${formatNumberEs(size.w)} × ${formatNumberEs(size.h)} px → ${Math.round(dpi * state.factor)} dpi.${size.fits ? '' : ' Demasiado grande: usa un factor menor.'}`),
        button(state.method === 'ia' ? 'Escalar con IA' : 'Escalar', () => void enlarge(img), { primary: true, full: true, disabled: !size.fits || busyBrush }),
        hint('La IA reconstruye bordes y texturas y reduce el ruido y la compresión JPG. La primera vez tarda unos segundos en cargar.'),
      ),
    );

    const keyInput = el('input', { type: 'color', value: state.keyColor ?? '#ffffff', title: 'Color a quitar' }) as HTMLInputElement;
    if (!state.keyColor) {
      const element = img.getElement();
      const known = dominant.get(element);
      if (known) keyInput.value = known;
      else {
        // Reading the edges can fail (an image the view cannot draw): the
        // picker then keeps its default, and the panel is still built.
        const { w, h } = elementOf(img);
        void Promise.resolve().then(() => dominantBorderColour(element, w, h)).then((c) => {
          if (!c) return;
          dominant.set(element, c);
          if (!state.keyColor) keyInput.value = c;
        }).catch(() => undefined);
      }
    }
    keyInput.addEventListener('input', () => (state.keyColor = keyInput.value));
    const edges = el('input', { type: 'checkbox', checked: state.fromEdges }) as HTMLInputElement;
    edges.addEventListener('change', () => (state.fromEdges = edges.checked));
    root.append(
      box(
        'Quitar fondo',
        button('Quitar fondo con IA', () => void removeBackgroundAI(img), { full: true, disabled: busyBrush }),
        slider('Borde', 0, 100, state.hardness, (v) => (state.hardness = v), { onChange: () => void retuneMatte(img) }),
        hint('Borde: 0 = suave (pelo, sombras), 100 = recortado (logos, productos).'),
        el('hr'),
        el('div', { class: 'row' }, el('span', { class: 'lbl' }, 'Por color'), keyInput,
          button('Auto', () => {
            state.keyColor = null;
            refresh();
          }, { title: 'Color predominante en los bordes' })),
        slider('Tolerancia', 0, 100, state.tolerance, (v) => (state.tolerance = v)),
        el('label', { class: 'check' }, edges, 'Solo el fondo conectado a los bordes'),
        el('div', { class: 'img-buttons' },
          button('Quitar color', () => void removeByColour(img, keyInput.value), { disabled: busyBrush }),
          button('Recortar bordes vacíos', () => void trim(img), { disabled: busyBrush })),
      ),
    );

    root.append(
      box(
        'Color y nitidez',
        ...ADJUSTMENTS.map(([key, label, min, max]) =>
          slider(label, min, max, state.adjust[key], (v) => {
            state.adjust[key] = v;
            schedulePreview(img);
          }, { disabled: busyBrush })),
        el('div', { class: 'img-buttons' },
          button('Aplicar', () => void apply(img), { primary: true, disabled: busyBrush }),
          button('Restablecer', () => {
            cancelPreview();
            state.adjust = { ...NO_ADJUSTMENTS };
            refresh();
          }),
          button('Auto niveles', () => void levels(img), { disabled: busyBrush })),
        hint('La vista previa es rápida (a menor resolución); «Aplicar» procesa la imagen completa.'),
      ),
    );

    const mode = (m: BrushMode, label: string) =>
      button(label, () => {
        cancelPreview();
        void brush.start(img, m);
      }, { primary: busyBrush && brush.mode === m });
    root.append(
      box(
        'Retoque',
        el('div', { class: 'img-buttons' }, mode('clone', 'Clonar'), mode('erase', 'Borrar'), mode('restore', 'Restaurar'),
          busyBrush ? button('Terminar', () => void brush.stop()) : null),
        slider('Tamaño', 4, 300, brush.size, (v) => {
          brush.size = v;
          ed.canvas.requestRenderAll();
        }),
        slider('Dureza', 0, 100, brush.hardness, (v) => (brush.hardness = v)),
        hint('Clonar: Alt + clic elige el origen y luego pintas encima. Restaurar devuelve la imagen original donde pintes. [ y ] cambian el tamaño.'),
      ),
    );

    if (img.origSrc) root.append(button('Volver a la imagen original', () => void revert(img), { full: true, disabled: busyBrush }));
  }

  ed.on('selection', () => {
    if (state.preview && ed.canvas.getActiveObject() !== state.preview.image) cancelPreview();
    if (!brush.image) refresh();
  });
  ed.on('doc-loaded', () => {
    cancelPreview();
    if (state.matteCache && !stillOnPage(ed, state.matteCache.image)) state.matteCache = null;
    refresh();
  });
  refresh();
  return { refresh, state, brush };
}
