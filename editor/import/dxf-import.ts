// DXF drawings from CAD and other cutter programs. The engine reads the file
// into paths in millimetres grouped by layer (lines as lines, curves as cubic
// Béziers); here they become canvas paths in page pixels: one group named
// after the file with one sub-group per layer (a layer of one path is that
// path), thin uniform strokes in the entity colours and no fill, centred on
// the page at their true size, selected, as one undo step. What the file
// held that could not be drawn is told in a toast. The engine reads the file
// in a worker (a hostile file cannot freeze the page, and "Cancelar" stops
// it); a drawing of an absurd size or too many points is asked about first.
import { FabricObject, Group, Path, Point } from 'fabric';
import type { EdObject, Editor } from '../core/editor';
import { pxPerMm } from '../core/units';
import type { DxfDrawing } from '../engine';
import { busy, toast } from '../ui/toolkit';
import { skippedMessage, type DxfRequest, type DxfSummary } from './dxf-packing';
import { absurdSize, askDrawingScale, askHeavyDrawing, heavyDrawing, scaleNote } from './import-size';
import { ReaderWorker } from './reader-worker';

export { skippedMessage } from './dxf-packing';

/** Stroke of imported outlines: thin and uniform, as CAD programs show them. */
export const DXF_STROKE_MM = 0.25;

type Command = ['M', number, number] | ['L', number, number] | ['C', number, number, number, number, number, number] | ['Z'];

function hex(rgb: number): string {
  return `#${(rgb & 0xffffff).toString(16).padStart(6, '0')}`;
}

/** Smallest and largest value of a cubic Bézier coordinate on [0, 1]: its ends and its extrema. */
function cubicRange(p0: number, p1: number, p2: number, p3: number, range: [number, number]): void {
  range[0] = Math.min(range[0], p3);
  range[1] = Math.max(range[1], p3);
  if (p1 >= range[0] && p1 <= range[1] && p2 >= range[0] && p2 <= range[1]) return;
  // Roots of the derivative a t² + b t + c (divided by 3).
  const a = -p0 + 3 * p1 - 3 * p2 + p3, b = 2 * (p0 - 2 * p1 + p2), c = p1 - p0;
  const at = (t: number) => {
    if (t > 0 && t < 1) {
      const u = 1 - t;
      const v = u * u * u * p0 + 3 * u * u * t * p1 + 3 * u * t * t * p2 + t * t * t * p3;
      range[0] = Math.min(range[0], v);
      range[1] = Math.max(range[1], v);
    }
  };
  if (Math.abs(a) < 1e-12) {
    if (Math.abs(b) > 1e-12) at(-c / b);
    return;
  }
  const disc = b * b - 4 * a * c;
  if (disc < 0) return;
  const r = Math.sqrt(disc);
  at((-b + r) / (2 * a));
  at((-b - r) / (2 * a));
}

/**
 * Most objects an import makes. Past it, the paths of each layer are joined
 * by colour into compound paths: a CAD file of 200,000 separate lines would
 * otherwise become as many objects (seconds to build, hundreds of megabytes
 * per undo step). Their closed subpaths end with a line back to the start.
 */
export const MAX_DXF_OBJECTS = 10_000;

/** How drawing paths become objects: one each, one per layer and colour, or all in one. */
type Joining = 'each' | 'layer-colour' | 'one';

