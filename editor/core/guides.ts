// Guides and snapping as plain numbers: the guide records kept in the
// Document, reading them back from a file, the ruler's step for a zoom and
// unit, the pick test under the pointer and the snap of a moving box to the
// page and the guides. The guide layer (ui/rulers.ts) does the drawing and
// the pointer work with these.
import type { Guide } from './editor';

/** A guide lies at most this many millimetres outside the page. */
export const GUIDE_MARGIN_MM = 1000;
/** Ruler thickness, in screen pixels. */
export const RULER = 22;
/** Snap distance, in screen pixels. */
export const SNAP_PX = 7;
/** Guide pick distance, in screen pixels (inclusive). */
export const PICK_PX = 4;
/** The smallest labelled ruler step, in screen pixels. */
export const MIN_MAJOR_PX = 55;
/** Two page guides on the same axis closer than this (page pixels) are the same guide. */
export const SAME_GUIDE_PX = 0.01;

/**
 * The guides of a file or snapshot as the editor keeps them: entries whose
 * axis is not "x" or "y" or whose position is not a finite number are left
 * out; anything that is not a list gives no guides.
 */
export function cleanGuides(list: unknown): Guide[] {
  if (!Array.isArray(list)) return [];
  const out: Guide[] = [];
  for (const g of list) {
    if (!g || typeof g !== 'object') continue;
    const { axis, pos } = g as { axis?: unknown; pos?: unknown };
    if ((axis === 'x' || axis === 'y') && typeof pos === 'number' && Number.isFinite(pos)) out.push({ axis, pos });
  }
  return out;
}

export interface RulerStep {
  /** Labelled step, in units. */
  major: number;
  /** Unlabelled step, in units. */
  minor: number;
  /** Decimals of the labels. */
  decimals: number;
}

/**
 * The ruler's steps for `s` screen pixels per unit: the smallest 10^k × 1, 2,
 * 5 or 10 at least 55 pixels long, divided in 4 when its leading digit is 2,
 * else in 5.
 */
export function rulerStep(s: number): RulerStep {
  const scale = s > 0 && Number.isFinite(s) ? s : 1;
  let k = Math.floor(Math.log10(MIN_MAJOR_PX / scale));
  for (;;) {
    for (const m of [1, 2, 5, 10]) {
      const major = Number(`${m}e${k}`);
      if (major * scale >= MIN_MAJOR_PX - 1e-9) {
        const lead = m === 10 ? 1 : m;
        const minor = major / (lead === 2 ? 4 : 5);
        return { major, minor, decimals: Math.max(0, -Math.floor(Math.log10(major) + 1e-9)) };
      }
    }
    k++;
  }
}

/** The index of the guide under a screen point: last first, within 4 pixels along its axis; −1 for none. */
export function guideAt(guides: readonly Guide[], screenX: number, screenY: number, v: readonly number[]): number {
  for (let i = guides.length - 1; i >= 0; i--) {
    const g = guides[i];
    const d = g.axis === 'x' ? Math.abs(g.pos * v[0] + v[4] - screenX) : Math.abs(g.pos * v[3] + v[5] - screenY);
    if (d <= PICK_PX) return i;
  }
  return -1;
}

export interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

export interface SnapResult {
  dx: number;
  dy: number;
  /** The targets snapped to, as lines to draw. */
  lines: Guide[];
}

/** The nearest (candidate, target) pair, first pair on ties; null when none is within the threshold. */
function nearest(candidates: number[], targets: number[], threshold: number): { shift: number; at: number } | null {
  let best: { shift: number; at: number } | null = null;
  let bestD = Infinity;
  for (const c of candidates)
    for (const t of targets) {
      const d = Math.abs(t - c);
      if (d < bestD) {
        bestD = d;
        best = { shift: t - c, at: t };
      }
    }
  return best && bestD <= threshold ? best : null;
}

/**
 * Where a moving box snaps: its left edge, centre and right edge to x = 0,
 * the page's centre, its width and the vertical guides; its top, centre and
 * bottom likewise; each axis on its own, within `threshold` page pixels.
 * `withGuides` false snaps to the page only.
 */
export function snapBox(
  box: Box,
  page: { w: number; h: number },
  guides: readonly Guide[],
  threshold: number,
  withGuides = true,
): SnapResult {
  const xs = [0, page.w / 2, page.w], ys = [0, page.h / 2, page.h];
  if (withGuides) for (const g of guides) (g.axis === 'x' ? xs : ys).push(g.pos);
  const out: SnapResult = { dx: 0, dy: 0, lines: [] };
  const sx = nearest([box.left, box.left + box.width / 2, box.left + box.width], xs, threshold);
  if (sx) {
    out.dx = sx.shift;
    out.lines.push({ axis: 'x', pos: sx.at });
  }
  const sy = nearest([box.top, box.top + box.height / 2, box.top + box.height], ys, threshold);
  if (sy) {
    out.dy = sy.shift;
    out.lines.push({ axis: 'y', pos: sy.at });
  }
  return out;
}

/**
 * Where a dragged edge of a box being resized snaps: the edge's coordinate
 * moved to the nearest target within the threshold, or null.
 */
export function snapEdge(
  edge: number,
  axis: 'x' | 'y',
  page: { w: number; h: number },
  guides: readonly Guide[],
  threshold: number,
  withGuides = true,
): number | null {
  const ts = axis === 'x' ? [0, page.w / 2, page.w] : [0, page.h / 2, page.h];
  if (withGuides) for (const g of guides) if (g.axis === axis) ts.push(g.pos);
  const s = nearest([edge], ts, threshold);
  return s ? s.at : null;
}

/** The page's edge and centre guides not already there (within 0.01 page pixels on the same axis). */
export function missingPageGuides(guides: readonly Guide[], pageW: number, pageH: number): Guide[] {
  const want: Guide[] = [
    { axis: 'x', pos: 0 }, { axis: 'x', pos: pageW / 2 }, { axis: 'x', pos: pageW },
    { axis: 'y', pos: 0 }, { axis: 'y', pos: pageH / 2 }, { axis: 'y', pos: pageH },
  ];
  const have = [...guides];
  const out: Guide[] = [];
  for (const g of want) {
    if (have.some((h) => h.axis === g.axis && Math.abs(h.pos - g.pos) <= SAME_GUIDE_PX)) continue;
    have.push(g);
    out.push(g);
  }
  return out;
}
