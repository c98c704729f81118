// SVG drawings into canvas objects, looking as the file says.
//
// The canvas library's SVG reader understands plain shapes with attributes;
// real files lean on style sheets and classes, `use` and `symbol`, nested
// `svg` viewports, units, transforms at every level, clip paths, text in
// `tspan`s. So the file is first resolved by the view itself: after the
// safety pass on the inert parsed document (svg-sanitize.ts: only drawing
// elements and attributes, nothing fetched from anywhere; plain XML entities
// expanded under a budget before parsing) and the expansion of `use`
// references under a size counted in advance (svg-uses.ts), the drawing is
// laid into a hidden, style-isolated part of the page, where the view's own
// style engine gives every element its computed paint and the view's
// geometry gives its full transformation to the drawing's viewport. Each
// visible shape is then written out again as one plain element with explicit
// paint and a single matrix, which the canvas library reads faithfully. Its
// objects are finished here: outlines kept at their width on the page, clip
// paths attached, text set in the editor's fonts.
import { FabricObject, Group, loadSVGFromString, Point, util, type Gradient, type TMat2D } from 'fabric';
import type { EdObject, Editor } from '../core/editor';
import { toMm } from '../core/units';
import { ensureFontLoaded, fontFamilies } from '../text/fonts';
import { toast } from '../ui/toolkit';
import { expandSvgEntities } from './svg-entities';
import { chooseFamily } from './svg-fonts';
import { MAX_NESTING, elementNestingDepth, svgMessages, textNestingDepth } from './svg-messages';
import { SVG_NS, XLINK_NS, parseFailed, parseSvgText, sanitizeSvgDocument } from './svg-sanitize';
import { expandUses, hrefOf as href, lengthAttr } from './svg-uses';
import { absurdSize, askDrawingScale, scaleNote } from './import-size';

export { svgMessages } from './svg-messages';

/** Where the SVG's own viewport lies in the imported object's frame (unscaled, origin at its centre). */
export interface SvgViewport {
  x: number;
  y: number;
  w: number;
  h: number;
}

/** The drawing's viewport of each imported object, for placing it by its page. */
export const importedViewports = new WeakMap<FabricObject, SvgViewport>();

/** What was drawn differently from the file, told to the user once per import. */
interface Notes {
  patterns: number;
  masks: number;
  filters: number;
  markers: number;
  /** Family asked for → family used, with the texts set in it. */
  fonts: Map<string, { to: string; texts: string[] }>;
}

/** A clip region: shapes emitted under one key, with the region it is in turn clipped by. */
interface ClipLevel {
  key: number;
}

/** What the rewritten element carries into the finishing of its object. */
interface ElementInfo {
  nonScaling: boolean;
  clips: ClipLevel[];
  family?: string;
}

// ---------------------------------------------------------------------------
// Preparing the document

/** A `switch` draws its first child only (the one meant for this kind of viewer). */
function resolveSwitches(doc: Document): void {
  for (const sw of [...doc.getElementsByTagNameNS(SVG_NS, 'switch')]) {
    const kids = [...sw.children];
    for (const k of kids.slice(1)) k.remove();
  }
}

/** Style properties that shape or paint an SVG drawing; nothing else in a file's CSS reaches the page. */
const DRAWING_PROPERTIES = new Set([
  'fill', 'fill-opacity', 'fill-rule', 'stroke', 'stroke-width', 'stroke-opacity', 'stroke-linecap', 'stroke-linejoin',
  'stroke-miterlimit', 'stroke-dasharray', 'stroke-dashoffset', 'opacity', 'display', 'visibility', 'color',
  'font', 'font-family', 'font-size', 'font-weight', 'font-style', 'font-variant', 'font-stretch', 'text-anchor',
  'letter-spacing', 'word-spacing', 'text-decoration', 'text-decoration-line', 'dominant-baseline', 'baseline-shift',
  'white-space', 'clip-path', 'clip-rule', 'mask', 'filter', 'stop-color', 'stop-opacity', 'transform',
  'transform-origin', 'transform-box', 'vector-effect', 'paint-order', 'overflow', 'marker', 'marker-start',
  'marker-mid', 'marker-end', 'x', 'y', 'cx', 'cy', 'r', 'rx', 'ry', 'width', 'height', 'd', 'line-height',
  'writing-mode', 'direction', 'unicode-bidi', 'mix-blend-mode', 'isolation', 'solid-color', 'solid-opacity',
]);

