// Sign-making effects built on contours: the silhouette (bands of colour or
// outlines at growing distances around or inside a design, as in sticker
// borders and layered signs) and the shadow (the design's silhouette offset,
// laid on the floor in perspective or spread as a glow, as a crisp vector for
// cut vinyl or as a blurred bitmap with transparency for print). Both dialogs
// act on the objects selected when they open, put their results next to the
// design in the stacking order and record one undo step. A refused or failed
// attempt leaves the page and the selection as they were.
import { FabricImage, Group, Path, type FabricObject } from 'fabric';
import type { EdObject, Editor } from '../core/editor';
import { currentUnit, formatMm, mmToPx, pxPerMm, toMm, unitToMm } from '../core/units';
import { getEngine } from '../engine';
import { checkBox, selectRow } from '../ui/form-rows';
import { busy, colorField, el, modal, numberField, toHex, toast } from '../ui/toolkit';
import { contourMessages, contourScale, makeContours, MAX_DISTANCE_MM, unionBounds } from './contours';
import { flattenPath, mapCommands, mulMat, type Cmd } from './projective';

// ---------------------------------------------------------------------------
// Options, kept for the whole run and shared by every opening of a dialog

export type SilhouetteDirection = 'out' | 'in';
export type SilhouetteKind = 'fill' | 'line';

export interface SilhouetteOptions {
  /** Outwards or inwards. */
  dir: SilhouetteDirection;
  /** Number of bands, 1 … 30. */
  steps: number;
  /** Distance between bands in mm. */
  stepMm: number;
  /** Filled bands or outlines only. */
  kind: SilhouetteKind;
  /** Colour of the band next to the design. */
  from: string;
  /** Colour of the last band. */
  to: string;
  /** Outline width in mm for `line`. */
  lineMm: number;
  /** Keep holes (letters such as O, A, B). */
  holes: boolean;
  smooth: boolean;
  /** Group the bands. */
  group: boolean;
}

export type ShadowKind = 'drop' | 'persp' | 'glow';

export interface ShadowOptions {
  kind: ShadowKind;
  color: string;
  /** Percent, 1 … 100. */
  opacity: number;
  /** Blur in mm; 0 gives a vector. */
  blurMm: number;
  /** Offset of a drop shadow in mm. */
  dxMm: number;
  dyMm: number;
  /** Growth (negative: shrinking) of the silhouette in mm. */
  spreadMm: number;
  /** Direction of a perspective shadow in degrees. */
  angle: number;
  /** Length of a perspective shadow in percent of the design's height, 5 … 200. */
  length: number;
}

export const defaultSilhouette: Readonly<SilhouetteOptions> = Object.freeze({
  dir: 'out',
  steps: 3,
  stepMm: 3,
  kind: 'fill',
  from: '#ffffff',
  to: '#1e88e5',
  lineMm: 0.3,
  holes: false,
  smooth: true,
  group: true,
});

export const defaultShadow: Readonly<ShadowOptions> = Object.freeze({
  kind: 'drop',
  color: '#000000',
  opacity: 60,
  blurMm: 2,
  dxMm: 3,
  dyMm: 3,
  spreadMm: 0,
  angle: 45,
  length: 110,
});

const silhouette: SilhouetteOptions = { ...defaultSilhouette };
const shadow: ShadowOptions = { ...defaultShadow };

/** The options as they stand (tests and diagnostics). */
export function effectOptions(): { silhouette: Readonly<SilhouetteOptions>; shadow: Readonly<ShadowOptions> } {
  return { silhouette, shadow };
}

// ---------------------------------------------------------------------------
// Limits

export const MAX_STEPS = 30;
export const MIN_STEP_MM = 0.05;
/**
 * Thinnest outline of a line silhouette: a width of 0 would draw nothing,
 * so widths are kept at this or more.
 */
