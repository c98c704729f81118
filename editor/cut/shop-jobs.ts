// The cut dialog's jobs: the collected cut paths turned into one or more
// HP-GL jobs with the sign-shop aids the user asked for, in this order:
//
//   split by stroke colour (one job per vinyl colour, in the page's order)
//   → cutting order → weeding lines and frame (cut last)
//   → panels across the media → drag-knife compensation → HP-GL.
//
// With every aid off the result is one job whose text is exactly what the
// plain PLT job writes. Everything here runs on the engine and is pure: the
// dialog shows the plan, and sends or saves its jobs one after the other.
import { reorderCutPaths, type CutPaths, type Engine, type HpglSettings } from '../engine';
import { profileProblem, type PlotterProfile } from './plotters';

export type TileAxis = 'off' | 'x' | 'y';

export interface ShopChoices {
  /** One job per stroke colour. */
  byColor: boolean;
  /** A weeding frame around each job, cut last. */
  weedFrame: boolean;
  weedMarginMm: number;
  /** Weeding lines from the frame's box into the gaps (with or without the frame itself cut). */
  weedHorizontal: boolean;
  weedVertical: boolean;
  /** Which extent of the job is split into panels of the media width. */
  tile: TileAxis;
  /** A short line in each overlap to line neighbouring panels up. */
  registrationLine: boolean;
}

export const defaultShopChoices = (): ShopChoices => ({
  byColor: false,
  weedFrame: false,
  weedMarginMm: 5,
  weedHorizontal: false,
  weedVertical: false,
  tile: 'off',
  registrationLine: false,
});

/** Most panels a job may be split into. */
export const MAX_PANELS = 100;

/** The colour the plan gives weeding paths, so the preview can draw them apart. */
export const WEED_COLOR = '#00a3e0';

export interface CutJob {
  /** Stroke colour of this job's design when cutting by colour, else null. */
  color: string | null;
  /** 1-based panel number and the panel count of its colour (1 of 1 when not tiled). */
  panel: number;
  panels: number;
  /** The paths as written, in the panel's own frame. */
  paths: CutPaths;
  /** Where the panel's origin lies in the job's frame. */
  offsetX: number;
  offsetY: number;
  /** The HP-GL text. */
  text: string;
  /** Knife-down length, knife-up travel (from the origin and back) and the number of cuts, read from the text. */
  cutMm: number;
  travelMm: number;
  cuts: number;
}

export interface CutPlan {
  jobs: CutJob[];
  /** Every panel's band in the job's frame, for the preview. */
  bands: { axis: 'x' | 'y'; from: number; to: number }[];
  /** Smallest and largest coordinates of the design (job frame). */
  bounds: { x0: number; y0: number; x1: number; y1: number };
  /** How far the whole job was moved so that nothing lies left of or below the origin. */
  shift: { x: number; y: number };
}

export type PlanResult = { plan: CutPlan; error?: undefined } | { plan?: undefined; error: string };

/** The job's extent across and along the media, and whether it fits across. */
export function fitsMedia(bounds: { x0: number; y0: number; x1: number; y1: number }, mediaWidthMm: number) {
  const w = bounds.x1 - bounds.x0;
  const h = bounds.y1 - bounds.y0;
  return { w, h, fits: !(mediaWidthMm > 0) || (h <= mediaWidthMm && w <= mediaWidthMm) };
}

function concat(...lists: CutPaths[]): CutPaths {
  const xy = new Float64Array(lists.reduce((n, l) => n + l.xy.length, 0));
  const counts = new Uint32Array(lists.reduce((n, l) => n + l.counts.length, 0));
  const closed = new Uint8Array(counts.length);
  const colors: string[] = [];
  let at = 0, k = 0;
  for (const l of lists) {
    xy.set(l.xy, at);
    at += l.xy.length;
    counts.set(l.counts, k);
    closed.set(l.closed, k);
    k += l.counts.length;
    colors.push(...l.colors);
  }
  return { xy, counts, closed, colors };
}

/** The same paths with x and y exchanged (panels are cut across Y; splitting X goes through this). */
function swapAxes(p: CutPaths): CutPaths {
  const xy = new Float64Array(p.xy.length);
  for (let i = 0; i < xy.length; i += 2) {
    xy[i] = p.xy[i + 1];
    xy[i + 1] = p.xy[i];
  }
  return { ...p, xy };
}

