// Cutter jobs: the page's paths collected in the cut frame and written by the
// engine as HP-GL, DXF, G-code or EPS. A job with no path has `count` 0; the
// callers then report that there is nothing to cut.
import type { Editor } from '../core/editor';
import { getEngine, type HpglSettings } from '../engine';
import { collectCutPaths, type CutWhat } from './cut-geometry';

export interface JobResult {
  text: string;
  count: number;
  missingFonts: string[];
}

interface Common {
  tolMm: number;
  what: CutWhat;
  fromMarks: boolean;
}

export async function pltJob(ed: Editor, o: Common & { optimize: boolean; profile: HpglSettings }): Promise<JobResult> {
  const engine = await getEngine();
  const { polys, missingFonts } = await collectCutPaths(ed, o);
  const paths = o.optimize ? engine.orderCutPaths(polys) : polys;
  return { text: engine.writeHpgl(paths, o.profile), count: paths.counts.length, missingFonts };
}

export async function dxfJob(ed: Editor, o: Common & { layerByColor: boolean }): Promise<JobResult> {
  const engine = await getEngine();
  const { polys, missingFonts } = await collectCutPaths(ed, o);
  return { text: engine.writeDxf(polys, o.layerByColor), count: polys.counts.length, missingFonts };
}

export async function gcodeJob(
  ed: Editor,
  o: Common & { feed: number; power: number; passes: number },
): Promise<JobResult> {
  const engine = await getEngine();
  const { polys, missingFonts } = await collectCutPaths(ed, o);
  const paths = engine.orderCutPaths(polys);
  return {
    text: engine.writeGcode(paths, { feed: o.feed, power: o.power, passes: o.passes }),
    count: paths.counts.length,
    missingFonts,
  };
}

export async function epsJob(ed: Editor, o: Common): Promise<JobResult> {
  const engine = await getEngine();
  const { polys, missingFonts } = await collectCutPaths(ed, o);
  let w = ed.doc.widthMm, h = ed.doc.heightMm;
  if (polys.counts.length) {
    // Paths beyond the page widen the box, with a millimetre to spare.
    const b = engine.cutBounds(polys);
    w = Math.max(w, b.x1 + 1);
    h = Math.max(h, b.y1 + 1);
  }
  return { text: engine.writeEps(polys, w, h), count: polys.counts.length, missingFonts };
}
