// Shape operations on the selected objects: weld, trim, intersect, exclude and
// front-minus-back computed by the path-geometry library; combine, which joins
// outlines into one even-odd path without computing anything; and break apart,
// which splits a compound outline into objects of their own, each outer
// contour with its holes. Everything works on outlines in page coordinates, so
// the results need no transform, and every operation is one undo step.
import { Path, type FabricObject, type Group } from 'fabric';
import type { EdObject, Editor } from '../core/editor';
import { busy, toast } from '../ui/toolkit';
import { convertToCurves } from './shapes-to-curves';
import {
  allOnPage,
  GeometryInputError,
  MAX_COMPUTED_NODES,
  outlineNodes,
  paintsFill,
  pathOutlineData,
  replaceObjects,
  runExclusive,
  styleFrom,
  tooManyNodes,
  type FillRule,
} from './outlines';
import { getEngine } from '../engine';
import { getGeometryLibrary, separateParts, uniteAll, type Scope } from './geometry-library';

export { getGeometryLibrary };

export type BooleanOpName = 'weld' | 'trim' | 'intersect' | 'exclude' | 'frontMinusBack';

/** The name each operation gives its result. */
export const RESULT_NAMES: Readonly<Record<BooleanOpName, string>> = Object.freeze({
  weld: 'Soldado',
  trim: 'Recortado',
  intersect: 'Intersección',
  exclude: 'Exclusión',
  frontMinusBack: 'Recorte',
});

const IMAGES_LEFT_OUT = 'Las imágenes no participan: vectorízalas primero.';

const isImage = (o: FabricObject) => o.type === 'image';
const isGroup = (o: FabricObject): o is Group => o.type === 'group' || o.type === 'activeselection';
const displayName = (o: FabricObject) => (o as EdObject).name || o.type;

/**
 * The operands: the selected objects without images, bottom first. Tells the
 * user when images were left out or when there are too few; null then.
 */
function operands(ed: Editor, minimum: number): FabricObject[] | null {
  const all = ed.canvas.getObjects();
  const selected = ed.selected().filter((o) => all.includes(o));
  const kept = selected.filter((o) => !isImage(o)).sort((a, b) => all.indexOf(a) - all.indexOf(b));
  if (kept.length < selected.length) toast(IMAGES_LEFT_OUT, 'info', 4000);
  if (kept.length < minimum) {
    toast(minimum === 1 ? 'Selecciona un objeto.' : `Selecciona al menos ${minimum} objetos (Mayús+clic o arrastrando un recuadro).`);
    return null;
  }
  return kept;
}

/** One leaf outline: the path data of an object in page coordinates and its fill rule. */
interface Leaf {
  data: string;
  rule: FillRule;
}

/**
 * The leaf outlines of an object: a path's own, a converted shape's or text's,
 * and a group's children's at any depth. Images inside groups are left out
 * (with `imagesFail`, as for combine, they make the operation fail).
 */
async function leaves(o: FabricObject, imagesFail: boolean): Promise<Leaf[]> {
  if (isGroup(o)) {
    const out: Leaf[] = [];
    for (const child of o.getObjects()) {
      if (isImage(child)) {
        if (imagesFail) throw new GeometryInputError(`el grupo «${displayName(o)}» contiene imágenes.`);
        continue;
      }
      out.push(...(await leaves(child, imagesFail)));
    }
    if (!out.length) {
      const images = o.getObjects().length > 0;
      throw new GeometryInputError(`el grupo «${displayName(o)}» no tiene formas${images ? ', solo imágenes' : ''}.`);
    }
    return out;
  }
  const rule: FillRule = o.fillRule === 'evenodd' ? 'evenodd' : 'nonzero';
  if (o.type === 'path') return [{ data: pathOutlineData(o as Path, displayName(o)), rule }];
  let made: FabricObject | null = null;
  try {
    made = await convertToCurves(o);
  } catch {
    made = null;
  }
  if (!made || made.type !== 'path') throw new GeometryInputError(`No se pudo convertir «${displayName(o)}» a curvas.`);
  return [{ data: pathOutlineData(made as Path, displayName(o)), rule }];
}

