// The DXF worker: the engine's DXF reader off the page's thread. A request
// {op: 'read', bytes} reads the file and keeps the drawing here, answering
// with its summary (counts, extent, what was left out); {op: 'take', scale,
// simplifyMm} then hands the drawing over, scaled and, when asked, with its
// nodes reduced to that tolerance in millimetres. Progress goes out as
// {progress}; failures as {error} with the reader's Spanish message.
import { getEngine, type DxfDrawing } from '../engine';
import { packedFromPathData, summarise, type DxfRequest } from './dxf-packing';

const scope = self as unknown as { postMessage(message: unknown, transfer?: Transferable[]): void; onmessage: ((e: MessageEvent) => void) | null };

let drawing: DxfDrawing | null = null;

function scaled(d: DxfDrawing, k: number): DxfDrawing {
  if (k === 1) return d;
  const xy = d.xy;
  for (let i = 0; i < xy.length; i++) xy[i] *= k;
  const b = d.bounds;
  d.bounds = { minX: b.minX * k, minY: b.minY * k, maxX: b.maxX * k, maxY: b.maxY * k };
  return d;
}

async function simplified(d: DxfDrawing, toleranceMm: number): Promise<DxfDrawing> {
  const engine = await getEngine();
  const paths: { verbs: string; coords: Float64Array; matrix: number[] }[] = [];
  const identity = [1, 0, 0, 1, 0, 0];
  for (let i = 0, p = 0, v = 0; i < d.verbCount.length; i++) {
    let verbs = 'M';
    let n = 1;
    for (let s = 0; s < d.verbCount[i]; s++) {
      const cubic = d.verbs[v + s] === 1;
      verbs += cubic ? 'C' : 'L';
      n += cubic ? 3 : 1;
    }
    if (d.closed[i]) verbs += 'Z';
    paths.push({ verbs, coords: d.xy.subarray(2 * p, 2 * (p + n)), matrix: identity });
    p += n;
    v += d.verbCount[i];
  }
  const out = engine.simplifyPaths(paths, { tolerance: toleranceMm, keepCorners: true, cornerAngle: 40 });
  return packedFromPathData(d, out.map((r, i) => (r.error || !r.data ? null : r.data)), paths);
}

scope.onmessage = async (e: MessageEvent) => {
  const req = e.data as DxfRequest;
  try {
    if (req.op === 'read') {
      drawing = null;
      const engine = await getEngine();
      const d = engine.readDxf(req.bytes, (progress) => scope.postMessage({ progress }));
      drawing = d;
      scope.postMessage({ result: summarise(d) });
      return;
    }
    if (!drawing) throw new Error('No hay ningún DXF leído.');
    let d = scaled(drawing, req.scale);
    drawing = null;
    if (req.simplifyMm > 0) d = await simplified(d, req.simplifyMm);
    scope.postMessage({ result: d }, [d.xy.buffer, d.verbs.buffer, d.verbCount.buffer, d.closed.buffer, d.rgb.buffer, d.layer.buffer]);
  } catch (err) {
    // The reader's refusals carry their Spanish text; running out of memory
    // inside the module or any other failure ends this worker's use.
    drawing = null;
    if (!(err instanceof Error && err.constructor === Error)) console.warn('El lector de DXF falló:', err);
    scope.postMessage({ error: err instanceof Error && err.constructor === Error && err.message ? err.message : 'El DXF está dañado o no se puede leer: guárdalo de nuevo desde el programa que lo hizo.' });
  }
};
