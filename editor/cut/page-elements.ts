// The page's drawable elements read straight from the canvas objects: for
// each shape the tag and outline attributes the page's SVG would give it, its
// transform to the page and its stroke and fill as the renderer resolves
// them. The engine turns these into cut paths exactly as it does the elements
// of the written SVG, without copying the page, writing the SVG or laying it
// out, which for a traced page of thousands of paths took seconds.
//
// The SVG is written from a copy of the page, loaded from its serialised
// form: positions, sizes, scales and angles rounded to four decimals and a
// path's bounds measured again. Objects are seen here the same way: a path's
// or group's placement is rounded and its path measured as the copy does,
// other shapes are copied one by one, and the objects that hold text (or
// anything this module does not know) are copied as on the SVG route, their
// texts made curves there. The numbers then follow the SVG's text (four
// decimals) and the renderer's reading of it (svg-numbers.ts).
import {
  ActiveSelection,
  Circle,
  Color,
  Ellipse,
  Group,
  Line,
  Path,
  Polygon,
  Polyline,
  Rect,
  StaticCanvas,
  Triangle,
  util,
  type FabricObject,
} from 'fabric';
import type { Editor } from '../core/editor';
import { persistedProperties } from '../core/editor';
import type { SerialObject } from '../core/history';
import { makeImagesSelfContained } from '../core/project';
import type { PageElement } from '../engine';
import { prepareFonts } from '../text/fonts';
import { allTextToCurves } from '../text/text-to-curves';
import {
  IDENTITY,
  chainMatrix,
  isSimplePath,
  pathBounds,
  pathDataText,
  rendererMatrix,
  rendererTranslate,
  type Affine,
} from './svg-numbers';

/** What the page filters look at, in a serialised object or a live one. */
export interface FilterItem {
  type?: unknown;
  visible?: unknown;
  vRole?: unknown;
  objects?: FilterItem[];
}

const isImage = (o: FilterItem) => String(o.type ?? '').toLowerCase() === 'image';

/** Drops hidden objects, images (unless kept) and groups left empty, at any depth. */
export function filterVisible<T extends FilterItem>(list: T[], includeImages: boolean): T[] {
  const out: T[] = [];
  for (const o of list) {
    if (o.visible === false) continue;
    if (!includeImages && isImage(o)) continue;
    if (Array.isArray(o.objects)) {
      o.objects = filterVisible(o.objects, includeImages);
      if (!o.objects.length) continue;
    }
    out.push(o);
  }
  return out;
}

/**
 * The objects without those of the roles, at any depth: a cut line grouped
 * with the design is still a cut line.
 */
export function withoutRoles<T extends FilterItem>(list: T[], roles: readonly string[]): T[] {
  const out: T[] = [];
  for (const o of list) {
    if (roles.includes(String(o.vRole ?? ''))) continue;
    if (Array.isArray(o.objects)) o.objects = withoutRoles(o.objects, roles);
    out.push(o);
  }
  return out;
}

/**
 * Only the objects of the role, at any depth: a group without the role keeps
 * just its members (at any depth) that have it, and is dropped when none does.
 */
export function onlyWithRole<T extends FilterItem>(list: T[], role: string): T[] {
  const out: T[] = [];
  for (const o of list) {
    if (o.vRole === role) out.push(o);
    else if (Array.isArray(o.objects)) {
      o.objects = onlyWithRole(o.objects, role);
      if (o.objects.length) out.push(o);
    }
  }
  return out;
}

export interface PageFilter {
  onlySelection?: boolean;
  excludeRoles?: string[];
  onlyRole?: string;
  includeImages?: boolean;
}

/** The page's filters, in their order, over serialised or live objects. */
export function filterPage<T extends FilterItem>(objects: T[], opts: PageFilter): T[] {
  if (opts.excludeRoles?.length) objects = withoutRoles(objects, opts.excludeRoles);
  if (opts.onlyRole) objects = onlyWithRole(objects, opts.onlyRole);
  return filterVisible(objects, !!opts.includeImages);
}

