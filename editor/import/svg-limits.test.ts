// @vitest-environment jsdom
// The limits of SVG import that protect the page: `use` references expanded
// with their size known before anything is copied, in whatever order the
// file defines them, and documents nested too deep told apart from damaged
// ones.
import { describe, expect, it } from 'vitest';
import { MAX_ELEMENTS, MAX_NESTING, elementNestingDepth, svgMessages, textNestingDepth } from './svg-messages';
import { MAX_USE_DEPTH, expandUses } from './svg-uses';

const SVG = 'http://www.w3.org/2000/svg';
const XLINK = 'http://www.w3.org/1999/xlink';

const parse = (text: string) => new DOMParser().parseFromString(text, 'image/svg+xml');
const svg = (inner: string) => `<svg xmlns="${SVG}" xmlns:xlink="${XLINK}">${inner}</svg>`;

/** Levels 1…n, each holding two uses of the level below (level 0 is one rectangle), in either order of definition. */
function doublingChain(levels: number, deepestFirst: boolean): string {
  const defs = ['<rect id="l0" width="1" height="1"/>'];
  for (let k = 1; k <= levels; k++) defs.push(`<g id="l${k}"><use href="#l${k - 1}"/><use href="#l${k - 1}" x="${2 ** (k - 1)}"/></g>`);
  if (deepestFirst) defs.reverse();
  return svg(`<defs>${defs.join('')}</defs><use href="#l${levels}"/>`);
}

