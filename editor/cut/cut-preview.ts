// The cut dialog's preview: one job of the plan drawn in the plotter's frame
// (X to the right, Y up, the origin marked), its paths in cutting order with
// the knife's moves between them as thin dashed lines and the first path
// highlighted. Tiled jobs show the other panels faintly with every panel's
// band; weeding paths are drawn in their own colour.
import type { CutPaths } from '../engine';
import { ASSUMED_SPEED_CM_S, estimatedSeconds, WEED_COLOR, type CutPlan } from './shop-jobs';

/** Colour of the first path to be cut. */
export const FIRST_PATH_COLOR = '#ff6d00';
const MARGIN_PX = 14;

interface View {
  scale: number;
  /** Canvas pixel of a job-frame point. */
  at(x: number, y: number): [number, number];
}

function viewOf(canvas: HTMLCanvasElement, x0: number, y0: number, x1: number, y1: number): View {
  const w = Math.max(1e-6, x1 - x0), h = Math.max(1e-6, y1 - y0);
  const scale = Math.min((canvas.width - 2 * MARGIN_PX) / w, (canvas.height - 2 * MARGIN_PX) / h);
  const left = (canvas.width - w * scale) / 2, bottom = (canvas.height + h * scale) / 2;
  return { scale, at: (x, y) => [left + (x - x0) * scale, bottom - (y - y0) * scale] };
}

function eachPath(p: CutPaths, visit: (start: number, count: number, index: number) => void): void {
  let at = 0;
  for (let i = 0; i < p.counts.length; i++) {
    visit(at, p.counts[i], i);
    at += p.counts[i] * 2;
  }
}

function tracePath(ctx: CanvasRenderingContext2D, v: View, p: CutPaths, start: number, count: number, closed: boolean, dx: number, dy: number) {
  ctx.beginPath();
  for (let k = 0; k < count; k++) {
    const [x, y] = v.at(p.xy[start + 2 * k] + dx, p.xy[start + 2 * k + 1] + dy);
    if (k) ctx.lineTo(x, y);
    else ctx.moveTo(x, y);
  }
  if (closed) ctx.closePath();
}

/**
 * Draws job `index` of the plan (nothing but a blank when there is no plan).
 * The canvas keeps, for whoever reads it, the first path's start in the
 * job's frame and in canvas pixels (`data-first-mm`, `data-first-px`).
 */