/** The objects the page's serialised form holds, in order: all but those kept out of exports. */
export function exportedObjects(ed: Editor): FabricObject[] {
  return ed.canvas.getObjects().filter((o) => !o.excludeFromExport);
}

/** Thrown for a page whose elements only the SVG route reproduces (see `elements`). */
export class NeedsSvgRoute extends Error {}

/** What the renderer decides for the page: its root's transform and computed paints. */
export interface RendererContext {
  /** The root's own transform: its view box fitted to the size it is laid out at. */
  root: Affine;
  /** The computed value of `stroke` or `fill` for a value as the library writes it (not "none" or a plain rgb()). */
  paint(property: 'stroke' | 'fill', value: string): string;
}

export interface PagePlan {
  /** Families of texts that could not become curves, once each, in page order. */
  missingFonts: string[];
  /**
   * The drawable elements in document order. Throws NeedsSvgRoute when an
   * object this module does not know, or a text left as text, would draw
   * shapes in the SVG, and for a group with a background.
   */
  elements(ctx: RendererContext): PageElement[];
  dispose(): void;
}

interface LiveNode extends FilterItem {
  obj: FabricObject;
  objects?: LiveNode[];
}

type Matrix = number[];

/**
 * An object as the SVG route's copy writes it: `src` gives the paints and the
 * clip path; the rest is what the copy's own values make of its placement and
 * outline.
 */
interface Item {
  src: FabricObject;
  /** The copy's own transform (its `calcOwnMatrix`). */
  own: Matrix;
  /** A path's commands and centre. */
  path?: readonly (readonly unknown[])[];
  offset?: { x: number; y: number };
  /** A shape's copy, which writes its element. */
  shape?: FabricObject;
  /** A group's members. */
  kids?: Item[];
}

const SHAPES = new Set<unknown>([Rect, Circle, Ellipse, Line, Polyline, Polygon, Triangle]);

const isPath = (o: FabricObject): boolean => o.constructor === Path;
const isGroup = (o: FabricObject): boolean => o.constructor === Group;
const isShape = (o: FabricObject): boolean => SHAPES.has(o.constructor);

function liveNode(o: FabricObject): LiveNode {
  const node: LiveNode = {
    obj: o,
    type: (o.constructor as { type?: string }).type,
    visible: o.visible,
    vRole: (o as { vRole?: unknown }).vRole,
  };
  if (o instanceof Group) node.objects = o.getObjects().filter((k) => !k.excludeFromExport).map(liveNode);
  return node;
}

/** A node the direct reading cannot take: a text (to become curves) or an unknown kind, at any depth. */
function needsCopy(node: LiveNode): boolean {
  const o = node.obj;
  if (isGroup(o)) return (node.objects ?? []).some(needsCopy);
  return !isPath(o) && !isShape(o);
}

/** The values that place an object, as its serialised form keeps them. */
interface Placement {
  left: number;
  top: number;
  width: number;
  height: number;
  strokeWidth: number;
  scaleX: number;
  scaleY: number;
  angle: number;
  skewX: number;
  skewY: number;
  flipX: boolean;
  flipY: boolean;
  originX: unknown;
  originY: unknown;
  strokeUniform: boolean;
  minScaleLimit: number;
}
function placementOf(o: FabricObject): Placement {
  return {
    left: o.left, top: o.top, width: o.width, height: o.height, strokeWidth: o.strokeWidth,
    scaleX: o.scaleX, scaleY: o.scaleY, angle: o.angle, skewX: o.skewX, skewY: o.skewY,
    flipX: o.flipX, flipY: o.flipY, originX: o.originX, originY: o.originY,
    strokeUniform: o.strokeUniform, minScaleLimit: o.minScaleLimit,
  };
}

