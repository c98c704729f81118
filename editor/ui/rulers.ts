// The guide layer: the two rulers along the top and left edges of the stage,
// the guides of the Document (pulled out of the rulers, dragged, typed in
// exactly, placed on the page's edges and centre, cleared), the snapping of
// moved and resized objects to the page and the guides, and the three view
// switches (rulers, guides, snapping), kept between runs.
import type { FabricObject, TPointerEventInfo, Transform } from 'fabric';
import type { Editor, Guide } from '../core/editor';
import {
  GUIDE_MARGIN_MM,
  RULER,
  SNAP_PX,
  cleanGuides,
  guideAt,
  missingPageGuides,
  rulerStep,
  snapBox,
  snapEdge,
} from '../core/guides';
import { storage } from '../core/storage';
import {
  currentUnit,
  formatMm,
  formatNumberEs,
  mmToPx,
  mmToUnit,
  onUnitChange,
  pxPerMm,
  roundTo,
  toMm,
  unitDecimals,
  unitLabel,
  unitToMm,
} from '../core/units';
import { keepKeys } from './form-rows';
import { el, modal, toast } from './toolkit';

export interface ViewSwitches {
  rulers: boolean;
  guides: boolean;
  snap: boolean;
}

export type SwitchName = keyof ViewSwitches;

const VIEW_KEY = 'trazalia.vista';
const SWITCH_TEXT: Record<SwitchName, string> = { rulers: 'Reglas', guides: 'Guías', snap: 'Ajuste a guías' };

const RULER_BG = '#1b1e23';
const RULER_PAGE = '#262a31';
const TICK = '#5b6270';
const LABEL = '#9aa1ad';
const EDGE = '#2f343d';
const POINTER = '#22d3ee';
const GUIDE = 'rgba(56,189,248,0.9)';
const HOT = '#f472b6';

export interface GuideLayer {
  view: ViewSwitches;
  toggle(name: SwitchName): void;
  addDialog(): void;
  pageGuides(): void;
  clear(): void;
  /** The snap lines of the move in progress (page pixels). */
  readonly snapLines: readonly Guide[];
}

/** The stored view switches merged over the defaults; unreadable text is ignored. */
export function loadView(): ViewSwitches {
  const view: ViewSwitches = { rulers: true, guides: true, snap: true };
  try {
    const saved = JSON.parse(storage()?.getItem(VIEW_KEY) ?? '{}') as Partial<Record<SwitchName, unknown>>;
    for (const k of ['rulers', 'guides', 'snap'] as const) if (typeof saved?.[k] === 'boolean') view[k] = saved[k] as boolean;
  } catch {
    // unreadable: the defaults stand
  }
  return view;
}

function storeView(view: ViewSwitches): void {
  try {
    storage()?.setItem(VIEW_KEY, JSON.stringify(view));
  } catch {
    // storage refused: the switches hold for this run
  }
}

/** A typed number with a comma read as the decimal point; null when it is not a finite number. */
export function readPosition(text: string): number | null {
  const t = text.trim().replace(',', '.');
  if (t === '') return null;
  const n = Number(t);
  return Number.isFinite(n) ? n : null;
}

/**
 * Why a guide position typed in the display unit cannot be taken, or null
 * when it can: it must be a number and lie at most 1 m outside the page.
 */
export function guidePositionProblem(text: string, axis: 'x' | 'y', pageMm: { w: number; h: number }): string | null {
  const n = readPosition(text);
  const u = unitLabel();
  const size = axis === 'x' ? pageMm.w : pageMm.h;
  const lo = -GUIDE_MARGIN_MM, hi = size + GUIDE_MARGIN_MM;
  const range = `entre ${formatNumberEs(roundTo(mmToUnit(lo), 3))} y ${formatNumberEs(roundTo(mmToUnit(hi), 3))} ${u}`;
  if (n === null) return `«${text.trim().slice(0, 40)}» no es una posición válida: escribe un número ${range}.`;
  const mm = unitToMm(n);
  if (mm < lo || mm > hi) return `La guía quedaría a más de 1 m fuera de la página: escribe una posición ${range}.`;
  return null;
}