/** The drawn rectangles under the last top-level group, as the x each one lands on. */
function rectanglesAt(doc: Document): number[] {
  const top = doc.documentElement.lastElementChild!;
  return [...top.getElementsByTagNameNS(SVG, 'rect')]
    .map((r) => {
      let x = 0;
      for (let p: Element | null = r; p && p !== doc.documentElement; p = p.parentElement) {
        const m = /translate\(([-\d.e]+) /.exec(p.getAttribute('transform') ?? '');
        if (m) x += Number(m[1]);
      }
      return x;
    })
    .sort((a, b) => a - b);
}

describe('use expansion', () => {
  it.each([
    ['deepest level first', true],
    ['shallowest level first', false],
  ])('a chain of fifty doubling levels, defined %s, is refused at once', (_what, deepestFirst) => {
    const doc = parse(doublingChain(50, deepestFirst));
    const t0 = performance.now();
    expect(() => expandUses(doc)).toThrow(svgMessages.tooMany);
    expect(performance.now() - t0).toBeLessThan(500);
    // Refused before anything was copied.
    expect(doc.getElementsByTagNameNS(SVG, 'use')).toHaveLength(101);
  });

  it.each([
    ['deepest level first', true],
    ['shallowest level first', false],
  ])('a small chain, defined %s, expands to every copy in its place', (_what, deepestFirst) => {
    const doc = parse(doublingChain(4, deepestFirst));
    expandUses(doc);
    expect(doc.getElementsByTagNameNS(SVG, 'use')).toHaveLength(0);
    expect(rectanglesAt(doc)).toEqual([...Array(16).keys()]);
    // Copies carry no ids: the originals are the only elements with them.
    expect(doc.querySelectorAll('[id]')).toHaveLength(5);
  });

  it('counts exactly what it makes, and refuses one element past the limit', () => {
    // A group of n rectangles used m times: svg, defs, the group and its n,
    // then for each use a new group, the copied group and its n.
    const file = (n: number, m: number) => svg(`<defs><g id="g">${'<rect width="1" height="1"/>'.repeat(n)}</g></defs>${'<use href="#g"/>'.repeat(m)}`);
    const total = (n: number, m: number) => 3 + n + m * (n + 2);
    const small = parse(file(5, 3));
    expandUses(small);
    expect(small.getElementsByTagName('*')).toHaveLength(total(5, 3));
    const n = 998; // total(998, m) = 1001 + 1000 m: one past the limit with m = 199
    expect(total(n, 199)).toBe(MAX_ELEMENTS + 1);
    expect(() => expandUses(parse(file(n, 199)))).toThrow(svgMessages.tooMany);
  });

  it('makes symbols and nested svg viewports sized by the use, and passes the use\'s own attributes to its group', () => {
    const doc = parse(
      svg(`<defs><symbol id="s" viewBox="0 0 10 10" class="k"><circle r="5"/></symbol><svg id="v" x="3" y="4" width="7" height="8"><rect width="1" height="1"/></svg></defs>
        <use id="u1" xlink:href="#s" x="10" y="20" width="30" height="40" fill="red" transform="rotate(5)"/><use href="#v"/>`),
    );
    expandUses(doc);
    const [g1, g2] = [...doc.documentElement.children].slice(1);
    expect(g1.outerHTML).toBe(
      `<g xmlns="${SVG}" id="u1" fill="red" transform="rotate(5) translate(10 20)"><svg viewBox="0 0 10 10" class="k" width="30" height="40"><circle r="5"/></svg></g>`,
    );
    expect(g2.outerHTML).toBe(`<g xmlns="${SVG}" transform=" translate(0 0)"><svg width="7" height="8" x="3" y="4"><rect width="1" height="1"/></svg></g>`);
  });

  it('drops uses that name nothing, name what contains them, or go round forever', () => {
    const doc = parse(
      svg(`<use href="#nada"/><use href="http://a.example/x.svg#r"/><g id="self"><rect width="1" height="1"/><use href="#self"/></g>
        <g id="a"><use href="#b"/></g><g id="b"><rect width="1" height="1"/><use href="#a"/></g>`),
    );
    expandUses(doc);
    const root = doc.documentElement;
    expect(root.getElementsByTagNameNS(SVG, 'use')).toHaveLength(0);
    expect([...root.children].map((e) => e.localName)).toEqual(['g', 'g', 'g']);
    expect(doc.getElementById('self')!.children).toHaveLength(1);
    // a → b → a → … stops after MAX_USE_DEPTH uses, one inside the other: a group and a copy for each.
    let depth = 0;
    for (let g: Element | null = doc.getElementById('a'); g; g = g.querySelector(':scope > g')) depth++;
    expect(depth).toBe(1 + 2 * MAX_USE_DEPTH);
  });

  it('resolves an id to its first element, as the view does', () => {
    const doc = parse(svg('<rect id="d" width="1" height="1"/><circle id="d" r="1"/><use href="#d"/>'));
    expandUses(doc);
    expect(doc.documentElement.lastElementChild!.firstElementChild!.localName).toBe('rect');
  });
});

describe('nesting depth', () => {
  it.each([
    ['plain elements', '<a><b/><c><d></d></c></a>', 3],
    ['comments, CDATA, instructions and a DOCTYPE are no elements', '<?xml version="1.0"?><!DOCTYPE a [<!ENTITY x "<q>">]><a><!-- <b><c> --><![CDATA[<b><c>]]><?pi <b>?></a>', 1],
    ['quoted > and /> in attribute values', '<a t="x>" u=\'/>\'><b v="<c>"/></a>', 2],
  ])('%s', (_what, text, depth) => {
    expect(textNestingDepth(text)).toBe(depth);
    const doc = parse(text);
    if (!doc.getElementsByTagName('parsererror').length) expect(elementNestingDepth(doc.documentElement)).toBe(depth);
  });

  it('measures 5,000 levels in one quick pass of the text, and names them in the message', () => {
    const nested = (n: number) => `<svg xmlns="${SVG}">${'<svg><rect/>'.repeat(n - 1)}${'</svg>'.repeat(n - 1)}</svg>`;
    expect(textNestingDepth(nested(5000))).toBe(5001); // the innermost rectangle is a level too
    // Linear: a text twenty times deeper takes milliseconds (a scan per level would take minutes).
    const deep = nested(100_000);
    const t0 = performance.now();
    expect(textNestingDepth(deep)).toBe(100_001);
    expect(performance.now() - t0).toBeLessThan(1000);
    expect(svgMessages.tooDeep(5000)).toBe('El SVG está demasiado anidado (5.000 niveles); no se ha importado. Ábrelo en tu programa de dibujo y desagrupa sus grupos.');
  });

  it('measures the elements without recursion, past the import\'s limit', () => {
    const doc = parse(`<svg xmlns="${SVG}"/>`);
    let el: Element = doc.documentElement;
    for (let k = 1; k < MAX_NESTING + 1; k++) el = el.appendChild(doc.createElementNS(SVG, k % 2 ? 'g' : 'svg'));
    el.append(doc.createElementNS(SVG, 'rect'), doc.createElementNS(SVG, 'rect'));
    doc.documentElement.append(doc.createElementNS(SVG, 'rect'));
    expect(elementNestingDepth(doc.documentElement)).toBe(MAX_NESTING + 2);
  });
});