/** Properties whose plain numbers drawing programs write without a unit (SVG reads them as pixels; CSS drops them). */
const UNITLESS_LENGTH = /(^|[;{\s])(font-size|stroke-width|stroke-dashoffset|letter-spacing|word-spacing|baseline-shift|x|y|cx|cy|r|rx|ry|width|height)(\s*:\s*)([-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?)(?=\s*(?:;|}|!|$))/g;

/** The declarations with every unitless length read as pixels, as an SVG viewer reads them. */
function unitlessToPx(css: string): string {
  return css.replace(UNITLESS_LENGTH, '$1$2$3$4px');
}

/** A declaration value is kept only when it names nothing outside the file. */
function safeValue(value: string): boolean {
  if (/image-set|@import|expression\(/i.test(value)) return false;
  for (const m of value.matchAll(/url\(\s*(['"]?)([^'")]*)/gi)) if (!m[2].trim().startsWith('#')) return false;
  return true;
}

function filterDeclarations(style: CSSStyleDeclaration): string {
  const out: string[] = [];
  for (let i = 0; i < style.length; i++) {
    const name = style[i];
    const value = style.getPropertyValue(name);
    if (DRAWING_PROPERTIES.has(name) && safeValue(value)) out.push(`${name}:${value}${style.getPropertyPriority(name) ? ' !important' : ''}`);
  }
  return out.join(';');
}

/**
 * Rewrites every style sheet and style attribute to the drawing properties
 * alone, read through the view's CSS parser: no `@import`, no fonts or
 * images from anywhere, no rules that could reach the page around the
 * drawing. The safety pass has already rewritten them from their tokens
 * (css-filter.ts); this is the second, independent filter, in the view's
 * own reading.
 */
function restrictStyles(doc: Document): void {
  for (const style of [...doc.getElementsByTagNameNS(SVG_NS, 'style')]) {
    const sheet = new CSSStyleSheet();
    try {
      sheet.replaceSync(unitlessToPx((style.textContent ?? '').replace(/@import[^;]*;?/gi, '')));
    } catch {
      style.remove();
      continue;
    }
    const rules: string[] = [];
    const take = (list: CSSRuleList) => {
      for (const rule of list) {
        if (rule instanceof CSSStyleRule) {
          if (/:host|::?slotted|::?part/i.test(rule.selectorText)) continue;
          const body = filterDeclarations(rule.style);
          if (body) rules.push(`${rule.selectorText}{${body}}`);
        } else if (rule instanceof CSSMediaRule && rule.media.mediaText.trim() === '') take(rule.cssRules);
      }
    };
    take(sheet.cssRules);
    style.textContent = rules.join('\n');
  }
  const scratch = document.createElement('div');
  for (const el of [...doc.querySelectorAll('[style]')]) {
    scratch.setAttribute('style', unitlessToPx(el.getAttribute('style') ?? ''));
    el.setAttribute('style', filterDeclarations(scratch.style));
  }
}

// ---------------------------------------------------------------------------
// Reading the laid-out drawing

type Mat = TMat2D;

const fmt = (v: number) => (Number.isFinite(v) ? String(Math.round(v * 1e6) / 1e6) : '0');
const esc = (v: string) => v.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/"/g, '&quot;');
const matrixOf = (m: DOMMatrix | SVGMatrix): Mat => [m.a, m.b, m.c, m.d, m.e, m.f];
const mul = (a: Mat, b: Mat): Mat => util.multiplyTransformMatrices(a, b);

/** The id a computed `url(#id)` value names, and what follows it. */
function urlRef(value: string): { id: string; fallback: string } | null {
  const m = /^url\(\s*["']?[^#"')]*#([^"')]+)["']?\s*\)\s*(.*)$/.exec(value.trim());
  return m ? { id: decodeURIComponent(m[1]), fallback: m[2].trim() } : null;
}

class DrawingWriter {
  readonly out: string[] = [];
  readonly defs: string[] = [];
  readonly infos: ElementInfo[] = [];
  readonly clipShapes = new Map<number, number>();
  private readonly gradients = new Map<Element, string>();
  private readonly clipKeys = new Map<string, ClipLevel>();
  private readonly owners = new WeakMap<Element, number>();
  private nextClip = 0;
  private nextOwner = 0;

  constructor(
    private readonly root: ShadowRoot,
    private readonly toRoot: Mat,
    private readonly families: Map<Element, string>,
    readonly notes: Notes,
  ) {}

  private byId(id: string): Element | null {
    return this.root.getElementById(id);
  }

  private ctm(el: SVGGraphicsElement): Mat {
    const m = el.getScreenCTM();
    return m ? mul(this.toRoot, matrixOf(m)) : this.toRoot;
  }

  /** The paint of a computed fill or stroke as a plain attribute value. */
  private paint(value: string): string {
    if (!value || value === 'none') return 'none';
    const ref = urlRef(value);
    if (!ref) return value;
    const target = this.byId(ref.id);
    if (target && (target.localName === 'linearGradient' || target.localName === 'radialGradient')) return this.gradient(target);
    if (target && target.localName === 'pattern') {
      this.notes.patterns++;
      return this.patternColour(target) ?? (ref.fallback || 'none');
    }
    return ref.fallback && ref.fallback !== 'none' ? ref.fallback : 'none';
  }

  /** A gradient written once, with its `href` chain and its stops' styles resolved. */
  private gradient(el: Element): string {
    const known = this.gradients.get(el);
    if (known) return known;
    const id = `vg${this.gradients.size}`;
    this.gradients.set(el, `url(#${id})`);
    const chain: Element[] = [];
    for (let g: Element | null = el; g && !chain.includes(g) && chain.length < 16; ) {
      chain.push(g);
      const next = href(g);
      g = next.startsWith('#') ? this.byId(next.slice(1)) : null;
      if (g && g.localName !== 'linearGradient' && g.localName !== 'radialGradient') g = null;
    }
    const attrs = ['gradientUnits', 'gradientTransform', 'spreadMethod', 'x1', 'y1', 'x2', 'y2', 'cx', 'cy', 'r', 'fx', 'fy'];
    const parts: string[] = [];
    for (const name of attrs) {
      const owner = chain.find((g) => g.hasAttribute(name));
      if (owner) parts.push(`${name}="${esc(owner.getAttribute(name)!)}"`);
    }
    const stopsOwner = chain.find((g) => g.getElementsByTagNameNS(SVG_NS, 'stop').length);
    const stops: string[] = [];
    let last = 0;
    for (const stop of stopsOwner ? [...stopsOwner.getElementsByTagNameNS(SVG_NS, 'stop')] : []) {
      const cs = getComputedStyle(stop);
      const raw = stop.getAttribute('offset') ?? '0';
      let offset = parseFloat(raw) / (raw.trim().endsWith('%') ? 100 : 1);
      offset = Math.max(last, Math.min(1, Number.isFinite(offset) ? offset : 0));
      last = offset;
      const { colour, alpha } = splitAlpha(cs.getPropertyValue('stop-color'));
      const opacity = alpha * parseFloat(cs.getPropertyValue('stop-opacity') || '1');
      stops.push(`<stop offset="${fmt(offset)}" stop-color="${esc(colour)}" stop-opacity="${fmt(opacity)}"/>`);
    }
    if (!stops.length) {
      this.gradients.set(el, 'none');
      return 'none';
    }
    this.defs.push(`<${el.localName} id="${id}" ${parts.join(' ')}>${stops.join('')}</${el.localName}>`);
    return `url(#${id})`;
  }

  /** A pattern drawn as the colour of its first painted shape (the canvas library has no SVG patterns). */
  private patternColour(el: Element): string | null {
    for (let p: Element | null = el, n = 0; p && n < 8; n++) {
      for (const shape of p.querySelectorAll('path,rect,circle,ellipse,polygon,polyline,line')) {
        const fill = getComputedStyle(shape).fill;
        if (fill && fill !== 'none' && !fill.startsWith('url')) return fill;
      }
      const next = href(p);
      p = next.startsWith('#') ? this.byId(next.slice(1)) : null;
    }
    return null;
  }

  /** Walks the drawing in painting order. */
  walk(el: Element, opacity: number, clips: ClipLevel[]): void {
    if (el.namespaceURI !== SVG_NS) return;
    const tag = el.localName;
    if (['defs', 'symbol', 'clipPath', 'mask', 'pattern', 'marker', 'linearGradient', 'radialGradient', 'style', 'title', 'desc', 'metadata', 'filter', 'font', 'font-face', 'cursor', 'view'].includes(tag))
      return;
    const cs = getComputedStyle(el);
    if (cs.display === 'none') return;
    const alpha = opacity * parseFloat(cs.opacity || '1');
    if (alpha <= 0) return;
    let own = clips;
    const clip = urlRef(cs.clipPath || '');
    if (clip) {
      const level = this.clipLevel(clip.id, el as SVGGraphicsElement);
      if (level === 'empty') return; // a clip region with nothing in it hides everything
      if (level) own = [level, ...clips];
    }
    if (cs.mask && cs.mask !== 'none') this.notes.masks++;
    if (cs.filter && cs.filter !== 'none') this.notes.filters++;
    switch (tag) {
      case 'svg': {
        // A nested viewport shows only what falls inside it, unless its overflow is visible.
        let inner = own;
        if (cs.overflowX !== 'visible' && cs.overflowX !== 'auto') {
          const level = this.viewportClip(el as SVGSVGElement);
          if (level === 'empty') return;
          inner = [level, ...own];
        }
        for (const child of el.children) this.walk(child, alpha, inner);
        return;
      }
      case 'g':
      case 'a':
      case 'switch':
        for (const child of el.children) this.walk(child, alpha, own);
        return;
      case 'text':
        this.text(el as SVGTextElement, alpha, own);
        return;
      case 'path':
      case 'rect':
      case 'circle':
      case 'ellipse':
      case 'line':
      case 'polyline':
      case 'polygon':
      case 'image':
        if (cs.visibility !== 'visible') return;
        if ([cs.getPropertyValue('marker-start'), cs.getPropertyValue('marker-mid'), cs.getPropertyValue('marker-end')].some((v) => v && v !== 'none')) this.notes.markers++;
        this.shape(el as SVGGraphicsElement, cs, alpha, own);
        return;
      default:
        return;
    }
  }

  private geometry(el: SVGGraphicsElement): string | null {
    const len = (name: string) => {
      const v = (el as unknown as Record<string, SVGAnimatedLength | undefined>)[name];
      return v && 'baseVal' in v ? v.baseVal.value : 0;
    };
    switch (el.localName) {
      case 'path': {
        const d = el.getAttribute('d');
        return d ? `d="${esc(d)}"` : null;
      }
      case 'rect': {
        const w = len('width');
        const h = len('height');
        if (w <= 0 || h <= 0) return null;
        let rx = el.hasAttribute('rx') ? len('rx') : NaN;
        let ry = el.hasAttribute('ry') ? len('ry') : NaN;
        if (Number.isNaN(rx)) rx = Number.isNaN(ry) ? 0 : ry;
        if (Number.isNaN(ry)) ry = rx;
        rx = Math.min(Math.max(0, rx), w / 2);
        ry = Math.min(Math.max(0, ry), h / 2);
        return `x="${fmt(len('x'))}" y="${fmt(len('y'))}" width="${fmt(w)}" height="${fmt(h)}" rx="${fmt(rx)}" ry="${fmt(ry)}"`;
      }
      case 'circle':
        return len('r') > 0 ? `cx="${fmt(len('cx'))}" cy="${fmt(len('cy'))}" r="${fmt(len('r'))}"` : null;
      case 'ellipse':
        return len('rx') > 0 && len('ry') > 0 ? `cx="${fmt(len('cx'))}" cy="${fmt(len('cy'))}" rx="${fmt(len('rx'))}" ry="${fmt(len('ry'))}"` : null;
      case 'line':
        return `x1="${fmt(len('x1'))}" y1="${fmt(len('y1'))}" x2="${fmt(len('x2'))}" y2="${fmt(len('y2'))}"`;
      case 'polyline':
      case 'polygon': {
        const pts = el.getAttribute('points');
        return pts && /\d/.test(pts) ? `points="${esc(pts)}"` : null;
      }
      case 'image': {
        const src = href(el);
        const w = len('width');
        const h = len('height');
        if (!src.startsWith('data:') || w <= 0 || h <= 0) return null;
        const par = el.getAttribute('preserveAspectRatio');
        return `x="${fmt(len('x'))}" y="${fmt(len('y'))}" width="${fmt(w)}" height="${fmt(h)}" xlink:href="${esc(src)}"${par ? ` preserveAspectRatio="${esc(par)}"` : ''}`;
      }
      default:
        return null;
    }
  }

  /** Paint attributes of a computed style, for shapes and text alike. */
  private paintAttrs(cs: CSSStyleDeclaration, alpha: number): string {
    // Only what differs from the canvas library's own SVG defaults is
    // written: the text it reads stays small, and reading it stays quick.
    const fill = this.paint(cs.fill);
    const stroke = this.paint(cs.stroke);
    const parts = [`fill="${esc(fill)}"`];
    const number = (name: string, value: string, fallback: number) => {
      const v = parseFloat(value);
      if (Number.isFinite(v) && v !== fallback) parts.push(`${name}="${fmt(v)}"`);
    };
    number('fill-opacity', cs.fillOpacity, 1);
    if (cs.fillRule === 'evenodd') parts.push('fill-rule="evenodd"');
    if (alpha !== 1) parts.push(`opacity="${fmt(alpha)}"`);
    const width = parseFloat(cs.strokeWidth || '1');
    if (stroke === 'none' || !(width > 0)) return parts.join(' ');
    parts.push(`stroke="${esc(stroke)}"`, `stroke-width="${fmt(width)}"`);
    number('stroke-opacity', cs.strokeOpacity, 1);
    if (cs.strokeLinecap && cs.strokeLinecap !== 'butt') parts.push(`stroke-linecap="${esc(cs.strokeLinecap)}"`);
    if (cs.strokeLinejoin === 'round' || cs.strokeLinejoin === 'bevel') parts.push(`stroke-linejoin="${cs.strokeLinejoin}"`);
    number('stroke-miterlimit', cs.strokeMiterlimit, 4);
    const dash = cs.strokeDasharray && cs.strokeDasharray !== 'none' ? cs.strokeDasharray.replace(/px/g, '').replace(/,/g, ' ') : '';
    if (dash && /[1-9]/.test(dash)) {
      parts.push(`stroke-dasharray="${esc(dash)}"`);
      number('stroke-dashoffset', cs.strokeDashoffset, 0);
    }
    return parts.join(' ');
  }

  private emit(tag: string, attrs: string, info: ElementInfo, content?: string): void {
    const k = this.infos.push(info) - 1;
    this.out.push(content === undefined ? `<${tag} data-k="${k}" ${attrs}/>` : `<${tag} data-k="${k}" ${attrs}>${content}</${tag}>`);
  }

  private shape(el: SVGGraphicsElement, cs: CSSStyleDeclaration, alpha: number, clips: ClipLevel[]): void {
    const geometry = this.geometry(el);
    if (!geometry) return;
    const m = this.ctm(el);
    const paint = el.localName === 'image' ? `opacity="${fmt(alpha)}"` : this.paintAttrs(cs, alpha);
    this.emit(el.localName, `${geometry}${transformAttr(m)} ${paint}`, {
      nonScaling: cs.getPropertyValue('vector-effect') === 'non-scaling-stroke',
      clips,
    });
  }

  /**
   * A text as one plain text per run of characters that share an element
   * (the text itself or a `tspan`), each placed where the view lays out its
   * first character, so positioned and styled `tspan`s keep their places.
   */
  private text(el: SVGTextElement, alpha: number, clips: ClipLevel[]): void {
    const m = this.ctm(el);
    const runs: { owner: Element; text: string }[] = [];
    const collect = (node: Node, owner: Element) => {
      for (const child of node.childNodes) {
        if (child.nodeType === Node.TEXT_NODE) runs.push({ owner, text: child.nodeValue ?? '' });
        else if (child instanceof Element && child.namespaceURI === SVG_NS && (child.localName === 'tspan' || child.localName === 'a' || child.localName === 'textPath')) {
          if (getComputedStyle(child).display !== 'none') collect(child, child);
        }
      }
    };
    collect(el, el);
    // Characters are addressed as the view collapses white space: runs of
    // spaces become one, leading space of the whole text goes.
    let index = 0;
    let lastSpace = true;
    for (const run of runs) {
      let text = '';
      for (const ch of run.text.replace(/[\t\n\r]/g, ' ')) {
        if (ch === ' ' && lastSpace) continue;
        text += ch;
        lastSpace = ch === ' ';
      }
      const start = index;
      index += [...text].length;
      const shown = text.trim();
      if (!shown) continue;
      const cs = getComputedStyle(run.owner);
      if (cs.visibility !== 'visible') continue;
      let pos: DOMPoint;
      try {
        pos = el.getStartPositionOfChar(start + (text.length - text.trimStart().length));
      } catch {
        continue;
      }
      const size = parseFloat(cs.fontSize) || 16;
      const family = this.families.get(run.owner) ?? cs.fontFamily;
      const spacing = parseFloat(cs.letterSpacing);
      const decoration = cs.textDecorationLine && cs.textDecorationLine !== 'none' ? ` text-decoration="${esc(cs.textDecorationLine)}"` : '';
      const attrs = [
        `x="${fmt(pos.x)}" y="${fmt(pos.y)}"${transformAttr(m)}`,
        `font-family="${esc(family)}" font-size="${fmt(size)}" font-weight="${esc(cs.fontWeight)}" font-style="${cs.fontStyle === 'normal' ? 'normal' : 'italic'}"`,
        Number.isFinite(spacing) && spacing ? `letter-spacing="${fmt(spacing)}"` : '',
        this.paintAttrs(cs, alpha) + decoration,
      ];
      this.emit('text', attrs.join(' '), { nonScaling: false, clips, family }, esc(shown));
    }
  }

  /**
   * The clip level of a `clip-path` reference used by `owner`: its shapes are
   * written (tagged, not drawn) in the drawing's viewport; 'empty' when the
   * region holds nothing, null when the reference leads nowhere.
   */
  private clipLevel(id: string, owner: SVGGraphicsElement): ClipLevel | 'empty' | null {
    const clip = this.byId(id);
    if (!clip || clip.localName !== 'clipPath') return null;
    const keyText = `${id}\u0000${this.ownerKey(owner)}`;
    const known = this.clipKeys.get(keyText);
    if (known) return this.clipShapes.get(known.key) ? known : 'empty';
    const level: ClipLevel = { key: this.nextClip++ };
    this.clipKeys.set(keyText, level);
    let base = this.ctm(owner);
    if (clip.getAttribute('clipPathUnits') === 'objectBoundingBox') {
      const b = owner.getBBox();
      base = mul(base, [b.width, 0, 0, b.height, b.x, b.y]);
    }
    base = mul(base, localTransform(clip));
    let count = 0;
    const visit = (node: Element, m: Mat) => {
      for (const child of node.children) {
        if (child.namespaceURI !== SVG_NS) continue;
        const cs = getComputedStyle(child);
        if (cs.display === 'none' || (child.localName !== 'g' && child.localName !== 'svg' && cs.visibility !== 'visible')) continue;
        const cm = mul(m, localTransform(child));
        if (child.localName === 'g' || child.localName === 'svg') {
          visit(child, cm);
          continue;
        }
        const geometry = child.localName === 'image' || child.localName === 'text' ? null : this.geometry(child as SVGGraphicsElement);
        if (!geometry) continue;
        const rule = cs.getPropertyValue('clip-rule') === 'evenodd' ? 'evenodd' : 'nonzero';
        this.out.push(
          `<${child.localName} data-clip="${level.key}" ${geometry} transform="matrix(${cm.map(fmt).join(' ')})" fill="#000" fill-rule="${rule}" stroke="none" stroke-width="0"/>`,
        );
        count++;
      }
    };
    visit(clip, base);
    this.clipShapes.set(level.key, count);
    return count ? level : 'empty';
  }

  /** The clip level of a nested viewport: its rectangle in its parent's user space. */
  private viewportClip(el: SVGSVGElement): ClipLevel | 'empty' {
    const w = el.width.baseVal.value;
    const h = el.height.baseVal.value;
    if (!(w > 0 && h > 0)) return 'empty';
    const parent = el.parentElement as unknown as SVGGraphicsElement;
    const m = parent && typeof parent.getScreenCTM === 'function' ? this.ctm(parent) : this.toRoot;
    const level: ClipLevel = { key: this.nextClip++ };
    this.out.push(
      `<rect data-clip="${level.key}" x="${fmt(el.x.baseVal.value)}" y="${fmt(el.y.baseVal.value)}" width="${fmt(w)}" height="${fmt(h)}"${transformAttr(m)} fill="#000"/>`,
    );
    this.clipShapes.set(level.key, 1);
    return level;
  }

  /** One clip level per user of a clip path: the same region lies elsewhere for each. */
  private ownerKey(owner: Element): number {
    let key = this.owners.get(owner);
    if (key === undefined) {
      key = this.nextOwner++;
      this.owners.set(owner, key);
    }
    return key;
  }
}

/** A transform attribute for a matrix; nothing for the identity. */
function transformAttr(m: Mat): string {
  const t = m.map(fmt);
  return t.join(' ') === '1 0 0 1 0 0' ? '' : ` transform="matrix(${t.join(' ')})"`;
}

/** The element's own `transform`, as the view reads it (CSS transforms included). */
function localTransform(el: Element): Mat {
  const t = (el as SVGGraphicsElement).transform?.baseVal;
  const m = t && t.numberOfItems ? t.consolidate()?.matrix : null;
  return m ? matrixOf(m) : [1, 0, 0, 1, 0, 0];
}

/** The transformation a viewBox gives inside a viewport of `width` × `height`, as `preserveAspectRatio` says. */
function viewBoxMatrix(vb: number[], width: number, height: number, preserve: string): Mat {
  const [x, y, w, h] = vb;
  let sx = width / w;
  let sy = height / h;
  const m = /^\s*(?:defer\s+)?(none|x(Min|Mid|Max)Y(Min|Mid|Max))?\s*(meet|slice)?/.exec(preserve)!;
  const align = m[1] ?? 'xMidYMid';
  if (align === 'none') return [sx, 0, 0, sy, -x * sx, -y * sy];
  const s = m[4] === 'slice' ? Math.max(sx, sy) : Math.min(sx, sy);
  sx = sy = s;
  const free = (room: number, pos: string | undefined) => (pos === 'Min' ? 0 : pos === 'Max' ? room : room / 2);
  return [s, 0, 0, s, -x * s + free(width - w * s, m[2] ?? 'Mid'), -y * s + free(height - h * s, m[3] ?? 'Mid')];
}

/** A computed colour split into its opaque colour and its alpha. */
function splitAlpha(colour: string): { colour: string; alpha: number } {
  const m = /^rgba\(\s*([\d.]+)[,\s]+([\d.]+)[,\s]+([\d.]+)[,\s/]+([\d.]+)\s*\)$/.exec(colour.trim());
  if (!m) return { colour: colour || '#000', alpha: 1 };
  return { colour: `rgb(${m[1]}, ${m[2]}, ${m[3]})`, alpha: parseFloat(m[4]) };
}

// ---------------------------------------------------------------------------
// Fonts

/**
 * For every text element (and `tspan`) of the laid-out drawing, the family
 * it will be set in; the view lays the text out in it from then on, so every
 * run's place is measured in the face the editor will draw.
 */
async function chooseFonts(root: ShadowRoot, notes: Notes): Promise<Map<Element, string>> {
  const chosen = new Map<Element, string>();
  const texts = [...root.querySelectorAll('text, tspan, textPath')];
  if (!texts.length) return chosen;
  const byLower = new Map<string, string>();
  for (const rec of fontFamilies()) byLower.set(rec.family.toLowerCase(), rec.family);
  const available = (name: string) => byLower.get(name.toLowerCase());
  const loads: Promise<void>[] = [];
  for (const el of texts) {
    const cs = getComputedStyle(el);
    const choice = chooseFamily(cs.fontFamily, available);
    if (!available(choice.family)) continue;
    chosen.set(el, choice.family);
    loads.push(ensureFontLoaded(choice.family, cs.fontWeight, cs.fontStyle !== 'normal').catch(() => undefined));
    if (choice.replaced && el.localName === 'text') {
      const entry = notes.fonts.get(choice.replaced) ?? { to: choice.family, texts: [] };
      entry.texts.push((el.textContent ?? '').replace(/\s+/g, ' ').trim());
      notes.fonts.set(choice.replaced, entry);
    }
  }
  await Promise.all(loads);
  for (const [el, family] of chosen) (el as SVGElement).style.setProperty('font-family', `"${family}"`, 'important');
  return chosen;
}

// ---------------------------------------------------------------------------
// Finishing the objects

/** Full transformation of an object to the drawing's viewport, reduced to one scale factor (the area ratio's root). */
function scaleOf(obj: FabricObject): number {
  const m = obj.calcTransformMatrix();
  return Math.sqrt(Math.abs(m[0] * m[3] - m[1] * m[2]));
}

/**
 * The program draws outlines at their width on the page whatever an
 * object's scale (`strokeUniform`), while a file's widths are in the user
 * units of the element, scaled with it. So an imported width becomes the
 * width on the page: width × the element's scale (dashes likewise). An
 * outline the file itself marks as non-scaling keeps its width.
 */
function outlineOnPage(obj: FabricObject, info: ElementInfo): void {
  if (obj.stroke && typeof obj.stroke === 'object') {
    // The canvas library draws a gradient outline only when it scales with
    // its object: such an outline keeps the file's own width in the
    // object's units (a non-scaling one is divided back by the scale).
    obj.strokeUniform = false;
    if (info.nonScaling) obj.strokeWidth /= scaleOf(obj) || 1;
    const g = obj.stroke as Gradient<'linear' | 'radial'>;
    toObjectUnits(g, obj.width, obj.height);
    simplifyGradient(g);
    return;
  }
  const s = info.nonScaling ? 1 : scaleOf(obj);
  if (obj.strokeWidth && s !== 1) obj.strokeWidth *= s;
  if (obj.strokeDashArray && s !== 1) obj.strokeDashArray = obj.strokeDashArray.map((v) => v * s);
  if (obj.strokeDashOffset && s !== 1) obj.strokeDashOffset *= s;
  obj.strokeUniform = true;
  if (!obj.stroke || obj.stroke === 'none') {
    obj.stroke = null;
    obj.strokeWidth = 0;
  }
}

/**
 * A gradient laid out on the object's box (fractions of its width and
 * height) restated in the object's own units, where that stays exact (a
 * linear one always, a radial one on a square box): the canvas library
 * draws a box-relative outline gradient only inside the box, cutting the
 * outline's outer half.
 */
function toObjectUnits(g: Gradient<'linear' | 'radial'>, w: number, h: number): void {
  if (g.gradientUnits !== 'percentage' || !(w > 0 && h > 0)) return;
  if (g.type === 'radial' && Math.abs(w - h) > 1e-6 * Math.max(w, h)) return;
  const coords = g.coords as Record<string, number>;
  Object.assign(coords, { x1: coords.x1 * w, y1: coords.y1 * h, x2: coords.x2 * w, y2: coords.y2 * h });
  if (g.type === 'radial') Object.assign(coords, { r1: coords.r1 * w, r2: coords.r2 * w });
  const t = g.gradientTransform;
  if (t) g.gradientTransform = [t[0], (t[1] * h) / w, (t[2] * w) / h, t[3], t[4] * w, t[5] * h];
  g.gradientUnits = 'pixels';
}

/**
 * An outline's gradient transform is folded into the gradient's own points
 * where that is exact (any transform of a linear gradient; a radial one
 * only when it moves, turns and scales evenly): the canvas library draws an
 * outline's gradient with a transform through an intermediate picture that
 * comes out misplaced or empty, and without one directly.
 */
function simplifyGradient(g: Gradient<'linear' | 'radial'>): void {
  const t = g.gradientTransform;
  if (!t) return;
  const [a, b, c, d, e, f] = t;
  const det = a * d - b * c;
  if (!det) return;
  const similar = Math.abs(a - d) < 1e-9 && Math.abs(b + c) < 1e-9;
  if (g.type === 'radial' && !similar) return;
  const coords = g.coords as Record<string, number>;
  const p1 = { x: a * coords.x1 + c * coords.y1 + e, y: b * coords.x1 + d * coords.y1 + f };
  if (g.type === 'radial') {
    const k = Math.sqrt(Math.abs(det));
    const p2 = { x: a * coords.x2 + c * coords.y2 + e, y: b * coords.x2 + d * coords.y2 + f };
    Object.assign(coords, { x1: p1.x, y1: p1.y, x2: p2.x, y2: p2.y, r1: coords.r1 * k, r2: coords.r2 * k });
  } else {
    // Lines of equal colour stay parallel: the new direction is the old one
    // through the inverse transpose, its length keeping the colour scale.
    const v = { x: coords.x2 - coords.x1, y: coords.y2 - coords.y1 };
    const w = { x: (d * v.x - b * v.y) / det, y: (-c * v.x + a * v.y) / det };
    const ww = w.x * w.x + w.y * w.y;
    if (!ww) return;
    const k = (v.x * v.x + v.y * v.y) / ww;
    Object.assign(coords, { x1: p1.x, y1: p1.y, x2: p1.x + w.x * k, y2: p1.y + w.y * k });
  }
  g.gradientTransform = undefined;
}

/** Gives `target` the clip `clip`, both in the drawing's viewport; the clip then travels with it. */
function attachClip(target: FabricObject, clip: FabricObject): void {
  const rel = mul(util.invertTransform(target.calcTransformMatrix()), clip.calcTransformMatrix());
  const d = util.qrDecompose(rel);
  clip.set({ flipX: false, flipY: false, scaleX: d.scaleX, scaleY: d.scaleY, angle: d.angle, skewX: d.skewX, skewY: 0 });
  clip.setPositionByOrigin(new Point(d.translateX, d.translateY), 'center', 'center');
  target.clipPath = clip;
}

async function clipObject(shapes: FabricObject[]): Promise<FabricObject> {
  const copies = await Promise.all(shapes.map((s) => s.clone()));
  return copies.length === 1 ? copies[0] : new Group(copies);
}

/** The user's note about what was drawn differently, or nothing. */
function notesMessage(notes: Notes): string {
  const parts: string[] = [];
  if (notes.fonts.size) {
    const items = [...notes.fonts].map(([from, { to, texts }]) => {
      const shown = texts.filter(Boolean).slice(0, 3).map((t) => `«${t.length > 24 ? `${t.slice(0, 23)}…` : t}»`);
      const more = texts.length > shown.length ? '…' : '';
      return `${from} → ${to} en ${texts.length} ${texts.length === 1 ? 'texto' : 'textos'}${shown.length ? ` (${shown.join(', ')}${more})` : ''}`;
    });
    parts.push(`Fuentes sustituidas por otras de las mismas medidas: ${items.join('; ')}.`);
  }
  if (notes.patterns) parts.push('Los rellenos de trama se han sustituido por un color liso.');
  if (notes.masks) parts.push('Las máscaras no se aplican: revisa las zonas que ocultaban.');
  if (notes.filters) parts.push('Los filtros (desenfoques, sombras) no se aplican.');
  if (notes.markers) parts.push('Las puntas de flecha y otros marcadores de línea no se importan: añádelas en el editor si las necesitas.');
  return parts.join(' ');
}

// ---------------------------------------------------------------------------
// The import

export interface SvgDrawing {
  object: FabricObject;
  /** The drawing's viewport in the object's own frame. */
  viewport: SvgViewport;
  /** What the user should know about how it was drawn; empty when nothing. */
  note: string;
}

/** Parses SVG text into one object (one shape alone, several grouped) placed in the drawing's own viewport. */
export async function readSvgDrawing(text: string): Promise<SvgDrawing> {
  const expanded = expandSvgEntities(text);
  const doc = parseSvgText(expanded);
  const svg = doc.documentElement;
  if (parseFailed(doc) || !svg || svg.namespaceURI !== SVG_NS || svg.localName !== 'svg') {
    // The view's parser also refuses documents nested past its limit: those are not damaged, only too deep.
    const depth = textNestingDepth(expanded);
    throw new Error(depth > MAX_NESTING ? svgMessages.tooDeep(depth) : svgMessages.broken);
  }
  sanitizeSvgDocument(doc);
  resolveSwitches(doc);
  expandUses(doc);
  // Too deep a drawing (its own nesting and what its uses added) is refused before it is laid out.
  const depth = elementNestingDepth(svg);
  if (depth > MAX_NESTING) throw new Error(svgMessages.tooDeep(depth));
  restrictStyles(doc);

  // The outer size in pixels: its width and height, else its viewBox.
  const vb = (svg.getAttribute('viewBox') ?? '').trim().split(/[\s,]+/).map(Number);
  const hasViewBox = vb.length === 4 && vb.every(Number.isFinite) && vb[2] > 0 && vb[3] > 0;
  const sized = (name: 'width' | 'height', i: number) => {
    const v = svg.getAttribute(name) ?? '';
    const px = lengthAttr(svg, name, NaN);
    if (v && !v.trim().endsWith('%') && Number.isFinite(px) && px > 0) return px;
    return hasViewBox ? vb[i] : NaN;
  };
  let width = sized('width', 2);
  let height = sized('height', 3);

  const host = document.createElement('div');
  host.setAttribute('aria-hidden', 'true');
  host.style.cssText = 'position:fixed;left:-100000px;top:0;width:0;height:0;overflow:hidden;pointer-events:none;contain:layout style';
  const shadow = host.attachShadow({ mode: 'closed' });
  const live = document.importNode(svg, true) as unknown as SVGSVGElement;
  live.style.setProperty('display', 'block', 'important');
  live.style.setProperty('position', 'absolute', 'important');
  live.style.setProperty('left', '0', 'important');
  live.style.setProperty('top', '0', 'important');
  live.style.setProperty('margin', '0', 'important');
  live.style.setProperty('padding', '0', 'important');
  live.style.setProperty('border', '0', 'important');
  live.style.setProperty('transform', 'none', 'important');
  live.setAttribute('width', String(Number.isFinite(width) ? width : 1000));
  live.setAttribute('height', String(Number.isFinite(height) ? height : 1000));
  shadow.append(live);
  document.body.append(host);
  const notes: Notes = { patterns: 0, masks: 0, filters: 0, markers: 0, fonts: new Map() };
  let writer: DrawingWriter;
  try {
    try {
      live.pauseAnimations();
    } catch {
      // nothing animates after the safety pass; pausing is belt and braces
    }
    const families = await chooseFonts(shadow, notes);
    if (!Number.isFinite(width) || !Number.isFinite(height)) {
      // Neither size nor viewBox: the drawing's own extent from the origin.
      const b = live.getBBox();
      width = Math.max(1, b.x + b.width);
      height = Math.max(1, b.y + b.height);
    }
    // From the view's screen to the drawing's viewport: back to the outer
    // user space through the view, then the outer viewBox computed exactly
    // (the view's layout rounds the outer size to its own grid).
    const screen = live.getScreenCTM();
    const fromScreen = screen ? util.invertTransform(matrixOf(screen)) : ([1, 0, 0, 1, 0, 0] as Mat);
    const outer = hasViewBox ? viewBoxMatrix(vb, width, height, svg.getAttribute('preserveAspectRatio') ?? '') : ([1, 0, 0, 1, 0, 0] as Mat);
    writer = new DrawingWriter(shadow, mul(outer, fromScreen), families, notes);
    for (const child of live.children) writer.walk(child, parseFloat(getComputedStyle(live).opacity || '1'), []);
  } finally {
    host.remove();
  }
  if (!writer.out.length) throw new Error(svgMessages.empty);

  const plain =
    `<svg xmlns="${SVG_NS}" xmlns:xlink="${XLINK_NS}" width="${fmt(width)}" height="${fmt(height)}">` +
    `<defs>${writer.defs.join('')}</defs>${writer.out.join('')}</svg>`;
  const infoOf = new Map<FabricObject, ElementInfo>();
  const clipOf = new Map<FabricObject, number>();
  const parsed = await loadSVGFromString(plain, (el, obj) => {
    const clip = el.getAttribute('data-clip');
    if (clip !== null) {
      clipOf.set(obj, Number(clip));
      return;
    }
    const info = writer.infos[Number(el.getAttribute('data-k'))];
    if (!info) return;
    infoOf.set(obj, info);
    outlineOnPage(obj, info);
    if (info.family && 'fontFamily' in obj) (obj as FabricObject & { fontFamily: string }).fontFamily = info.family;
  });
  const clipShapes = new Map<number, FabricObject[]>();
  const drawn: FabricObject[] = [];
  for (const obj of parsed.objects) {
    if (!obj) continue;
    const clip = clipOf.get(obj);
    if (clip !== undefined) {
      const list = clipShapes.get(clip) ?? [];
      list.push(obj);
      clipShapes.set(clip, list);
    } else if (infoOf.has(obj)) drawn.push(obj);
  }
  if (!drawn.length) throw new Error(svgMessages.empty);
  for (const t of drawn) if ('initDimensions' in t) (t as FabricObject & { initDimensions(): void }).initDimensions();

  // Consecutive objects under the same clip levels form one group that carries the clip.
  const items: FabricObject[] = [];
  for (let i = 0; i < drawn.length; ) {
    const clips = infoOf.get(drawn[i])!.clips;
    const key = clips.map((c) => c.key).join(',');
    let j = i + 1;
    while (j < drawn.length && infoOf.get(drawn[j])!.clips.map((c) => c.key).join(',') === key) j++;
    const run = drawn.slice(i, j);
    i = j;
    if (!clips.length) {
      items.push(...run);
      continue;
    }
    const target = run.length === 1 ? run[0] : new Group(run);
    let holder = target;
    for (const level of clips) {
      const shapes = clipShapes.get(level.key);
      if (!shapes?.length) continue;
      const clip = await clipObject(shapes);
      attachClip(holder, clip);
      holder = clip;
    }
    items.push(target);
  }
  const object = items.length === 1 ? items[0] : new Group(items);
  const inv = util.invertTransform(object.calcTransformMatrix());
  const a = util.transformPoint(new Point(0, 0), inv);
  const b = util.transformPoint(new Point(width, height), inv);
  return {
    object,
    viewport: { x: Math.min(a.x, b.x), y: Math.min(a.y, b.y), w: Math.abs(b.x - a.x), h: Math.abs(b.y - a.y) },
    note: notesMessage(writer.notes),
  };
}

/**
 * Adds an SVG drawing to the page: one shape as it is, several as a group,
 * centred on the page, named, selected. Nothing changes on the page when the
 * file cannot be read. What could not be drawn as the file says (fonts
 * replaced by their metric twins, patterns, masks, filters) is told in one
 * toast.
 */
export async function importSvgDrawing(ed: Editor, text: string, name: string): Promise<FabricObject> {
  const { object, viewport, note } = await readSvgDrawing(text);
  // A drawing of kilometres or of micrometres is asked about before it is placed.
  const box = object.getBoundingRect();
  const w = toMm(box.width), h = toMm(box.height);
  const scale = absurdSize(w, h) ? await askDrawingScale(w, h, { w: ed.doc.widthMm, h: ed.doc.heightMm }) : 1;
  if (scale !== 1) object.set({ scaleX: object.scaleX * scale, scaleY: object.scaleY * scale });
  object.setPositionByOrigin(new Point(ed.pageW / 2, ed.pageH / 2), 'center', 'center');
  object.setCoords();
  importedViewports.set(object, viewport);
  (object as EdObject).name = name;
  ed.canvas.add(object);
  ed.canvas.setActiveObject(object);
  ed.canvas.requestRenderAll();
  const scaled = scale !== 1 ? `Se importó a escala ${scaleNote(scale)}.` : '';
  if (note || scaled) toast([scaled, note].filter(Boolean).join(' '), 'info', 7000);
  return object;
}

