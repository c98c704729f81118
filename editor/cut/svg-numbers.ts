// The numbers of a page's SVG without writing or reading the SVG: the text the
// canvas library writes for a number (four decimals), its path data and path
// bounds computed the way the library computes them, and the renderer's own
// reading of transform numbers and its product of transforms. Cut paths built
// from these match, bit for bit, those read back from the written document.
import { util } from 'fabric';

/** An affine transform [a, b, c, d, e, f]: x' = a x + c y + e, y' = b x + d y + f. */
export type Affine = [number, number, number, number, number, number];

export const IDENTITY: Readonly<Affine> = [1, 0, 0, 1, 0, 0];

// ".0001" … ".9999" without trailing zeros, and "" for no fraction.
const FRACTIONS: string[] = [''];
for (let i = 1; i < 10000; i++) FRACTIONS.push(`.${String(i).padStart(4, '0').replace(/0+$/, '')}`);

/**
 * `String(util.toFixed(v, 4))`: the text the canvas library writes for a
 * number in path data and transforms. Values whose fourth decimal is clear of
 * a tie are formatted from the rounded integer; the rest (ties, very large
 * values, non-numbers) take the library's own way.
 */
export function fixedText(v: unknown): string {
  const r = tenThousandths(v);
  if (r !== r) return String(util.toFixed(v as number, 4));
  if (r === 0) return '0';
  const a = r < 0 ? -r : r;
  const whole = Math.floor(a / 10000);
  const text = whole + FRACTIONS[a - whole * 10000];
  return r < 0 ? `-${text}` : text;
}

/**
 * `v` in ten-thousandths, rounded as the four-decimal text rounds it, or NaN
 * when that needs the library's own way (ties, very large values, non-numbers).
 */
function tenThousandths(v: unknown): number {
  if (typeof v !== 'number') return NaN;
  const x = v * 10000;
  if (!(x < 2147483647 && x > -2147483647)) return NaN;
  const r = Math.round(x);
  const off = x - r;
  // The product is within 2^-22 of the exact value, so away from a tie the
  // nearest integer is the one the decimal rounding picks.
  return off < 0.499999 && off > -0.499999 ? r : NaN;
}

type Segment = readonly unknown[];

// Path data is written as bytes and read back as one flat string: a traced
// page has a million numbers, and joining that many small strings costs
// several times more than the arithmetic.
let bytes = new Uint8Array(1 << 16);
const ascii = new TextDecoder();
const digits = new Uint8Array(16);

/** Writes `text` (known to be ASCII) at `at`; returns the end. */
function putText(text: string, at: number): number {
  for (let i = 0; i < text.length; i++) bytes[at++] = text.charCodeAt(i);
  return at;
}

// ".0001" … ".9999" without trailing zeros, as bytes: FRACTION_BYTES[5 f]
// holds the text of fraction f, FRACTION_BYTES[5 f + 4]… its length in [0].
const FRACTION_BYTES = new Uint8Array(50000);
const FRACTION_LENGTHS = new Uint8Array(10000);
for (let f = 1; f < 10000; f++) {
  const text = FRACTIONS[f];
  FRACTION_LENGTHS[f] = text.length;
  for (let i = 0; i < text.length; i++) FRACTION_BYTES[5 * f + i] = text.charCodeAt(i);
}

// "0" … "9999" as bytes, four to a number: the whole parts of most page coordinates.
const WHOLE_BYTES = new Uint8Array(40000);
const WHOLE_LENGTHS = new Uint8Array(10000);
for (let w = 0; w < 10000; w++) {
  const text = String(w);
  WHOLE_LENGTHS[w] = text.length;
  for (let i = 0; i < text.length; i++) WHOLE_BYTES[4 * w + i] = text.charCodeAt(i);
}

