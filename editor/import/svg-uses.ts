// `use` references expanded into copies of what they name, as the view would
// draw them, with the size of the result known before anything is copied.
//
// A file can make a few hundred bytes name each other until the copies pass
// any memory (fifty levels, each using the previous one twice, is 2^50
// shapes), in whatever order its definitions come. So the expansion first
// counts: each target's expanded size is worked out once per depth and
// remembered, every `use` is resolved through one table of ids, and a file
// whose drawing would pass `MAX_ELEMENTS` is refused before a single copy
// is made. Then the copies are made from the untouched originals, each
// copy's own `use`s found in that copy alone, so the work is that of the
// drawing produced.
import { MAX_ELEMENTS, svgMessages } from './svg-messages';
import { SVG_NS, XLINK_NS } from './svg-sanitize';

/** `use` inside `use` deeper than this is dropped (a reference cycle ends here). */
export const MAX_USE_DEPTH = 24;

/** Marks each original `use` with its place in the document while copies are made (gone with the uses). */
const MARK = 'data-trazalia-use';

/** An element's reference, plain or XLink. */
export function hrefOf(el: Element): string {
  return (el.getAttribute('href') ?? el.getAttributeNS(XLINK_NS, 'href') ?? el.getAttribute('xlink:href') ?? '').trim();
}

/** A length attribute in user units (px); percentages and unknown units give `fallback`. */
export function lengthAttr(el: Element, name: string, fallback = 0): number {
  const v = el.getAttribute(name);
  if (v === null) return fallback;
  const m = /^\s*([-+]?(?:\d+\.?\d*|\.\d+)(?:e[-+]?\d+)?)\s*(px|mm|cm|in|pt|pc|)\s*$/i.exec(v);
  if (!m) return fallback;
  const unit = { px: 1, '': 1, mm: 96 / 25.4, cm: 96 / 2.54, in: 96, pt: 96 / 72, pc: 16 }[m[2].toLowerCase()] ?? 1;
  return parseFloat(m[1]) * unit;
}

const isUse = (el: Element) => el.namespaceURI === SVG_NS && el.localName === 'use';

/** Attributes of a `use` that place it rather than style it: they do not pass to its group. */
function placing(attr: Attr): boolean {
  if (attr.namespaceURI === XLINK_NS && attr.localName === 'href') return true;
  return attr.namespaceURI === null && ['x', 'y', 'width', 'height', 'href', 'transform', MARK].includes(attr.localName);
}

/**
 * Replaces every `use` by a group holding a copy of what it names, as the
 * view would draw it: a `symbol` or `svg` becomes a nested viewport sized by
 * the `use`, x and y a translation. A `use` that names nothing, names an
 * element that contains it, or lies more than `MAX_USE_DEPTH` copies deep
 * is dropped. Throws `svgMessages.tooMany` when the drawing would pass
 * `MAX_ELEMENTS` elements.
 */
