// What the user reads when an SVG cannot be imported, and the limits behind it.

/** A count as the user reads it: thousands always grouped with a point (5.000, 200.000). */
const count = (n: number) => String(Math.round(n)).replace(/\B(?=(\d{3})+(?!\d))/g, '.');

export const svgMessages = {
  empty: 'El SVG no tiene formas reconocibles.',
  broken: 'El SVG está dañado: ábrelo en el programa que lo hizo y guárdalo de nuevo.',
  tooMany:
    'El SVG repite sus elementos tantas veces que pasaría de 200.000 formas; no se ha importado. Simplifícalo en tu programa de dibujo (por ejemplo, convirtiendo los clones en trazados).',
  tooDeep: (levels: number) =>
    `El SVG está demasiado anidado (${count(levels)} niveles); no se ha importado. Ábrelo en tu programa de dibujo y desagrupa sus grupos.`,
} as const;

/** Elements a drawing may have after its `use` references are expanded. */
export const MAX_ELEMENTS = 200_000;

/**
 * Elements inside elements deeper than this are refused. The view's XML
 * parser itself refuses documents past 5,000 levels; well before that the
 * import slows down (every nested viewport adds a clip around everything
 * inside it: 2,000 levels take seconds) and past a few thousand the canvas
 * library's clip chains overflow the call stack. No drawing nests this deep
 * unless made to.
 */
export const MAX_NESTING = 1000;

/**
 * How deep the elements of an XML text nest (the root is level 1), by one
 * scan of the text: comments, CDATA, processing instructions and the DOCTYPE
 * are skipped, quoted attribute values may hold `>`. For a text the parser
 * refused, it tells a document that is too deep from a damaged one.
 */
export function textNestingDepth(text: string): number {
  let depth = 0;
  let deepest = 0;
  const skipTo = (from: number, end: string) => {
    const k = text.indexOf(end, from);
    return k < 0 ? text.length : k + end.length;
  };
  for (let i = text.indexOf('<'); i >= 0 && i < text.length; i = text.indexOf('<', i)) {
    if (text.startsWith('<!--', i)) i = skipTo(i + 4, '-->');
    else if (text.startsWith('<![CDATA[', i)) i = skipTo(i + 9, ']]>');
    else if (text.startsWith('<?', i)) i = skipTo(i + 2, '?>');
    else if (text.startsWith('<!', i)) {
      // A DOCTYPE, with its internal subset in brackets.
      let inSubset = false;
      let k = i + 2;
      for (; k < text.length; k++) {
        const c = text[k];
        if (c === '[') inSubset = true;
        else if (c === ']') inSubset = false;
        else if (c === '>' && !inSubset) break;
      }
      i = k + 1;
    } else if (text[i + 1] === '/') {
      depth = Math.max(0, depth - 1);
      i = skipTo(i + 2, '>');
    } else {
      let quote = '';
      let k = i + 1;
      for (; k < text.length; k++) {
        const c = text[k];
        if (quote) {
          if (c === quote) quote = '';
        } else if (c === '"' || c === "'") quote = c;
        else if (c === '>') break;
      }
      // An empty element (`<a/>`) is a level too, one that closes at once.
      deepest = Math.max(deepest, depth + 1);
      if (text[k - 1] !== '/') depth++;
      i = k + 1;
    }
  }
  return deepest;
}

/** How deep the elements under `root` nest (`root` is level 1), walked without recursion. */
export function elementNestingDepth(root: Element): number {
  let deepest = 0;
  let depth = 1;
  let el: Element | null = root;
  while (el) {
    deepest = Math.max(deepest, depth);
    if (el.firstElementChild) {
      el = el.firstElementChild;
      depth++;
      continue;
    }
    while (el && el !== root && !el.nextElementSibling) {
      el = el.parentElement;
      depth--;
    }
    el = el && el !== root ? el.nextElementSibling : null;
  }
  return deepest;
}
