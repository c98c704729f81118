// The perspective tool: the user drags the four corners of the selection's
// quadrilateral and the selected objects are distorted as if printed on a
// plane seen at an angle. Vector objects (paths, shapes, texts turned into
// curves) have every point mapped, their curves split into short pieces
// first; images are resampled through the map (graphics card or engine, see
// warp-renderer.ts). A warped image keeps its unwarped source and its corners,
// so warping it again starts from the original pixels.
//
// While the tool is active the selected objects stay on the page untouched;
// they are only left out of the drawing while the preview stands in for them,
// so a save, an export or an undo record taken meanwhile sees them as they
// are. "Aplicar" builds every result before it touches the page and then
// swaps them all in one undo step.
import { FabricImage, Group, Path, util, type FabricObject, type TPointerEvent } from 'fabric';
import type { EdObject, Editor } from '../core/editor';
import { getEngine, type Engine } from '../engine';
import { convertToCurves } from '../geometry/shapes-to-curves';
import {
  affineFrame,
  applyMat,
  boundsOf,
  flattenPath,
  mapCommands,
  mappedUnitCorners,
  mulMat,
  quadNumbers,
  IDENTITY3,
  type Cmd,
  type Mat3,
  type Pt,
} from '../geometry/projective';
import { busy, el, toast } from '../ui/toolkit';
import { canvasToImageElement, elementOf, loadElement, newSurface, context, type Surface } from './surfaces';
import { INVALID_SHAPE, PerspectiveRenderer, invertOrFail, type Box } from './warp-renderer';

export const perspectiveMessages = {
  nothing: 'Selecciona primero la imagen, el texto o el diseño al que quieres darle perspectiva.',
  locked: 'Hay objetos bloqueados en la selección.',
  imageInGroup: 'Hay imágenes dentro de un grupo: desagrúpalo (Ctrl+Mayús+G) y vuelve a intentarlo.',
  noFontFile: (family: string) => `No se pudo pasar a curvas la fuente «${family}» (sin archivo).`,
  unsupported: (kind: string) => `Este objeto (${kind}) no admite perspectiva.`,
  invalid: INVALID_SHAPE,
  crossed: 'Las esquinas se cruzan: acomódalas para que formen una figura de 4 lados.',
  noGpu: 'Tu equipo no permite usar la tarjeta gráfica aquí: la vista previa será más lenta.',
  reduced: 'La imagen era muy grande para esa deformación: se ajustó la resolución al máximo posible.',
  applied: 'Perspectiva aplicada. Para ajustarla otra vez, vuelve a usar la herramienta (Ctrl+Z deshace).',
} as const;

/** Half-side of a corner handle, in screen pixels. */
const HANDLE = 8 / 1.4;
/** A press this close to a corner (screen pixels) takes the corner. */
const PICK_RADIUS = 11;
/** Largest side and area of a warped image, in pixels. */
export const MAX_SIDE = 16000;
export const MAX_AREA = 150_000_000;
/** Largest side of a preview, in pixels. */
const MAX_PREVIEW = 2048;
/**
 * Corners stay within this many page sizes around the page: a corner thrown
 * a kilometre away is a slip of the hand, not a design, and would ask for an
 * image of absurd size.
 */
const CORNER_REACH = 4;

type WarpNode =
  | { kind: 'group'; children: WarpNode[]; source: FabricObject }
  | { kind: 'path'; cmds: Cmd[]; source: FabricObject; strokeScale: number }
  | { kind: 'image' };

interface ImageTarget {
  kind: 'image';
  object: FabricObject;
  toFrame: number[];
  renderer: PerspectiveRenderer;
  src: string;
  density: number;
  preview: { key: string; surface: Surface | null; box: Box } | null;
}

interface VectorTarget {
  kind: 'vector';
  object: FabricObject;
  toFrame: number[];
  node: WarpNode;
  /** The mapped outlines of the last preview, with the corners they were made for. */
  drawn: { key: string; paths: DrawnPath[] } | null;
}

type Target = ImageTarget | VectorTarget;

interface DrawnPath {
  path: Path2D;
  fill: string | null;
  stroke: string | null;
  width: number;
  join: CanvasLineJoin;
  evenOdd: boolean;
  alpha: number;
}