export const MIN_LINE_MM = 0.05;
/** A glow grows the design by this much at least. */
export const MIN_GLOW_SPREAD_MM = 0.01;
/** Shadow length limits, in percent of the design's height. */
export const MIN_LENGTH = 5;
export const MAX_LENGTH = 200;
/**
 * A perspective shadow closer than this to the floor line (0° or 180°) is
 * too flat to see: its height is the length times the sine of the angle.
 */
export const FLAT_ANGLE_DEG = 2;
/** The blurred bitmap: finest resolution and longest side. */
export const SHADOW_PX_PER_MM = 8;
export const SHADOW_MAX_SIDE = 4000;
/** A blurred bitmap extends this many blurs beyond the shadow on every side. */
export const BLUR_REACH = 2.5;

const clamp = (v: number, lo: number, hi: number): number => Math.min(hi, Math.max(lo, v));

export const clampSteps = (v: number): number => clamp(Math.round(v), 1, MAX_STEPS);
export const clampStep = (mm: number): number => clamp(mm, MIN_STEP_MM, MAX_DISTANCE_MM);
export const clampLine = (mm: number): number => clamp(mm, MIN_LINE_MM, MAX_DISTANCE_MM);
export const clampOpacity = (v: number): number => clamp(Math.round(v), 1, 100);
export const clampBlur = (mm: number): number => clamp(mm, 0, MAX_DISTANCE_MM);
export const clampSigned = (mm: number): number => clamp(mm, -MAX_DISTANCE_MM, MAX_DISTANCE_MM);
export const clampLength = (v: number): number => clamp(Math.round(v), MIN_LENGTH, MAX_LENGTH);
export const roundAngle = (v: number): number => Math.round(v);

// ---------------------------------------------------------------------------
// Messages

export const effectMessages = {
  noSilhouetteSelection: 'Selecciona el diseño (formas, textos o una imagen sin fondo).',
  noShadowSelection: 'Selecciona el diseño al que quieres agregarle sombra.',
  noMemory: 'No hay memoria suficiente para esta imagen.',
  silhouetteDone: 'Silueta creada.',
  flatPerspective:
    'Con la dirección tan cerca de 0° o 180° la sombra queda aplastada sobre el piso y no se ve. Usa una dirección más inclinada (por ejemplo 45° o 135°).',
  hiddenDrop: 'Así la sombra queda escondida debajo del diseño y no se ve. Usa más desplazamiento, «Expandir» o «Difuminado».',
} as const;

/** "Silueta creada con 2 pasos (la forma desapareció antes de los 5)." or "Silueta creada.". */
export function silhouetteMessage(made: number, asked: number): string {
  return made < asked ? `Silueta creada con ${made} pasos (la forma desapareció antes de los ${asked}).` : effectMessages.silhouetteDone;
}

export function shadowMessage(kind: ShadowKind): string {
  return `${kind === 'glow' ? 'Resplandor creado' : 'Sombra creada'} (va detrás del diseño; se puede mover y cambiar su opacidad).`;
}

/** A length for messages, in the display unit ("0,05 mm", "100 cm"). */
const lengthText = (mm: number): string => formatMm(mm);

export function tooFarMessage(totalMm: number): string {
  return `La silueta llegaría a ${lengthText(totalMm)} del diseño y el máximo es ${lengthText(MAX_DISTANCE_MM)}. Usa menos pasos o una distancia menor.`;
}

export function tooFineStepMessage(leastMm: number): string {
  return `Con pasos tan cortos para un diseño de este tamaño las bandas no se distinguen. Usa al menos ${lengthText(leastMm)} por paso.`;
}

export function faintGlowMessage(spreadMm: number, blurMm: number): string {
  return `Así el resplandor es tan fino que no se ve. Usa al menos ${lengthText(spreadMm)} en «Expandir» o ${lengthText(blurMm)} en «Difuminado».`;
}

// ---------------------------------------------------------------------------
// Colours, distances and the perspective frame

/** Channel-wise a + (b − a) × f of two colours, rounded, as "#rrggbb" in lower case. */
export function mixColour(a: string, b: string, f: number): string {
  const ca = toHex(a), cb = toHex(b);
  let out = '#';
  for (let i = 1; i < 7; i += 2) {
    const x = parseInt(ca.slice(i, i + 2), 16), y = parseInt(cb.slice(i, i + 2), 16);
    out += Math.round(x + (y - x) * f).toString(16).padStart(2, '0');
  }
  return out;
}

