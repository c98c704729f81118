// The safety pass every imported SVG goes through, on the inert parsed
// document, before any of it reaches the live page: nothing in the file may
// be fetched, run or animated, and nothing may tell anyone that the file was
// opened, or where.
//
// It keeps what is known to be a drawing and drops everything else, judging
// elements and attributes by their namespace and local name (never by the
// prefix the file chose):
// - elements: SVG drawing elements only (shapes, text, structure, paint
//   servers, clips, masks, markers, filter primitives that load nothing,
//   style sheets, titles). Anything in another namespace, XHTML above all,
//   goes with its content; so do scripts, embedded documents, animation,
//   and editor metadata, which draws nothing. A link (`a`) becomes the plain
//   group (or text run) it wraps.
// - attributes: geometry, presentation and structure attributes without a
//   namespace, `xml:space` and `xml:lang`, and `href` (plain or XLink) only
//   as a `#id` reference into the drawing, or on an image as an inline
//   picture (`data:` of a picture type, checked and written out again).
//   Presentation attributes and style attributes hold CSS: they are read as
//   CSS tokens and written out again from them (css-filter.ts), and so are
//   style sheets.
// - character data stays only in texts, titles and descriptions (and style
//   sheets, rewritten); comments, processing instructions
//   (`xml-stylesheet`) and the DOCTYPE go.
import { MAX_PIXELS, imageSize } from '../core/image-size';
import { CSS_ATTRIBUTES, filterAttributeValue, filterDeclarations, filterStyleSheet, isLocalReference } from './css-filter';

export const SVG_NS = 'http://www.w3.org/2000/svg';
export const XLINK_NS = 'http://www.w3.org/1999/xlink';
const XML_NS = 'http://www.w3.org/XML/1998/namespace';

/** SVG elements a drawing is made of. */
const ELEMENTS = new Set([
  'svg', 'g', 'defs', 'symbol', 'use', 'switch', 'path', 'rect', 'circle', 'ellipse', 'line', 'polyline', 'polygon',
  'text', 'tspan', 'textPath', 'image', 'clipPath', 'mask', 'pattern', 'marker', 'linearGradient', 'radialGradient',
  'stop', 'style', 'title', 'desc', 'metadata', 'filter',
  // Filter primitives, all but feImage (which loads what it names).
  'feBlend', 'feColorMatrix', 'feComponentTransfer', 'feComposite', 'feConvolveMatrix', 'feDiffuseLighting',
  'feDisplacementMap', 'feDistantLight', 'feDropShadow', 'feFlood', 'feFuncA', 'feFuncB', 'feFuncG', 'feFuncR',
  'feGaussianBlur', 'feMerge', 'feMergeNode', 'feMorphology', 'feOffset', 'fePointLight', 'feSpecularLighting',
  'feSpotLight', 'feTile', 'feTurbulence',
]);

/** Attributes without a namespace whose values are numbers, lengths, lists, names or keywords (never CSS). */
const PLAIN_ATTRIBUTES = new Set([
  'id', 'class', 'lang', 'systemLanguage', 'type', 'media',
  'x', 'y', 'width', 'height', 'x1', 'y1', 'x2', 'y2', 'cx', 'cy', 'r', 'rx', 'ry', 'fx', 'fy', 'fr', 'd', 'points',
  'pathLength', 'transform', 'viewBox', 'preserveAspectRatio', 'version',
  'dx', 'dy', 'rotate', 'textLength', 'lengthAdjust', 'startOffset', 'method', 'spacing', 'side',
  'refX', 'refY', 'markerUnits', 'markerWidth', 'markerHeight', 'orient',
  'clipPathUnits', 'maskUnits', 'maskContentUnits', 'patternUnits', 'patternContentUnits', 'patternTransform',
  'gradientUnits', 'gradientTransform', 'spreadMethod', 'offset',
  'filterUnits', 'primitiveUnits', 'in', 'in2', 'result', 'mode', 'operator', 'k1', 'k2', 'k3', 'k4', 'values',
  'stdDeviation', 'radius', 'scale', 'xChannelSelector', 'yChannelSelector', 'baseFrequency', 'numOctaves', 'seed',
  'stitchTiles', 'tableValues', 'slope', 'intercept', 'amplitude', 'exponent', 'azimuth', 'elevation', 'z',
  'pointsAtX', 'pointsAtY', 'pointsAtZ', 'specularExponent', 'specularConstant', 'diffuseConstant', 'surfaceScale',
  'kernelMatrix', 'order', 'divisor', 'bias', 'targetX', 'targetY', 'edgeMode', 'preserveAlpha', 'kernelUnitLength',
  'limitingConeAngle',
]);

