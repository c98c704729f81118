// The node tool: edits one path object node by node in its own command frame,
// so rotated, scaled or skewed paths are edited in place. A small state
// machine — idle, or one drag (handle, nodes, segment, marquee) that a press
// starts and a release commits — over the path model, an overlay drawn on the
// drawing surface after each render, and the floating bar of commands.
import { Group, util, type FabricObject, type Point, type Path, type TMat2D, type TPointerEvent } from 'fabric';
import type { EdObject, Editor } from '../core/editor';
import type { History } from '../core/history';
import { formatNumberEs, mmToPx } from '../core/units';
import { el, toast } from '../ui/toolkit';
import {
  addNodesAfter,
  alignOpposite,
  allKeys,
  arrowStepMm,
  bendSegment,
  breakAt as breakModel,
  clampSegmentT,
  copyNode,
  copySubpaths,
  countNodes,
  deleteNodes as deleteModel,
  hitHandle,
  hitNode,
  hitSegment,
  isEnd,
  isStraight,
  joinEnds,
  liveKeys,
  moveNodes,
  nodeKey,
  nodesInRect,
  parseKey,
  parseSubpaths,
  placeMovedNodes,
  reverseSelected,
  setNodesType,
  setSegmentType,
  splitSegment,
  type HandleSide,
  type NodeType,
  type PathCommand,
  type Pt,
  type Subpath,
} from './path-model';
import { convertToCurves, isCurvable, pageDeltaToPath, writeSubpaths } from './shapes-to-curves';

/** The press-time copy every drag restores from when it is cancelled. */
type Drag =
  | { kind: 'handle'; si: number; ni: number; which: HandleSide; copy: Subpath[]; moved: boolean }
  | { kind: 'nodes'; press: Pt; copy: Subpath[]; moved: boolean }
  | { kind: 'segment'; si: number; ni: number; nj: number; t: number; press: Pt; copy: Subpath[]; moved: boolean }
  | { kind: 'marquee'; a: Pt; b: Pt; add: boolean };

export interface NodeEditor {
  /** "Editar nodos": switches to the node tool and edits the object (else the active one), if any. */
  enter(obj?: FabricObject | null): Promise<void>;
  /** Leaves the node tool for the select tool. */
  exit(): void;
  /** Edits an object: paths directly, texts and basic shapes after converting them. */
  edit(obj: FabricObject): Promise<void>;
  /** Offered every key press first; true when the key was used (the caller prevents its default). */
  handleKey(e: KeyboardEvent): boolean;
  onKey(e: KeyboardEvent): boolean;
  readonly active: boolean;
  /** The path being edited, if any. */
  readonly path: Path | null;
  /** The sub-paths as edited. */
  readonly subpaths: Subpath[];
  /** Selected node keys ("sub-path:node"), in selection order. */
  readonly selection: string[];
  readonly bar: HTMLElement;
  addNodes(): void;
  deleteNodes(): void;
  segType(kind: 'line' | 'curve'): void;
  nodeType(type: NodeType): void;
  breakAt(): void;
  join(): void;
  reverse(): void;
  simplify(): Promise<void>;
}

const MSG_NO_PATH = 'Haz clic en un objeto para editar sus nodos.';
const MSG_NO_NODES = 'Selecciona uno o más nodos.';

const OUTLINE = '#22d3ee';
const SELECTED = '#6366f1';
const MARQUEE_FILL = 'rgba(34,211,238,0.08)';

const ARROWS: Record<string, [number, number]> = {
  ArrowLeft: [-1, 0],
  ArrowRight: [1, 0],
  ArrowUp: [0, -1],
  ArrowDown: [0, 1],
};