/** The colour of band k of n (0 nearest the design). */
export function bandColour(k: number, n: number, from: string, to: string): string {
  return mixColour(from, to, n > 1 ? k / (n - 1) : 0);
}

/** k × step for k = 1 … steps, negative inwards. */
export function silhouetteDistances(o: Pick<SilhouetteOptions, 'dir' | 'steps' | 'stepMm'>): number[] {
  const sign = o.dir === 'in' ? -1 : 1;
  return Array.from({ length: o.steps }, (_, k) => sign * (k + 1) * o.stepMm);
}

export interface Box {
  x: number;
  y: number;
  w: number;
  h: number;
}

/**
 * Where a perspective shadow takes the corners of the design's box
 * (top-left, top-right, bottom-right, bottom-left, as eight numbers): the
 * bottom edge stays on the floor line and the top edge is laid back along the
 * direction, its height component halved.
 */
export function perspectiveQuad(b: Box, lengthPct: number, angleDeg: number): number[] {
  const l = (b.h * lengthPct) / 100, t = (angleDeg * Math.PI) / 180;
  const dx = l * Math.cos(t), top = b.y + b.h - 0.5 * l * Math.abs(Math.sin(t));
  return [b.x + dx, top, b.x + b.w + dx, top, b.x + b.w, b.y + b.h, b.x, b.y + b.h];
}

/** True when the direction lies within `FLAT_ANGLE_DEG` of the floor line. */
export function isFlatAngle(angleDeg: number): boolean {
  return Math.abs(Math.sin((angleDeg * Math.PI) / 180)) < Math.sin((FLAT_ANGLE_DEG * Math.PI) / 180);
}

/** The map from the box to the unit square, row order. */
export function boxToUnit(b: Box): number[] {
  return [1 / b.w, 0, -b.x / b.w, 0, 1 / b.h, -b.y / b.h, 0, 0, 1];
}

export interface ShadowRaster {
  /** Raster pixels per millimetre. */
  pxPerMm: number;
  width: number;
  height: number;
  /** The blur's standard deviation in raster pixels. */
  blurPx: number;
}

/**
 * The raster of a blurred shadow whose grown box is `wMm` × `hMm`: at most
 * 8 pixels per millimetre and at most 4000 pixels on the longer side.
 */
export function shadowRaster(wMm: number, hMm: number, blurMm: number): ShadowRaster {
  const res = Math.min(SHADOW_PX_PER_MM, SHADOW_MAX_SIDE / Math.max(wMm, hMm, 1e-9));
  return {
    pxPerMm: res,
    width: clamp(Math.ceil(wMm * res - 1e-9), 1, SHADOW_MAX_SIDE),
    height: clamp(Math.ceil(hMm * res - 1e-9), 1, SHADOW_MAX_SIDE),
    blurPx: blurMm * res,
  };
}

/** Half a pixel of the contour raster of these objects, in mm: shorter distances leave the outline as it is. */
function halfContourPixelMm(objects: readonly FabricObject[], distancesMm: readonly number[]): number {
  return 0.5 / (contourScale(objects, distancesMm) * pxPerMm);
}

/** The objects' box on the page in mm. */
function unionMm(objects: readonly FabricObject[]): Box {
  const b = unionBounds(objects);
  return { x: toMm(b.left), y: toMm(b.top), w: toMm(b.width), h: toMm(b.height) };
}

/** Rounds a length up to 3 decimals (a bound that must be reached, not missed by rounding). */
const ceil3 = (mm: number): number => Math.ceil(mm * 1000 - 1e-6) / 1000;

// ---------------------------------------------------------------------------
// Placing results

/** A failure whose message goes to the user as it is. */
class Refusal extends Error {}

