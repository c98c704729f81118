// The retouch brush of the image panel: clone stamp, eraser and restore to
// the original pixels, painted straight onto a bitmap image on the page.
//
// While the brush is active the image shows a full-resolution working copy of
// its pixels; the pixels themselves live in the engine, which paints each dab
// and hands back only the rectangle that changed. The whole retouch, from a
// mode button to "Terminar" (or Escape, or another tool), is one undo step,
// and only when something was painted.
import type { TPointerEventInfo } from 'fabric';
import { Point, util } from 'fabric';
import type { Editor } from '../core/editor';
import { getEngine, type PixelCanvas } from '../engine';
import { toast } from '../ui/toolkit';
import {
  canvasToImageElement,
  context,
  elementOf,
  imageToSurface,
  loadElement,
  newSurface,
  stillOnPage,
  swapImageElement,
  type ImageObject,
  type Surface,
} from './surfaces';

export type BrushMode = 'clone' | 'erase' | 'restore';

export const BRUSH_MIN = 4;
export const BRUSH_MAX = 300;

/** The brush size after "[" (smaller) or "]" (larger): ÷ or × 1.2, rounded, kept within 4…300. */
export function nextBrushSize(size: number, larger: boolean): number {
  const v = Math.round(larger ? size * 1.2 : size / 1.2);
  return Math.min(BRUSH_MAX, Math.max(BRUSH_MIN, v));
}

export const brushMessages = {
  clone: 'Tampón: Alt + clic para elegir el origen, luego pinta. Esc para terminar.',
  erase: 'Borrador: pinta sobre la imagen. Esc para terminar.',
  restore: 'Restaurar: pinta para recuperar la imagen original. Esc para terminar.',
  noSource: 'Primero Alt + clic en la zona que quieres copiar.',
  nothingToRestore: 'Esta imagen no tiene cambios que restaurar.',
  finishFailed: (m: string) => `No se pudo terminar el retoque: ${m}`,
} as const;

export interface Brush {
  /** The image being retouched; the brush is active while set. */
  readonly image: ImageObject | null;
  readonly mode: BrushMode;
  /** Diameter in screen pixels, 4…300. */
  size: number;
  /** Share of the radius painted at full strength, 0…100. */
  hardness: number;
  /** Clone source in image pixels (tests and diagnostics). */
  readonly cloneSrc: { x: number; y: number } | null;
  readonly offset: { x: number; y: number } | null;
  start(img: ImageObject, mode: BrushMode): Promise<void>;
  stop(): Promise<void>;
}

interface Session {
  image: ImageObject;
  /** The surface the image shows while retouched; changed rectangles are copied onto it from the engine. */
  work: Surface;
  pixels: PixelCanvas;
  /** The element and source the image had before the retouch. */
  before: { element: HTMLImageElement | HTMLCanvasElement; src: string; w: number; h: number };
  /** Restore's source is loaded on its first stroke; null when the image has nothing to go back to. */
  original: 'unloaded' | 'loaded' | null;
  painted: boolean;
}