export function createGuideLayer(ed: Editor, stage: HTMLElement): GuideLayer {
  const c = ed.canvas;
  const view = loadView();
  let drag: { index: number; axis: 'x' | 'y'; created: boolean } | null = null;
  let pointer: { x: number; y: number } | null = null;
  let hover = -1;
  let snapLines: Guide[] = [];

  /** The guides to read; `editable` gives the Document's own list, made when missing. */
  const guides = (): Guide[] => ed.doc.guides ?? [];
  const editable = (): Guide[] => (ed.doc.guides ??= []);
  // A loaded list is cleaned of entries it cannot draw; a Document without
  // one gets it with its first guide (empty and absent mean the same).
  const ensureList = () => {
    if (ed.doc.guides !== undefined) ed.doc.guides = cleanGuides(ed.doc.guides);
  };
  ensureList();
  ed.on('doc-loaded', ensureList);

  // ------------------------------------------------------------- elements

  const dpr = () => window.devicePixelRatio || 1;
  const top = el('canvas', { class: 'ruler ruler-top', title: 'Arrastra hacia abajo para crear una guía horizontal' });
  const left = el('canvas', { class: 'ruler ruler-left', title: 'Arrastra hacia la derecha para crear una guía vertical' });
  const corner = el('div', { class: 'ruler-corner', title: 'Unidad de medida (se cambia abajo, en la barra de estado)' });
  stage.append(top, left, corner);

  const showRulers = () => {
    for (const e of [top, left, corner]) e.style.display = view.rulers ? '' : 'none';
    corner.textContent = unitLabel();
  };
  showRulers();

  /** Stage coordinates of a window point. */
  const stagePoint = (e: { clientX: number; clientY: number }) => {
    const r = c.upperCanvasEl.getBoundingClientRect();
    return { x: e.clientX - r.left, y: e.clientY - r.top };
  };
  const toPage = (p: { x: number; y: number }) => {
    const v = c.viewportTransform;
    return { x: (p.x - v[4]) / v[0], y: (p.y - v[5]) / v[3] };
  };

  // --------------------------------------------------------------- rulers

  const drawRuler = (canvas: HTMLCanvasElement, horizontal: boolean) => {
    const length = horizontal ? c.getWidth() : c.getHeight();
    const r = dpr();
    const w = horizontal ? length : RULER, h = horizontal ? RULER : length;
    if (canvas.width !== Math.round(w * r) || canvas.height !== Math.round(h * r)) {
      canvas.width = Math.round(w * r);
      canvas.height = Math.round(h * r);
      canvas.style.width = `${w}px`;
      canvas.style.height = `${h}px`;
    }
    const ctx = canvas.getContext('2d');
    if (!ctx) return;
    ctx.setTransform(r, 0, 0, r, 0, 0);
    ctx.fillStyle = RULER_BG;
    ctx.fillRect(0, 0, w, h);
    const v = c.viewportTransform;
    const zoom = horizontal ? v[0] : v[3];
    const origin = horizontal ? v[4] : v[5];
    const pageLen = (horizontal ? ed.pageW : ed.pageH) * zoom;
    ctx.fillStyle = RULER_PAGE;
    if (horizontal) ctx.fillRect(origin, 0, pageLen, RULER);
    else ctx.fillRect(0, origin, RULER, pageLen);

    // Screen pixels per unit, and the steps for it.
    const s = (zoom * pxPerMm) / mmToUnit(1);
    const { major, minor, decimals } = rulerStep(s);
    ctx.strokeStyle = TICK;
    ctx.lineWidth = 1;
    ctx.fillStyle = LABEL;
    ctx.font = '10px Segoe UI, sans-serif';
    const first = Math.floor(-origin / s / minor) - 1;
    const last = Math.ceil((length - origin) / s / minor) + 1;
    ctx.beginPath();
    const labels: [number, string][] = [];
    for (let i = first; i <= last; i++) {
      const value = i * minor;
      const at = Math.round(origin + value * s) + 0.5;
      if (at < -1 || at > length + 1) continue;
      const q = value / major;
      const isMajor = Math.abs(q - Math.round(q)) < 1e-6;
      const len = isMajor ? RULER : RULER * 0.35;
      if (horizontal) {
        ctx.moveTo(at, RULER);
        ctx.lineTo(at, RULER - len);
      } else {
        ctx.moveTo(RULER, at);
        ctx.lineTo(RULER - len, at);
      }
      if (isMajor) labels.push([at, formatNumberEs(Number((Math.round(value / minor) * minor).toFixed(decimals)))]);
    }
    ctx.stroke();
    for (const [at, text] of labels) {
      if (horizontal) ctx.fillText(text, at + 3, 10);
      else {
        ctx.save();
        ctx.translate(10, at + 3);
        ctx.rotate(-Math.PI / 2);
        ctx.textAlign = 'right';
        ctx.fillText(text, 0, 0);
        ctx.restore();
      }
    }
    ctx.strokeStyle = EDGE;
    ctx.beginPath();
    if (horizontal) {
      ctx.moveTo(0, RULER - 0.5);
      ctx.lineTo(w, RULER - 0.5);
    } else {
      ctx.moveTo(RULER - 0.5, 0);
      ctx.lineTo(RULER - 0.5, h);
    }
    ctx.stroke();
    if (pointer) {
      const at = Math.round(horizontal ? pointer.x : pointer.y) + 0.5;
      ctx.strokeStyle = POINTER;
      ctx.beginPath();
      if (horizontal) {
        ctx.moveTo(at, 0);
        ctx.lineTo(at, RULER);
      } else {
        ctx.moveTo(0, at);
        ctx.lineTo(RULER, at);
      }
      ctx.stroke();
    }
  };

  const drawRulers = () => {
    if (!view.rulers) return;
    drawRuler(top, true);
    drawRuler(left, false);
  };

  // --------------------------------------------------------------- guides

  const guideLabel = (g: Guide) => formatMm(toMm(g.pos));

  const drawOverlay = (ctx: CanvasRenderingContext2D) => {
    if (ed.exportMode || ctx === c.contextTop) return;
    const v = c.viewportTransform;
    const w = c.getWidth(), h = c.getHeight();
    const r = c.getRetinaScaling();
    ctx.save();
    ctx.setTransform(r, 0, 0, r, 0, 0);
    ctx.lineWidth = 1;
    const list = guides();
    const hot = drag ? drag.index : hover;
    /** Adds a guide's line across the view to the current path; its screen position, or null when off view. */
    const line = (g: Guide): number | null => {
      const at = Math.round(g.axis === 'x' ? g.pos * v[0] + v[4] : g.pos * v[3] + v[5]) + 0.5;
      if (at < -1 || at > (g.axis === 'x' ? w : h) + 1) return null;
      if (g.axis === 'x') {
        ctx.moveTo(at, 0);
        ctx.lineTo(at, h);
      } else {
        ctx.moveTo(0, at);
        ctx.lineTo(w, at);
      }
      return at;
    };
    if (view.guides && list.length) {
      ctx.strokeStyle = GUIDE;
      ctx.setLineDash([5, 4]);
      ctx.beginPath();
      for (let i = 0; i < list.length; i++) if (i !== hot) line(list[i]);
      ctx.stroke();
      ctx.setLineDash([]);
      const g = list[hot];
      if (g) {
        ctx.strokeStyle = HOT;
        ctx.beginPath();
        const at = line(g) ?? Math.round(g.axis === 'x' ? g.pos * v[0] + v[4] : g.pos * v[3] + v[5]) + 0.5;
        ctx.stroke();
        ctx.font = '11px Segoe UI, sans-serif';
        const text = guideLabel(g);
        const bw = ctx.measureText(text).width + 8;
        const bx = g.axis === 'x' ? at + 6 : 30, by = g.axis === 'x' ? 30 : at - 18;
        ctx.fillStyle = HOT;
        ctx.fillRect(bx, by, bw, 16);
        ctx.fillStyle = '#ffffff';
        ctx.fillText(text, bx + 4, by + 12);
      }
    }
    if (snapLines.length) {
      ctx.strokeStyle = HOT;
      ctx.setLineDash([]);
      ctx.beginPath();
      for (const g of snapLines) line(g);
      ctx.stroke();
    }
    ctx.restore();
    drawRulers();
  };
  c.on('after:render', ({ ctx }) => drawOverlay(ctx));
  new ResizeObserver(() => drawRulers()).observe(stage);
  onUnitChange(() => {
    showRulers();
    c.requestRenderAll();
  });

  const commit = () => {
    // No guides and an empty list are the same state: one form, so undo
    // sees no change where there is none.
    if (ed.doc.guides?.length === 0) delete ed.doc.guides;
    c.requestRenderAll();
    ed.emit('commit');
  };
  const switchOn = (name: SwitchName) => {
    if (view[name]) return;
    view[name] = true;
    storeView(view);
    showRulers();
  };

  // ---------------------------------------------------------- interaction

  /** True when a pickable object (or the selection's handles) is under the event. */
  const objectUnder = (e: MouseEvent): boolean => {
    try {
      return !!c.findTarget(e).target;
    } catch {
      return false;
    }
  };

  const startOnRuler = (e: PointerEvent, axis: 'x' | 'y') => {
    if (e.button !== 0) return;
    e.preventDefault();
    e.stopPropagation();
    switchOn('guides');
    const p = toPage(stagePoint(e));
    editable().push({ axis, pos: axis === 'x' ? p.x : p.y });
    drag = { index: guides().length - 1, axis, created: true };
    c.requestRenderAll();
  };
  top.addEventListener('pointerdown', (e) => startOnRuler(e, 'y'));
  left.addEventListener('pointerdown', (e) => startOnRuler(e, 'x'));

  /** The guide a press or double click on the stage takes, or −1. */
  const guideForPress = (e: MouseEvent): number => {
    if (e.button !== 0 || ed.tool !== 'select' || !view.guides || ed.spaceDown) return -1;
    const p = stagePoint(e);
    if (view.rulers && (p.x < RULER || p.y < RULER)) return -1;
    const i = guideAt(guides(), p.x, p.y, c.viewportTransform);
    if (i < 0 || objectUnder(e)) return -1;
    return i;
  };

  stage.addEventListener(
    'pointerdown',
    (e) => {
      if (e.target === top || e.target === left || e.target === corner) return;
      const i = guideForPress(e);
      if (i < 0) return;
      // Taken from the drawing surface: no selection rectangle starts.
      e.preventDefault();
      e.stopPropagation();
      drag = { index: i, axis: guides()[i].axis, created: false };
      c.requestRenderAll();
    },
    true,
  );
  // The surface listens to mouse events; a press taken for a guide never reaches it.
  stage.addEventListener(
    'mousedown',
    (e) => {
      if (drag) e.stopPropagation();
    },
    true,
  );
  stage.addEventListener(
    'dblclick',
    (e) => {
      const i = guideForPress(e);
      if (i < 0) return;
      e.preventDefault();
      e.stopPropagation();
      editDialog(i);
    },
    true,
  );

  window.addEventListener('pointermove', (e) => {
    if (!drag) return;
    const g = guides()[drag.index];
    if (!g) return;
    const p = toPage(stagePoint(e));
    let pos = drag.axis === 'x' ? p.x : p.y;
    if (e.ctrlKey) pos = mmToPx(unitToMm(Math.round(mmToUnit(toMm(pos)))));
    g.pos = pos;
    pointer = stagePoint(e);
    c.requestRenderAll();
  });
  const endDrag = (e: PointerEvent) => {
    if (!drag) return;
    const d = drag;
    drag = null;
    const p = stagePoint(e);
    const overRuler = d.axis === 'y' ? p.y < RULER : p.x < RULER;
    if (overRuler) guides().splice(d.index, 1);
    hover = -1;
    commit();
  };
  window.addEventListener('pointerup', endDrag);
  window.addEventListener('pointercancel', endDrag);

  c.on('mouse:move', (opt: TPointerEventInfo) => {
    const e = opt.e as MouseEvent;
    pointer = stagePoint(e);
    if (drag) return;
    let next = -1;
    if (ed.tool === 'select' && view.guides && !opt.target && !c.getActiveObject()?.isMoving) {
      next = guideAt(guides(), pointer.x, pointer.y, c.viewportTransform);
    }
    if (next >= 0) c.setCursor(guides()[next].axis === 'x' ? 'col-resize' : 'row-resize');
    if (next !== hover) {
      hover = next;
      c.requestRenderAll();
    } else if (view.rulers) drawRulers();
  });

  // -------------------------------------------------------------- snapping

  const snapping = () => ({ threshold: SNAP_PX / ed.zoom, page: { w: ed.pageW, h: ed.pageH } });

  c.on('object:moving', ({ target }: { target: FabricObject }) => {
    snapLines = [];
    if (!view.snap) return;
    const { threshold, page } = snapping();
    // The surface moves the object without updating its corners.
    target.setCoords();
    const b = target.getBoundingRect();
    const s = snapBox(b, page, guides(), threshold, view.guides);
    if (s.dx || s.dy) {
      target.set({ left: target.left + s.dx, top: target.top + s.dy });
      target.setCoords();
    }
    snapLines = s.lines;
  });

  // Resizing from a side or corner handle: the dragged edges snap, the
  // opposite edges stay. Only for unrotated objects, whose box grows with
  // their scale.
  c.on('object:scaling', ({ target, transform }: { target: FabricObject; transform: Transform }) => {
    snapLines = [];
    if (!view.snap || Math.abs(target.angle % 360) > 1e-6) return;
    const corner = transform.corner ?? '';
    const { threshold, page } = snapping();
    const lines: Guide[] = [];
    target.setCoords();
    const b = target.getBoundingRect();
    const fix = (axis: 'x' | 'y', dragLow: boolean) => {
      const lo = axis === 'x' ? b.left : b.top;
      const size = axis === 'x' ? b.width : b.height;
      const edge = dragLow ? lo : lo + size;
      const at = snapEdge(edge, axis, page, guides(), threshold, view.guides);
      if (at === null || at === edge) return;
      const newSize = dragLow ? lo + size - at : at - lo;
      const stroke = target.strokeUniform ? target.strokeWidth : 0;
      const inner = size - stroke;
      if (newSize - stroke <= 1e-6 || inner <= 1e-6) return;
      const k = (newSize - stroke) / inner;
      if (axis === 'x') target.set('scaleX', target.scaleX * k);
      else target.set('scaleY', target.scaleY * k);
      target.setCoords();
      const b2 = target.getBoundingRect();
      // Keep the opposite edge where it was.
      const shift = dragLow ? lo + size - ((axis === 'x' ? b2.left + b2.width : b2.top + b2.height)) : lo - (axis === 'x' ? b2.left : b2.top);
      if (axis === 'x') target.set('left', target.left + shift);
      else target.set('top', target.top + shift);
      target.setCoords();
      lines.push({ axis, pos: at });
    };
    if (/l$/.test(corner) || corner === 'ml') fix('x', true);
    else if (/r$/.test(corner) || corner === 'mr') fix('x', false);
    if (/^t/.test(corner) || corner === 'mt') fix('y', true);
    else if (/^b/.test(corner) || corner === 'mb') fix('y', false);
    snapLines = lines;
  });

  c.on('mouse:up', () => {
    if (!snapLines.length) return;
    snapLines = [];
    c.requestRenderAll();
  });

  // -------------------------------------------------------------- dialogs

  const pageMm = () => ({ w: ed.doc.widthMm, h: ed.doc.heightMm });
  const shownPos = (g: Guide) => {
    const v = mmToUnit(toMm(g.pos));
    return String(roundTo(v, unitDecimals(v)));
  };

  function editDialog(index: number): void {
    const g = guides()[index];
    if (!g) return;
    const u = unitLabel();
    const input = el('input', { type: 'text', inputmode: 'decimal', class: 'field-input', value: shownPos(g) }) as HTMLInputElement;
    keepKeys(input);
    const label = g.axis === 'x' ? `Posición desde la izquierda de la página (${u})` : `Posición desde arriba de la página (${u})`;
    const body = el('div', {}, el('label', { class: 'row' }, el('span', { class: 'lbl' }, label), el('span', { class: 'field' }, input)));
    const handle = modal(g.axis === 'x' ? 'Guía vertical' : 'Guía horizontal', body, [
      {
        label: 'Borrar guía',
        onClick: () => {
          const i = guides().indexOf(g);
          if (i >= 0) guides().splice(i, 1);
          commit();
        },
      },
      {
        label: 'Aceptar',
        primary: true,
        onClick: () => {
          const problem = guidePositionProblem(input.value, g.axis, pageMm());
          if (problem) {
            toast(problem, 'error', 5000);
            return false;
          }
          g.pos = mmToPx(unitToMm(readPosition(input.value) as number));
          commit();
          return true;
        },
      },
    ]);
    input.addEventListener('keydown', (e) => {
      if (e.key === 'Enter') (handle.el.querySelector('button.primary') as HTMLButtonElement | null)?.click();
    });
    setTimeout(() => input.select(), 50);
  }

  const addDialog = () => {
    const u = unitLabel();
    const kind = el('select', {}, el('option', { value: 'x' }, 'Vertical'), el('option', { value: 'y' }, 'Horizontal')) as HTMLSelectElement;
    const input = el('input', { type: 'number', step: '0.1', value: '0', class: 'field-input' }) as HTMLInputElement;
    // A text field: a comma typed as the decimal point must reach the check.
    input.type = 'text';
    input.inputMode = 'decimal';
    keepKeys(kind);
    keepKeys(input);
    const body = el(
      'div',
      {},
      el('label', { class: 'row' }, el('span', { class: 'lbl' }, 'Tipo'), el('span', { class: 'field' }, kind)),
      el('label', { class: 'row' }, el('span', { class: 'lbl' }, `Posición (${u})`), el('span', { class: 'field' }, input)),
    );
    modal('Agregar guía', body, [
      { label: 'Cancelar', onClick: () => true },
      {
        label: 'Agregar',
        primary: true,
        onClick: () => {
          const axis = kind.value === 'y' ? 'y' : 'x';
          const problem = guidePositionProblem(input.value, axis, pageMm());
          if (problem) {
            toast(problem, 'error', 5000);
            return false;
          }
          switchOn('guides');
          editable().push({ axis, pos: mmToPx(unitToMm(readPosition(input.value) as number)) });
          commit();
          return true;
        },
      },
    ]);
    setTimeout(() => input.select(), 50);
  };

  const pageGuides = () => {
    const add = missingPageGuides(guides(), ed.pageW, ed.pageH);
    editable().push(...add);
    switchOn('guides');
    commit();
  };

  const clear = () => {
    const n = guides().length;
    ed.doc.guides = [];
    hover = -1;
    commit();
    toast(n ? `${n} guías borradas.` : 'No había guías.');
  };

  const toggle = (name: SwitchName) => {
    view[name] = !view[name];
    storeView(view);
    if (name === 'rulers') showRulers();
    if (name === 'guides') hover = -1;
    c.requestRenderAll();
    toast(`${SWITCH_TEXT[name]}: ${view[name] ? 'activado' : 'desactivado'}`);
  };

  return {
    view,
    toggle,
    addDialog,
    pageGuides,
    clear,
    get snapLines() {
      return snapLines;
    },
  };
}
