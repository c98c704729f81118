// Runs one engine call inside a module worker and answers with its result.
import { getEngine, packCutPaths } from '/engine.js';

self.onmessage = async (e) => {
  const { id, paths, profile } = e.data;
  try {
    const engine = await getEngine();
    const packed = packCutPaths(paths);
    postMessage({ id, hpgl: engine.writeHpgl(engine.orderCutPaths(packed), profile) });
  } catch (err) {
    postMessage({ id, error: String(err) });
  }
};
