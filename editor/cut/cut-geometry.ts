// The page side of cut geometry. Cut paths come from the page's drawable
// elements, which the engine flattens in one batch: read straight from the
// canvas objects (page-elements.ts), or, the older way kept for what that
// reading cannot reproduce, from a filtered copy of the page written as SVG in
// millimetres whose styles and transforms the renderer resolves.
import { StaticCanvas, type FabricObject } from 'fabric';
import type { Editor } from '../core/editor';
import { persistedProperties } from '../core/editor';
import type { SerialObject } from '../core/history';
import { makeImagesSelfContained } from '../core/project';
import { getEngine, type CutFrame, type CutPaths, type PageElement } from '../engine';
import { prepareFonts } from '../text/fonts';
import { allTextToCurves } from '../text/text-to-curves';
import { marksOrigin } from './marks';
import { exportedObjects, filterPage, NeedsSvgRoute, planPage, type RendererContext } from './page-elements';

export { NeedsSvgRoute };

export interface PageCopyOptions {
  onlySelection?: boolean;
  excludeRoles?: string[];
  onlyRole?: string;
  includeImages?: boolean;
  background?: boolean;
  textToCurves?: boolean;
}

export type CutWhat = 'all' | 'cut' | 'sel';

export interface CutCollectOptions {
  tolMm: number;
  what: CutWhat;
  fromMarks: boolean;
}

/**
 * An off-screen copy of the page with the chosen objects, and the font
 * families that could not be turned into curves. The caller disposes of it.
 */
export async function renderPageCopy(
  ed: Editor,
  opts: PageCopyOptions = {},
): Promise<{ canvas: StaticCanvas; missingFonts: string[] }> {
  const selected = new Set<FabricObject>(ed.selected());
  // The serialised page holds the objects not kept out of exports, in order.
  const exported = exportedObjects(ed);
  const serial = ed.canvas.toObject(persistedProperties) as { objects: SerialObject[] };
  const objects = filterPage(
    serial.objects.filter((_, i) => !opts.onlySelection || selected.has(exported[i])),
    opts,
  );
  const background = opts.background && ed.doc.background ? ed.doc.background : '';
  await makeImagesSelfContained(objects);
  await prepareFonts({ objects });
  const canvas = new StaticCanvas(undefined, {
    width: ed.pageW,
    height: ed.pageH,
    renderOnAddRemove: false,
  });
  await canvas.loadFromJSON({ objects });
  canvas.backgroundColor = background;
  const missingFonts = opts.textToCurves ? await allTextToCurves(canvas) : [];
  return { canvas, missingFonts };
}

/** A number as SVG wants it: plain decimal, no exponent. */
function plain(n: number): string {
  const s = String(n);
  return /e/i.test(s) ? n.toFixed(6).replace(/\.?0+$/, '') : s;
}

/** The page as an SVG 1.1 document in millimetres, one user unit per surface pixel. */
export async function pageSvg(ed: Editor, opts: PageCopyOptions = {}): Promise<{ svg: string; missingFonts: string[] }> {
  const { canvas, missingFonts } = await renderPageCopy(ed, opts);
  try {
    return { svg: canvasSvg(ed, canvas), missingFonts };
  } finally {
    canvas.dispose();
  }
}

function canvasSvg(ed: Editor, canvas: StaticCanvas): string {
  return canvas
    .toSVG({
      width: `${plain(ed.doc.widthMm)}mm`,
      height: `${plain(ed.doc.heightMm)}mm`,
      viewBox: { x: 0, y: 0, width: ed.pageW, height: ed.pageH },
    })
    .replace(/<desc>[^<]*<\/desc>/, '<desc>Creado con Trazalia</desc>');
}

const SHAPES = new Set(['path', 'rect', 'circle', 'ellipse', 'line', 'polyline', 'polygon']);
const HIDDEN_PARENTS = new Set(['clippath', 'defs', 'mask', 'pattern', 'symbol', 'marker']);
const ATTRS = ['d', 'x', 'y', 'width', 'height', 'rx', 'ry', 'r', 'cx', 'cy', 'x1', 'y1', 'x2', 'y2', 'points'] as const;

/**
 * Cut paths in page millimetres (origin top-left, Y down) from an SVG text,
 * optionally mapped into a cut frame. The renderer resolves styles and
 * transforms while the document is attached, invisibly, to the view.
 */
export async function svgToCutPaths(svgText: string, tolMm = 0.05, frame?: CutFrame): Promise<CutPaths> {
  const engine = await getEngine();
  return withAttachedSvg(svgText, true, (svg) => {
    const elements: PageElement[] = [];
    for (const el of svg.querySelectorAll<SVGGraphicsElement>('*')) {
      const tag = el.tagName.toLowerCase();
      if (!SHAPES.has(tag)) continue;
      let hidden = false;
      for (let p = el.parentElement; p && p !== (svg as Element); p = p.parentElement)
        if (HIDDEN_PARENTS.has(p.tagName.toLowerCase())) hidden = true;
      if (hidden) continue;
      const style = getComputedStyle(el);
      if (style.display === 'none' || style.visibility === 'hidden') continue;
      const m = el.getCTM();
      if (!m) continue;
      const attrs: PageElement['attrs'] = {};
      for (const a of ATTRS) attrs[a] = el.getAttribute(a);
      elements.push({ tag, attrs, matrix: [m.a, m.b, m.c, m.d, m.e, m.f], stroke: style.stroke, fill: style.fill });
    }
    return engine.elementsToCutPaths(elements, tolMm, frame);
  });
}

