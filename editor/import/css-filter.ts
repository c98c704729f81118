// What of a drawing's CSS may reach the page: style sheets, style attributes
// and the presentation attributes that hold CSS values, read as tokens (see
// css-tokens.ts) and written out again from the tokens that pass.
//
// The rule is that nothing a file says is fetched. So of the at-rules only
// `@media` stays (its rules filtered the same way); `@import`, `@font-face`,
// `@namespace` and every other go with their blocks. A declaration stays only
// when it sets a drawing property and its value is made of what drawing
// values are made of: numbers, lengths, colours, names, plain arithmetic and
// colour or transform functions, and `url(#id)` references into the drawing
// itself. A URL to anything else, a function that loads an image or a font
// (image-set, cross-fade, image, element, src…), indirections that could
// assemble one (var, attr, env) and anything that does not read as a plain
// value (stray braces, broken strings, two slashes in a row, names holding a
// colon, slash or backslash) drop the whole declaration. Selectors and media
// queries are held to what they are made of in the same way.
import { serialize, tokenize, type Token } from './css-tokens';

/** Presentation attributes: the attributes whose value is a CSS value of the property of the same name. */
export const CSS_ATTRIBUTES = new Set([
  'alignment-baseline', 'baseline-shift', 'clip', 'clip-path', 'clip-rule', 'color', 'color-interpolation',
  'color-interpolation-filters', 'color-rendering', 'direction', 'display', 'dominant-baseline', 'fill', 'fill-opacity',
  'fill-rule', 'filter', 'flood-color', 'flood-opacity', 'font-family', 'font-size', 'font-size-adjust', 'font-stretch',
  'font-style', 'font-variant', 'font-weight', 'image-rendering', 'isolation', 'letter-spacing', 'lighting-color',
  'marker-start', 'marker-mid', 'marker-end', 'mask', 'mask-type', 'mix-blend-mode', 'opacity', 'overflow',
  'paint-order', 'pointer-events', 'shape-rendering', 'solid-color', 'solid-opacity', 'stop-color', 'stop-opacity',
  'stroke', 'stroke-dasharray', 'stroke-dashoffset', 'stroke-linecap', 'stroke-linejoin', 'stroke-miterlimit',
  'stroke-opacity', 'stroke-width', 'text-anchor', 'text-decoration', 'text-rendering', 'transform-origin',
  'unicode-bidi', 'vector-effect', 'visibility', 'white-space', 'word-spacing', 'writing-mode',
]);

/** Properties a style sheet or style attribute may set: the presentation ones, their shorthands and the geometry ones. */
export const STYLE_PROPERTIES = new Set([
  ...CSS_ATTRIBUTES,
  'font', 'marker', 'transform', 'transform-box', 'x', 'y', 'cx', 'cy', 'r', 'rx', 'ry', 'width', 'height', 'd',
  'line-height', 'text-decoration-line', 'text-decoration-style', 'text-decoration-color', 'font-variant-ligatures',
  'font-variant-caps', 'font-variant-numeric', 'font-feature-settings', 'font-kerning', 'inline-size',
]);

/** Properties whose values may hold strings (font family names). */
const STRING_PROPERTIES = new Set(['font', 'font-family']);

/** Functions a drawing value may use: colours, arithmetic, transforms, shapes, filter effects. */
const VALUE_FUNCTIONS = new Set([
  'rgb', 'rgba', 'hsl', 'hsla', 'hwb', 'lab', 'lch', 'oklab', 'oklch', 'color', 'color-mix',
  'calc', 'min', 'max', 'clamp', 'round', 'mod', 'rem', 'abs', 'sign', 'sin', 'cos', 'tan', 'asin', 'acos', 'atan',
  'atan2', 'pow', 'sqrt', 'hypot', 'log', 'exp',
  'matrix', 'matrix3d', 'translate', 'translatex', 'translatey', 'translatez', 'translate3d', 'scale', 'scalex',
  'scaley', 'scalez', 'scale3d', 'rotate', 'rotatex', 'rotatey', 'rotatez', 'rotate3d', 'skew', 'skewx', 'skewy',
  'perspective',
  'path', 'inset', 'circle', 'ellipse', 'polygon', 'rect', 'xywh',
  'blur', 'brightness', 'contrast', 'drop-shadow', 'grayscale', 'hue-rotate', 'invert', 'opacity', 'saturate', 'sepia',
]);

/** Functional pseudo-classes a selector may use. */
const SELECTOR_FUNCTIONS = new Set(['not', 'is', 'where', 'has', 'nth-child', 'nth-last-child', 'nth-of-type', 'nth-last-of-type', 'lang', 'dir']);

/** `@media` inside `@media` deeper than this is dropped. */
const MAX_MEDIA_DEPTH = 8;

const CLOSER: Partial<Record<Token['type'], Token['type']>> = { '(': ')', function: ')', '[': ']', '{': '}' };