/** Writes `fixedText(v)` at `at`; returns the end. */
function putFixed(v: unknown, at: number): number {
  const r = tenThousandths(v);
  if (r !== r) return putText(String(util.toFixed(v as number, 4)), at);
  if (r === 0) {
    bytes[at++] = 48;
    return at;
  }
  let a = r;
  if (r < 0) {
    bytes[at++] = 45;
    a = -r;
  }
  let whole = (a / 10000) | 0;
  const frac = a - whole * 10000;
  if (whole < 10000) {
    for (let i = 0, j = 4 * whole, len = WHOLE_LENGTHS[whole]; i < len; i++) bytes[at++] = WHOLE_BYTES[j + i];
  } else {
    let n = 0;
    do {
      const q = (whole / 10) | 0;
      digits[n++] = 48 + whole - q * 10;
      whole = q;
    } while (whole > 0);
    while (n > 0) bytes[at++] = digits[--n];
  }
  const len = FRACTION_LENGTHS[frac];
  for (let i = 0, j = 5 * frac; i < len; i++) bytes[at++] = FRACTION_BYTES[j + i];
  return at;
}

/** `util.joinPath(path, 4)`: a path's commands as the library writes them in `d`. */
export function pathDataText(path: readonly Segment[]): string {
  let at = 0;
  for (let i = 0; i < path.length; i++) {
    const seg = path[i];
    const letter = seg[0] == null ? '' : String(seg[0]);
    // Room for the letter and every number at its longest (the library's own
    // text for a number beyond the fast range can be long).
    const need = at + letter.length + 2 + (seg.length - 1) * 48;
    if (need > bytes.length) {
      const grown = new Uint8Array(Math.max(need, bytes.length * 2));
      grown.set(bytes.subarray(0, at));
      bytes = grown;
    }
    if (i) bytes[at++] = 32;
    for (let c = 0; c < letter.length; c++) {
      // A command that is not ASCII (never written by the library) takes the slow way.
      if (letter.charCodeAt(c) > 127) return util.joinPath(path as never, 4);
      bytes[at++] = letter.charCodeAt(c);
    }
    for (let k = 1; k < seg.length; k++) {
      bytes[at++] = 32;
      at = putFixed(seg[k], at);
    }
  }
  return ascii.decode(bytes.subarray(0, at));
}

const LENGTHS: Record<string, number> = { M: 3, L: 3, C: 7, Q: 5, Z: 1 };

/** True when the path holds only absolute M, L, C, Q and Z commands of the right length (what `util.makePathSimpler` returns unchanged). */
export function isSimplePath(path: readonly Segment[]): boolean {
  for (const seg of path) if (LENGTHS[seg[0] as string] !== seg.length) return false;
  return true;
}

/**
 * The box the canvas library gives a simple path (`Path._calcBoundsFromPath`
 * over `util.getBoundsOfCurve`), with the same arithmetic in the same order,
 * so its centre (`pathOffset`) is the same to the last bit, without the
 * library's arrays and points.
 */