function moved(p: CutPaths, dx: number, dy: number): CutPaths {
  if (!dx && !dy) return p;
  const xy = new Float64Array(p.xy.length);
  for (let i = 0; i < xy.length; i += 2) {
    xy[i] = p.xy[i] + dx;
    xy[i + 1] = p.xy[i + 1] + dy;
  }
  return { ...p, xy };
}

function recoloured(p: CutPaths, color: string): CutPaths {
  return { ...p, colors: p.colors.map(() => color) };
}

/**
 * Knife-down and knife-up lengths of an HP-GL text in millimetres, starting
 * at the origin, as the plotter will move: every PU and PD point in turn.
 */
export function hpglLengths(text: string, unitsPerMm: number): { cutMm: number; travelMm: number; cuts: number } {
  const upm = unitsPerMm > 0 && Number.isFinite(unitsPerMm) ? unitsPerMm : 40;
  let x = 0, y = 0, cut = 0, travel = 0, cuts = 0;
  let down = false;
  for (const command of text.split(/[;\n\r]+/)) {
    const c = command.trim();
    const pen = c.slice(0, 2).toUpperCase();
    if (pen !== 'PU' && pen !== 'PD') continue;
    // Each knife-down run after a lift is one cut.
    if (pen === 'PD' && !down) cuts++;
    down = pen === 'PD';
    const nums = c.slice(2).split(',').filter((t) => t.trim() !== '').map(Number);
    for (let i = 0; i + 1 < nums.length; i += 2) {
      const nx = nums[i] / upm, ny = nums[i + 1] / upm;
      const d = Math.hypot(nx - x, ny - y);
      if (down) cut += d;
      else travel += d;
      x = nx;
      y = ny;
    }
  }
  return { cutMm: cut, travelMm: travel, cuts };
}

/**
 * Seconds the plotter takes for the lengths at the profile's speed (when the
 * profile leaves the speed to the plotter, 20 cm/s is assumed), plus a tenth
 * of a second for each knife lift.
 */
export function estimatedSeconds(cutMm: number, travelMm: number, cuts: number, speedCmS: number): number {
  const mmPerS = speedCmS > 0 && Number.isFinite(speedCmS) ? speedCmS * 10 : ASSUMED_SPEED_CM_S * 10;
  return (cutMm + travelMm) / mmPerS + cuts * 0.1;
}

export const ASSUMED_SPEED_CM_S = 20;

/**
 * Turns the collected paths (in the cut frame) into the jobs to send or
 * save. `anchored` says the frame's origin is a registration mark: the job
 * then stays where it is; otherwise a weeding frame reaching left of or below
 * the origin moves the whole job back onto the media.
 */
