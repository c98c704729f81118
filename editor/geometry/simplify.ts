// Node reduction: refits the selected paths with as few Bezier segments as a
// tolerance around their old shape allows, corners kept sharp. The page side
// gathers every path (inside groups too) with the matrix that takes it to the
// page, makes one engine call for all of them and writes back the paths that
// came out with fewer nodes, each one staying exactly in place.
import type { FabricObject, Group, Path } from 'fabric';
import type { Editor } from '../core/editor';
import { formatNumberEs, mmToPx } from '../core/units';
import { getEngine } from '../engine';
import { checkBox, numberRow } from '../ui/form-rows';
import { busy, el, modal, segmented, toast } from '../ui/toolkit';
import { commandFrameToPage } from './outlines';
import type { PathCommand } from './path-model';
import { writeCommands } from './shapes-to-curves';

export interface SimplifyOptions {
  /** Largest distance, in millimetres on the page, the new outline may stray from the old one. */
  toleranceMm: number;
  /** Find corners and fit between them, so that they stay sharp. */
  keepCorners: boolean;
  /** A corner is where the outline turns by more than this many degrees. */
  cornerAngle: number;
}

export const defaultSimplify: Readonly<SimplifyOptions> = Object.freeze({ toleranceMm: 0.2, keepCorners: true, cornerAngle: 40 });

export interface SimplifyResult {
  /** Node counts before and after, over every path processed. */
  before: number;
  after: number;
  /** Paths processed. */
  paths: number;
  /** Messages of the paths that could not be reduced (they stay as they were). */
  errors: string[];
}

/** The dialog's levels: name and tolerance in millimetres. */
export const LEVELS: ReadonlyArray<readonly [string, number]> = [
  ['Fino', 0.05],
  ['Normal', 0.2],
  ['Fuerte', 0.5],
  ['Máximo', 1],
];

export const MIN_TOLERANCE_MM = 0.01;
export const MIN_CORNER_ANGLE = 10;
export const MAX_CORNER_ANGLE = 170;

/**
 * The tolerance a typed value gives: anything that is not a positive number
 * (empty, text, zero, negative) is the default 0.2 mm; a positive value
 * below 0.01 mm becomes 0.01 mm, the finest the dialog offers.
 */
export function toleranceFrom(typed: number): number {
  if (!Number.isFinite(typed) || typed <= 0) return defaultSimplify.toleranceMm;
  return Math.max(MIN_TOLERANCE_MM, typed);
}

/** The corner angle a typed value gives: not a positive number is 40°; otherwise kept within 10°…170°. */
export function cornerAngleFrom(typed: number): number {
  if (!Number.isFinite(typed) || typed <= 0) return defaultSimplify.cornerAngle;
  return Math.min(MAX_CORNER_ANGLE, Math.max(MIN_CORNER_ANGLE, typed));
}

/** The message after a reduction: "{before} → {after} nodos (−{percent} %)." */
export function reductionMessage(before: number, after: number): string {
  const percent = before > 0 ? Math.round((1 - after / before) * 100) : 0;
  return `${formatNumberEs(before)} → ${formatNumberEs(after)} nodos (−${formatNumberEs(percent)} %).`;
}

/** Node count: a path's commands other than Z; a group's members' sum; 0 for anything else. */
export function nodeCount(o: FabricObject): number {
  if (o.type === 'path') {
    let n = 0;
    for (const cmd of ((o as Path).path ?? []) as unknown as (string | number)[][]) if (String(cmd[0]).toUpperCase() !== 'Z') n++;
    return n;
  }
  if (o.type === 'group') return (o as Group).getObjects().reduce((sum, m) => sum + nodeCount(m), 0);
  return 0;
}

const NUMBERS_PER_VERB: Readonly<Record<string, number>> = { M: 2, L: 2, C: 6, Q: 4, Z: 0 };

/** A path's commands as the engine reads them: verb letters and their numbers, absolute. */
function engineInput(path: Path): { verbs: string; coords: number[]; matrix: number[] } {
  let verbs = '';
  const coords: number[] = [];
  for (const cmd of (path.path ?? []) as unknown as (string | number)[][]) {
    const verb = String(cmd[0]).toUpperCase();
    const count = NUMBERS_PER_VERB[verb];
    if (count === undefined) continue;
    verbs += verb;
    for (let k = 1; k <= count; k++) coords.push(Number(cmd[k]));
  }
  return { verbs, coords, matrix: commandFrameToPage(path) };
}

/** The engine's path data (absolute M, L, C and Z with their numbers, space separated) as a command list. */
export function readCommands(data: string): PathCommand[] {
  const out: PathCommand[] = [];
  const tokens = data.trim().split(/\s+/);
  for (let i = 0; i < tokens.length; ) {
    const verb = tokens[i++];
    const count = NUMBERS_PER_VERB[verb];
    if (count === undefined) throw new Error(`Orden de trazado desconocida: ${verb}`);
    const cmd: PathCommand = [verb];
    for (let k = 0; k < count; k++) cmd.push(Number(tokens[i++]));
    out.push(cmd);
  }
  return out;
}