// Objects of the same kinds that lend their geometry methods to values that
// are not a live object's (an object's own must not change).
const carriers = new Map<unknown, FabricObject>();
function carrier(o: FabricObject, p: Placement): FabricObject {
  let c = carriers.get(o.constructor);
  if (!c) {
    c = isGroup(o) ? new Group([]) : new Path([]);
    carriers.set(o.constructor, c);
  }
  Object.assign(c, p);
  c.ownMatrixCache = undefined;
  return c;
}

const r4 = (v: number) => util.toFixed(v, 4);
const minScales = new Map<unknown, number>();

/** The scale a loaded copy ends with: its minimum enforced, zero made 0.0001, the sign dropped (the flip is kept as saved). */
function loadedScale(o: FabricObject, v: number): number {
  let min = minScales.get(o.constructor);
  if (min === undefined) {
    const defaults = (o.constructor as unknown as { getDefaults?: () => { minScaleLimit?: number } }).getDefaults?.();
    min = defaults?.minScaleLimit ?? 0;
    minScales.set(o.constructor, min);
  }
  if (Math.abs(v) < min) v = v < 0 ? -min : min;
  else if (v === 0) v = 0.0001;
  return Math.abs(v);
}

/**
 * A path's or group's placement in the copy: a member of the active selection
 * is given the selection's transform first, as the page does when it
 * serialises one; the values are then rounded as saved and set as loaded.
 */
function copiedPlacement(o: FabricObject, selection: ActiveSelection | undefined): Placement {
  let p = placementOf(o);
  if (selection && o.group === selection) {
    const c = carrier(o, p);
    util.addTransformToObject(c, selection.calcOwnMatrix());
    p = placementOf(c);
  }
  p.left = r4(p.left);
  p.top = r4(p.top);
  p.width = r4(p.width);
  p.height = r4(p.height);
  p.strokeWidth = r4(p.strokeWidth);
  p.scaleX = loadedScale(o, r4(p.scaleX));
  p.scaleY = loadedScale(o, r4(p.scaleY));
  p.angle = r4(p.angle);
  p.skewX = r4(p.skewX);
  p.skewY = r4(p.skewY);
  return p;
}

/** `calcOwnMatrix` of an object with this placement. */
function ownMatrix(o: FabricObject, p: Placement): Matrix {
  if (p.originX === 'center' && p.originY === 'center') {
    const { angle, scaleX, scaleY, skewX, skewY, flipX, flipY } = p;
    return util.composeMatrix({ angle, translateX: p.left, translateY: p.top, scaleX, scaleY, skewX, skewY, flipX, flipY });
  }
  return carrier(o, p).calcOwnMatrix();
}

function asIs(o: FabricObject): Item {
  const own = o.calcOwnMatrix();
  if (isGroup(o)) return { src: o, own, kids: (o as Group).getObjects().map(asIs) };
  if (isPath(o)) return { src: o, own, path: (o as Path).path, offset: (o as Path).pathOffset };
  return { src: o, own, shape: o };
}

/**
 * Reads the page, after its filters, into the objects the SVG route would
 * write. Texts become curves (in a copy of the objects that hold them).
 */
