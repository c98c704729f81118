// Registration marks for print-and-cut: one locked black group of marks at
// the corners of a frame around the design (or inside the page), with the
// corner the cutter takes as its origin recorded on the group. The cut paths
// leave the group out and can start from that origin.
import { Group, Path, type FabricObject } from 'fabric';
import type { Editor, EdObject } from '../core/editor';
import { mmToPx } from '../core/units';

export type CornerKey = 'tl' | 'tr' | 'br' | 'bl';
export type MarkShape = 'L' | 'square' | 'circle' | 'cross';
export type MarksFrameChoice = 'selection' | 'all' | 'page';

/** The registration-mark settings of a plotter profile (its `marks` record). */
export interface MarkSettings {
  /** Shape of every mark; "none" means the machine uses no marks. */
  shape: MarkShape | 'none';
  /** A different shape for the top-left corner; absent = the same as the others. */
  tlShape?: MarkShape;
  /** Corners that get a mark, in drawing order. */
  corners: CornerKey[];
  /** Arm length of the L and the cross, side of the square, diameter of the circle. */
  sizeMm: number;
  /** Line width of the L and the cross. */
  thicknessMm: number;
  /** Distance between the design and the marks (or the page edge and the marks). */
  marginMm: number;
  /** Corner that becomes the cut origin (0,0). */
  originCorner: CornerKey;
}

/** The cut origin kept on the mark group, in drawing-surface px (Y down). */
export interface MarksOrigin {
  x: number;
  y: number;
  corner: CornerKey;
}

