// Questions an import asks before it touches the design: a drawing whose
// size after its units is absurd (a CAD file in parsecs, a PDF page of
// kilometres), and a drawing so heavy that the editor would crawl with it.
// Sizes can be anything from a micrometre to light years, so they are
// written with powers of ten when they must.
import { el, modal } from '../ui/toolkit';
import { ImportCancelled } from './reader-worker';

const SUPERSCRIPT = '⁰¹²³⁴⁵⁶⁷⁸⁹';

/** A length in millimetres as the user reads it: "1.250", "0,4", or "3,1 × 10²¹" for the absurd ones. */
export function formatMm(v: number): string {
  const a = Math.abs(v);
  if (a !== 0 && (a >= 1e7 || a < 1e-3)) {
    let exp = Math.floor(Math.log10(a));
    let mant = Math.round((v / 10 ** exp) * 10) / 10;
    if (Math.abs(mant) >= 10) {
      mant /= 10;
      exp++;
    }
    const sup = (exp < 0 ? '⁻' : '') + [...String(Math.abs(exp))].map((c) => SUPERSCRIPT[Number(c)]).join('');
    return `${mant.toLocaleString('es-ES', { maximumFractionDigits: 1 })} × 10${sup}`;
  }
  return v.toLocaleString('es-ES', { maximumFractionDigits: a < 1 ? 3 : a < 100 ? 1 : 0 });
}

/** Designs larger than this (100 m) or smaller (0,01 mm) after their units are applied are asked about. */
export const MAX_SANE_MM = 100_000;
export const MIN_SANE_MM = 0.01;

/** True when a drawing of this size should be asked about before it is placed. */
export function absurdSize(widthMm: number, heightMm: number): boolean {
  const big = Math.max(widthMm, heightMm);
  return big > MAX_SANE_MM || (big > 0 && big < MIN_SANE_MM);
}

/**
 * The power of ten that brings a drawing to a sensible size: the largest
 * 1:N (N = 10, 100, …) under which its longer side is at most 100 m, or for
 * a tiny drawing the smallest N:1 that makes it at least 0,01 mm. 1 when it
 * is sensible already.
 */
export function tenfoldScale(widthMm: number, heightMm: number): number {
  const big = Math.max(widthMm, heightMm);
  if (!(big > 0) || !Number.isFinite(big)) return 1;
  let k = 1;
  if (big > MAX_SANE_MM) k = 1 / 10 ** Math.ceil(Math.log10(big / MAX_SANE_MM));
  else if (big < MIN_SANE_MM) k = 10 ** Math.ceil(Math.log10(MIN_SANE_MM / big));
  // Rounding of the logarithm may leave it a step short.
  while (big * k > MAX_SANE_MM) k = 1 / Math.round(10 / k);
  while (big * k < MIN_SANE_MM) k *= 10;
  return k;
}

/** "1:1.000" or "1.000:1" for a scale factor that is a power of ten. */
export function scaleLabel(k: number): string {
  const n = (v: number) => (v >= 1e9 ? formatMm(v) : Math.round(v).toLocaleString('es-ES'));
  return k < 1 ? `1:${n(1 / k)}` : `${n(k)}:1`;
}

/** "1:1.000", "1.000:1" or "0,42" for the scale an import was placed at. */
export function scaleNote(k: number): string {
  const tenfold = Math.abs(Math.log10(k) - Math.round(Math.log10(k))) < 1e-9;
  return tenfold ? scaleLabel(k) : k.toLocaleString('es-ES', { maximumSignificantDigits: 3 });
}

/** "3,1 × 10²¹ × 1.200 mm" (one side when the other is nothing). */
export function sizeText(widthMm: number, heightMm: number): string {
  if (!(heightMm > 0)) return `${formatMm(widthMm)} mm`;
  if (!(widthMm > 0)) return `${formatMm(heightMm)} mm`;
  return `${formatMm(widthMm)} × ${formatMm(heightMm)} mm`;
}