/** The paths as canvas paths in page pixels, joined as `joining` says. */
function buildPaths(d: DxfDrawing, joining: Joining): { path: Path; layer: number }[] {
  const merge = joining !== 'each';
  const k = pxPerMm;
  const strokeWidth = DXF_STROKE_MM * k;
  // Where each drawing path starts in the points and in the verbs.
  const n = d.verbCount.length;
  const pointAt = new Uint32Array(n);
  const verbAt = new Uint32Array(n);
  for (let i = 0, p = 0, v = 0; i < n; i++) {
    pointAt[i] = p;
    verbAt[i] = v;
    for (let s = 0; s < d.verbCount[i]; s++) p += d.verbs[v + s] === 0 ? 1 : 3;
    p++;
    v += d.verbCount[i];
  }
  // The drawing paths of each object, in drawing order.
  const lists: number[][] = [];
  if (joining === 'one') {
    lists.push(Array.from({ length: n }, (_, i) => i));
  } else if (merge) {
    const byKey = new Map<string, number[]>();
    for (let i = 0; i < n; i++) {
      const key = `${d.layer[i]}:${d.rgb[i]}`;
      const list = byKey.get(key);
      if (list) list.push(i);
      else {
        const fresh = [i];
        byKey.set(key, fresh);
        lists.push(fresh);
      }
    }
  } else {
    for (let i = 0; i < n; i++) lists.push([i]);
  }
  const out: { path: Path; layer: number }[] = [];
  const xs: [number, number] = [Infinity, -Infinity];
  const ys: [number, number] = [Infinity, -Infinity];
  for (const list of lists) {
    xs[0] = ys[0] = Infinity;
    xs[1] = ys[1] = -Infinity;
    const cmds: Command[] = [];
    for (const i of list) {
      let p = pointAt[i];
      let v = verbAt[i];
      let x = d.xy[2 * p] * k, y = d.xy[2 * p + 1] * k;
      const x0 = x, y0 = y;
      p++;
      cmds.push(['M', x, y]);
      if (x < xs[0]) xs[0] = x;
      if (x > xs[1]) xs[1] = x;
      if (y < ys[0]) ys[0] = y;
      if (y > ys[1]) ys[1] = y;
      for (let s = 0; s < d.verbCount[i]; s++, v++) {
        if (d.verbs[v] === 0) {
          x = d.xy[2 * p] * k;
          y = d.xy[2 * p + 1] * k;
          p++;
          cmds.push(['L', x, y]);
          if (x < xs[0]) xs[0] = x;
          else if (x > xs[1]) xs[1] = x;
          if (y < ys[0]) ys[0] = y;
          else if (y > ys[1]) ys[1] = y;
        } else {
          const a = 2 * p;
          const x1 = d.xy[a] * k, y1 = d.xy[a + 1] * k, x2 = d.xy[a + 2] * k, y2 = d.xy[a + 3] * k;
          const x3 = d.xy[a + 4] * k, y3 = d.xy[a + 5] * k;
          p += 3;
          cmds.push(['C', x1, y1, x2, y2, x3, y3]);
          cubicRange(x, x1, x2, x3, xs);
          cubicRange(y, y1, y2, y3, ys);
          x = x3;
          y = y3;
        }
      }
      // Chromium strokes a path of many subpaths far slower when they end in
      // closePath (about a millisecond each): joined paths close by a line.
      if (d.closed[i]) cmds.push(merge ? ['L', x0, y0] : ['Z']);
    }
    // The commands are already absolute and simple: they go to the canvas
    // library as they are, with the box computed here, exactly.
    const path = new Path([], {
      fill: null,
      stroke: hex(d.rgb[list[0]]),
      strokeWidth,
      strokeUniform: true,
      strokeLineJoin: 'round',
      strokeLineCap: 'round',
      objectCaching: false,
    });
    path.path = cmds as unknown as Path['path'];
    const centre = new Point((xs[0] + xs[1]) / 2, (ys[0] + ys[1]) / 2);
    path.set({ width: xs[1] - xs[0], height: ys[1] - ys[0], pathOffset: centre });
    path.setPositionByOrigin(centre, 'center', 'center');
    out.push({ path, layer: d.layer[list[0]] });
  }
  return out;
}

/**
 * The objects of the drawing, not yet placed: one group named `name` of layer
 * sub-groups (a layer of one path is that path, named after the layer; a
 * drawing of one layer holds its paths directly), or one path alone.
 */
export function dxfObjects(d: DxfDrawing, name: string, asOne = false): FabricObject {
  const t0 = performance.now();
  const paths = buildPaths(d, asOne ? 'one' : d.verbCount.length > MAX_DXF_OBJECTS ? 'layer-colour' : 'each');
  performance.measure('trazalia:dxf-trazados', { start: t0 });
  if (paths.length === 1) {
    // Alone on the page, the path draws from its own cached bitmap, as the group would.
    paths[0].path.objectCaching = true;
    (paths[0].path as unknown as EdObject).name = name;
    return paths[0].path;
  }
  const byLayer = new Map<number, Path[]>();
  for (const { path, layer } of paths) {
    const list = byLayer.get(layer);
    if (list) list.push(path);
    else byLayer.set(layer, [path]);
  }
  let children: FabricObject[];
  if (byLayer.size === 1) {
    children = paths.map((p) => p.path);
  } else {
    children = [...byLayer.entries()].map(([layer, list]) => {
      const obj: FabricObject = list.length === 1 ? list[0] : new Group(list, { objectCaching: false });
      (obj as unknown as EdObject).name = d.layers[layer]?.name ?? '0';
      return obj;
    });
  }
  const group = new Group(children, { objectCaching: true });
  (group as unknown as EdObject).name = name;
  return group;
}

