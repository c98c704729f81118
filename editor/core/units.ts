// Units and measurement.
//
// The document is measured in millimetres, the drawing surface in pixels at
// 96 per inch, and the user reads and types lengths in a display unit of their
// choice. This module holds the conversion constants, the table of display
// units, the current unit and px resolution (persisted under
// "trazalia-unidad"), the rule for how many decimals a length is shown with,
// and the Spanish formatting of a length.
import { storage } from './storage';

/** Drawing-surface pixels per millimetre. */
export const pxPerMm = 96 / 25.4;
/** Drawing-surface pixels per typographic point (72 pt is 96 px). */
export const pxPerPt = 96 / 72;

export type UnitKey = 'mm' | 'cm' | 'm' | 'in' | 'pt' | 'px';

export interface UnitInfo {
  /** Short suffix printed after a number. */
  readonly label: string;
  /** Long name shown in the unit selector and in messages. */
  readonly name: string;
  /** Units per millimetre. For `px` this is only the default resolution; conversions use the current one. */
  readonly perMm: number;
  /** Minimum number of decimals shown. */
  readonly dec: number;
  /** Nominal increment of the unit. */
  readonly step: number;
}

const row = (label: string, name: string, perMm: number, dec: number, step: number): UnitInfo =>
  Object.freeze({ label, name, perMm, dec, step });

/** The display units, in the order of the status-bar selector. */
export const units: Readonly<Record<UnitKey, UnitInfo>> = Object.freeze({
  mm: row('mm', 'Milímetros', 1, 1, 1),
  cm: row('cm', 'Centímetros', 0.1, 2, 0.1),
  m: row('m', 'Metros', 0.001, 3, 0.01),
  in: row('pulg', 'Pulgadas', 1 / 25.4, 3, 0.05),
  pt: row('pt', 'Puntos (tipográficos)', 72 / 25.4, 1, 1),
  px: row('px', 'Píxeles', 150 / 25.4, 0, 1),
});

/** The unit keys in table order. */
export const unitKeys: readonly UnitKey[] = Object.freeze(Object.keys(units) as UnitKey[]);

const STORAGE_KEY = 'trazalia-unidad';
const DEFAULT_UNIT: UnitKey = 'mm';
const DEFAULT_DPI = 150;

let loaded = false;
let unit: UnitKey = DEFAULT_UNIT;
let dpi = DEFAULT_DPI;
let listeners: Array<() => void> = [];

function isUnitKey(key: unknown): key is UnitKey {
  return typeof key === 'string' && Object.prototype.hasOwnProperty.call(units, key);
}

/** Reads the stored setting once; anything unreadable leaves the defaults. */
function ensureLoaded(): void {
  if (loaded) return;
  loaded = true;
  try {
    const raw = storage()?.getItem(STORAGE_KEY);
    const saved = JSON.parse(raw ?? '{}') as { unit?: unknown; dpi?: unknown };
    if (isUnitKey(saved.unit)) unit = saved.unit;
    if (typeof saved.dpi === 'number' && Number.isFinite(saved.dpi) && saved.dpi > 0) dpi = saved.dpi;
  } catch {
    // Malformed setting: keep the defaults.
  }
}

/** The row of a unit key; an unknown key reads as millimetres rather than failing. */
function info(key: UnitKey): UnitInfo {
  return isUnitKey(key) ? units[key] : units[DEFAULT_UNIT];
}

export function mmToPx(mm: number): number {
  return mm * pxPerMm;
}

export function toMm(px: number): number {
  return px / pxPerMm;
}

export function currentUnit(): UnitKey {
  ensureLoaded();
  return unit;
}

export function currentDpi(): number {
  ensureLoaded();
  return dpi;
}

/**
 * Sets the display unit and the px resolution (raised to at least 1), stores
 * both at once and then tells every listener, in the order they were added.
 * The key is not validated.
 */
export function setUnit(key: UnitKey, resolution: number = currentDpi()): void {
  ensureLoaded();
  unit = key;
  dpi = Number.isFinite(resolution) && resolution > 1 ? resolution : 1;
  try {
    storage()?.setItem(STORAGE_KEY, JSON.stringify({ unit, dpi }));
  } catch {
    // Storage full or refused: the setting still holds for this run.
  }
  for (const listener of [...listeners]) {
    try {
      listener();
    } catch (err) {
      // One failing listener must not keep the others from updating.
      console.error(err);
    }
  }
}