export function drawCutPreview(canvas: HTMLCanvasElement, plan: CutPlan | null, index: number): void {
  const ctx = canvas.getContext('2d');
  if (!ctx) return;
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.clearRect(0, 0, canvas.width, canvas.height);
  delete canvas.dataset.firstMm;
  delete canvas.dataset.firstPx;
  if (!plan || !plan.jobs.length) return;
  const job = plan.jobs[index];

  // The box: every panel of the job's colour in the job frame, and the origin.
  const siblings = plan.jobs.filter((j) => j.color === job.color);
  let x0 = Math.min(0, job.offsetX), y0 = Math.min(0, job.offsetY), x1 = x0, y1 = y0;
  for (const j of siblings)
    for (let i = 0; i < j.paths.xy.length; i += 2) {
      const x = j.paths.xy[i] + j.offsetX, y = j.paths.xy[i + 1] + j.offsetY;
      x0 = Math.min(x0, x); x1 = Math.max(x1, x);
      y0 = Math.min(y0, y); y1 = Math.max(y1, y);
    }
  const v = viewOf(canvas, x0, y0, x1, y1);
  ctx.lineJoin = 'round';

  // Panel bands.
  if (plan.bands.length > 1) {
    ctx.lineWidth = 1;
    plan.bands.forEach((b, i) => {
      const [ax, ay] = b.axis === 'y' ? v.at(x0, b.from) : v.at(b.from, y0);
      const [bx, by] = b.axis === 'y' ? v.at(x1, b.to) : v.at(b.to, y1);
      ctx.fillStyle = i === job.panel - 1 ? 'rgba(255, 193, 7, 0.18)' : 'rgba(120, 144, 156, 0.08)';
      ctx.fillRect(Math.min(ax, bx), Math.min(ay, by), Math.abs(bx - ax), Math.abs(by - ay));
      ctx.strokeStyle = 'rgba(120, 144, 156, 0.7)';
      ctx.strokeRect(Math.min(ax, bx) + 0.5, Math.min(ay, by) + 0.5, Math.abs(bx - ax), Math.abs(by - ay));
    });
    // The other panels, faintly.
    ctx.strokeStyle = 'rgba(0, 0, 0, 0.15)';
    for (const j of siblings) {
      if (j === job) continue;
      eachPath(j.paths, (s, n, i) => {
        tracePath(ctx, v, j.paths, s, n, !!j.paths.closed[i], j.offsetX, j.offsetY);
        ctx.stroke();
      });
    }
  }

  // Knife moves: from the origin to each path's start, and from each end to the next start.
  const p = job.paths, dx = job.offsetX, dy = job.offsetY;
  ctx.setLineDash([3, 3]);
  ctx.strokeStyle = 'rgba(30, 136, 229, 0.8)';
  ctx.lineWidth = 0.75;
  ctx.beginPath();
  let [cx, cy] = v.at(dx, dy);
  eachPath(p, (s, n, i) => {
    const [sx, sy] = v.at(p.xy[s] + dx, p.xy[s + 1] + dy);
    ctx.moveTo(cx, cy);
    ctx.lineTo(sx, sy);
    const e = p.closed[i] ? s : s + 2 * (n - 1);
    [cx, cy] = v.at(p.xy[e] + dx, p.xy[e + 1] + dy);
  });
  ctx.stroke();
  ctx.setLineDash([]);

  // The paths, the first one last and highlighted.
  ctx.lineWidth = 1.2;
  eachPath(p, (s, n, i) => {
    if (i === 0) return;
    ctx.strokeStyle = p.colors[i] === WEED_COLOR ? WEED_COLOR : '#263238';
    tracePath(ctx, v, p, s, n, !!p.closed[i], dx, dy);
    ctx.stroke();
  });
  if (p.counts.length) {
    ctx.strokeStyle = FIRST_PATH_COLOR;
    ctx.lineWidth = 3;
    tracePath(ctx, v, p, 0, p.counts[0], !!p.closed[0], dx, dy);
    ctx.stroke();
    const [fx, fy] = v.at(p.xy[0] + dx, p.xy[1] + dy);
    ctx.fillStyle = FIRST_PATH_COLOR;
    ctx.beginPath();
    ctx.arc(fx, fy, 3.5, 0, 2 * Math.PI);
    ctx.fill();
    canvas.dataset.firstMm = `${p.xy[0]},${p.xy[1]}`;
    canvas.dataset.firstPx = `${fx},${fy}`;
  }

  // The origin of this job.
  const [ox, oy] = v.at(dx, dy);
  ctx.strokeStyle = '#d32f2f';
  ctx.lineWidth = 1.5;
  ctx.beginPath();
  ctx.moveTo(ox, oy);
  ctx.lineTo(ox + 16, oy);
  ctx.moveTo(ox, oy);
  ctx.lineTo(ox, oy - 16);
  ctx.stroke();
  ctx.fillStyle = '#d32f2f';
  ctx.font = '10px sans-serif';
  ctx.fillText('0,0', ox + 3, oy + 11 > canvas.height ? oy - 3 : oy + 11);
}

const mm = (v: number): string => v.toLocaleString('es-ES', { minimumFractionDigits: 1, maximumFractionDigits: 1, useGrouping: false });

/** "1 h 02 min", "3 min 05 s" or "12 s". */
export function durationText(seconds: number): string {
  const s = Math.max(0, Math.round(seconds));
  const h = Math.floor(s / 3600), m = Math.floor((s % 3600) / 60), r = s % 60;
  if (h) return `${h} h ${String(m).padStart(2, '0')} min`;
  if (m) return `${m} min ${String(r).padStart(2, '0')} s`;
  return `${r} s`;
}

/** The figures of job `index` and, with several jobs, of them all. */
export function formatFigures(plan: CutPlan, index: number, speedCmS: number): string {
  const job = plan.jobs[index];
  const one = `Corte: ${mm(job.cutMm)} mm · Desplazamientos: ${mm(job.travelMm)} mm · ` +
    `Tiempo estimado: ${durationText(estimatedSeconds(job.cutMm, job.travelMm, job.cuts, speedCmS))}`;
  const assumed = speedCmS > 0 && Number.isFinite(speedCmS) ? '' : ` (a ${ASSUMED_SPEED_CM_S} cm/s supuestos)`;
  if (plan.jobs.length === 1) return one + assumed;
  const cut = plan.jobs.reduce((n, j) => n + j.cutMm, 0);
  const travel = plan.jobs.reduce((n, j) => n + j.travelMm, 0);
  const cuts = plan.jobs.reduce((n, j) => n + j.cuts, 0);
  return `${one}. En total (${plan.jobs.length} trabajos): ${mm(cut)} mm de corte, ` +
    `${durationText(estimatedSeconds(cut, travel, cuts, speedCmS))}${assumed}`;
}