/** Inserts the objects, in order, under the lowest of the design's objects or just over the highest. */
function place(ed: Editor, design: readonly FabricObject[], added: readonly FabricObject[], below: boolean): void {
  const canvas = ed.canvas;
  const all = canvas.getObjects();
  const indices = design.map((o) => all.indexOf(o));
  const at = below ? Math.min(...indices) : Math.max(...indices) + 1;
  ed.suspendHistory++;
  try {
    canvas.insertAt(at, ...added);
  } finally {
    ed.suspendHistory--;
  }
  ed.select(added);
  ed.emit('commit');
  ed.emit('changed');
}

/**
 * Runs an effect on the design under the busy overlay, without a selection
 * around it (the objects are measured and drawn where they are on the page).
 * A failure reselects the design and shows its message; gives false then, so
 * that the dialog stays open for another try.
 */
async function attempt(
  ed: Editor,
  objects: readonly FabricObject[],
  message: string,
  work: (design: FabricObject[]) => Promise<void>,
): Promise<boolean> {
  const canvas = ed.canvas;
  canvas.discardActiveObject();
  canvas.requestRenderAll();
  const design = objects.filter((o) => canvas.getObjects().includes(o));
  try {
    if (!design.length) throw new Refusal(contourMessages.nothing);
    await busy(message, () => work(design));
    return true;
  } catch (err) {
    if (!(err instanceof Refusal)) console.error(err);
    ed.select(design);
    toast(err instanceof Error ? err.message : String(err), 'error', 6000);
    return false;
  }
}

// ---------------------------------------------------------------------------
// The silhouette

/**
 * "Crear silueta": bands at k × step around (or inside) the design, coloured
 * from `from` to `to`, outward filled bands under the design and the others
 * over it, larger bands below smaller ones; grouped as "Silueta" when asked
 * and there are several; selected; one undo step.
 */
export async function createSilhouette(ed: Editor, objects: readonly FabricObject[], o: SilhouetteOptions): Promise<boolean> {
  const distances = silhouetteDistances(o);
  const reach = o.steps * o.stepMm;
  if (reach > MAX_DISTANCE_MM) {
    toast(tooFarMessage(reach), 'error', 6000);
    return false;
  }
  return attempt(ed, objects, 'Calculando la silueta…', async (design) => {
    const half = halfContourPixelMm(design, distances);
    if (o.stepMm < half) throw new Refusal(tooFineStepMessage(ceil3(half)));
    const bands = await makeContours(ed, design, distances, { mode: 'fill', color: o.from, smooth: o.smooth, outerOnly: !o.holes });
    const n = bands.length;
    bands.forEach((band, k) => {
      const colour = bandColour(k, n, o.from, o.to);
      if (o.kind === 'fill') band.set({ fill: colour, stroke: null, strokeWidth: 0 });
      else band.set({ fill: null, stroke: colour, strokeWidth: mmToPx(o.lineMm), strokeUniform: true });
      (band as EdObject).name = `Silueta ${k + 1}`;
      band.setCoords();
    });
    // Larger bands lie below smaller ones.
    const stacked = o.dir === 'out' ? [...bands].reverse() : bands;
    let added: FabricObject[] = stacked;
    if (o.group && stacked.length > 1) {
      const g = new Group(stacked);
      (g as EdObject).name = 'Silueta';
      added = [g];
    }
    place(ed, design, added, o.dir === 'out' && o.kind === 'fill');
    toast(silhouetteMessage(n, o.steps), 'info', 5000);
  });
}

// ---------------------------------------------------------------------------
// The shadow

/** A path's data as text. */
function pathData(path: Path): string {
  return (path.path as unknown as (string | number)[][]).map((c) => c.join(' ')).join(' ');
}

const n3 = (v: number): string => String(Math.round(v * 1000) / 1000);

/** Commands as outline data, numbers with at most 3 decimals. */
function commandData(cmds: readonly Cmd[]): string {
  return cmds.map((c) => [c[0], ...c.slice(1).map((v) => n3(v as number))].join(' ')).join(' ');
}