export function pathBounds(path: readonly Segment[]): { left: number; top: number; width: number; height: number } {
  // makeBoundingBoxFromPoints over the points the library collects: the
  // first point sets every side.
  let left = 0, top = 0, right = 0, bottom = 0;
  let n = 0;
  let startX = 0, startY = 0, x = 0, y = 0;
  for (const seg of path as readonly (readonly number[])[]) {
    const cmd = seg[0] as unknown as string;
    if (cmd === 'M') {
      x = startX = seg[1];
      y = startY = seg[2];
    } else if (cmd === 'Z') {
      x = startX;
      y = startY;
    } else if (cmd === 'L') {
      // A line adds its subpath's start and its end.
      for (let k = 0; k < 2; k++) {
        const px = k ? seg[1] : startX, py = k ? seg[2] : startY;
        if (px > right || !n) right = px;
        if (px < left || !n) left = px;
        if (py > bottom || !n) bottom = py;
        if (py < top || !n) top = py;
        n++;
      }
      x = seg[1];
      y = seg[2];
    } else if (cmd === 'C' || cmd === 'Q') {
      // A curve adds the corners of its own box (util.getBoundsOfCurve); a
      // quadratic is measured as a cubic with both controls at its control.
      const q = cmd === 'Q';
      const c1x = seg[1], c1y = seg[2];
      const c2x = q ? c1x : seg[3], c2y = q ? c1y : seg[4];
      const ex = q ? seg[3] : seg[5], ey = q ? seg[4] : seg[6];
      let minX = Math.min(x, ex), maxX = Math.max(x, ex);
      let minY = Math.min(y, ey), maxY = Math.max(y, ey);
      let t0 = 0, t1 = 0, t2 = 0, t3 = 0, count = 0;
      for (let i = 0; i < 2; ++i) {
        const b0 = i ? y : x, b1 = i ? c1y : c1x, b2 = i ? c2y : c2x, b3 = i ? ey : ex;
        const b = 6 * b0 - 12 * b1 + 6 * b2;
        const a = -3 * b0 + 9 * b1 - 9 * b2 + 3 * b3;
        const c = 3 * b1 - 3 * b0;
        if (Math.abs(a) < 1e-12) {
          if (Math.abs(b) < 1e-12) continue;
          const r = -c / b;
          if (0 < r && r < 1) {
            if (count === 0) t0 = r;
            else if (count === 1) t1 = r;
            else t2 = r;
            count++;
          }
          continue;
        }
        const b2ac = b * b - 4 * c * a;
        if (b2ac < 0) continue;
        const sq = Math.sqrt(b2ac);
        const r1 = (-b + sq) / (2 * a);
        if (0 < r1 && r1 < 1) {
          if (count === 0) t0 = r1;
          else if (count === 1) t1 = r1;
          else t2 = r1;
          count++;
        }
        const r2 = (-b - sq) / (2 * a);
        if (0 < r2 && r2 < 1) {
          if (count === 0) t0 = r2;
          else if (count === 1) t1 = r2;
          else if (count === 2) t2 = r2;
          else t3 = r2;
          count++;
        }
      }
      for (let j = 0; j < count; j++) {
        const p = j === 0 ? t0 : j === 1 ? t1 : j === 2 ? t2 : t3;
        const k1 = p ** 3, k2 = 3 * p ** 2 * (1 - p), k3 = 3 * p * (1 - p) ** 2, k4 = (1 - p) ** 3;
        const px = ex * k1 + c2x * k2 + c1x * k3 + x * k4;
        const py = ey * k1 + c2y * k2 + c1y * k3 + y * k4;
        minX = Math.min(minX, px);
        maxX = Math.max(maxX, px);
        minY = Math.min(minY, py);
        maxY = Math.max(maxY, py);
      }
      if (minX > right || !n) right = minX;
      if (minX < left || !n) left = minX;
      if (minY > bottom || !n) bottom = minY;
      if (minY < top || !n) top = minY;
      n++;
      if (maxX > right) right = maxX;
      if (maxX < left) left = maxX;
      if (maxY > bottom) bottom = maxY;
      if (maxY < top) top = maxY;
      n++;
      x = ex;
      y = ey;
    }
  }
  return { left, top, width: right - left, height: bottom - top };
}

const f32 = Math.fround;
const TENTH = f32(0.1);

/**
 * A number of a transform attribute as the renderer reads it: in single
 * precision, the integer digits summed from the right and the decimals as
 * digit × 0.1ⁿ, term by term. NaN for what this does not read: exponents,
 * text that is not a plain decimal, values beyond single precision.
 */
export function rendererNumber(text: string): number {
  let i = 0;
  let sign = 1;
  if (text[i] === '+') i++;
  else if (text[i] === '-') {
    sign = -1;
    i++;
  }
  const intStart = i;
  while (i < text.length && text.charCodeAt(i) >= 48 && text.charCodeAt(i) <= 57) i++;
  const hasWhole = i > intStart;
  let whole = 0;
  let unit = 1;
  for (let k = i - 1; k >= intStart; k--) {
    whole = f32(whole + f32(unit * (text.charCodeAt(k) - 48)));
    unit = f32(unit * 10);
  }
  let decimal = 0;
  let frac = 1;
  if (text[i] === '.') {
    i++;
    const fracStart = i;
    while (i < text.length && text.charCodeAt(i) >= 48 && text.charCodeAt(i) <= 57) {
      frac = f32(frac * TENTH);
      decimal = f32(decimal + f32((text.charCodeAt(i) - 48) * frac));
      i++;
    }
    if (i === fracStart) return NaN;
  }
  if ((!hasWhole && frac === 1) || i !== text.length) return NaN;
  const n = f32(whole + decimal);
  return Number.isFinite(n) ? n * sign : NaN;
}