/** Elements whose content is text: a link inside them becomes a text run, elsewhere a group. */
const TEXT_ELEMENTS = new Set(['text', 'tspan', 'textPath']);

/** Elements whose character data means something (style sheets are rewritten apart); elsewhere it draws nothing and goes. */
const CHARACTER_DATA = new Set([...TEXT_ELEMENTS, 'title', 'desc']);

const XMLNS_NS = 'http://www.w3.org/2000/xmlns/';

/** Picture types an inline image may have. */
const IMAGE_TYPES = new Set(['image/png', 'image/jpeg', 'image/gif', 'image/webp', 'image/bmp', 'image/svg+xml']);

/** An SVG picture inside an SVG picture inside the file is still cleaned; one level deeper is dropped. */
const MAX_NESTED_PICTURES = 2;

const ELEMENT = 1;
const TEXT = 3;
const CDATA = 4;

/** Bytes of a raster picture read for the size its header declares. */
const HEADER_BYTES = 256 * 1024;

/**
 * SVG text parsed as XML. Hand-written files often leave the namespace out
 * of their root; the view draws them all the same, so they are read as SVG.
 */
export function parseSvgText(text: string): Document {
  const doc = new DOMParser().parseFromString(text, 'image/svg+xml');
  if (doc.documentElement?.localName === 'svg' && !doc.documentElement.namespaceURI) {
    return new DOMParser().parseFromString(text.replace(/<svg\b/, `<svg xmlns="${SVG_NS}"`), 'image/svg+xml');
  }
  return doc;
}

/** Whether the parser refused the text. */
export function parseFailed(doc: Document): boolean {
  return doc.getElementsByTagName('parsererror').length > 0;
}

/** An SVG text with everything that could run or reach outside removed; null when it is not well-formed XML. */
export function sanitizeSvgText(text: string, nested = 0): string | null {
  const doc = parseSvgText(text);
  if (parseFailed(doc)) return null;
  sanitizeSvgDocument(doc, nested);
  return new XMLSerializer().serializeToString(doc);
}

/**
 * Removes from a parsed SVG document everything but its drawing (see the
 * top of this file). Works without recursion, so any depth of nesting is
 * walked. `nested` counts the pictures this document is inside of.
 */
export function sanitizeSvgDocument(doc: Document, nested = 0): void {
  const root = doc.documentElement;
  for (const node of [...doc.childNodes]) if (node !== root) node.parentNode?.removeChild(node);
  if (!root) return;
  if (root.namespaceURI !== SVG_NS || root.localName !== 'svg') {
    doc.removeChild(root);
    return;
  }
  const pending: Element[] = [root];
  while (pending.length) {
    const el = pending.pop()!;
    cleanAttributes(el, nested);
    if (el.localName === 'style') {
      let css = '';
      for (const child of el.childNodes) if (child.nodeType === TEXT || child.nodeType === CDATA) css += (child as CharacterData).data;
      el.textContent = filterStyleSheet(css);
      continue;
    }
    const inText = TEXT_ELEMENTS.has(el.localName);
    const keepsText = CHARACTER_DATA.has(el.localName);
    for (let child = el.firstChild; child; ) {
      let node = child;
      child = child.nextSibling;
      if ((node.nodeType === TEXT || node.nodeType === CDATA) && keepsText) continue;
      if (node.nodeType !== ELEMENT) {
        el.removeChild(node);
        continue;
      }
      if ((node as Element).namespaceURI === SVG_NS && (node as Element).localName === 'a') node = unwrapLink(node as Element, inText);
      const kid = node as Element;
      if (kid.namespaceURI === SVG_NS && ELEMENTS.has(kid.localName)) pending.push(kid);
      else el.removeChild(kid);
    }
  }
}

/** A link as the group (or, in a text, the text run) it wraps, with its attributes to be cleaned as theirs. */
function unwrapLink(a: Element, inText: boolean): Element {
  const el = a.ownerDocument.createElementNS(SVG_NS, inText ? 'tspan' : 'g');
  for (const attr of a.attributes) el.setAttributeNS(attr.namespaceURI, attr.name, attr.value);
  while (a.firstChild) el.appendChild(a.firstChild);
  a.parentNode!.replaceChild(el, a);
  return el;
}