/** A shadow path from outline data in page coordinates, filled with the colour. */
function shadowPath(data: string, colour: string): Path {
  const path = new Path(data, {
    fill: colour,
    stroke: null,
    strokeWidth: 0,
    strokeUniform: true,
    fillRule: 'evenodd',
    strokeLineJoin: 'round',
  });
  path.set({ left: path.pathOffset.x, top: path.pathOffset.y });
  path.setCoords();
  return path;
}

/** The contour laid on the floor: its box mapped so that its base stays and its top leans along the direction. */
async function onTheFloor(contour: Path, o: ShadowOptions): Promise<Path> {
  const r = contour.getBoundingRect();
  const box: Box = { x: r.left, y: r.top, w: r.width, h: r.height };
  const engine = await getEngine();
  const h = box.w > 0 && box.h > 0 ? engine.homography(perspectiveQuad(box, o.length, o.angle)) : null;
  if (!h) throw new Refusal(effectMessages.flatPerspective);
  const m = mulMat(h, boxToUnit(box));
  const cmds = mapCommands(flattenPath(contour, Math.max(box.w, box.h) / 60), m);
  return shadowPath(commandData(cmds), contour.fill as string);
}

/** Where the time of a blurred shadow went, in milliseconds (for the benchmarks). */
export interface ShadowTiming {
  contour: number;
  blur: number;
  encode: number;
  image: number;
  rasterWidth: number;
  rasterHeight: number;
}

/**
 * The shadow as a blurred bitmap: its box grown by 2.5 blurs on every side,
 * drawn through a Gaussian blur into a transparent raster, encoded as PNG and
 * placed as an image scaled back to page size on the grown box's centre.
 */
async function blurred(shape: Path, blurMm: number, timing?: ShadowTiming): Promise<FabricImage> {
  const b = shape.getBoundingRect();
  const grow = mmToPx(BLUR_REACH * blurMm);
  const cx = b.left + b.width / 2, cy = b.top + b.height / 2;
  const r = shadowRaster(toMm(b.width + 2 * grow), toMm(b.height + 2 * grow), blurMm);
  const k = r.pxPerMm / pxPerMm; // raster pixels per page pixel
  let t = performance.now();
  const canvas = document.createElement('canvas');
  canvas.width = r.width;
  canvas.height = r.height;
  let url = 'data:,';
  try {
    const ctx = canvas.getContext('2d');
    if (ctx) {
      ctx.filter = `blur(${r.blurPx}px)`;
      ctx.setTransform(k, 0, 0, k, r.width / 2 - cx * k, r.height / 2 - cy * k);
      const [a, bb, c, d, e, f] = shape.calcTransformMatrix();
      ctx.transform(a, bb, c, d, e, f);
      ctx.translate(-shape.pathOffset.x, -shape.pathOffset.y);
      ctx.fillStyle = String(shape.fill);
      ctx.fill(new Path2D(pathData(shape)), 'evenodd');
      if (timing) timing.blur = performance.now() - t;
      t = performance.now();
      try {
        url = canvas.toDataURL('image/png');
      } catch {
        // Out of memory: reported below like an empty encoding.
      }
      if (timing) Object.assign(timing, { encode: performance.now() - t, rasterWidth: r.width, rasterHeight: r.height });
    }
  } finally {
    canvas.width = canvas.height = 0;
  }
  if (!url.startsWith('data:image/png')) throw new Refusal(effectMessages.noMemory);
  t = performance.now();
  const img = await FabricImage.fromURL(url);
  img.set({ left: cx, top: cy, scaleX: 1 / k, scaleY: 1 / k });
  img.setCoords();
  if (timing) timing.image = performance.now() - t;
  return img;
}

/**
 * Refuses shadows that would not show: one lying flat on the floor line; a
 * glow that neither grows nor blurs beyond the design by half a pixel of the
 * rasters that make it; a drop shadow that, without blur, stays hidden under
 * the design (moved less than it was shrunk).
 */