export function expandUses(doc: Document): void {
  const root = doc.documentElement;
  if (!root) return;

  // One walk in document order: each element's place, where its subtree
  // ends, the first element of each id, the uses, and how many elements that
  // are drawn as they are (neither a use nor inside one) come before each place.
  const order: Element[] = [];
  const index = new Map<Element, number>();
  const ends: number[] = [];
  const insideUse: boolean[] = [];
  const plainBefore: number[] = [0];
  const ids = new Map<string, Element>();
  const open: Element[] = [];
  let usesOpen = 0;
  for (let el: Element | null = root; el; ) {
    const k = order.length;
    order.push(el);
    index.set(el, k);
    ends.push(k + 1);
    insideUse.push(usesOpen > 0);
    const use = isUse(el);
    plainBefore.push(plainBefore[k] + (use || usesOpen > 0 ? 0 : 1));
    const id = el.getAttribute('id');
    if (id !== null && !ids.has(id)) ids.set(id, el);
    if (use) usesOpen++;
    open.push(el);
    let next: Element | null = el.firstElementChild;
    while (!next && open.length) {
      const done = open.pop()!;
      ends[index.get(done)!] = order.length;
      if (isUse(done)) usesOpen--;
      next = done === root ? null : done.nextElementSibling;
      if (done === root) break;
    }
    el = next;
  }

  // Each use outside other uses, with the place of what it names (-1: dropped).
  const uses: number[] = [];
  const targetOf = new Map<number, number>();
  for (let k = 0; k < order.length; k++) {
    if (!isUse(order[k]) || insideUse[k]) continue;
    uses.push(k);
    const ref = hrefOf(order[k]);
    const target = ref.startsWith('#') ? ids.get(ref.slice(1)) : undefined;
    const t = target ? index.get(target)! : -1;
    // Content of a use is not drawn, so it is no target; nor is anything that contains the use.
    const dropped = t < 0 || insideUse[t] || (t <= k && k < ends[t]);
    targetOf.set(k, dropped ? -1 : t);
  }
  if (!uses.length) return;
  const live = uses.filter((k) => targetOf.get(k)! >= 0);

  // The count: elements a use at `depth` makes, and the copy of a target
  // whose own uses lie one level deeper, remembered per target and depth.
  const sizes = new Map<number, number>();
  const useSize = (k: number, depth: number): number => (depth >= MAX_USE_DEPTH ? 0 : 1 + copySize(targetOf.get(k)!, depth));
  const copySize = (t: number, depth: number): number => {
    const key = t * (MAX_USE_DEPTH + 1) + depth;
    const known = sizes.get(key);
    if (known !== undefined) return known;
    let size = plainBefore[ends[t]] - plainBefore[t];
    if (depth + 1 < MAX_USE_DEPTH) {
      for (let u = firstAtOrAfter(live, t); u < live.length && live[u] < ends[t]; u++) {
        size += useSize(live[u], depth + 1);
        if (size > MAX_ELEMENTS) throw new Error(svgMessages.tooMany);
      }
    }
    sizes.set(key, size);
    return size;
  };
  let total = plainBefore[order.length];
  for (const k of live) {
    total += useSize(k, 0);
    if (total > MAX_ELEMENTS) throw new Error(svgMessages.tooMany);
  }

  // The copies, made from the untouched originals; the document changes only at the end.
  for (const k of uses) order[k].setAttribute(MARK, String(k));
  const build = (use: Element, depth: number): Element | null => {
    const t = targetOf.get(Number(use.getAttribute(MARK))) ?? -1;
    if (t < 0 || depth >= MAX_USE_DEPTH) return null;
    const target = order[t];
    const g = doc.createElementNS(SVG_NS, 'g');
    for (const a of use.attributes) if (!placing(a)) g.setAttributeNS(a.namespaceURI, a.name, a.value);
    g.setAttribute('transform', `${use.getAttribute('transform') ?? ''} translate(${lengthAttr(use, 'x')} ${lengthAttr(use, 'y')})`);
    let copy = target.cloneNode(true) as Element;
    copy.removeAttribute('id');
    const kind = copy.localName;
    if (kind === 'symbol' || kind === 'svg') {
      const port = doc.createElementNS(SVG_NS, 'svg');
      for (const a of copy.attributes) if (a.namespaceURI !== null || !['x', 'y', 'width', 'height'].includes(a.localName)) port.setAttributeNS(a.namespaceURI, a.name, a.value);
      port.setAttribute('width', use.getAttribute('width') ?? copy.getAttribute('width') ?? '100%');
      port.setAttribute('height', use.getAttribute('height') ?? copy.getAttribute('height') ?? '100%');
      if (kind === 'svg') {
        port.setAttribute('x', copy.getAttribute('x') ?? '0');
        port.setAttribute('y', copy.getAttribute('y') ?? '0');
      }
      port.append(...copy.childNodes);
      copy = port;
    }
    g.append(copy);
    // The copy's own uses: only marked ones (a use inside a use goes with it).
    const inner = [...(isUse(copy) ? [copy] : []), ...copy.getElementsByTagNameNS(SVG_NS, 'use')].filter((u) => u.hasAttribute(MARK));
    for (const u of inner) replaceUse(u, build(u, depth + 1));
    return g;
  };
  const made = uses.map((k) => build(order[k], 0));
  uses.forEach((k, i) => replaceUse(order[k], made[i]));
}

function replaceUse(use: Element, by: Element | null): void {
  if (by) use.parentNode?.replaceChild(by, use);
  else use.parentNode?.removeChild(use);
}

/** The first position in the sorted `list` whose value is at least `value`. */
function firstAtOrAfter(list: readonly number[], value: number): number {
  let lo = 0;
  let hi = list.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (list[mid] < value) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}