/** From this many nodes a computed operation shows the busy overlay while it works. */
const BUSY_NODES = 5_000;

/** The nodes of the outlines; refuses more than the library can handle in reasonable time. */
function checkNodes(list: readonly Leaf[]): number {
  const nodes = outlineNodes(list.map((leaf) => leaf.data));
  if (nodes > MAX_COMPUTED_NODES) throw new GeometryInputError(tooManyNodes(nodes));
  return nodes;
}

function itemOf(scope: Scope, leaf: Leaf): paper.PathItem {
  const item = new scope.CompoundPath({ pathData: leaf.data, insert: false });
  item.fillRule = leaf.rule;
  return item;
}

/** The library item of an operand's outlines: the one outline, or the union of a group's. */
function operandItem(scope: Scope, list: readonly Leaf[]): paper.PathItem {
  return list.length === 1 ? itemOf(scope, list[0]) : uniteAll(scope, list.map((leaf) => itemOf(scope, leaf)));
}

/** Reads a result's outline data, or null when it is empty. */
function resultData(item: paper.PathItem): string | null {
  if (item.isEmpty()) return null;
  const data = item.pathData;
  return data && /[0-9]/.test(data) ? data : null;
}

/** A new path in page coordinates (no transform) with an operand's look. */
function resultPath(data: string, source: FabricObject, opacityFrom: FabricObject, name: string, fillRule: FillRule): Path {
  const path = new Path(data, { ...styleFrom(source), opacity: opacityFrom.opacity ?? 1, fillRule });
  path.set({ left: path.pathOffset.x, top: path.pathOffset.y });
  const extra = path as EdObject;
  extra.name = name;
  const from = source as EdObject;
  if (from.vRole !== undefined) extra.vRole = from.vRole;
  if (from.vCmyk !== undefined) extra.vCmyk = structuredClone(from.vCmyk);
  return path;
}

/** The object whose look a result takes: the operand, or a group's first non-image child at any depth. */
function styleSource(o: FabricObject): FabricObject {
  if (!isGroup(o)) return o;
  for (const child of o.getObjects()) if (!isImage(child)) return styleSource(child);
  return o;
}

function failure(prefix: string, err: unknown): string {
  const message = err instanceof Error ? err.message : String(err);
  return `${prefix}: ${message}`;
}

// ---------------------------------------------------------------------------
// The five computed operations

/** Weld, trim, intersect, exclude or front-minus-back on the selection, as one undo step. */
export async function booleanOp(ed: Editor, op: BooleanOpName): Promise<void> {
  const ops = operands(ed, 2);
  if (!ops) return;
  await runExclusive(async () => {
    let data: string | null;
    try {
      const outlines: Leaf[][] = [];
      for (const o of ops) outlines.push(await leaves(o, false));
      const nodes = checkNodes(outlines.flat());
      const scope = await getGeometryLibrary();
      try {
        const compute = () => {
          const items = outlines.map((list) => operandItem(scope, list));
          const [bottom, ...rest] = items;
          let result: paper.PathItem;
          if (op === 'weld') result = uniteAll(scope, items);
          else if (op === 'trim') result = bottom.subtract(uniteAll(scope, rest), { insert: false });
          else if (op === 'frontMinusBack') result = items[items.length - 1].subtract(uniteAll(scope, items.slice(0, -1)), { insert: false });
          else if (op === 'intersect') result = rest.reduce((acc, it) => acc.intersect(it, { insert: false }), bottom);
          else result = rest.reduce((acc, it) => acc.exclude(it, { insert: false }), bottom);
          return resultData(result);
        };
        data = nodes > BUSY_NODES ? await busy('Calculando la forma…', compute) : compute();
      } finally {
        scope.project.clear();
      }
    } catch (err) {
      console.error(err);
      toast(failure('No se pudo completar', err), 'error', 6000);
      return;
    }
    if (data === null) {
      toast(op === 'intersect' ? 'Los objetos no se superponen.' : 'El resultado quedó vacío.', 'error');
      return;
    }
    if (!allOnPage(ed, ops)) {
      toast('No se pudo completar: la selección cambió mientras se calculaba.', 'error', 6000);
      return;
    }
    const styleFromTop = op === 'frontMinusBack';
    const giver = styleFromTop ? ops[ops.length - 1] : ops[0];
    const made = resultPath(data, styleSource(giver), giver, RESULT_NAMES[op], 'nonzero');
    const all = ed.canvas.getObjects();
    const removed = op === 'intersect' ? [] : op === 'trim' ? [ops[0]] : ops;
    const at = op === 'intersect' ? all.indexOf(ops[ops.length - 1]) + 1 : all.indexOf(ops[0]);
    replaceObjects(ed, removed, [made], at);
    toast(`${RESULT_NAMES[op]} listo.`);
  });
}