export async function planPage(ed: Editor, opts: PageFilter): Promise<PagePlan> {
  const canvas = ed.canvas;
  const active = canvas.getActiveObject();
  const selection = active instanceof ActiveSelection ? active : undefined;
  const chosen = new Set<FabricObject>(ed.selected());
  let nodes = exportedObjects(ed)
    .filter((o) => !opts.onlySelection || chosen.has(o))
    .map(liveNode);
  nodes = filterPage(nodes, opts);

  // The page serialises its top-level objects through this (protected) step,
  // which also gives members of the active selection their page placement.
  const serialise = (o: FabricObject) =>
    (canvas as unknown as { _toObject(o: FabricObject, m: string, p: string[]): SerialObject })._toObject(o, 'toObject', persistedProperties);

  // Objects holding text (or of unknown kinds): copied as the SVG route does.
  const copied = filterPage(nodes.filter(needsCopy).map((n) => serialise(n.obj)), opts);
  let copyCanvas: StaticCanvas | undefined;
  let copies: FabricObject[] = [];
  let missingFonts: string[] = [];
  if (copied.length) {
    await makeImagesSelfContained(copied);
    await prepareFonts({ objects: copied });
    copyCanvas = new StaticCanvas(undefined, { width: ed.pageW, height: ed.pageH, renderOnAddRemove: false });
    await copyCanvas.loadFromJSON({ objects: copied });
    missingFonts = await allTextToCurves(copyCanvas);
    copies = copyCanvas.getObjects();
  }

  // Other shapes are copied one by one, without paints or clip paths (read
  // from the object itself), which would only cost loading.
  const shapeSerials: SerialObject[] = [];
  const shapeItems: Item[] = [];
  const direct = (node: LiveNode, top: boolean): Item => {
    const o = node.obj;
    if (isShape(o)) {
      const serial = top ? serialise(o) : (o.toObject(persistedProperties) as SerialObject);
      for (const key of ['fill', 'stroke', 'clipPath', 'shadow']) delete serial[key];
      const item: Item = { src: o, own: [] };
      shapeSerials.push(serial);
      shapeItems.push(item);
      return item;
    }
    const p = copiedPlacement(o, top ? selection : undefined);
    if (isGroup(o)) {
      return { src: o, own: ownMatrix(o, p), kids: (node.objects ?? []).map((k) => direct(k, false)) };
    }
    // The copy's path is made simple again and measured again.
    const given = (o as Path).path;
    const path = isSimplePath(given) ? given : util.makePathSimpler(given);
    const b = pathBounds(path);
    p.width = b.width;
    p.height = b.height;
    return { src: o, own: ownMatrix(o, p), path, offset: { x: b.left + b.width / 2, y: b.top + b.height / 2 } };
  };
  let next = 0;
  const items = nodes.map((n) => (needsCopy(n) ? asIs(copies[next++]) : direct(n, true)));
  const loaded = await util.enlivenObjects<FabricObject>(shapeSerials);
  loaded.forEach((c, i) => Object.assign(shapeItems[i], { own: c.calcOwnMatrix(), shape: c }));

  return {
    missingFonts,
    elements: (ctx) => {
      const out: PageElement[] = [];
      const paints = new Map<string, string>();
      const paint = (property: 'stroke' | 'fill', v: unknown): string => {
        // The common case, a colour picked or traced as #rrggbb, without the
        // library's colour parser.
        if (typeof v === 'string' && v.length === 7 && HEX6.test(v)) {
          const n = parseInt(v.slice(1), 16);
          return `rgb(${n >> 16}, ${(n >> 8) & 255}, ${n & 255})`;
        }
        const text = paintText(v);
        const plain = computedPlainPaint(text);
        if (plain) return plain;
        const key = `${property}:${text}`;
        let got = paints.get(key);
        if (got === undefined) paints.set(key, (got = ctx.paint(property, text)));
        return got;
      };
      for (const item of items) emit(item, [ctx.root], out, paint);
      return out;
    },
    dispose: () => copyCanvas?.dispose(),
  };
}

const UNSAFE_STYLE = new RegExp(
  String.raw`[\0-\x1F\x7F;<>\\]|\/\*|\*\/|url\s*\(|expression\s*\(|(?:java|vb)script\s*:|data\s*:|@import\b`,
  'iu',
);

/** The paint the library writes into an object's style (its `colorPropToSVG`, without the opacity). */
function paintText(v: unknown): string {
  if (!v) return 'none';
  if (typeof v === 'object' && 'toLive' in v) return `url(#SVGID_${(v as unknown as { id: string | number }).id})`;
  const raw = String(v);
  if (!(raw.trim().length > 0 && !UNSAFE_STYLE.test(raw))) return new Color('black').toRgb();
  return new Color(raw).toRgb();
}