export function planCutJobs(
  engine: Engine,
  collected: CutPaths,
  profile: PlotterProfile,
  choices: ShopChoices,
  o: { optimize: boolean; anchored: boolean },
): PlanResult {
  if (!collected.counts.length) return { error: 'No hay nada para cortar.' };
  const problem = profileProblem(profile);
  if (problem) return { error: problem };
  const tiling = choices.tile !== 'off' && profile.mediaWidthMm > 0;
  const weeding = choices.weedFrame || choices.weedHorizontal || choices.weedVertical;
  if (weeding && !(Number.isFinite(choices.weedMarginMm) && choices.weedMarginMm >= 0 && choices.weedMarginMm <= 1000))
    return { error: 'El margen del marco de pelado debe ser un número entre 0 y 1000 mm.' };

  // One group per stroke colour, in the order the page first uses them.
  const groups: { color: string | null; paths: CutPaths }[] = [];
  if (choices.byColor) {
    const byColor = new Map<string, number[]>();
    collected.colors.forEach((c, i) => {
      const list = byColor.get(c);
      if (list) list.push(i);
      else byColor.set(c, [i]);
    });
    for (const [color, indices] of byColor) groups.push({ color, paths: reorderCutPaths(collected, indices) });
  } else groups.push({ color: null, paths: collected });

  // Each group's sequence: the design in cutting order, then the weeding.
  const sequences: { color: string | null; paths: CutPaths }[] = [];
  for (const g of groups) {
    let seq = o.optimize ? engine.orderCutPaths(g.paths) : g.paths;
    if (weeding) {
      const frame = engine.weedingFrame(g.paths, choices.weedMarginMm);
      if (frame.error !== undefined) return { error: frame.error };
      const box = engine.cutBounds(frame.value);
      const lines =
        choices.weedHorizontal || choices.weedVertical
          ? engine.weedingLines(g.paths, box, WEED_COLOR, choices.weedHorizontal, choices.weedVertical)
          : null;
      seq = concat(seq, ...(lines ? [lines] : []), ...(choices.weedFrame ? [recoloured(frame.value, WEED_COLOR)] : []));
    }
    sequences.push({ color: g.color, paths: seq });
  }

  // Weeding may not reach left of or below the origin unless a mark
  // fixes it; the design itself stays where the page puts it.
  const all = concat(...sequences.map((s) => s.paths));
  const whole = engine.cutBounds(all);
  const shift = {
    x: weeding && !o.anchored && !tiling && whole.x0 < 0 ? -whole.x0 : 0,
    y: weeding && !o.anchored && !tiling && whole.y0 < 0 ? -whole.y0 : 0,
  };
  const design = engine.cutBounds(collected);
  const bounds = { x0: design.x0 + shift.x, y0: design.y0 + shift.y, x1: design.x1 + shift.x, y1: design.y1 + shift.y };

  const jobs: CutJob[] = [];
  const bands: CutPlan['bands'] = [];
  for (const s of sequences) {
    let panels: { paths: CutPaths; offsetX: number; offsetY: number; from: number; to: number }[];
    if (tiling) {
      const axis = choices.tile as 'x' | 'y';
      const input = axis === 'x' ? swapAxes(s.paths) : s.paths;
      const r = engine.tileJob(input, profile.mediaWidthMm, profile.overlapMm, MAX_PANELS, choices.registrationLine);
      if (r.error !== undefined) return { error: r.error };
      panels = r.value.map((p) =>
        axis === 'x'
          ? { paths: swapAxes(p.paths), offsetX: p.offsetY, offsetY: p.offsetX, from: p.y0, to: p.y1 }
          : { paths: p.paths, offsetX: p.offsetX, offsetY: p.offsetY, from: p.y0, to: p.y1 },
      );
      if (s === sequences[0]) for (const p of panels) bands.push({ axis, from: p.from, to: p.to });
    } else {
      panels = [{ paths: moved(s.paths, shift.x, shift.y), offsetX: -shift.x, offsetY: -shift.y, from: 0, to: 0 }];
    }
    for (let k = 0; k < panels.length; k++) {
      let paths = panels[k].paths;
      if (profile.bladeOffsetMm > 0) {
        const r = engine.compensateBlade(paths, profile.bladeOffsetMm, profile.bladeAngleDeg);
        if (r.error !== undefined) return { error: r.error };
        paths = r.value;
      }
      const text = engine.writeHpgl(paths, profile as HpglSettings);
      jobs.push({
        color: s.color,
        panel: k + 1,
        panels: panels.length,
        paths,
        offsetX: panels[k].offsetX,
        offsetY: panels[k].offsetY,
        text,
        ...hpglLengths(text, profile.unitsPerMm),
      });
    }
  }
  return { plan: { jobs, bands, bounds, shift } };
}

/** "Panel 2 de 5", "#e53935", "#e53935 · Panel 2 de 5" or "" for a single plain job. */
export function jobLabel(job: CutJob): string {
  const panel = job.panels > 1 ? `Panel ${job.panel} de ${job.panels}` : '';
  return [job.color ?? '', panel].filter(Boolean).join(' · ');
}

/** A file name for one job of several: "corte-e53935-panel-2-de-5.plt". */
export function jobFileName(job: CutJob, single: boolean): string {
  if (single) return 'corte.plt';
  const parts = ['corte'];
  if (job.color) parts.push(job.color.replace('#', ''));
  if (job.panels > 1) parts.push(`panel-${job.panel}-de-${job.panels}`);
  return `${parts.join('-')}.plt`;
}
