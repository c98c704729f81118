// The trace worker: runs the engine's bitmap tracer off the page's thread.
// Each request ({id, imageData, options}) is answered with {id, svg, paths},
// {id, tooMany} (the paths there would be past `maxpaths`) or {id, error};
// nothing is kept between requests.
import { getEngine, type TraceSettings } from '../engine';

interface Request {
  id: number;
  imageData: { data: Uint8ClampedArray; width: number; height: number };
  options: TraceSettings;
}

const scope = self as unknown as { postMessage(message: unknown): void; onmessage: ((e: MessageEvent) => void) | null };

scope.onmessage = async (e: MessageEvent) => {
  const { id, imageData, options } = e.data as Request;
  try {
    const engine = await getEngine();
    const r = engine.trace(imageData, options);
    if ('error' in r) scope.postMessage({ id, error: r.error });
    else if ('tooMany' in r) scope.postMessage({ id, tooMany: r.tooMany });
    else scope.postMessage({ id, svg: r.svg, paths: r.paths });
  } catch (err) {
    // Out of memory inside the module, or any other failure: the request
    // fails with its text; the page makes a new worker for the next one.
    scope.postMessage({ id, error: err instanceof Error ? err.message : String(err), fatal: true });
  }
};