// ---------------------------------------------------------------------------
// Combine and break apart

/** Joins the selected outlines into one even-odd path ("Combinado"), as one undo step. */
export async function combine(ed: Editor): Promise<void> {
  const ops = operands(ed, 2);
  if (!ops) return;
  await runExclusive(async () => {
    let data: string;
    try {
      const parts: string[] = [];
      for (const o of ops) for (const leaf of await leaves(o, true)) parts.push(leaf.data);
      data = parts.join(' ');
    } catch (err) {
      console.error(err);
      toast(failure('No se pudo combinar', err), 'error', 6000);
      return;
    }
    if (!allOnPage(ed, ops)) {
      toast('No se pudo combinar: la selección cambió mientras se calculaba.', 'error', 6000);
      return;
    }
    const made = resultPath(data, styleSource(ops[0]), ops[0], 'Combinado', 'evenodd');
    replaceObjects(ed, ops, [made], ed.canvas.getObjects().indexOf(ops[0]));
    toast('Combinado en una sola curva (Ctrl+K para separar).');
  });
}

/**
 * Splits every selected outline into its parts: each outer contour with the
 * holes inside it becomes an object of its own ("{name} {n}"), all of them in
 * place of the operands, as one undo step. What is drawn does not change.
 */
export async function breakApart(ed: Editor): Promise<void> {
  const ops = operands(ed, 1);
  if (!ops) return;
  await runExclusive(async () => {
    const made: Path[] = [];
    const marked: FabricObject[] = [];
    let used: Scope | undefined;
    // The library is needed only where contours meet and must be resolved.
    const library = async () => (used = await getGeometryLibrary());
    try {
      const engine = await getEngine();
      for (const o of ops) {
        const list = await leaves(o, false);
        const { contours, parts } = await separateParts(library, engine, list, paintsFill(styleSource(o)));
        if (contours < 2 || !parts.length) continue;
        const base = (o as EdObject).name || 'Curva';
        const source = styleSource(o);
        parts.forEach((data, i) => made.push(resultPath(data, source, o, `${base} ${i + 1}`, 'evenodd')));
        marked.push(o);
      }
    } catch (err) {
      console.error(err);
      toast(failure('No se pudo separar', err), 'error', 6000);
      return;
    } finally {
      used?.project.clear();
    }
    if (!made.length) {
      toast('No hay partes separables: el objeto ya es una sola curva.');
      return;
    }
    if (!allOnPage(ed, marked)) {
      toast('No se pudo separar: la selección cambió mientras se calculaba.', 'error', 6000);
      return;
    }
    const all = ed.canvas.getObjects();
    replaceObjects(ed, marked, made, Math.min(...marked.map((o) => all.indexOf(o))));
    toast(`Separado en ${made.length} objetos.`);
  });
}