export interface FrameRect {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

export const cornerKeys: readonly CornerKey[] = Object.freeze(['tl', 'tr', 'br', 'bl']);
export const markShapes: readonly MarkShape[] = Object.freeze(['L', 'square', 'circle', 'cross']);

export const defaultMarkSettings: Readonly<MarkSettings> = Object.freeze({
  shape: 'L',
  corners: ['tl', 'tr', 'br', 'bl'],
  sizeMm: 15,
  thicknessMm: 0.8,
  marginMm: 5,
  originCorner: 'bl',
} as MarkSettings);

export const MARKS_ROLE = 'registro';
export const MARKS_NAME = 'Marcas de registro';
/** Smallest mark size the marks are drawn with, in mm. */
export const MIN_MARK_SIZE_MM = 0.5;
/** Smallest line width the L and the cross are drawn with, in mm. */
export const MIN_MARK_THICKNESS_MM = 0.2;

export const marksMessages = Object.freeze({
  noSelection: 'Selecciona el diseño primero.',
  noObjects: 'No hay objetos en la página.',
  noCorner: 'Elige al menos una esquina.',
  created: 'Marcas creadas. Imprime (PDF/PNG) y luego corta con Archivo → Cortar / enviar al plotter.',
  noMarks: 'Este perfil no usa marcas.',
  removed: 'Marcas quitadas.',
  noneToRemove: 'No había marcas.',
  saved: (profile: string) => `Medidas guardadas en «${profile}».`,
});

/** The lock state of the mark group: never picked, moved, scaled or turned. */
const lockedState = {
  vLocked: true,
  selectable: false,
  evented: false,
  hasControls: false,
  lockMovementX: true,
  lockMovementY: true,
  lockScalingX: true,
  lockScalingY: true,
  lockRotation: true,
} as const;

/** Inward direction of each corner: marks grow from the corner into the frame. */
const inward: Record<CornerKey, { dx: number; dy: number }> = {
  tl: { dx: 1, dy: 1 },
  tr: { dx: -1, dy: 1 },
  br: { dx: -1, dy: -1 },
  bl: { dx: 1, dy: -1 },
};

/** Handle length of a cubic quarter circle, as a fraction of the radius. */
const KAPPA = 0.5522847498;

const isCorner = (k: unknown): k is CornerKey => typeof k === 'string' && (cornerKeys as readonly string[]).includes(k);
const isShape = (s: unknown): s is MarkShape => typeof s === 'string' && (markShapes as readonly string[]).includes(s);

/** A length in mm, never below `least` (anything that is not a number counts as the least). */
function atLeast(mm: number, least: number): number {
  return Number.isFinite(mm) ? Math.max(least, mm) : least;
}

/** Mark size and line width in px, with their minimums applied. */
export function markDimensionsPx(settings: Pick<MarkSettings, 'sizeMm' | 'thicknessMm'>): { s: number; t: number } {
  return {
    s: mmToPx(atLeast(settings.sizeMm, MIN_MARK_SIZE_MM)),
    t: mmToPx(atLeast(settings.thicknessMm, MIN_MARK_THICKNESS_MM)),
  };
}

export function cornerPoint(frame: FrameRect, corner: CornerKey): { x: number; y: number } {
  return {
    x: corner === 'tl' || corner === 'bl' ? frame.left : frame.right,
    y: corner === 'tl' || corner === 'tr' ? frame.top : frame.bottom,
  };
}

function isMarkGroup(o: FabricObject): boolean {
  return (o as EdObject).vRole === MARKS_ROLE;
}

/** Scene bounding rectangle of an object, its stroke included. */
function sceneBounds(o: FabricObject): FrameRect {
  o.setCoords();
  const b = o.getBoundingRect();
  return { left: b.left, top: b.top, right: b.left + b.width, bottom: b.top + b.height };
}

/**
 * The rectangle whose corners get the marks, in drawing-surface px: the page
 * inset by the margin, or the box of the chosen objects grown by it. Hidden
 * objects and existing marks never count. Fails with a message when nothing
 * is left to measure.
 */
export function marksFrame(ed: Editor, marginMm: number, choice: MarksFrameChoice): FrameRect {
  const m = mmToPx(Number.isFinite(marginMm) ? marginMm : 0);
  if (choice === 'page') return { left: m, top: m, right: ed.pageW - m, bottom: ed.pageH - m };
  const source = choice === 'selection' ? ed.selected() : ed.canvas.getObjects();
  const objects = source.filter((o) => o.visible !== false && !isMarkGroup(o));
  if (!objects.length) throw new Error(choice === 'selection' ? marksMessages.noSelection : marksMessages.noObjects);
  const box = objects.map(sceneBounds).reduce((a, b) => ({
    left: Math.min(a.left, b.left),
    top: Math.min(a.top, b.top),
    right: Math.max(a.right, b.right),
    bottom: Math.max(a.bottom, b.bottom),
  }));
  return { left: box.left - m, top: box.top - m, right: box.right + m, bottom: box.bottom + m };
}

const num = (v: number): string => {
  const r = Math.round(v * 1e6) / 1e6;
  return String(r === 0 ? 0 : r);
};

/** A rectangle written from its smaller x and y corner, always with the same winding. */
function rectData(x0: number, y0: number, x1: number, y1: number): string {
  const [ax, bx] = x0 <= x1 ? [x0, x1] : [x1, x0];
  const [ay, by] = y0 <= y1 ? [y0, y1] : [y1, y0];
  return `M ${num(ax)} ${num(ay)} L ${num(bx)} ${num(ay)} L ${num(bx)} ${num(by)} L ${num(ax)} ${num(by)} Z`;
}

/**
 * Path data of one mark in page px. The shape is drawn in the corner's inward
 * coordinates (u along the horizontal edge, v along the vertical one), so it
 * always grows from the frame corner towards the inside of the frame.
 */
export function markPathData(shape: MarkShape, corner: CornerKey, at: { x: number; y: number }, s: number, t: number): string {
  const { dx, dy } = inward[corner];
  const px = (u: number) => at.x + dx * u;
  const py = (v: number) => at.y + dy * v;
  const rect = (u0: number, v0: number, u1: number, v1: number) => rectData(px(u0), py(v0), px(u1), py(v1));
  switch (shape) {
    case 'square':
      return rect(0, 0, s, s);
    case 'cross':
      return `${rect(0, s / 2 - t / 2, s, s / 2 + t / 2)} ${rect(s / 2 - t / 2, 0, s / 2 + t / 2, s)}`;
    case 'circle': {
      const r = s / 2, k = KAPPA * r;
      const cx = px(r), cy = py(r);
      const p = (x: number, y: number) => `${num(x)} ${num(y)}`;
      return (
        `M ${p(cx + r, cy)} ` +
        `C ${p(cx + r, cy + k)} ${p(cx + k, cy + r)} ${p(cx, cy + r)} ` +
        `C ${p(cx - k, cy + r)} ${p(cx - r, cy + k)} ${p(cx - r, cy)} ` +
        `C ${p(cx - r, cy - k)} ${p(cx - k, cy - r)} ${p(cx, cy - r)} ` +
        `C ${p(cx + k, cy - r)} ${p(cx + r, cy - k)} ${p(cx + r, cy)} Z`
      );
    }
    case 'L':
    default: {
      const pts: Array<[number, number]> = [[0, 0], [s, 0], [s, t], [t, t], [t, s], [0, s]];
      return pts.map(([u, v], i) => `${i ? 'L' : 'M'} ${num(px(u))} ${num(py(v))}`).join(' ') + ' Z';
    }
  }
}

/** The mark group, locked and carrying its role, name and cut origin; nothing is added to the page. */
export function buildMarksGroup(settings: MarkSettings, frame: FrameRect): Group {
  const { s, t } = markDimensionsPx(settings);
  const corners = [...new Set(settings.corners.filter(isCorner))];
  const marks = corners.map((corner) => {
    const shape = corner === 'tl' && isShape(settings.tlShape) ? settings.tlShape : (settings.shape as MarkShape);
    return new Path(markPathData(shape, corner, cornerPoint(frame, corner), s, t), {
      fill: '#000000',
      stroke: null,
      strokeWidth: 0,
    });
  });
  const group = new Group(marks) as Group & EdObject;
  const originCorner = isCorner(settings.originCorner) ? settings.originCorner : 'bl';
  const origin = cornerPoint(frame, originCorner);
  group.set({
    name: MARKS_NAME,
    vRole: MARKS_ROLE,
    vRegOrigin: { x: origin.x, y: origin.y, corner: originCorner },
    ...lockedState,
  } as Partial<FabricObject>);
  return group;
}

/** Takes every mark group off the page without announcing it; returns how many there were. */
function dropMarkGroups(ed: Editor): number {
  const c = ed.canvas;
  const found = c.getObjects().filter(isMarkGroup);
  if (!found.length) return 0;
  const active = c.getActiveObject();
  if (active && (found.includes(active) || ed.selected().some(isMarkGroup))) c.discardActiveObject();
  for (const g of found) c.remove(g);
  return found.length;
}

function withHistorySuspended<T>(ed: Editor, work: () => T): T {
  ed.suspendHistory++;
  try {
    return work();
  } finally {
    ed.suspendHistory--;
  }
}

/**
 * Removes every mark group from the page. Announces the change (one undo
 * step) when there was any; returns the number removed.
 */
export function removeMarks(ed: Editor): number {
  const n = withHistorySuspended(ed, () => dropMarkGroups(ed));
  if (n) {
    ed.canvas.requestRenderAll();
    ed.emit('commit');
    ed.emit('changed');
  }
  return n;
}

/**
 * Creates the marks around the chosen frame and puts them on top of the page
 * in place of any earlier marks, as one undo step. With the shape "none" the
 * existing marks are removed and nothing is returned. Fails with a message
 * (and changes nothing) when no corner is chosen or there is nothing to
 * measure.
 */
export function createMarks(ed: Editor, settings: MarkSettings, choice: MarksFrameChoice): Group | undefined {
  if (settings.shape === 'none') {
    removeMarks(ed);
    return undefined;
  }
  if (!settings.corners.some(isCorner)) throw new Error(marksMessages.noCorner);
  const frame = marksFrame(ed, settings.marginMm, choice);
  const group = buildMarksGroup(settings, frame);
  withHistorySuspended(ed, () => {
    dropMarkGroups(ed);
    ed.canvas.add(group);
  });
  ed.canvas.requestRenderAll();
  ed.emit('commit');
  ed.emit('changed');
  return group;
}

/** The cut origin recorded on the first mark group ("bl" when it names no corner), or nothing. */
export function marksOrigin(ed: Editor): MarksOrigin | undefined {
  const g = ed.canvas.getObjects().find(isMarkGroup) as EdObject | undefined;
  const o = g?.vRegOrigin;
  if (!o || typeof o !== 'object' || !Number.isFinite(o.x) || !Number.isFinite(o.y)) return undefined;
  return { x: o.x, y: o.y, corner: isCorner(o.corner) ? o.corner : 'bl' };
}

/**
 * Whether any object has this role, at any depth: a cut line grouped with the
 * design is still a cut line.
 */
export function hasRole(ed: Editor, role: string): boolean {
  const search = (list: readonly FabricObject[]): boolean =>
    list.some((o) => (o as EdObject).vRole === role || (o.type === 'group' && search((o as Group).getObjects())));
  return search(ed.canvas.getObjects());
}

/** An independent copy of mark settings, for dialogs that edit before they store. */
export function copyMarkSettings(settings: MarkSettings): MarkSettings {
  const copy: MarkSettings = { ...settings, corners: [...settings.corners] };
  if (copy.tlShape === undefined) delete copy.tlShape;
  return copy;
}
