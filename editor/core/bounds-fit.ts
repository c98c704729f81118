// The scales that give an object a typed bounding-box width or height.
//
// The box the user reads is the object's axis-aligned bounding box on the
// page, outline included. Multiplying the scale by typed ÷ shown only works
// for an upright object whose outline scales with it: an outline that keeps
// its width (strokeUniform) does not grow with the scale, and on a rotated
// object the page width is made of both of its sides. So the scales are
// solved for against the object's own measurement: whatever the rotation and
// the outline, the width typed is the width read back.

export interface Size {
  w: number;
  h: number;
}

export interface FitRequest {
  /** Wanted bounding-box width, in the unit `measure` gives. */
  w?: number;
  /** Wanted bounding-box height. */
  h?: number;
  /** Keep the proportions: both scales change by the same factor. */
  keep: boolean;
}

export interface FitProblem {
  /** Current scale magnitudes (positive). */
  sx: number;
  sy: number;
  /** The bounding box the object has at the given scale magnitudes. */
  measure(sx: number, sy: number): Size;
  /** The smallest scale magnitudes allowed (the object never collapses or turns inside out). */
  minSx: number;
  minSy: number;
}

const TOLERANCE = 1e-7;
const ROUNDS = 8;

/**
 * Solves one dimension along one direction of scale change: f(t) is the
 * measured dimension for the scales at step t (t = 1 is the current state),
 * by secant steps from t = 1. Gives the t found, kept at or above `tMin`, or
 * 1 when the dimension does not depend on t.
 */
function solveAlong(f: (t: number) => number, target: number, tMin: number, guess: number): number {
  let t0 = 1;
  let f0 = f(t0) - target;
  if (Math.abs(f0) <= TOLERANCE) return 1;
  let t1 = Number.isFinite(guess) && guess > tMin ? guess : Math.max(tMin, 1.5);
  if (t1 === t0) t1 = t0 * 1.5;
  let f1 = f(t1) - target;
  for (let i = 0; i < ROUNDS && Math.abs(f1) > TOLERANCE; i++) {
    const slope = (f1 - f0) / (t1 - t0);
    if (!Number.isFinite(slope) || Math.abs(slope) < 1e-12) {
      // The dimension does not follow this scale (a straight line's thickness, say).
      return Math.abs(f0) <= Math.abs(f1) ? t0 : t1;
    }
    let t2 = t1 - f1 / slope;
    if (!Number.isFinite(t2)) break;
    t2 = Math.max(tMin, t2);
    if (t2 === t1) break;
    t0 = t1;
    f0 = f1;
    t1 = t2;
    f1 = f(t1) - target;
  }
  return t1;
}

/**
 * The scale magnitudes that give the requested bounding box. With `keep`,
 * one factor for both scales; otherwise the other dimension is kept as it
 * is where the object allows it (a rotated object changes both of its sides
 * for that), else only the side that lies most along the typed direction
 * changes. Targets that cannot be reached (narrower than the outline alone)
 * give the smallest allowed scales.
 */
export function fitScales(p: FitProblem, req: FitRequest): { sx: number; sy: number } {
  const dim: keyof Size | null = req.w !== undefined ? 'w' : req.h !== undefined ? 'h' : null;
  if (dim === null) return { sx: p.sx, sy: p.sy };
  const target = (dim === 'w' ? req.w : req.h) as number;
  const other: keyof Size = dim === 'w' ? 'h' : 'w';
  const start = p.measure(p.sx, p.sy);

  if (req.keep) {
    const kMin = Math.max(p.minSx / p.sx, p.minSy / p.sy);
    const guess = start[dim] > 0 ? target / start[dim] : 2;
    const k = solveAlong((k) => p.measure(p.sx * k, p.sy * k)[dim], target, kMin, guess);
    return { sx: p.sx * k, sy: p.sy * k };
  }

  // How each scale moves each dimension, per unit of relative change.
  const d = 1e-3;
  const ax = p.measure(p.sx * (1 + d), p.sy);
  const ay = p.measure(p.sx, p.sy * (1 + d));
  const j = {
    dimX: (ax[dim] - start[dim]) / d,
    dimY: (ay[dim] - start[dim]) / d,
    othX: (ax[other] - start[other]) / d,
    othY: (ay[other] - start[other]) / d,
  };

  // Both scales together, the other dimension held: Newton steps on the pair.
  const det = j.dimX * j.othY - j.dimY * j.othX;
  const scale = Math.max(Math.abs(j.dimX * j.othY), Math.abs(j.dimY * j.othX), 1e-12);
  if (Math.abs(det) / scale > 0.25) {
    let u = 1, v = 1; // relative scale factors for x and y
    let ok = true;
    for (let i = 0; i < ROUNDS; i++) {
      const m = p.measure(p.sx * u, p.sy * v);
      const e1 = m[dim] - target, e2 = m[other] - start[other];
      if (Math.abs(e1) <= TOLERANCE && Math.abs(e2) <= TOLERANCE) break;
      // The Jacobian at the start serves every step: the measurement is affine in the scales for plain shapes.
      const du = (e1 * j.othY - e2 * j.dimY) / det;
      const dv = (j.dimX * e2 - j.othX * e1) / det;
      u -= du;
      v -= dv;
      if (!(u * p.sx >= p.minSx) || !(v * p.sy >= p.minSy) || !Number.isFinite(u + v)) {
        ok = false;
        break;
      }
    }
    if (ok) return { sx: p.sx * u, sy: p.sy * v };
  }

  // Only the side that lies most along the typed direction.
  if (Math.abs(j.dimX) >= Math.abs(j.dimY)) {
    if (Math.abs(j.dimX) < 1e-12) return { sx: p.sx, sy: p.sy };
    const guess = 1 + (target - start[dim]) / j.dimX;
    const t = solveAlong((t) => p.measure(p.sx * t, p.sy)[dim], target, p.minSx / p.sx, guess);
    return { sx: p.sx * t, sy: p.sy };
  }
  const guess = 1 + (target - start[dim]) / j.dimY;
  const t = solveAlong((t) => p.measure(p.sx, p.sy * t)[dim], target, p.minSy / p.sy, guess);
  return { sx: p.sx, sy: p.sy * t };
}