function checkVisible(design: readonly FabricObject[], o: ShadowOptions, spreadMm: number): void {
  if (o.kind === 'persp') {
    if (isFlatAngle(o.angle)) throw new Refusal(effectMessages.flatPerspective);
    return;
  }
  const halfContour = halfContourPixelMm(design, [spreadMm]);
  const box = unionMm(design);
  const grown = Math.max(box.w, box.h) + 2 * Math.max(0, spreadMm) + 2 * BLUR_REACH * o.blurMm;
  const res = shadowRaster(grown, grown, o.blurMm).pxPerMm;
  const halfBlur = 0.5 / res;
  const shows = spreadMm >= halfContour || (o.blurMm > 0 && o.blurMm >= halfBlur);
  if (o.kind === 'glow' && !shows) throw new Refusal(faintGlowMessage(ceil3(halfContour), ceil3(halfBlur)));
  // Shrunk by s and moved by no more than s, a shape stays inside itself.
  if (o.kind === 'drop' && !shows && Math.hypot(o.dxMm, o.dyMm) + Math.min(0, spreadMm) < halfContour) {
    throw new Refusal(effectMessages.hiddenDrop);
  }
}

/**
 * "Crear sombra": the design's contour at the spread, moved, laid on the
 * floor or left around as a glow; blurred into a bitmap when asked; at the
 * opacity, named, under the design, selected; one undo step.
 */
export async function createShadow(ed: Editor, objects: readonly FabricObject[], o: ShadowOptions, timing?: ShadowTiming): Promise<boolean> {
  return attempt(ed, objects, 'Creando la sombra…', async (design) => {
    const spread = o.kind === 'glow' ? Math.max(o.spreadMm, MIN_GLOW_SPREAD_MM) : o.spreadMm;
    checkVisible(design, o, spread);
    const colour = toHex(o.color);
    let t = performance.now();
    const [contour] = await makeContours(ed, design, [spread], { mode: 'fill', color: colour, smooth: true, outerOnly: false });
    if (timing) timing.contour = performance.now() - t;
    let shape = shadowPath(pathData(contour), colour);
    if (o.kind === 'drop') {
      shape.set({ left: shape.left + mmToPx(o.dxMm), top: shape.top + mmToPx(o.dyMm) });
      shape.setCoords();
    } else if (o.kind === 'persp') {
      shape = await onTheFloor(shape, o);
    }
    t = performance.now();
    const result: FabricObject = o.blurMm > 0 ? await blurred(shape, o.blurMm, timing) : shape;
    result.set({ opacity: o.opacity / 100 });
    (result as EdObject).name = o.kind === 'glow' ? 'Resplandor' : 'Sombra';
    place(ed, design, [result], true);
    toast(shadowMessage(o.kind), 'info', 5000);
  });
}

// ---------------------------------------------------------------------------
// Dialog fields

interface Field {
  el: HTMLElement;
  /**
   * Reads the typed text once more and stores it; the message for the user
   * when it is not a number (1e999 is not one either).
   */
  check(): string | null;
}

interface FieldSpec {
  label: string;
  value: number;
  /** Stores a value read from the field and gives what was stored (clamped, rounded). */
  apply: (v: number) => number;
  /** "mm" for a length in the display unit, else the suffix shown. */
  unit?: string;
  step: number;
  min?: number;
  max?: number;
  decimals?: number;
  /** The accepted range as the message says it ("entre 1 y 30"). */
  range?: string;
}

function typedNumber(text: string): number {
  const t = text.trim().replace(',', '.');
  return t === '' ? NaN : Number(t);
}

function field(desc: FieldSpec): Field {
  const unit = currentUnit();
  const isLength = desc.unit === 'mm';
  const f = numberField(
    desc.label,
    desc.value,
    (v) => {
      if (Number.isFinite(v)) f.set(desc.apply(v));
    },
    { unit: desc.unit, step: desc.step, min: desc.min, max: desc.max, decimals: desc.decimals ?? 0 },
  );
  return {
    el: f.el,
    check() {
      const typed = typedNumber(f.input.value);
      if (!Number.isFinite(typed)) return `«${desc.label}» debe ser un número${desc.range ? ` ${desc.range}` : ''}.`;
      f.set(desc.apply(isLength ? unitToMm(typed, unit) : typed));
      return null;
    },
  };
}