/**
 * For each opening token (`(`, `[`, `{`, a function), the index of the token
 * that closes it, or the end of the list when nothing does; a closing token
 * of another kind inside a block is an ordinary token of that block, as the
 * browser's parser reads it.
 */
function matchBlocks(tokens: readonly Token[]): Int32Array {
  const match = new Int32Array(tokens.length).fill(-1);
  const open: number[] = [];
  tokens.forEach((t, k) => {
    if (CLOSER[t.type]) open.push(k);
    else if (open.length && CLOSER[tokens[open[open.length - 1]].type] === t.type) match[open.pop()!] = k;
  });
  for (const k of open) match[k] = tokens.length;
  return match;
}

/** Where the component value at `k` ends (a whole block or function when it opens one). */
const after = (match: Int32Array, k: number) => (match[k] >= 0 ? match[k] + 1 : k + 1);

/** Every block in [a, b) is closed within it and nothing closes what it did not open. */
function balanced(tokens: readonly Token[], a: number, b: number): boolean {
  const expected: Token['type'][] = [];
  for (let k = a; k < b; k++) {
    const t = tokens[k].type;
    const closer = CLOSER[t];
    if (closer) expected.push(closer);
    else if (t === ')' || t === ']' || t === '}') {
      if (expected.pop() !== t) return false;
    }
  }
  return expected.length === 0;
}

/** [a, b) without the white space at either end. */
function trim(tokens: readonly Token[], a: number, b: number): [number, number] {
  while (a < b && tokens[a].type === 'whitespace') a++;
  while (b > a && tokens[b - 1].type === 'whitespace') b--;
  return [a, b];
}

/**
 * A name or string of a kept value or selector holds nothing an address is
 * written with: no drawing value, font name or class needs a colon, a slash
 * or a backslash, and an escaped address (`http\:\/\/…`) is no drawing.
 */