function cleanAttributes(el: Element, nested: number): void {
  for (const attr of [...el.attributes]) {
    const ns = attr.namespaceURI;
    const name = attr.localName;
    let kept: string | null = null;
    if (ns === null) {
      if (name === 'href') kept = cleanHref(el, attr.value, nested);
      else if (name === 'style') kept = filterDeclarations(attr.value) || null;
      else if (CSS_ATTRIBUTES.has(name)) kept = filterAttributeValue(name, attr.value);
      else if (PLAIN_ATTRIBUTES.has(name)) kept = plainValue(name, attr.value);
    } else if (ns === XLINK_NS && name === 'href') kept = cleanHref(el, attr.value, nested);
    else if (ns === XML_NS && (name === 'space' || name === 'lang')) kept = plainValue(name, attr.value);
    // Declarations of the two namespaces that stay, so that a serialized copy keeps the file's prefixes.
    else if (ns === XMLNS_NS && (attr.value === SVG_NS || attr.value === XLINK_NS)) kept = attr.value;
    if (kept === null) el.removeAttributeNode(attr);
    else if (kept !== attr.value) attr.value = kept;
  }
}

/**
 * A plain attribute's value, or null when it holds what no such value does:
 * they are numbers, lists, names and keywords, never a colon, a slash or a
 * backslash (an address has them); a style sheet's type is `text/css` and
 * its media a plain media query.
 */
function plainValue(name: string, value: string): string | null {
  if (name === 'type') return /^\s*(text\/css|[A-Za-z]*)\s*$/.test(value) ? value : null;
  if (name === 'media') return /^[\w\s(),.:-]*$/.test(value) ? value : null;
  return /[:/\\]/.test(value) ? null : value;
}

/** An `href` as it may stay: a reference into the drawing, or an image's inline picture; null when it goes. */
function cleanHref(el: Element, value: string, nested: number): string | null {
  const v = value.trim();
  if (isLocalReference(v)) return v;
  if (el.localName === 'image' && /^data:/i.test(v)) return inlinePicture(v, nested);
  return null;
}

/**
 * A `data:` picture written out again in base64, or null when it may not
 * stay: a type that is not a picture, a raster whose header claims more
 * pixels than the program holds, an SVG picture that is not well-formed (an
 * SVG picture is cleaned like the file itself).
 */
function inlinePicture(url: string, nested: number): string | null {
  const comma = url.indexOf(',');
  if (comma < 0) return null;
  const params = url.slice(5, comma).split(';').map((p) => p.trim().toLowerCase());
  const type = params[0] === 'image/jpg' ? 'image/jpeg' : params[0]; // a common misspelling, read as it is meant
  const base64 = params.slice(1).includes('base64');
  if (!IMAGE_TYPES.has(type)) return null;
  const payload = url.slice(comma + 1);
  if (type === 'image/svg+xml') {
    if (nested >= MAX_NESTED_PICTURES) return null;
    const bytes = base64 ? fromBase64(payload) : fromPercent(payload);
    if (!bytes) return null;
    const clean = sanitizeSvgText(new TextDecoder().decode(bytes), nested + 1);
    return clean === null ? null : `data:image/svg+xml;base64,${toBase64(new TextEncoder().encode(clean))}`;
  }
  let data: string;
  let head: Uint8Array | null;
  if (base64) {
    data = payload.replace(/[\s]+/g, '');
    head = fromBase64(data.slice(0, Math.ceil(HEADER_BYTES / 3) * 4));
  } else {
    const bytes = fromPercent(payload);
    head = bytes;
    data = bytes ? toBase64(bytes) : '';
  }
  if (!head || !/^[A-Za-z0-9+/]*={0,2}$/.test(data)) return null;
  const size = imageSize(head);
  if (size && size.w * size.h > MAX_PIXELS) return null;
  return `data:${type};base64,${data}`;
}

function fromBase64(text: string): Uint8Array | null {
  try {
    const binary = atob(text.replace(/\s+/g, ''));
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    return bytes;
  } catch {
    return null;
  }
}

/** The bytes of a data URL written without base64: `%xx` escapes, everything else as UTF-8. */
function fromPercent(text: string): Uint8Array {
  const out: number[] = [];
  const encoder = new TextEncoder();
  for (let i = 0; i < text.length; ) {
    if (text[i] === '%' && /^[0-9a-fA-F]{2}$/.test(text.slice(i + 1, i + 3))) {
      out.push(parseInt(text.slice(i + 1, i + 3), 16));
      i += 3;
      continue;
    }
    const j = text.indexOf('%', i + 1);
    const run = text.slice(i, j < 0 ? text.length : j);
    for (const b of encoder.encode(run)) out.push(b);
    i += run.length;
  }
  return Uint8Array.from(out);
}

function toBase64(bytes: Uint8Array): string {
  let binary = '';
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(binary);
}