/** The paths among the objects and inside their groups at any depth, and the groups that hold them. */
function gather(objects: readonly FabricObject[], paths: Path[], groups: Group[]): void {
  for (const o of objects) {
    if (o.type === 'path') paths.push(o as Path);
    else if (o.type === 'group') {
      groups.push(o as Group);
      gather((o as Group).getObjects(), paths, groups);
    }
  }
}

/**
 * Reduces the nodes of every path among the objects (group members at any
 * depth); texts and shapes are left alone. A path is rewritten only when it
 * comes out with fewer nodes. When at least one path was processed, `commit`,
 * `modified` and `changed` are emitted: one undo step.
 */
export async function simplifyObjects(ed: Editor, objects: readonly FabricObject[], options: SimplifyOptions): Promise<SimplifyResult> {
  const paths: Path[] = [];
  const groups: Group[] = [];
  gather(objects, paths, groups);
  const result: SimplifyResult = { before: 0, after: 0, paths: paths.length, errors: [] };
  if (!paths.length) return result;
  const engine = await getEngine();
  const outs = engine.simplifyPaths(paths.map(engineInput), {
    tolerance: mmToPx(options.toleranceMm),
    keepCorners: options.keepCorners,
    cornerAngle: options.cornerAngle,
  });
  paths.forEach((path, i) => {
    const out = outs[i];
    const before = nodeCount(path);
    result.before += before;
    if (out?.error) result.errors.push(out.error);
    if (out?.data && out.after < before) {
      writeCommands(path, readCommands(out.data));
      result.after += Math.min(before, nodeCount(path));
    } else {
      result.after += before;
    }
  });
  // Groups take the new bounds of their members, innermost first, and so
  // does a selection of several objects.
  for (const g of [...groups].reverse()) g.triggerLayout();
  const active = ed.canvas.getActiveObject();
  if (active?.type === 'activeselection') (active as Group).triggerLayout();
  ed.canvas.requestRenderAll();
  ed.emit('commit');
  ed.emit('modified');
  ed.emit('changed');
  return result;
}

// ---------------------------------------------------------------------------
// The dialog "Reducir nodos"

/** The dialog's choices, kept for the whole run of the program. */
const dialogOptions: SimplifyOptions = { ...defaultSimplify };

/** Opens "Reducir nodos" for the selected objects. */
export function simplifyDialog(ed: Editor): void {
  if (!ed.selected().length) {
    toast('Selecciona curvas o un grupo vectorizado.');
    return;
  }
  const o = dialogOptions;
  const toleranceRow = numberRow('Tolerancia (mm): cuánto puede alejarse la curva nueva', o.toleranceMm, 0.05, (typed) => {
    o.toleranceMm = toleranceFrom(typed);
    return o.toleranceMm;
  }, MIN_TOLERANCE_MM);
  const toleranceInput = toleranceRow.querySelector('input') as HTMLInputElement;
  const level = LEVELS.find(([, mm]) => mm === o.toleranceMm)?.[1] ?? NaN;
  const levels = segmented(
    LEVELS.map(([name, mm]) => [mm, `${name} (${formatNumberEs(mm)} mm)`] as const),
    level,
    (mm) => {
      o.toleranceMm = mm;
      toleranceInput.value = String(mm);
    },
  );
  const angleRow = numberRow('Ángulo de esquina (°)', o.cornerAngle, 5, (typed) => {
    o.cornerAngle = cornerAngleFrom(typed);
    return o.cornerAngle;
  }, MIN_CORNER_ANGLE);
  (angleRow.querySelector('input') as HTMLInputElement).max = String(MAX_CORNER_ANGLE);
  const body = el(
    'div',
    { class: 'simplify-dialog' },
    el('div', { class: 'row' }, el('span', { class: 'lbl' }, 'Nivel'), levels),
    toleranceRow,
    angleRow,
    checkBox('Conservar las esquinas en punta', o.keepCorners, (on) => (o.keepCorners = on)),
    el(
      'p',
      { class: 'note' },
      'Ideal para lo vectorizado: menos nodos = cortes más suaves y rápidos, y curvas fáciles de editar. Si el resultado no te gusta, Ctrl+Z.',
    ),
  );
  modal('Reducir nodos', body, [
    { label: 'Cancelar' },
    {
      label: 'Reducir',
      primary: true,
      onClick: async () => {
        let r: SimplifyResult;
        try {
          r = await busy('Reduciendo nodos…', () => simplifyObjects(ed, ed.selected(), { ...o }));
        } catch (err) {
          console.error(err);
          toast(`No se pudo reducir: ${err instanceof Error ? err.message : String(err)}`, 'error', 6000);
          return false;
        }
        if (!r.paths) {
          toast('No hay curvas en la selección (convierte a curvas primero).', 'error');
          return false;
        }
        if (r.errors.length && r.after === r.before) {
          toast(r.errors[0], 'error', 6000);
          return undefined;
        }
        toast(reductionMessage(r.before, r.after), 'info', 5000);
        return undefined;
      },
    },
  ]);
}