/**
 * Runs `work` with the SVG text attached, invisibly, to the view, so that the
 * renderer resolves its styles; it is always detached afterwards. With
 * `userUnits` the outer size becomes the view box's, one pixel per unit.
 */
export async function withAttachedSvg<T>(svgText: string, userUnits: boolean, work: (svg: SVGSVGElement) => T | Promise<T>): Promise<T> {
  const holder = document.createElement('div');
  Object.assign(holder.style, { position: 'fixed', left: '100000px', top: '0', opacity: '0', pointerEvents: 'none' });
  // The page's own SVG text, parsed by the page's markup parser into an inert
  // template and moved into the document without a copy. The XML parser takes
  // about six times as long on a large page (0.8 s for 13 MB, 10,000 elements)
  // and builds the same elements from the well-formed text the page writes.
  const template = document.createElement('template');
  template.innerHTML = svgText;
  const found = template.content.querySelector('svg');
  if (!found) throw new Error('La página no produjo un documento SVG.');
  const svg = document.adoptNode(found) as SVGSVGElement;
  if (userUnits) {
    const box = (svg.getAttribute('viewBox') ?? '0 0 100 100').trim().split(/[\s,]+/).map(Number);
    svg.setAttribute('width', String(box[2] ?? 100));
    svg.setAttribute('height', String(box[3] ?? 100));
  }
  holder.append(svg);
  document.body.append(holder);
  try {
    return await work(svg);
  } finally {
    holder.remove();
  }
}

function cutCopyOptions(opts: CutCollectOptions): PageCopyOptions {
  return {
    textToCurves: true,
    includeImages: false,
    background: false,
    onlySelection: opts.what === 'sel',
    excludeRoles: ['registro'],
    onlyRole: opts.what === 'cut' ? 'corte' : undefined,
  };
}

async function cutFrameOf(ed: Editor, opts: CutCollectOptions): Promise<CutFrame> {
  const engine = await getEngine();
  const origin = opts.fromMarks ? marksOrigin(ed) : undefined;
  return engine.cutFrame(origin ? { xPx: origin.x, yPx: origin.y, corner: origin.corner } : null, ed.doc.heightMm);
}

/**
 * Cut paths of the page in the cut frame, and the families that stayed text.
 * Read from the canvas objects; a page that reading gives up on (see
 * `planPage`) goes through the SVG, with the same result.
 */
export async function collectCutPaths(
  ed: Editor,
  opts: CutCollectOptions,
): Promise<{ polys: CutPaths; missingFonts: string[] }> {
  try {
    return await collectCutPathsDirect(ed, opts);
  } catch (e) {
    if (e instanceof NeedsSvgRoute) return collectCutPathsViaSvg(ed, opts);
    throw e;
  }
}

/**
 * Cut paths read from the canvas objects: the same, to the bit, as
 * `collectCutPathsViaSvg`. Throws NeedsSvgRoute for a page it cannot read.
 */
export async function collectCutPathsDirect(
  ed: Editor,
  opts: CutCollectOptions,
): Promise<{ polys: CutPaths; missingFonts: string[] }> {
  const plan = await planPage(ed, cutCopyOptions(opts));
  try {
    const engine = await getEngine();
    const frame = await cutFrameOf(ed, opts);
    // What the renderer decides is read once from an empty page of the same
    // size: the root's fit of its view box, and any paint that is not a
    // plain colour.
    const empty = new StaticCanvas(undefined, { width: ed.pageW, height: ed.pageH, renderOnAddRemove: false });
    let elements: PageElement[];
    try {
      elements = await withAttachedSvg(canvasSvg(ed, empty), true, (svg) => plan.elements(rendererContext(svg)));
    } finally {
      empty.dispose();
    }
    return { polys: engine.elementsToCutPaths(elements, opts.tolMm, frame), missingFonts: plan.missingFonts };
  } finally {
    plan.dispose();
  }
}

/** The renderer's decisions for an attached page, read through a probe element at its root. */
function rendererContext(svg: SVGSVGElement): RendererContext {
  const probe = document.createElementNS('http://www.w3.org/2000/svg', 'rect');
  svg.append(probe);
  const m = probe.getCTM();
  return {
    root: m ? [m.a, m.b, m.c, m.d, m.e, m.f] : [1, 0, 0, 1, 0, 0],
    paint(property, value) {
      probe.style.setProperty(property, value);
      const got = getComputedStyle(probe).getPropertyValue(property);
      probe.style.removeProperty(property);
      return got;
    },
  };
}

/** The same as `collectCutPaths`, through a copy of the page written as SVG and laid out by the renderer. */
export async function collectCutPathsViaSvg(
  ed: Editor,
  opts: CutCollectOptions,
): Promise<{ polys: CutPaths; missingFonts: string[] }> {
  const { svg, missingFonts } = await pageSvg(ed, cutCopyOptions(opts));
  return { polys: await svgToCutPaths(svg, opts.tolMm, await cutFrameOf(ed, opts)), missingFonts };
}