/** Longest the worker may read one file, and the node reduction offered for heavy drawings. */
export const DXF_READ_BUDGET_MS = 30_000;
export const DXF_SIMPLIFY_MM = 0.1;

export const dxfMessages = {
  reading: 'Leyendo el DXF…',
  simplifying: 'Simplificando el DXF…',
  time: 'El DXF tarda demasiado en leerse (más de 30 segundos): simplifícalo o divídelo en partes en el programa que lo hizo.',
};

/**
 * Adds the drawing of a DXF file as one group named `name`. The page is
 * touched only once the whole drawing is ready; a refusal, a cancel or a
 * timeout leaves the design as it was.
 */
export async function importDxf(ed: Editor, bytes: Uint8Array, name: string): Promise<void> {
  const reader = new ReaderWorker(() => new Worker(new URL('./dxf-worker.js', import.meta.url), { type: 'module', name: 'trazalia-dxf' }));
  try {
    const t0 = performance.now();
    const size = bytes.byteLength;
    // The bytes move to the worker: the page holds no second copy.
    const read: DxfRequest = { op: 'read', bytes };
    const summary = await reader.run<DxfSummary>(read, [bytes.buffer], { label: dxfMessages.reading, budgetMs: DXF_READ_BUDGET_MS, timeoutMessage: dxfMessages.time });
    performance.measure('trazalia:dxf-leer', { start: t0, detail: { bytes: size } });
    const skipped = skippedMessage(summary);
    if (!summary.paths) {
      if (summary.incomplete) throw new Error('El DXF está incompleto y no tiene ninguna forma completa.');
      throw new Error(`El DXF no tiene formas que se puedan importar.${skipped ? ` ${skipped}` : ''}`);
    }
    const w = summary.maxX - summary.minX, h = summary.maxY - summary.minY;
    const scale = absurdSize(w, h) ? await askDrawingScale(w, h, { w: ed.doc.widthMm, h: ed.doc.heightMm }) : 1;
    // Past MAX_DXF_OBJECTS paths the drawing comes joined by layer and colour anyway.
    const objects = summary.paths > MAX_DXF_OBJECTS ? summary.layerColours : summary.paths;
    const heavy = heavyDrawing(summary.points, objects) ? await askHeavyDrawing(summary.points, summary.paths, DXF_SIMPLIFY_MM) : null;
    const take: DxfRequest = { op: 'take', scale, simplifyMm: heavy === 'simplify' ? DXF_SIMPLIFY_MM : 0 };
    const drawing = await reader.run<DxfDrawing>(take, [], {
      label: heavy === 'simplify' ? dxfMessages.simplifying : dxfMessages.reading,
      budgetMs: DXF_READ_BUDGET_MS,
      timeoutMessage: dxfMessages.time,
    });
    // The worker, and its memory, go before the objects are built.
    reader.end();
    const t1 = performance.now();
    const obj = await busy('Colocando el dibujo…', () => dxfObjects(drawing, name, heavy === 'compound'));
    obj.setPositionByOrigin(new Point(ed.pageW / 2, ed.pageH / 2), 'center', 'center');
    obj.setCoords();
    ed.suspendHistory++;
    try {
      ed.canvas.discardActiveObject();
      ed.canvas.add(obj);
      ed.canvas.setActiveObject(obj);
    } finally {
      ed.suspendHistory--;
    }
    ed.canvas.requestRenderAll();
    performance.measure('trazalia:dxf-objetos', { start: t1 });
    ed.emit('changed');
    ed.emit('commit');
    const n = (v: number) => v.toLocaleString('es-ES');
    const notes = [
      drawing.incomplete ? 'El DXF está incompleto: se importó lo que estaba completo.' : '',
      scale !== 1 ? `Se importó a escala ${scaleNote(scale)}.` : '',
      heavy === 'simplify' ? `Se redujeron sus nodos de ${n(summary.points)} a ${n(drawing.xy.length / 2)} puntos.` : '',
      heavy === 'compound'
        ? 'Se importó como un solo trazado compuesto.'
        : drawing.verbCount.length > MAX_DXF_OBJECTS
          ? `Sus ${n(drawing.verbCount.length)} trazados se unieron por capa y color en trazados compuestos.`
          : '',
      skipped,
    ].filter(Boolean);
    if (notes.length) toast(notes.join(' '), 'info', 7000);
  } finally {
    reader.end();
  }
}