const lengthRange = (lo: number, hi: number): string =>
  `entre ${lo < 0 ? `−${lengthText(-lo)}` : lengthText(lo)} y ${lengthText(hi)}`;

/** Checks every field; shows the first complaint and gives false, else true. */
function checkFields(fields: readonly Field[]): boolean {
  for (const f of fields) {
    const message = f.check();
    if (message) {
      toast(message, 'error', 6000);
      return false;
    }
  }
  return true;
}

function labelled(label: string, ...control: HTMLElement[]): HTMLElement {
  return el('div', { class: 'row' }, el('span', { class: 'lbl' }, label), el('div', null, ...control));
}

// ---------------------------------------------------------------------------
// The dialog "Silueta"

/** Opens "Silueta" for the objects selected now. */
export function silhouetteDialog(ed: Editor): void {
  const objects = ed.selected();
  if (!objects.length) {
    toast(effectMessages.noSilhouetteSelection, 'error');
    return;
  }
  const o = silhouette;
  const fields: Field[] = [
    field({ label: 'Pasos', value: o.steps, apply: (v) => (o.steps = clampSteps(v)), step: 1, min: 1, max: MAX_STEPS, range: `entre 1 y ${MAX_STEPS}` }),
    field({
      label: 'Distancia de cada paso',
      value: o.stepMm,
      apply: (v) => (o.stepMm = clampStep(v)),
      unit: 'mm',
      step: 0.5,
      min: MIN_STEP_MM,
      max: MAX_DISTANCE_MM,
      range: lengthRange(MIN_STEP_MM, MAX_DISTANCE_MM),
    }),
    field({
      label: 'Grosor de línea',
      value: o.lineMm,
      apply: (v) => (o.lineMm = clampLine(v)),
      unit: 'mm',
      step: 0.1,
      min: MIN_LINE_MM,
      max: MAX_DISTANCE_MM,
      range: lengthRange(MIN_LINE_MM, MAX_DISTANCE_MM),
    }),
  ];
  const body = el(
    'div',
    { class: 'effects-dialog silhouette-dialog' },
    selectRow<SilhouetteDirection>('Dirección', [['out', 'Hacia afuera'], ['in', 'Hacia adentro']], o.dir, (v) => (o.dir = v)),
    selectRow<SilhouetteKind>('Tipo', [['fill', 'Bandas de color (rellenas)'], ['line', 'Solo líneas']], o.kind, (v) => (o.kind = v)),
    fields.map((f) => f.el),
    labelled(
      'Color junto al diseño',
      colorField(o.from, false, (v) => {
        if (v) o.from = v;
      }),
    ),
    labelled(
      'Color del último paso',
      colorField(o.to, false, (v) => {
        if (v) o.to = v;
      }),
      el('div', { class: 'hint' }, 'Los pasos del medio toman los colores intermedios.'),
    ),
    checkBox('Respetar los huecos (letras como O, A, B)', o.holes, (on) => (o.holes = on)),
    checkBox('Suavizar curvas', o.smooth, (on) => (o.smooth = on)),
    checkBox('Agrupar la silueta', o.group, (on) => (o.group = on)),
    el('p', { class: 'note' }, 'Un paso blanco hacia afuera es el típico borde de sticker. Varios pasos con colores dan el efecto de letrero en capas.'),
  );
  modal('Silueta', body, [
    { label: 'Cancelar' },
    {
      label: 'Crear silueta',
      primary: true,
      onClick: async () => checkFields(fields) && createSilhouette(ed, objects, { ...o }),
    },
  ]);
}

// ---------------------------------------------------------------------------
// The dialog "Sombra"

/** The colour that goes with a change of type: black turns gold for a glow; a colour the user chose stays. */
export function colourForKind(kind: ShadowKind, colour: string): string {
  return kind === 'glow' && toHex(colour).toLowerCase() === '#000000' ? '#ffd700' : colour;
}