const plainText = (v: string) => !/[:/\\]/.test(v);
const plainName = (v: string) => !/[\s:/\\'"()<>]/.test(v);

/** A reference to an element of the drawing itself: `#` and an id, nothing that could read as an address. */
export function isLocalReference(value: string): boolean {
  return /^#[^\s"'()\\<>/:]+$/.test(value);
}

/**
 * Whether a declaration value (or a presentation attribute's value) in
 * [a, b) is a plain drawing value; see the top of this file.
 */
function safeValue(tokens: readonly Token[], match: Int32Array, a: number, b: number, property: string): boolean {
  if (a >= b || !balanced(tokens, a, b)) return false;
  for (let k = a; k < b; k++) {
    const t = tokens[k];
    switch (t.type) {
      case 'whitespace':
      case 'number':
      case 'percentage':
      case ',':
      case '(':
      case ')':
        break;
      case 'ident':
      case 'hash':
        if (!plainName(t.value)) return false;
        break;
      case 'dimension':
        if (!plainName(t.unit)) return false;
        break;
      case 'string':
        if (!STRING_PROPERTIES.has(property) || !plainText(t.value)) return false;
        break;
      case 'delim': {
        if (!['/', '+', '-', '*'].includes(t.value)) return false;
        // Two slashes together are an address written without url().
        const prev = tokens[k - 1];
        if (t.value === '/' && k > a && prev.type === 'delim' && prev.value === '/') return false;
        break;
      }
      case 'url':
        if (!isLocalReference(t.value)) return false;
        break;
      case 'function': {
        const name = t.value.toLowerCase();
        if (name === 'url') {
          // The quoted form, url("#id"): nothing but the string inside.
          const [s, e] = trim(tokens, k + 1, match[k]);
          const arg = tokens[s];
          if (e !== s + 1 || arg.type !== 'string' || !isLocalReference(arg.value)) return false;
          k = match[k];
        } else if (!VALUE_FUNCTIONS.has(name)) return false;
        break;
      }
      default:
        return false;
    }
  }
  return true;
}

/** Whether a selector in [a, b) is only a selector (it cannot name anything outside, but nothing else is let through). */
function safeSelector(tokens: readonly Token[], a: number, b: number): boolean {
  if (a >= b || !balanced(tokens, a, b)) return false;
  for (let k = a; k < b; k++) {
    const t = tokens[k];
    switch (t.type) {
      case 'whitespace':
      case ':':
      case ',':
      case '[':
      case ']':
      case '(':
      case ')':
      case 'number':
        break;
      case 'ident':
      case 'hash':
        if (!plainName(t.value)) return false;
        break;
      case 'dimension':
        if (!plainName(t.unit)) return false;
        break;
      case 'string':
        if (!plainText(t.value)) return false;
        break;
      case 'delim':
        if (!['.', '*', '>', '+', '~', '|', '=', '^', '$', '-'].includes(t.value)) return false;
        break;
      case 'function':
        if (!SELECTOR_FUNCTIONS.has(t.value.toLowerCase())) return false;
        break;
      default:
        return false;
    }
  }
  return true;
}

/** Whether a media query list in [a, b) is only that. */
function safeMedia(tokens: readonly Token[], a: number, b: number): boolean {
  if (!balanced(tokens, a, b)) return false;
  for (let k = a; k < b; k++) {
    const t = tokens[k];
    switch (t.type) {
      case 'whitespace':
      case 'number':
      case 'percentage':
      case '(':
      case ')':
      case ':':
      case ',':
        break;
      case 'ident':
        if (!plainName(t.value)) return false;
        break;
      case 'dimension':
        if (!plainName(t.unit)) return false;
        break;
      case 'delim':
        if (!['/', '<', '>', '='].includes(t.value)) return false;
        break;
      default:
        return false;
    }
  }
  return true;
}

/** One declaration in [a, b) (starting with its name), written out again, or null when it does not stay. */
function declaration(tokens: readonly Token[], match: Int32Array, a: number, b: number): string | null {
  const nameToken = tokens[a];
  if (nameToken.type !== 'ident') return null;
  const name = nameToken.value.toLowerCase();
  if (!STYLE_PROPERTIES.has(name)) return null;
  let k = a + 1;
  while (k < b && tokens[k].type === 'whitespace') k++;
  if (k >= b || tokens[k].type !== ':') return null;
  let [s, e] = trim(tokens, k + 1, b);
  let important = false;
  const last = tokens[e - 1];
  if (e > s && last.type === 'ident' && last.value.toLowerCase() === 'important') {
    const [, before] = trim(tokens, s, e - 1);
    const bang = tokens[before - 1];
    if (before > s && bang.type === 'delim' && bang.value === '!') {
      important = true;
      [s, e] = trim(tokens, s, before - 1);
    }
  }
  if (!safeValue(tokens, match, s, e, name)) return null;
  return `${name}:${serialize(tokens.slice(s, e))}${important ? '!important' : ''}`;
}

/** The declarations in [a, b) that stay, joined by semicolons. */
function declarations(tokens: readonly Token[], match: Int32Array, a: number, b: number): string {
  const out: string[] = [];
  let i = a;
  while (i < b) {
    const t = tokens[i];
    if (t.type === 'whitespace' || t.type === ';') {
      i++;
      continue;
    }
    // A declaration runs to the next semicolon of its own level; so do, here,
    // at-rules and nested rules, which are dropped with it.
    let j = i;
    while (j < b && tokens[j].type !== ';') j = after(match, j);
    const kept = declaration(tokens, match, i, Math.min(j, b));
    if (kept) out.push(kept);
    i = j + 1;
  }
  return out.join(';');
}

/** The rules in [a, b) that stay, written out again. */
function rules(tokens: readonly Token[], match: Int32Array, a: number, b: number, depth: number): string {
  const out: string[] = [];
  let i = a;
  while (i < b) {
    const t = tokens[i];
    if (t.type === 'whitespace' || t.type === 'CDO' || t.type === 'CDC') {
      i++;
      continue;
    }
    if (t.type === 'at-keyword') {
      let j = i + 1;
      while (j < b && tokens[j].type !== ';' && tokens[j].type !== '{') j = after(match, j);
      if (j < b && tokens[j].type === '{') {
        const end = Math.min(match[j], b);
        const [s, e] = trim(tokens, i + 1, j);
        if (t.value.toLowerCase() === 'media' && depth < MAX_MEDIA_DEPTH && safeMedia(tokens, s, e)) {
          const inner = rules(tokens, match, j + 1, end, depth + 1);
          if (inner) out.push(`@media ${serialize(tokens.slice(s, e))}{${inner}}`);
        }
        i = end + 1;
      } else i = j + 1;
      continue;
    }
    let j = i;
    while (j < b && tokens[j].type !== '{') j = after(match, j);
    if (j >= b) break; // a rule without a block is no rule
    const end = Math.min(match[j], b);
    const [s, e] = trim(tokens, i, j);
    if (safeSelector(tokens, s, e)) {
      const body = declarations(tokens, match, j + 1, end);
      if (body) out.push(`${serialize(tokens.slice(s, e))}{${body}}`);
    }
    i = end + 1;
  }
  return out.join('\n');
}

/** A style sheet with only what may reach the page, written out again from its tokens. */
export function filterStyleSheet(css: string): string {
  const tokens = tokenize(css);
  return rules(tokens, matchBlocks(tokens), 0, tokens.length, 0);
}

/** A style attribute's declarations with only what may reach the page. */
export function filterDeclarations(css: string): string {
  const tokens = tokenize(css);
  return declarations(tokens, matchBlocks(tokens), 0, tokens.length);
}

/** A presentation attribute's value written out again, or null when it may not stay. */
export function filterAttributeValue(property: string, value: string): string | null {
  const tokens = tokenize(value);
  const [s, e] = trim(tokens, 0, tokens.length);
  return safeValue(tokens, matchBlocks(tokens), s, e, property) ? serialize(tokens.slice(s, e)) : null;
}