/**
 * `rendererNumber(fixedText(v))`: a value as the library writes it in a
 * transform and the renderer reads it back. In the fast range the digits are
 * taken from the rounded integer, not from text.
 */
export function rendererFixed(v: number): number {
  const x = v * 10000;
  if (x < 2147483647 && x > -2147483647) {
    const r = Math.round(x);
    const off = x - r;
    if (off < 0.499999 && off > -0.499999) {
      if (r === 0) return 0;
      const a = r < 0 ? -r : r;
      let whole = (a / 10000) | 0;
      let frac = a - whole * 10000;
      let sum = 0;
      let unit = 1;
      while (whole > 0) {
        const q = (whole / 10) | 0;
        sum = f32(sum + f32(unit * (whole - q * 10)));
        unit = f32(unit * 10);
        whole = q;
      }
      let decimal = 0;
      let scale = 1;
      // The fraction's digits from the first; trailing zeros (not written)
      // would only add zero.
      for (let d = 1000; frac > 0; d /= 10) {
        const digit = (frac / d) | 0;
        frac -= digit * d;
        scale = f32(scale * TENTH);
        decimal = f32(decimal + f32(digit * scale));
      }
      const n = f32(sum + decimal);
      return r < 0 ? -n : n;
    }
  }
  return rendererNumber(fixedText(v));
}

/** `matrix(…)` as the library writes a transform and the renderer reads it back. */
export function rendererMatrix(m: readonly number[]): Affine {
  return [rendererFixed(m[0]), rendererFixed(m[1]), rendererFixed(m[2]), rendererFixed(m[3]), rendererFixed(m[4]), rendererFixed(m[5])];
}

/** `translate(x, y)` written and read back the same way. */
export function rendererTranslate(x: number, y: number): Affine {
  return [1, 0, 0, 1, rendererFixed(x), rendererFixed(y)];
}

const isTranslation = (m: Readonly<Affine>) => m[0] === 1 && m[1] === 0 && m[2] === 0 && m[3] === 1;

/**
 * t × o, with the renderer's shortcut when o only moves: the product it uses
 * to carry an element's transform up through its ancestors.
 */
export function multiply(t: Readonly<Affine>, o: Readonly<Affine>): Affine {
  if (isTranslation(o)) {
    const r = t.slice() as Affine;
    if (o[4] || o[5]) {
      if (isTranslation(t)) {
        r[4] += o[4];
        r[5] += o[5];
      } else {
        r[4] += o[4] * t[0] + o[5] * t[2];
        r[5] += o[4] * t[1] + o[5] * t[3];
      }
    }
    return r;
  }
  return [
    o[0] * t[0] + o[1] * t[2],
    o[0] * t[1] + o[1] * t[3],
    o[2] * t[0] + o[3] * t[2],
    o[2] * t[1] + o[3] * t[3],
    o[4] * t[0] + o[5] * t[2] + t[4],
    o[4] * t[1] + o[5] * t[3] + t[5],
  ];
}

/**
 * The transform from an element to the page, as the renderer's getCTM gives
 * it: starting at the element and multiplying each ancestor's transform on
 * the left, innermost first. `chain` runs from the page (outermost) inwards.
 */
export function chainMatrix(chain: readonly Readonly<Affine>[]): Affine {
  let m = IDENTITY.slice() as Affine;
  for (let k = chain.length - 1; k >= 0; k--) m = multiply(chain[k], m);
  return m;
}