export function createBrush(ed: Editor, onChange: () => void): Brush {
  const c = ed.canvas;
  let session: Session | null = null;
  let mode: BrushMode = 'clone';
  let cloneSrc: { x: number; y: number } | null = null;
  let offset: { x: number; y: number } | null = null;
  let last: { x: number; y: number } | null = null;
  let painting = false;
  let pointer: { x: number; y: number } | null = null;
  let starting = false;

  const brush: Brush = {
    get image() {
      return session?.image ?? null;
    },
    get mode() {
      return mode;
    },
    size: 40,
    hardness: 60,
    get cloneSrc() {
      return cloneSrc;
    },
    get offset() {
      return offset;
    },
    start,
    stop,
  };

  async function start(img: ImageObject, m: BrushMode): Promise<void> {
    if (starting) return;
    if (session && session.image !== img) await stop();
    mode = m;
    if (!session) {
      starting = true;
      try {
        const engine = await getEngine();
        const work = imageToSurface(img);
        const pixels = engine.pixelCanvas(context(work).getImageData(0, 0, work.width, work.height));
        const { el, w, h } = elementOf(img);
        session = {
          image: img,
          work,
          pixels,
          before: { element: el as HTMLImageElement | HTMLCanvasElement, src: img.getSrc(), w, h },
          original: 'unloaded',
          painted: false,
        };
        swapImageElement(img, work, false);
      } catch (err) {
        toast(err instanceof Error ? err.message : String(err), 'error', 7000);
        return;
      } finally {
        starting = false;
      }
      cloneSrc = null;
      offset = null;
      last = null;
      painting = false;
    }
    ed.setTool('brush');
    c.discardActiveObject();
    c.requestRenderAll();
    onChange();
    toast(brushMessages[m], 'info', 5000);
  }

  /** Ends the retouch: the image keeps the painted pixels as a new element, one undo step. */
  async function stop(): Promise<void> {
    const s = session;
    if (!s) return;
    session = null;
    painting = false;
    last = null;
    const img = s.image;
    const onPage = stillOnPage(ed, img);
    let changed = false;
    if (onPage) {
      if (s.painted) {
        try {
          const element = await canvasToImageElement(s.work);
          if (!img.origSrc) {
            img.origSrc = s.before.src;
            img.vOrigCrop = { x: 0, y: 0, w: s.before.w, h: s.before.h };
          }
          swapImageElement(img, element, false);
          changed = true;
        } catch (err) {
          swapImageElement(img, s.before.element, false);
          toast(brushMessages.finishFailed(err instanceof Error ? err.message : String(err)), 'error', 7000);
        }
      } else {
        // Nothing painted: the image goes back to its own element, and no undo step.
        swapImageElement(img, s.before.element, false);
      }
    }
    s.pixels.delete();
    if (ed.tool === 'brush') ed.setTool('select');
    if (onPage && stillOnPage(ed, img)) c.setActiveObject(img);
    c.requestRenderAll();
    if (changed) ed.emit('commit');
    ed.emit('selection');
    onChange();
  }

  /** The image pixel under a scene point. */
  function imagePixel(img: ImageObject, scene: Point): { x: number; y: number } {
    const p = util.transformPoint(scene, util.invertTransform(img.calcTransformMatrix()));
    return { x: p.x + img.width / 2, y: p.y + img.height / 2 };
  }

  /** Scene → screen scale of the image's pixels (zoom, the image's own and its groups' scale). */
  function pixelScale(img: ImageObject): number {
    const m = img.calcTransformMatrix();
    return Math.hypot(m[0], m[1]) * c.getZoom();
  }

  function radius(img: ImageObject): number {
    return Math.max(1, brush.size / 2 / pixelScale(img));
  }

  /** Loads the pixels restore paints back: the recorded original (the part of it the image shows), else the pixels at the start of this retouch. */
  async function loadOriginal(s: Session): Promise<boolean> {
    if (s.original === 'loaded') return true;
    const img = s.image;
    let source: CanvasImageSource;
    let region: { x: number; y: number; w: number; h: number };
    if (img.origSrc) {
      const el = await loadElement(img.origSrc);
      source = el;
      region = img.vOrigCrop ?? { x: 0, y: 0, w: el.naturalWidth, h: el.naturalHeight };
    } else if (s.painted) {
      source = s.before.element;
      region = { x: 0, y: 0, w: s.before.w, h: s.before.h };
    } else {
      return false;
    }
    if (session !== s) return false;
    const o = newSurface(s.work.width, s.work.height);
    const ctx = context(o);
    ctx.imageSmoothingEnabled = true;
    ctx.imageSmoothingQuality = 'high';
    ctx.drawImage(source, region.x, region.y, region.w, region.h, 0, 0, o.width, o.height);
    s.pixels.setSource(ctx.getImageData(0, 0, o.width, o.height));
    s.original = 'loaded';
    return true;
  }

  /** Paints dabs at the given image points and copies the changed pixels onto the work surface. */
  function paint(s: Session, points: { x: number; y: number }[]): void {
    const r = radius(s.image);
    let x0 = Infinity, y0 = Infinity, x1 = -Infinity, y1 = -Infinity;
    for (const p of points) {
      const d = s.pixels.dab({
        cx: p.x,
        cy: p.y,
        radius: r,
        hardness: brush.hardness,
        mode,
        dx: mode === 'clone' && offset ? offset.x : 0,
        dy: mode === 'clone' && offset ? offset.y : 0,
      });
      if (d.empty) continue;
      x0 = Math.min(x0, d.x);
      y0 = Math.min(y0, d.y);
      x1 = Math.max(x1, d.x + d.w);
      y1 = Math.max(y1, d.y + d.h);
    }
    if (x1 <= x0 || y1 <= y0) return;
    const rect = { x: x0, y: y0, w: x1 - x0, h: y1 - y0 };
    context(s.work).putImageData(s.pixels.read(rect), rect.x, rect.y);
    s.painted = true;
    s.image.dirty = true;
  }

  async function onDown(opt: TPointerEventInfo): Promise<void> {
    const e = opt.e as MouseEvent;
    const s = session;
    if (!s || ed.tool !== 'brush' || e.button !== 0 || painting) return;
    const p = imagePixel(s.image, c.getScenePoint(e));
    if (mode === 'clone') {
      if (e.altKey) {
        cloneSrc = p;
        offset = null;
        c.requestRenderAll();
        return;
      }
      if (!cloneSrc) {
        toast(brushMessages.noSource);
        return;
      }
      // The first stroke after choosing a source fixes the offset; later strokes keep it (aligned clone).
      if (!offset) offset = { x: cloneSrc.x - p.x, y: cloneSrc.y - p.y };
      // A stroke samples the image as it was when the stroke began.
      s.pixels.snapshot();
    } else if (mode === 'restore') {
      let ok: boolean;
      try {
        ok = await loadOriginal(s);
      } catch {
        ok = false;
      }
      if (session !== s) return;
      if (!ok) {
        toast(brushMessages.nothingToRestore);
        return;
      }
    }
    painting = true;
    last = p;
    paint(s, [p]);
    c.requestRenderAll();
  }

  function onMove(opt: TPointerEventInfo): void {
    const s = session;
    if (!s || ed.tool !== 'brush') return;
    const e = opt.e as MouseEvent;
    const v = c.getViewportPoint(e);
    pointer = { x: v.x, y: v.y };
    if (painting && last) {
      const p = imagePixel(s.image, c.getScenePoint(e));
      const d = Math.hypot(p.x - last.x, p.y - last.y);
      const step = Math.max(1, radius(s.image) * 0.25);
      const points: { x: number; y: number }[] = [];
      for (let t = step; t <= d; t += step) {
        points.push({ x: last.x + ((p.x - last.x) * t) / d, y: last.y + ((p.y - last.y) * t) / d });
      }
      // Shorter moves accumulate until they make a step.
      if (d >= step) last = p;
      if (points.length) paint(s, points);
    }
    c.requestRenderAll();
  }

  function onUp(): void {
    painting = false;
    last = null;
  }

  c.on('mouse:down', (opt) => void onDown(opt));
  c.on('mouse:move', (opt) => onMove(opt));
  c.on('mouse:up', () => onUp());

  // The cursor: the brush circle at the pointer, and the clone sample point.
  c.on('after:render', ({ ctx }) => {
    const s = session;
    if (!s || ed.tool !== 'brush' || ed.exportMode || ctx === c.contextTop) return;
    const r = c.getRetinaScaling();
    ctx.save();
    ctx.setTransform(r, 0, 0, r, 0, 0);
    ctx.setLineDash([]);
    if (pointer) {
      ctx.beginPath();
      ctx.arc(pointer.x, pointer.y, brush.size / 2, 0, Math.PI * 2);
      ctx.strokeStyle = '#ffffff';
      ctx.lineWidth = 1.5;
      ctx.stroke();
      ctx.strokeStyle = '#000000';
      ctx.lineWidth = 0.75;
      ctx.stroke();
    }
    if (mode === 'clone' && cloneSrc) {
      const sample = painting && last && offset ? { x: last.x + offset.x, y: last.y + offset.y } : cloneSrc;
      const img = s.image;
      const scene = util.transformPoint(new Point(sample.x - img.width / 2, sample.y - img.height / 2), img.calcTransformMatrix());
      const q = util.transformPoint(scene, c.viewportTransform);
      ctx.beginPath();
      ctx.moveTo(q.x - 8, q.y);
      ctx.lineTo(q.x + 8, q.y);
      ctx.moveTo(q.x, q.y - 8);
      ctx.lineTo(q.x, q.y + 8);
      ctx.strokeStyle = '#22d3ee';
      ctx.lineWidth = 2;
      ctx.stroke();
    }
    ctx.restore();
  });

  ed.on('tool', () => {
    if (session && ed.tool !== 'brush') void stop();
  });
  // An undo or another document took the image away: the retouch is dropped.
  ed.on('doc-loaded', () => {
    const s = session;
    if (!s || stillOnPage(ed, s.image)) return;
    session = null;
    painting = false;
    last = null;
    s.pixels.delete();
    if (ed.tool === 'brush') ed.setTool('select');
    onChange();
  });

  return brush;
}