interface Drag {
  handle: number;
  press: Pt;
  corners: Pt[];
}

export interface PerspectiveTool {
  enter(): Promise<void>;
  /** Enter applies and Escape cancels while the tool is active; true when the key was used. */
  onKey(e: KeyboardEvent): boolean;
  reset(): void;
  /** Puts the corners at the given scene points, as a drag would (held near the page). */
  setCorners(points: readonly Pt[]): void;
  cancel(reselect?: boolean): void;
  applyAll(): Promise<void>;
  readonly active: boolean;
  readonly corners: Pt[];
  readonly bar: HTMLElement;
  /** The objects being warped (tests and diagnostics). */
  readonly objects: FabricObject[];
  /** Whether image targets use the graphics card (tests and diagnostics). */
  readonly usesGPU: boolean[];
}

/** The valid-quad test, also usable without the engine loaded (false then). */
function quadOk(engine: Engine | null, corners: readonly Pt[]): boolean {
  return !!engine && corners.every((p) => Number.isFinite(p.x) && Number.isFinite(p.y)) && engine.validQuad(quadNumbers(corners));
}

/** Mean of the absolute scale factors of an object's full transform. */
function meanScale(o: FabricObject): number {
  const d = util.qrDecompose(o.calcTransformMatrix());
  return (Math.abs(d.scaleX) + Math.abs(d.scaleY)) / 2;
}

const TEXT_TYPES = new Set(['textbox', 'i-text', 'text']);

/** The warp node of an object: groups by members, paths flattened in scene coordinates, other objects as curves first. */
async function buildNode(o: FabricObject, tolerance: number): Promise<WarpNode> {
  if (o instanceof Group || o.type === 'group') {
    const children: WarpNode[] = [];
    for (const m of (o as Group).getObjects()) children.push(await buildNode(m, tolerance));
    return { kind: 'group', children, source: o };
  }
  if (o.type === 'image') return { kind: 'image' };
  let path: Path;
  if (o.type === 'path') path = o as Path;
  else {
    const made = await convertToCurves(o).catch(() => null);
    if (!made) {
      if (TEXT_TYPES.has(o.type)) throw new Error(perspectiveMessages.noFontFile(String((o as unknown as { fontFamily?: string }).fontFamily ?? '')));
      throw new Error(perspectiveMessages.unsupported(o.type));
    }
    path = made;
  }
  const strokeScale = path.strokeUniform ? 1 : meanScale(path);
  return { kind: 'path', cmds: flattenPath(path, tolerance), source: path, strokeScale };
}

function hasImage(n: WarpNode): boolean {
  return n.kind === 'image' || (n.kind === 'group' && n.children.some(hasImage));
}

const STYLE_KEYS = [
  'fill', 'stroke', 'strokeLineJoin', 'strokeLineCap', 'strokeDashArray', 'strokeMiterLimit', 'strokeUniform',
  'opacity', 'fillRule', 'name', 'vRole', 'vCmyk', 'globalCompositeOperation', 'paintFirst',
] as const;

/** The warped vector of a node: every point through M, in scene coordinates with no further transform. */
export function warpVector(node: WarpNode, M: Mat3): FabricObject | null {
  if (node.kind === 'image') return null;
  if (node.kind === 'group') {
    const members = node.children.map((n) => warpVector(n, M)).filter((o): o is FabricObject => !!o);
    if (!members.length) return null;
    const g = new Group(members);
    const src = node.source as EdObject;
    const out = g as unknown as EdObject;
    if (src.name !== undefined) out.name = src.name;
    if (src.opacity !== undefined) g.set('opacity', src.opacity);
    if (src.vRole !== undefined) out.vRole = src.vRole;
    if (src.vCmyk !== undefined) out.vCmyk = src.vCmyk;
    return g;
  }
  const cmds = mapCommands(node.cmds, M);
  const p = new Path(cmds as unknown as string);
  const src = node.source as unknown as Record<string, unknown>;
  const out = p as unknown as Record<string, unknown>;
  for (const k of STYLE_KEYS) {
    const v = src[k];
    if (v === undefined) continue;
    if (k === 'name' || k === 'vRole' || k === 'vCmyk') out[k] = v;
    else p.set(k as keyof Path, Array.isArray(v) ? [...v] : v);
  }
  p.set('strokeWidth', (Number(src.strokeWidth) || 0) * node.strokeScale);
  const name = typeof out.name === 'string' ? out.name : '';
  if (!name.includes('perspectiva')) out.name = `${name || 'Forma'} (perspectiva)`;
  p.set({ left: p.pathOffset.x, top: p.pathOffset.y });
  p.setCoords();
  return p;
}