const PLAIN_RGB = /^rgb\((\d{1,3}),(\d{1,3}),(\d{1,3})\)$/;
const HEX6 = /^#[0-9a-fA-F]{6}$/;

/** The computed value of "none" or of rgb() with whole channels up to 255; undefined for anything else. */
function computedPlainPaint(text: string): string | undefined {
  if (text === 'none') return text;
  const m = PLAIN_RGB.exec(text);
  if (!m || +m[1] > 255 || +m[2] > 255 || +m[3] > 255) return undefined;
  return `rgb(${+m[1]}, ${+m[2]}, ${+m[3]})`;
}

const SHAPE_TAG = /<(path|rect|circle|ellipse|line|polyline|polygon)\b/i;
const ATTRS = new Set(['d', 'x', 'y', 'width', 'height', 'rx', 'ry', 'r', 'cx', 'cy', 'x1', 'y1', 'x2', 'y2', 'points']);
const ENTITIES: Record<string, string> = { '&amp;': '&', '&lt;': '<', '&gt;': '>', '&quot;': '"', '&#39;': "'", '&apos;': "'" };

/** The tag and outline attributes of the one element a shape's markup holds. */
function parseElement(markup: string): { tag: string; attrs: PageElement['attrs'] } {
  const open = /<([a-zA-Z]+)\s([^>]*)>/.exec(markup);
  if (!open) throw new NeedsSvgRoute(`sin elemento: ${markup.slice(0, 40)}`);
  const attrs: Record<string, string> = {};
  for (const [, name, value] of open[2].matchAll(/([^\s="]+)="([^"]*)"/g)) {
    if (ATTRS.has(name) && !(name in attrs)) attrs[name] = value.replace(/&(?:amp|lt|gt|quot|#39|apos);/g, (e) => ENTITIES[e]);
  }
  return { tag: open[1].toLowerCase(), attrs };
}

type Paint = (property: 'stroke' | 'fill', v: unknown) => string;

/**
 * The elements of one object, in the order the SVG holds them. `chain` is
 * the transforms of the object's ancestors, from the page inwards; the SVG
 * wraps each object in a group with its own transform (inside one more, with
 * none, when its clip path is placed on the page), and a group's members in
 * one more without a transform.
 */
function emit(item: Item, chain: Affine[], out: PageElement[], paint: Paint): void {
  const o = item.src;
  const clip = o.clipPath;
  const wrapped = clip && !clip.excludeFromExport && clip.absolutePositioned ? [...chain, IDENTITY as Affine] : chain;
  const own = [...wrapped, rendererMatrix(item.own)];

  if (item.kids) {
    // The library writes a group's background with the rectangle's writer,
    // which reads corner radii a group does not have, and fails: left to the
    // SVG route, which meets the same failure.
    if (o.backgroundColor) throw new NeedsSvgRoute('fondo de grupo');
    const inner = [...own, IDENTITY as Affine];
    for (const kid of item.kids) emit(kid, inner, out, paint);
    return;
  }
  if (item.path && item.offset) {
    own.push(rendererTranslate(-item.offset.x, -item.offset.y));
    out.push({ tag: 'path', attrs: { d: pathDataText(item.path) }, matrix: chainMatrix(own), stroke: paint('stroke', o.stroke), fill: paint('fill', o.fill) });
    return;
  }
  const shape = item.shape;
  if (shape && isShape(shape)) {
    const { tag, attrs } = parseElement(shape._toSVG().filter((s) => s !== 'COMMON_PARTS').join(''));
    own.push(IDENTITY as Affine);
    out.push({ tag, attrs, matrix: chainMatrix(own), stroke: paint('stroke', o.stroke), fill: paint('fill', o.fill) });
    return;
  }
  // A text left as text (its font missing) or an unknown kind: nothing to
  // cut unless its SVG draws shapes (a background, a text on a path).
  if (shape && SHAPE_TAG.test(shape.toSVG())) throw new NeedsSvgRoute(`objeto ${shape.type}`);
}