export function createNodeEditor(ed: Editor, history: History): NodeEditor {
  const c = ed.canvas;
  let path: Path | null = null;
  let subs: Subpath[] = [];
  let selection = new Set<string>();
  let drag: Drag | null = null;
  // Kept for the node reduction, which records its own undo step.
  void history;

  // ------------------------------------------------------------ the bar

  const info = el('span', { class: 'nb-info' }, 'Haz clic en un objeto');
  const button = (label: string, title: string | null, run: () => void, cls = 'ghost'): HTMLButtonElement =>
    el('button', {
      type: 'button',
      class: cls,
      title: title ?? undefined,
      // Keeps the keyboard focus where it was, so keys still reach the tool.
      onmousedown: (e: MouseEvent) => e.preventDefault(),
      onclick: run,
    }, label);
  const sep = () => el('span', { class: 'nb-sep' });
  const bar = el(
    'div',
    { id: 'node-bar', role: 'toolbar', 'aria-label': 'Nodos' },
    el('b', { class: 'nb-title' }, 'Nodos'),
    info,
    button('+ Nodo', 'Agregar nodo en el medio del segmento siguiente (o doble clic sobre la línea)', () => api.addNodes()),
    button('− Nodo', 'Eliminar nodos seleccionados (Supr o doble clic sobre el nodo)', () => api.deleteNodes()),
    sep(),
    button('A línea', 'Convertir el segmento siguiente en recta', () => api.segType('line')),
    button('A curva', 'Convertir el segmento siguiente en curva', () => api.segType('curve')),
    sep(),
    button('Cúspide', 'Manijas independientes (esquina)', () => api.nodeType('cusp')),
    button('Suave', 'Manijas alineadas', () => api.nodeType('smooth')),
    button('Simétrico', 'Manijas alineadas y del mismo largo', () => api.nodeType('symmetric')),
    sep(),
    button('Separar', 'Cortar el trazado en el nodo seleccionado', () => api.breakAt()),
    button('Unir', 'Unir dos extremos o cerrar el trazado', () => api.join()),
    button('Invertir', 'Invertir el sentido del trazado (útil para el orden de corte)', () => api.reverse()),
    button('Reducir', 'Reducir nodos (tolerancia 0,2 mm, conserva esquinas)', () => api.simplify()),
    sep(),
    button('Terminar', null, () => api.exit(), 'primary'),
  );
  ed.container.appendChild(bar);

  const refreshInfo = (): void => {
    info.textContent = path
      ? `${liveKeys(subs, selection).length} de ${countNodes(subs)} nodos`
      : 'Haz clic en un objeto';
  };

  // ------------------------------------------------------------ frames

  const onPage = (o: FabricObject | null): o is FabricObject => !!o && c.getObjects().includes(o);

  /** Command frame → screen (CSS pixels of the surface). */
  const screenMatrix = (p: Path): TMat2D => util.multiplyTransformMatrices(c.viewportTransform, p.calcTransformMatrix());

  const toScreenFn = (p: Path): ((q: Pt) => Pt) => {
    const m = screenMatrix(p);
    const off = p.pathOffset;
    return (q) => util.transformPoint({ x: q.x - off.x, y: q.y - off.y }, m);
  };

  /** A scene point → the command frame of the path. */
  const toModel = (p: Path, scene: Pt): Pt => {
    const q = util.transformPoint(scene, util.invertTransform(p.calcTransformMatrix()));
    return { x: q.x + p.pathOffset.x, y: q.y + p.pathOffset.y };
  };

  // ------------------------------------------------------- apply, commit

  const reset = (): void => {
    path = null;
    subs = [];
    selection = new Set();
    drag = null;
  };

  /** Writes the sub-paths into the path object; a path left without sub-paths leaves the page. */
  const apply = (): void => {
    if (!path) return;
    subs = subs.filter((s) => s.nodes.length >= 2);
    if (!subs.length) {
      const gone = path;
      reset();
      if (onPage(gone)) c.remove(gone);
      c.requestRenderAll();
      return;
    }
    writeSubpaths(path, subs);
    c.requestRenderAll();
  };

  const commit = (): void => {
    apply();
    ed.emit('commit');
    ed.emit('modified');
    refreshInfo();
  };

  /** Puts the model back as it was at the press; the drag leaves no trace. */
  const cancelDrag = (): void => {
    const d = drag;
    drag = null;
    if (!d || d.kind === 'marquee') return;
    if (d.moved && path && onPage(path)) {
      subs = d.copy;
      apply();
    }
  };

  // ----------------------------------------------------------- editing

  const edit = async (obj: FabricObject): Promise<void> => {
    if (obj instanceof Group || obj.type === 'group') {
      toast('Es un grupo: desagrúpalo primero (Ctrl+Mayús+G) para editar sus nodos.', 'error', 5000);
      return;
    }
    let target: Path;
    if (obj.type === 'path') {
      target = obj as Path;
    } else if (isCurvable(obj)) {
      let made: Path | null;
      try {
        made = await convertToCurves(obj);
      } catch (err) {
        toast(err instanceof Error ? err.message : String(err), 'error', 5000);
        return;
      }
      if (!made) {
        toast('No se pudo convertir a curvas (la fuente no tiene archivo).', 'error', 5000);
        return;
      }
      const at = c.getObjects().indexOf(obj);
      if (at < 0) return; // removed while the outline was being made
      ed.suspendHistory++;
      try {
        c.remove(obj);
        c.insertAt(at, made);
      } finally {
        ed.suspendHistory--;
      }
      ed.emit('commit');
      toast('Convertido a curvas para editar sus nodos (Ctrl+Z deshace).');
      target = made;
    } else {
      toast('Este objeto no tiene nodos editables.', 'error');
      return;
    }
    // The user may have left the tool while a text was being outlined.
    if (ed.tool !== 'nodes') return;
    cancelDrag();
    path = target;
    subs = parseSubpaths((target.path ?? []) as unknown as PathCommand[]).filter((s) => s.nodes.length >= 2);
    selection = new Set();
    c.discardActiveObject();
    refreshInfo();
    c.requestRenderAll();
  };

  /** The top-most visible, unlocked object whose box holds the scene point. */
  const objectAt = (scene: Point): FabricObject | null => {
    const list = c.getObjects();
    for (let i = list.length - 1; i >= 0; i--) {
      const o = list[i] as EdObject;
      if (!o.visible || o.vLocked || o.name === 'temporal') continue;
      if (o.containsPoint(scene)) return o;
    }
    return null;
  };

  /** Checks that the edited path still exists; forgets it otherwise. */
  const alive = (): boolean => {
    if (path && !onPage(path)) {
      reset();
      refreshInfo();
    }
    return !!path;
  };

  // ----------------------------------------------------------- pointer

  const isPrimary = (e: TPointerEvent): boolean => !('button' in e) || e.button === 0;

  const onDown = (e: TPointerEvent): void => {
    if (ed.tool !== 'nodes' || ed.isPanning || !isPrimary(e)) return;
    if (drag) cancelDrag();
    const scene = c.getScenePoint(e);
    const screen = c.getViewportPoint(e);
    if (!alive()) {
      const o = objectAt(scene);
      if (o) void edit(o);
      return;
    }
    const p = path as Path;
    const toScreen = toScreenFn(p);
    const shift = e.shiftKey, alt = e.altKey;
    const h = hitHandle(subs, selection, toScreen, screen);
    if (h) {
      if (alt) subs[h.si].nodes[h.ni].type = 'cusp';
      drag = { kind: 'handle', si: h.si, ni: h.ni, which: h.which, copy: copySubpaths(subs), moved: false };
    } else {
      const n = hitNode(subs, toScreen, screen);
      if (n) {
        const key = nodeKey(n.si, n.ni);
        if (shift) {
          if (selection.has(key)) selection.delete(key);
          else selection.add(key);
        } else if (!selection.has(key)) {
          selection = new Set([key]);
        }
        drag = { kind: 'nodes', press: toModel(p, scene), copy: copySubpaths(subs), moved: false };
      } else {
        const s = hitSegment(subs, toScreen, screen);
        if (s) {
          if (!shift) selection = new Set();
          selection.add(nodeKey(s.si, s.ni));
          selection.add(nodeKey(s.si, s.nj));
          drag = {
            kind: 'segment',
            si: s.si,
            ni: s.ni,
            nj: s.nj,
            t: clampSegmentT(s.t),
            press: toModel(p, scene),
            copy: copySubpaths(subs),
            moved: false,
          };
        } else {
          const o = objectAt(scene);
          if (o && o !== p) {
            void edit(o);
            return;
          }
          if (!shift) selection = new Set();
          drag = { kind: 'marquee', a: { x: screen.x, y: screen.y }, b: { x: screen.x, y: screen.y }, add: shift };
        }
      }
    }
    refreshInfo();
    c.requestRenderAll();
  };

  const hoverCursor = (screen: Pt): string => {
    if (!path) return 'crosshair';
    const toScreen = toScreenFn(path);
    if (hitHandle(subs, selection, toScreen, screen) || hitNode(subs, toScreen, screen)) return 'move';
    return hitSegment(subs, toScreen, screen) ? 'copy' : 'crosshair';
  };

  const onMove = (e: TPointerEvent): void => {
    if (ed.tool !== 'nodes' || ed.isPanning) return;
    const screen = c.getViewportPoint(e);
    if (!drag) {
      if (alive()) c.setCursor(hoverCursor(screen));
      return;
    }
    if (drag.kind === 'marquee') {
      drag.b = { x: screen.x, y: screen.y };
      c.requestRenderAll();
      return;
    }
    if (!alive()) {
      drag = null;
      return;
    }
    const p = path as Path;
    const m = toModel(p, c.getScenePoint(e));
    switch (drag.kind) {
      case 'nodes': {
        const dx = m.x - drag.press.x, dy = m.y - drag.press.y;
        placeMovedNodes(subs, drag.copy, selection, dx, dy);
        if (Math.abs(dx) + Math.abs(dy) > 0) drag.moved = true;
        break;
      }
      case 'handle': {
        const n = subs[drag.si]?.nodes[drag.ni];
        if (!n) return;
        n[drag.which] = { x: m.x, y: m.y };
        if (e.altKey) n.type = 'cusp';
        alignOpposite(n, drag.which);
        drag.moved = true;
        break;
      }
      case 'segment': {
        const sp = subs[drag.si], sp0 = drag.copy[drag.si];
        if (!sp || !sp0) return;
        const a = sp.nodes[drag.ni], b = sp.nodes[drag.nj];
        const a0 = sp0.nodes[drag.ni], b0 = sp0.nodes[drag.nj];
        // The outer handles start from the press each time, so aligning
        // them never accumulates.
        a.in = copyNode(a0).in;
        b.out = copyNode(b0).out;
        const dx = m.x - drag.press.x, dy = m.y - drag.press.y;
        bendSegment(a, b, a0, b0, drag.t, { x: dx, y: dy });
        if (Math.abs(dx) + Math.abs(dy) > 0) drag.moved = true;
        break;
      }
    }
    apply();
    refreshInfo();
  };

  const onUp = (): void => {
    const d = drag;
    drag = null;
    if (!d || ed.tool !== 'nodes') return;
    if (d.kind === 'marquee') {
      if (path && (Math.abs(d.b.x - d.a.x) > 2 || Math.abs(d.b.y - d.a.y) > 2)) {
        for (const k of nodesInRect(subs, toScreenFn(path), d.a, d.b)) selection.add(k);
      }
      refreshInfo();
      c.requestRenderAll();
      return;
    }
    if (d.moved && alive()) commit();
  };

  const onDoubleClick = (target: FabricObject | undefined, e: TPointerEvent): void => {
    if (ed.tool === 'select') {
      if (target && target.type === 'path') void api.enter(target);
      return;
    }
    if (ed.tool !== 'nodes' || !alive()) return;
    const p = path as Path;
    const toScreen = toScreenFn(p);
    const screen = c.getViewportPoint(e);
    const n = hitNode(subs, toScreen, screen);
    if (n) {
      selection = new Set([nodeKey(n.si, n.ni)]);
      api.deleteNodes();
      return;
    }
    const s = hitSegment(subs, toScreen, screen);
    if (!s) return;
    const sp = subs[s.si];
    const added = splitSegment(sp.nodes[s.ni], sp.nodes[s.nj], s.t);
    sp.nodes.splice(s.ni + 1, 0, added);
    selection = new Set([nodeKey(s.si, s.ni + 1)]);
    commit();
  };

  c.on('mouse:down', (opt) => onDown(opt.e));
  c.on('mouse:move', (opt) => onMove(opt.e));
  c.on('mouse:up', () => onUp());
  c.on('mouse:dblclick', (opt) => onDoubleClick(opt.target, opt.e));

  // ----------------------------------------------------------- overlay

  const drawOverlay = (ctx: CanvasRenderingContext2D): void => {
    if (ed.tool !== 'nodes' || ed.exportMode || !path || ctx === c.contextTop) return;
    if (!onPage(path)) return;
    const S = toScreenFn(path);
    const r = c.getRetinaScaling();
    ctx.save();
    ctx.setTransform(r, 0, 0, r, 0, 0);
    ctx.setLineDash([]);

    // The outline as edited.
    ctx.beginPath();
    for (const sp of subs) {
      const ns = sp.nodes;
      if (!ns.length) continue;
      const p0 = S(ns[0]);
      ctx.moveTo(p0.x, p0.y);
      const count = sp.closed ? ns.length : ns.length - 1;
      for (let i = 0; i < count; i++) {
        const a = ns[i], b = ns[(i + 1) % ns.length];
        const pb = S(b);
        if (isStraight(a, b)) {
          ctx.lineTo(pb.x, pb.y);
        } else {
          const c1 = S(a.out ?? a), c2 = S(b.in ?? b);
          ctx.bezierCurveTo(c1.x, c1.y, c2.x, c2.y, pb.x, pb.y);
        }
      }
      if (sp.closed) ctx.closePath();
    }
    ctx.strokeStyle = OUTLINE;
    ctx.lineWidth = 1;
    ctx.stroke();

    // Handles of the selected nodes.
    ctx.strokeStyle = SELECTED;
    ctx.fillStyle = SELECTED;
    for (const k of liveKeys(subs, selection)) {
      const { si, ni } = parseKey(k);
      const n = subs[si].nodes[ni];
      const pn = S(n);
      for (const h of [n.in, n.out]) {
        if (!h) continue;
        const ph = S(h);
        ctx.beginPath();
        ctx.moveTo(pn.x, pn.y);
        ctx.lineTo(ph.x, ph.y);
        ctx.stroke();
        ctx.beginPath();
        ctx.arc(ph.x, ph.y, 4, 0, Math.PI * 2);
        ctx.fill();
      }
    }

    // Nodes: squares for corners, circles otherwise; ends of open sub-paths larger.
    ctx.lineWidth = 1.2;
    subs.forEach((sp, si) =>
      sp.nodes.forEach((n, ni) => {
        const pn = S(n);
        const s = isEnd(sp, ni) ? 5 : 4;
        const sel = selection.has(nodeKey(si, ni));
        ctx.beginPath();
        if (n.type === 'cusp') ctx.rect(pn.x - s, pn.y - s, 2 * s, 2 * s);
        else ctx.arc(pn.x, pn.y, s, 0, Math.PI * 2);
        ctx.fillStyle = sel ? SELECTED : '#ffffff';
        ctx.strokeStyle = sel ? '#ffffff' : '#1f2937';
        ctx.fill();
        ctx.stroke();
      }),
    );

    if (drag && drag.kind === 'marquee') {
      const x = Math.min(drag.a.x, drag.b.x), y = Math.min(drag.a.y, drag.b.y);
      const w = Math.abs(drag.b.x - drag.a.x), h = Math.abs(drag.b.y - drag.a.y);
      ctx.fillStyle = MARQUEE_FILL;
      ctx.fillRect(x, y, w, h);
      ctx.setLineDash([4, 3]);
      ctx.strokeStyle = OUTLINE;
      ctx.lineWidth = 1;
      ctx.strokeRect(x, y, w, h);
    }
    ctx.restore();
  };
  c.on('after:render', ({ ctx }) => drawOverlay(ctx));

  // ------------------------------------------------------ tool lifecycle

  ed.on('tool', () => {
    const on = ed.tool === 'nodes';
    bar.classList.toggle('show', on);
    if (on) {
      refreshInfo();
      return;
    }
    cancelDrag();
    const last = path;
    reset();
    refreshInfo();
    if (ed.tool === 'select' && last && onPage(last)) {
      c.setActiveObject(last);
      c.requestRenderAll();
    }
  });

  ed.on('doc-loaded', () => {
    if (path && !onPage(path)) {
      reset();
      c.requestRenderAll();
    }
    refreshInfo();
  });

  // ------------------------------------------------------ bar commands

  /** The edited path, or a toast saying to pick one. */
  const needPath = (): boolean => {
    if (alive()) return true;
    toast(MSG_NO_PATH);
    return false;
  };

  const needSelection = (): boolean => {
    if (!needPath()) return false;
    if (liveKeys(subs, selection).length) return true;
    toast(MSG_NO_NODES);
    return false;
  };

  const api: NodeEditor = {
    async enter(obj?: FabricObject | null) {
      const target = obj ?? c.getActiveObject() ?? null;
      ed.setTool('nodes');
      if (target) await edit(target);
    },

    exit() {
      ed.setTool('select');
    },

    edit,

    handleKey(e: KeyboardEvent): boolean {
      if (ed.tool !== 'nodes') return false;
      const ctrl = e.ctrlKey || e.metaKey;
      if (e.key === 'Escape') {
        api.exit();
        return true;
      }
      if (e.key === 'Delete' || e.key === 'Backspace') {
        api.deleteNodes();
        return true;
      }
      if (ctrl && !e.altKey && e.key.toLowerCase() === 'a') {
        if (alive()) {
          selection = new Set(allKeys(subs));
          refreshInfo();
          c.requestRenderAll();
        }
        return true;
      }
      const arrow = ARROWS[e.key];
      if (arrow && !ctrl && alive() && liveKeys(subs, selection).length) {
        const p = path as Path;
        const step = mmToPx(arrowStepMm(e.shiftKey, e.altKey));
        // A page step through the inverse of the path's own transform.
        const d = pageDeltaToPath(p, arrow[0] * step, arrow[1] * step);
        moveNodes(subs, selection, d.x, d.y);
        commit();
        return true;
      }
      return false;
    },

    onKey(e: KeyboardEvent): boolean {
      return api.handleKey(e);
    },

    get active() {
      return ed.tool === 'nodes';
    },
    get path() {
      return path;
    },
    get subpaths() {
      return subs;
    },
    get selection() {
      return liveKeys(subs, selection);
    },
    bar,

    addNodes() {
      if (!needSelection()) return;
      addNodesAfter(subs, selection);
      selection = new Set();
      commit();
    },

    deleteNodes() {
      if (!needSelection()) return;
      subs = deleteModel(subs, selection);
      selection = new Set();
      if (!subs.length) toast('Se eliminó el objeto completo (Ctrl+Z para recuperarlo).');
      commit();
    },

    segType(kind: 'line' | 'curve') {
      if (!needSelection()) return;
      setSegmentType(subs, selection, kind);
      commit();
    },

    nodeType(type: NodeType) {
      if (!needSelection()) return;
      setNodesType(subs, selection, type);
      commit();
    },

    breakAt() {
      if (!needSelection()) return;
      const first = liveKeys(subs, selection)[0];
      const r = breakModel(subs, first);
      if (!r.ok) {
        if (r.reason === 'end') toast('Ese nodo ya es un extremo: elige uno del medio.');
        return;
      }
      selection = new Set(r.selection);
      commit();
      toast('Trazado separado: arrastra los extremos para abrirlo.');
    },

    join() {
      if (!alive()) return;
      if (!joinEnds(subs, selection)) {
        toast('Selecciona dos extremos (Mayús+clic) para unirlos, o un nodo de un trazado abierto para cerrarlo.', 'info', 5000);
        return;
      }
      selection = new Set();
      commit();
    },

    reverse() {
      if (!needPath()) return;
      reverseSelected(subs, selection);
      selection = new Set();
      commit();
      toast('Sentido invertido.');
    },

    async simplify() {
      if (!needPath()) return;
      const target = path!;
      cancelDrag();
      const { simplifyObjects, defaultSimplify } = await import('./simplify');
      const r = await simplifyObjects(ed, [target], defaultSimplify);
      if (r === null) return;
      // The user may have left the tool or picked another path meanwhile.
      if (path === target) {
        subs = parseSubpaths((target.path ?? []) as unknown as PathCommand[]).filter((s) => s.nodes.length >= 2);
        selection = new Set();
        refreshInfo();
        c.requestRenderAll();
      }
      toast(`${formatNumberEs(r.before)} → ${formatNumberEs(r.after)} nodos.`);
    },
  };

  return api;
}