/** Opens "Sombra" for the objects selected now. */
export function shadowDialog(ed: Editor): void {
  const objects = ed.selected();
  if (!objects.length) {
    toast(effectMessages.noShadowSelection, 'error');
    return;
  }
  const o = shadow;
  const common: Field[] = [
    field({ label: 'Opacidad', value: o.opacity, apply: (v) => (o.opacity = clampOpacity(v)), unit: '%', step: 5, min: 1, max: 100, range: 'entre 1 y 100' }),
    field({
      label: 'Difuminado',
      value: o.blurMm,
      apply: (v) => (o.blurMm = clampBlur(v)),
      unit: 'mm',
      step: 0.5,
      min: 0,
      max: MAX_DISTANCE_MM,
      range: lengthRange(0, MAX_DISTANCE_MM),
    }),
    field({
      label: 'Expandir',
      value: o.spreadMm,
      apply: (v) => (o.spreadMm = clampSigned(v)),
      unit: 'mm',
      step: 0.5,
      min: -MAX_DISTANCE_MM,
      max: MAX_DISTANCE_MM,
      range: lengthRange(-MAX_DISTANCE_MM, MAX_DISTANCE_MM),
    }),
  ];
  let specific: Field[] = [];
  const specificSlot = el('div', { class: 'shadow-kind-fields' });
  const showSpecific = () => {
    if (o.kind === 'drop') {
      const offset = (label: string, key: 'dxMm' | 'dyMm') =>
        field({
          label,
          value: o[key],
          apply: (v) => (o[key] = clampSigned(v)),
          unit: 'mm',
          step: 0.5,
          min: -MAX_DISTANCE_MM,
          max: MAX_DISTANCE_MM,
          range: lengthRange(-MAX_DISTANCE_MM, MAX_DISTANCE_MM),
        });
      specific = [offset('Desplazamiento X', 'dxMm'), offset('Desplazamiento Y', 'dyMm')];
    } else if (o.kind === 'persp') {
      specific = [
        field({ label: 'Dirección (°)', value: o.angle, apply: (v) => (o.angle = roundAngle(v)), step: 5 }),
        field({
          label: 'Largo (% del alto)',
          value: o.length,
          apply: (v) => (o.length = clampLength(v)),
          step: 5,
          min: MIN_LENGTH,
          max: MAX_LENGTH,
          range: `entre ${MIN_LENGTH} y ${MAX_LENGTH}`,
        }),
      ];
    } else {
      specific = [];
    }
    specificSlot.replaceChildren(...specific.map((f) => f.el));
  };
  showSpecific();
  const colourSlot = el('div', { class: 'shadow-colour' });
  const showColour = () =>
    colourSlot.replaceChildren(
      colorField(o.color, false, (v) => {
        if (v) o.color = v;
      }),
    );
  showColour();
  const body = el(
    'div',
    { class: 'effects-dialog shadow-dialog' },
    selectRow<ShadowKind>(
      'Tipo',
      [
        ['drop', 'Paralela (desplazada)'],
        ['persp', 'En perspectiva (en el piso)'],
        ['glow', 'Resplandor (alrededor)'],
      ],
      o.kind,
      (kind) => {
        o.kind = kind;
        const next = colourForKind(kind, o.color);
        if (next !== o.color) {
          o.color = next;
          showColour();
        }
        showSpecific();
      },
    ),
    labelled('Color', colourSlot),
    common.map((f) => f.el),
    specificSlot,
    el(
      'p',
      { class: 'note' },
      'Con difuminado 0 la sombra es un vector nítido (sirve para vinilo de corte). Con difuminado queda como imagen suave con transparencia, para imprimir.',
    ),
  );
  modal('Sombra', body, [
    { label: 'Cancelar' },
    {
      label: 'Crear sombra',
      primary: true,
      onClick: async () => checkFields([...common, ...specific]) && createShadow(ed, objects, { ...o }),
    },
  ]);
}