/**
 * Asks how to place a drawing of an absurd size: at the power-of-ten scale
 * that makes it sensible, fitted into the page, or not at all. Resolves with
 * the scale factor to apply; cancelling (or closing the dialog) rejects with
 * `ImportCancelled`.
 */
export function askDrawingScale(widthMm: number, heightMm: number, pageMm: { w: number; h: number }): Promise<number> {
  const tenfold = tenfoldScale(widthMm, heightMm);
  const fit = Math.min(
    widthMm > 0 ? (pageMm.w * 0.9) / widthMm : Infinity,
    heightMm > 0 ? (pageMm.h * 0.9) / heightMm : Infinity,
  );
  const scale = scaleLabel(tenfold);
  return new Promise<number>((resolve, reject) => {
    const body = el('p', { class: 'ask-size' }, `El dibujo mide ${sizeText(widthMm, heightMm)}: ¿importarlo a escala ${scale}, ajustarlo a la página o cancelar?`);
    modal(
      'Tamaño del dibujo',
      body,
      [
        { label: `Escala ${scale}`, onClick: () => resolve(tenfold) },
        { label: 'Ajustar a la página', primary: true, onClick: () => resolve(Number.isFinite(fit) && fit > 0 ? fit : tenfold) },
        { label: 'Cancelar', onClick: () => reject(new ImportCancelled()) },
      ],
      () => reject(new ImportCancelled()),
    );
  });
}

/**
 * How much an imported drawing may bring before the user is asked: the
 * editor's undo restores the whole page, at about 0.65 ms per thousand points
 * and 0.09 ms per object on this kind of machine, so a drawing at both limits
 * still undoes within the undo budget of 300 ms (bench/import-bench.mjs
 * measures it).
 */
export const MAX_IMPORT_POINTS = 200_000;
export const MAX_IMPORT_OBJECTS = 1_200;

/** What to do with a drawing past the limits. */
export type HeavyChoice = 'simplify' | 'compound' | 'as-is';

/** True when a drawing of so many points and objects should be asked about. */
export function heavyDrawing(points: number, objects: number): boolean {
  return points > MAX_IMPORT_POINTS || objects > MAX_IMPORT_OBJECTS;
}

/**
 * Asks what to do with a drawing too heavy to edit comfortably: reduce its
 * nodes (offered when it is the points that are too many), bring it as one
 * compound path, bring it as it is, or cancel (rejects with
 * `ImportCancelled`, as closing the dialog does).
 */
export function askHeavyDrawing(points: number, objects: number, toleranceMm: number): Promise<HeavyChoice> {
  const n = (v: number) => v.toLocaleString('es-ES');
  const tooManyPoints = points > MAX_IMPORT_POINTS;
  return new Promise<HeavyChoice>((resolve, reject) => {
    const question = tooManyPoints
      ? `¿Simplificarlo (reducir nodos a ${formatMm(toleranceMm)} mm), importarlo como un solo trazado compuesto, importarlo tal cual o cancelar?`
      : '¿Importarlo como un solo trazado compuesto, importarlo tal cual o cancelar?';
    const body = el(
      'p',
      { class: 'ask-heavy' },
      `El dibujo tiene ${n(points)} puntos en ${n(objects)} ${objects === 1 ? 'trazado' : 'trazados'}: ` +
        `con más de ${n(MAX_IMPORT_POINTS)} puntos o ${n(MAX_IMPORT_OBJECTS)} trazados el editor iría lento al dibujar, deshacer y guardar. ${question}`,
    );
    const buttons = [
      ...(tooManyPoints ? [{ label: 'Simplificar', primary: true, onClick: () => resolve('simplify') }] : []),
      { label: 'Un trazado compuesto', primary: !tooManyPoints, onClick: () => resolve('compound') },
      { label: 'Tal cual', onClick: () => resolve('as-is') },
      { label: 'Cancelar', onClick: () => reject(new ImportCancelled()) },
    ];
    modal('Dibujo muy pesado', body, buttons, () => reject(new ImportCancelled()));
  });
}