/** The corners of an object in scene coordinates: top-left, top-right, bottom-right, bottom-left. */
function sceneCorners(o: FabricObject): Pt[] {
  return o.getCoords().map((p) => ({ x: p.x, y: p.y }));
}

export function createPerspectiveTool(ed: Editor): PerspectiveTool {
  const c = ed.canvas;
  let engine: Engine | null = null;
  let targets: Target[] = [];
  let corners: Pt[] = [];
  let start: Pt[] = [];
  let drag: Drag | null = null;
  let working = false;
  /** Objects left out of the current drawing, shown again right after it. */
  let hiddenNow: FabricObject[] = [];

  // ------------------------------------------------------------ the bar

  const button = (label: string, title: string, run: () => void, cls = 'ghost'): HTMLButtonElement =>
    el('button', { type: 'button', class: cls, title, onmousedown: (e: MouseEvent) => e.preventDefault(), onclick: run }, label);
  const bar = el(
    'div',
    { id: 'persp-bar', class: 'persp-bar', role: 'toolbar', 'aria-label': 'Perspectiva' },
    el('b', { class: 'nb-title' }, 'Perspectiva'),
    el('span', { class: 'nb-info' }, 'Arrastra las 4 esquinas · el centro mueve todo'),
    button('Restablecer', 'Volver a las esquinas del comienzo', () => api.reset()),
    button('Cancelar', 'Salir sin cambios (Esc)', () => api.cancel()),
    button('Aplicar', 'Aplicar la perspectiva (Enter)', () => void api.applyAll(), 'primary'),
  );
  ed.container.appendChild(bar);

  // ------------------------------------------------------------ geometry

  const H = (): Float64Array | null => (engine ? engine.homography(quadNumbers(corners)) : null);
  const valid = (): boolean => quadOk(engine, corners);
  const onPage = (o: FabricObject): boolean => c.getObjects().includes(o);

  const screenOf = (p: Pt): Pt => {
    const v = c.viewportTransform;
    return { x: v[0] * p.x + v[2] * p.y + v[4], y: v[1] * p.x + v[3] * p.y + v[5] };
  };

  const releaseRenderers = (): void => {
    for (const t of targets) if (t.kind === 'image') t.renderer.dispose();
  };

  /** Keeps a corner within reach of the page (see CORNER_REACH). */
  const clampCorner = (p: Pt): Pt => {
    const w = ed.pageW, h = ed.pageH, reach = CORNER_REACH * Math.max(w, h);
    return { x: Math.min(w + reach, Math.max(-reach, p.x)), y: Math.min(h + reach, Math.max(-reach, p.y)) };
  };

  // ------------------------------------------------------------ entering

  const imageTarget = async (img: FabricImage, F: number[], single: boolean): Promise<ImageTarget> => {
    const o = img as FabricImage & EdObject;
    const stored = o.vPersp as { q?: unknown; d?: unknown } | undefined;
    const q = stored && Array.isArray(stored.q) && stored.q.length === 8 && stored.q.every((v) => Number.isFinite(v)) ? (stored.q as number[]) : null;
    const own = sceneCorners(img);
    const frame = affineFrame(own[0], own[1], own[3]);
    if (single && typeof o.vPerspSrc === 'string' && q) {
      const source = await loadElement(o.vPerspSrc);
      corners = [0, 2, 4, 6].map((k) => applyMat(frame, q[k], q[k + 1]));
      const density = Number(stored?.d) > 0 ? Number(stored?.d) : source.naturalWidth / Math.max(1e-9, Math.hypot(own[1].x - own[0].x, own[1].y - own[0].y));
      return {
        kind: 'image', object: img, toFrame: [...IDENTITY3], src: o.vPerspSrc, density,
        renderer: PerspectiveRenderer.create(engine!, source, source.naturalWidth, source.naturalHeight), preview: null,
      };
    }
    // The source is the part of the pixels the image shows.
    const { el: element, w: nw, h: nh } = elementOf(img);
    let source: CanvasImageSource = element;
    let sw = nw, sh = nh;
    const cx = img.cropX ?? 0, cy = img.cropY ?? 0, iw = img.width, ih = img.height;
    if (cx || cy || iw !== nw || ih !== nh) {
      const s = newSurface(iw, ih);
      context(s).drawImage(element, cx, cy, iw, ih, 0, 0, iw, ih);
      source = s;
      sw = iw;
      sh = ih;
    }
    const density = sw / Math.max(1e-9, Math.hypot(own[1].x - own[0].x, own[1].y - own[0].y));
    return {
      kind: 'image', object: img, toFrame: mulMat(F, frame), src: img.getSrc(), density,
      renderer: PerspectiveRenderer.create(engine!, source, sw, sh), preview: null,
    };
  };

  const enter = async (): Promise<void> => {
    if (active() || working) return;
    const activeObj = c.getActiveObject();
    if (!activeObj) {
      toast(perspectiveMessages.nothing, 'error', 5000);
      return;
    }
    const objects = ed.selected();
    if (objects.some((o) => o.vLocked)) {
      toast(perspectiveMessages.locked, 'error', 5000);
      return;
    }
    corners = sceneCorners(activeObj);
    working = true;
    const made: Target[] = [];
    try {
      engine = await getEngine();
      ed.setTool('perspective');
      const frame = affineFrame(corners[0], corners[1], corners[3]);
      const F = Array.from(invertOrFail(engine, frame));
      const diagonal = Math.hypot(corners[2].x - corners[0].x, corners[2].y - corners[0].y);
      const tolerance = Math.max(diagonal / 60, 0.5);
      await busy('Preparando la perspectiva…', async () => {
        for (const o of objects) {
          if (o.type === 'image') {
            made.push(await imageTarget(o as FabricImage, F, objects.length === 1));
            continue;
          }
          const node = await buildNode(o, tolerance);
          if (hasImage(node)) throw new Error(perspectiveMessages.imageInGroup);
          made.push({ kind: 'vector', object: o, toFrame: F, node, drawn: null });
        }
      });
      if (ed.tool !== 'perspective') throw new Error(''); // left meanwhile
      targets = made;
      start = corners.map((p) => ({ ...p }));
      c.requestRenderAll();
      if (made.some((t) => t.kind === 'image' && !t.renderer.usesGPU)) toast(perspectiveMessages.noGpu, 'info', 5000);
    } catch (err) {
      for (const t of made) if (t.kind === 'image') t.renderer.dispose();
      targets = [];
      if (ed.tool === 'perspective') ed.setTool('select');
      ed.select(objects.filter(onPage));
      const message = err instanceof Error ? err.message : String(err);
      if (message) toast(message, 'error', 6000);
      else console.error(err);
    } finally {
      working = false;
    }
  };

  // ------------------------------------------------------------ leaving

  const cancel = (reselect = true): void => {
    const objects = targets.map((t) => t.object);
    releaseRenderers();
    targets = [];
    drag = null;
    if (reselect && ed.tool === 'perspective') ed.setTool('select');
    if (reselect) ed.select(objects.filter(onPage));
    c.requestRenderAll();
  };

  const warpImageFull = async (t: ImageTarget, M: Mat3): Promise<FabricObject> => {
    const quad = mappedUnitCorners(M);
    const box = boundsOf(quad);
    const wanted = t.density || 1;
    const density = Math.min(wanted, MAX_SIDE / box.w, MAX_SIDE / box.h, Math.sqrt(MAX_AREA / (box.w * box.h)));
    if (!(density > 0) || !Number.isFinite(density)) throw new Error(INVALID_SHAPE);
    if (density < 0.98 * wanted) toast(perspectiveMessages.reduced, 'info', 6000);
    const surface = await t.renderer.renderLarge(M, box, density);
    const element = await canvasToImageElement(surface);
    // Scaled to cover the box exactly (the pixel count is the box at that density, rounded).
    const img = new FabricImage(element, {
      scaleX: box.w / surface.width,
      scaleY: box.h / surface.height,
      originX: 'center',
      originY: 'center',
      left: box.x + box.w / 2,
      top: box.y + box.h / 2,
    });
    const src = t.object as EdObject;
    const out = img as FabricImage & EdObject;
    if (src.name !== undefined) out.name = src.name;
    if (src.opacity !== undefined) img.set('opacity', src.opacity);
    if (src.vRole !== undefined) out.vRole = src.vRole;
    if (src.vCmyk !== undefined) out.vCmyk = src.vCmyk;
    if (src.globalCompositeOperation !== undefined) img.set('globalCompositeOperation', src.globalCompositeOperation);
    out.vPerspSrc = t.src;
    out.vPersp = { q: quad.flatMap((p) => [(p.x - box.x) / box.w, (p.y - box.y) / box.h]), d: wanted };
    img.setCoords();
    surface.width = surface.height = 1;
    return img;
  };

  const applyAll = async (): Promise<void> => {
    if (!targets.length || working) return;
    if (!valid()) {
      toast(perspectiveMessages.crossed, 'error', 5000);
      return;
    }
    working = true;
    try {
      const h = H();
      if (!h) throw new Error(INVALID_SHAPE);
      // Every result first; the page changes only when all of them exist.
      const results = await busy('Aplicando la perspectiva…', async () => {
        const list: { target: Target; result: FabricObject | null }[] = [];
        for (const t of targets) {
          const M = mulMat(h, t.toFrame);
          list.push({ target: t, result: t.kind === 'image' ? await warpImageFull(t, M) : warpVector(t.node, M) });
        }
        return list;
      });
      if (!targets.length) return; // cancelled meanwhile
      const swaps = results
        .filter((r) => r.result && onPage(r.target.object))
        .map((r) => ({ at: c.getObjects().indexOf(r.target.object), from: r.target.object, to: r.result as FabricObject }))
        .sort((a, b) => b.at - a.at);
      c.discardActiveObject();
      ed.suspendHistory++;
      try {
        for (const s of swaps) {
          c.remove(s.from);
          c.insertAt(s.at, s.to);
        }
      } finally {
        ed.suspendHistory--;
      }
      releaseRenderers();
      targets = [];
      drag = null;
      ed.setTool('select');
      ed.select(swaps.map((s) => s.to).reverse());
      c.requestRenderAll();
      ed.emit('commit');
      ed.emit('changed');
      ed.emit('selection');
      toast(perspectiveMessages.applied, 'info', 5000);
    } catch (err) {
      toast(err instanceof Error ? err.message : String(err), 'error', 6000);
    } finally {
      working = false;
    }
  };

  // ------------------------------------------------------------ pointer

  const handleAt = (screen: Pt): number => {
    let best = -1, bestD = PICK_RADIUS;
    corners.forEach((p, i) => {
      const s = screenOf(p);
      const d = Math.hypot(s.x - screen.x, s.y - screen.y);
      if (d < bestD) {
        bestD = d;
        best = i;
      }
    });
    if (best >= 0) return best;
    // Even–odd ray test on the screen corners.
    const pts = corners.map(screenOf);
    let inside = false;
    for (let i = 0, j = pts.length - 1; i < pts.length; j = i++) {
      const a = pts[i], b = pts[j];
      if (a.y > screen.y !== b.y > screen.y && screen.x < ((b.x - a.x) * (screen.y - a.y)) / (b.y - a.y) + a.x) inside = !inside;
    }
    return inside ? 4 : -1;
  };

  const onDown = (e: TPointerEvent): void => {
    if (!active() || !targets.length || ed.isPanning || working) return;
    if ('button' in e && e.button !== 0) return;
    const handle = handleAt(c.getViewportPoint(e));
    if (handle < 0) return;
    const p = c.getScenePoint(e);
    drag = { handle, press: { x: p.x, y: p.y }, corners: corners.map((q) => ({ ...q })) };
  };

  const onMove = (e: TPointerEvent): void => {
    if (!active() || !targets.length || ed.isPanning) return;
    if (!drag) {
      const h = handleAt(c.getViewportPoint(e));
      c.setCursor(h === 4 ? 'move' : h >= 0 ? 'crosshair' : 'default');
      return;
    }
    const p = c.getScenePoint(e);
    const dx = p.x - drag.press.x, dy = p.y - drag.press.y;
    const d = drag;
    corners = d.corners.map((q, i) => (d.handle === 4 || d.handle === i ? clampCorner({ x: q.x + dx, y: q.y + dy }) : { ...q }));
    c.requestRenderAll();
  };

  c.on('mouse:down', (opt) => onDown(opt.e));
  c.on('mouse:move', (opt) => onMove(opt.e));
  c.on('mouse:up', () => {
    drag = null;
  });

  // ------------------------------------------------------------ drawing

  const drawing = (): boolean => active() && targets.length > 0 && !ed.exportMode;

  c.on('before:render', () => {
    // Objects left out of a drawing that never finished are shown again first.
    for (const o of hiddenNow) o.visible = true;
    hiddenNow = [];
    if (!drawing()) return;
    hiddenNow = targets.map((t) => t.object).filter((o) => o.visible);
    for (const o of hiddenNow) o.visible = false;
  });

  const cornersKey = (): string => corners.map((p) => `${p.x.toFixed(2)},${p.y.toFixed(2)}`).join(';');

  const vectorPaths = (t: VectorTarget, M: Mat3): DrawnPath[] => {
    const key = cornersKey();
    if (t.drawn && t.drawn.key === key) return t.drawn.paths;
    const out: DrawnPath[] = [];
    const walk = (n: WarpNode, alpha: number): void => {
      if (n.kind === 'image') return;
      const a = alpha * (n.source.opacity ?? 1);
      if (n.kind === 'group') {
        for (const ch of n.children) walk(ch, a);
        return;
      }
      const s = n.source;
      const path = new Path2D();
      for (const cmd of mapCommands(n.cmds, M)) {
        if (cmd[0] === 'M') path.moveTo(cmd[1], cmd[2]);
        else if (cmd[0] === 'L') path.lineTo(cmd[1], cmd[2]);
        else if (cmd[0] === 'C') path.bezierCurveTo(cmd[1], cmd[2], cmd[3], cmd[4], cmd[5], cmd[6]);
        else path.closePath();
      }
      const fill = s.fill;
      const stroke = s.stroke;
      out.push({
        path,
        fill: !fill || fill === 'none' || fill === 'transparent' ? null : typeof fill === 'string' ? fill : 'rgba(128,128,128,.6)',
        stroke: !stroke || stroke === 'none' ? null : typeof stroke === 'string' ? stroke : '#888',
        width: (s.strokeWidth || 0) * n.strokeScale,
        join: (s.strokeLineJoin as CanvasLineJoin) || 'miter',
        evenOdd: s.fillRule === 'evenodd',
        alpha: a,
      });
    };
    walk(t.node, 1);
    t.drawn = { key, paths: out };
    return out;
  };

  const drawImagePreview = (ctx: CanvasRenderingContext2D, t: ImageTarget, M: Mat3): void => {
    const quad = mappedUnitCorners(M);
    const box = boundsOf(quad);
    let density = Math.min(c.getZoom() * c.getRetinaScaling(), t.density || 1);
    density = Math.min(density, MAX_PREVIEW / Math.max(box.w, box.h));
    const key = `${quad.map((p) => `${p.x.toFixed(2)},${p.y.toFixed(2)}`).join(';')}|${density.toFixed(4)}`;
    if (!t.preview || t.preview.key !== key) {
      let surface: Surface | null = null;
      try {
        surface = t.renderer.render(M, box, density, t.preview?.surface);
      } catch (err) {
        console.warn(err);
      }
      t.preview = { key, surface, box };
    }
    const p = t.preview;
    if (p.surface) ctx.drawImage(p.surface, p.box.x, p.box.y, p.box.w, p.box.h);
  };

  c.on('after:render', ({ ctx }) => {
    if (hiddenNow.length) {
      for (const o of hiddenNow) o.visible = true;
      hiddenNow = [];
    }
    if (!drawing() || ctx === c.contextTop) return;
    const r = c.getRetinaScaling();
    const v = c.viewportTransform;
    const ok = valid();
    const h = ok ? H() : null;
    ctx.save();
    if (h) {
      ctx.setTransform(v[0] * r, v[1] * r, v[2] * r, v[3] * r, v[4] * r, v[5] * r);
      for (const t of targets) {
        const M = mulMat(h, t.toFrame);
        if (t.kind === 'image') {
          drawImagePreview(ctx, t, M);
          continue;
        }
        for (const d of vectorPaths(t, M)) {
          ctx.globalAlpha = d.alpha;
          if (d.fill) {
            ctx.fillStyle = d.fill;
            ctx.fill(d.path, d.evenOdd ? 'evenodd' : 'nonzero');
          }
          if (d.stroke && d.width > 0) {
            ctx.strokeStyle = d.stroke;
            ctx.lineWidth = d.width;
            ctx.lineJoin = d.join;
            ctx.stroke(d.path);
          }
        }
      }
      ctx.globalAlpha = 1;
    }
    // The quad, its grid and the handles, in screen pixels.
    ctx.setTransform(r, 0, 0, r, 0, 0);
    if (h) {
      ctx.strokeStyle = 'rgba(34,211,238,.45)';
      ctx.lineWidth = 1;
      ctx.beginPath();
      for (const f of [0.25, 0.5, 0.75]) {
        for (const [a, b] of [[applyMat(h, f, 0), applyMat(h, f, 1)], [applyMat(h, 0, f), applyMat(h, 1, f)]]) {
          const sa = screenOf(a), sb = screenOf(b);
          ctx.moveTo(sa.x, sa.y);
          ctx.lineTo(sb.x, sb.y);
        }
      }
      ctx.stroke();
    }
    const pts = corners.map(screenOf);
    ctx.beginPath();
    pts.forEach((p, i) => (i ? ctx.lineTo(p.x, p.y) : ctx.moveTo(p.x, p.y)));
    ctx.closePath();
    ctx.strokeStyle = ok ? '#22d3ee' : '#ef4444';
    ctx.lineWidth = 1.5;
    ctx.stroke();
    ctx.fillStyle = '#ffffff';
    ctx.strokeStyle = '#6366f1';
    ctx.lineWidth = 2;
    for (const p of pts) {
      ctx.beginPath();
      ctx.rect(p.x - HANDLE, p.y - HANDLE, 2 * HANDLE, 2 * HANDLE);
      ctx.fill();
      ctx.stroke();
    }
    ctx.restore();
  });

  // ------------------------------------------------------------ events

  ed.on('tool', () => {
    bar.classList.toggle('show', ed.tool === 'perspective');
    if (ed.tool !== 'perspective' && targets.length) cancel(false);
  });
  ed.on('doc-loaded', () => {
    if (targets.length && targets.some((t) => !onPage(t.object))) cancel(false);
    if (!targets.length && ed.tool === 'perspective' && !working) ed.setTool('select');
  });

  function active(): boolean {
    return ed.tool === 'perspective';
  }

  const api: PerspectiveTool = {
    enter,
    onKey(e: KeyboardEvent): boolean {
      if (!active() || !targets.length) return false;
      if (e.key === 'Enter') {
        void applyAll();
        return true;
      }
      if (e.key === 'Escape') {
        cancel();
        return true;
      }
      return false;
    },
    reset(): void {
      if (!targets.length) return;
      corners = start.map((p) => ({ ...p }));
      c.requestRenderAll();
    },
    setCorners(points: readonly Pt[]): void {
      if (!targets.length || points.length !== 4) return;
      corners = points.map(clampCorner);
      c.requestRenderAll();
    },
    cancel,
    applyAll,
    get active() {
      return active() && targets.length > 0;
    },
    get corners() {
      return corners.map((p) => ({ ...p }));
    },
    bar,
    get objects() {
      return targets.map((t) => t.object);
    },
    get usesGPU() {
      return targets.filter((t): t is ImageTarget => t.kind === 'image').map((t) => t.renderer.usesGPU);
    },
  };
  return api;
}