/** Adds a listener called after every `setUnit`. Listeners are never removed. */
export function onUnitChange(listener: () => void): void {
  listeners.push(listener);
}

/** Units per millimetre; for `px` the current resolution divided by 25.4. */
export function unitFactor(key: UnitKey = currentUnit()): number {
  if (key === 'px') return currentDpi() / 25.4;
  return info(key).perMm;
}

export function mmToUnit(mm: number, key: UnitKey = currentUnit()): number {
  return mm * unitFactor(key);
}

export function unitToMm(value: number, key: UnitKey = currentUnit()): number {
  return value / unitFactor(key);
}

export function unitLabel(key: UnitKey = currentUnit()): string {
  return info(key).label;
}

/**
 * Decimals to show for a value already expressed in the unit: at least the
 * unit's `dec`, more for small values so they keep two significant digits,
 * never more than 6.
 */
export function unitDecimals(value: number, key: UnitKey = currentUnit()): number {
  const n = info(key).dec;
  if (value === 0 || !Number.isFinite(value)) return n;
  return Math.min(6, Math.max(n, Math.ceil(-Math.log10(Math.abs(value))) + 2));
}

/** A length in millimetres as Spanish text in the unit, e.g. "11,811 pulg". */
export function formatMm(mm: number, key: UnitKey = currentUnit()): string {
  const v = mmToUnit(mm, key);
  const r = roundTo(v, unitDecimals(v, key));
  return `${formatNumberEs(r)} ${unitLabel(key)}`;
}

/** "{ancho} × {alto} {unidad}": two lengths with the unit written once, at the end. */
export function sizeText(widthMm: number, heightMm: number, key: UnitKey = currentUnit()): string {
  const w = formatMm(widthMm, key);
  return `${w.slice(0, w.lastIndexOf(' '))} × ${formatMm(heightMm, key)}`;
}

/** Rounds half up (towards positive infinity) to the given number of decimals. */
export function roundTo(value: number, decimals = 2): number {
  const f = 10 ** decimals;
  return Math.round(value * f) / f;
}

/** Digits of a finite, non-negative number without exponent notation. */
function plainDigits(x: number): { int: string; frac: string } {
  const m = /^(\d+)(?:\.(\d+))?(?:e([+-]\d+))?$/.exec(String(x));
  if (!m) return { int: '0', frac: '' };
  let digits = m[1] + (m[2] ?? '');
  let point = m[1].length + Number(m[3] ?? 0);
  if (point < 1) {
    digits = '0'.repeat(1 - point) + digits;
    point = 1;
  }
  if (point > digits.length) digits += '0'.repeat(point - digits.length);
  return { int: digits.slice(0, point), frac: digits.slice(point) };
}

/** Adds one to a string of decimal digits. */
function incrementDigits(digits: string): string {
  const out = digits.split('');
  for (let i = out.length - 1; i >= 0; i--) {
    if (out[i] !== '9') {
      out[i] = String(Number(out[i]) + 1);
      return out.join('');
    }
    out[i] = '0';
  }
  return '1' + out.join('');
}

/**
 * A number in Spanish format: decimal comma, at most three fraction digits
 * (rounded half away from zero, on the number's shortest decimal form), no
 * trailing zeros, and "." between digit groups only from five integer digits
 * on (1234,5 but 12.345,6).
 */
export function formatNumberEs(value: number): string {
  if (!Number.isFinite(value)) return String(value);
  const negative = value < 0;
  let { int, frac } = plainDigits(Math.abs(value));
  if (frac.length > 3) {
    const roundUp = frac[3] >= '5';
    frac = frac.slice(0, 3);
    if (roundUp) {
      const bumped = incrementDigits(int + frac);
      int = bumped.slice(0, bumped.length - 3);
      frac = bumped.slice(-3);
    }
  }
  frac = frac.replace(/0+$/, '');
  int = int.replace(/^0+(?=\d)/, '');
  if (int.length >= 5) int = int.replace(/\B(?=(\d{3})+$)/g, '.');
  const text = frac ? `${int},${frac}` : int;
  return negative && /[1-9]/.test(text) ? `-${text}` : text;
}

/** Forgets the loaded setting, the current state and the listeners, so the next use reads storage again. */
export function resetUnitsForTest(): void {
  loaded = false;
  unit = DEFAULT_UNIT;
  dpi = DEFAULT_DPI;
  listeners = [];
}
