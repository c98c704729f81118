// XML entities of an SVG file, dealt with before any XML parser sees the text.
//
// Drawing programs (Illustrator above all) declare a few plain entities in the
// DOCTYPE, such as `<!ENTITY ns_svg "http://www.w3.org/2000/svg">`, and use
// them in namespace attributes. Entities that refer to other entities can
// multiply a few hundred bytes into gigabytes ("billion laughs"); external
// and parameter entities would reach outside the file. Plain entities are
// expanded here under a size budget and the DOCTYPE is dropped, so the
// browser's parser never expands anything; everything else is refused.

/** Why a file's entities were refused, in the user's terms. */
export const ENTITY_MESSAGE =
  'El SVG define entidades XML que se multiplican o remiten a otros archivos, y se ha rechazado por seguridad. Expórtalo de nuevo desde tu programa de dibujo como SVG normal.';

/** At most this many declarations are taken. */
const MAX_ENTITIES = 500;

/** The text after expansion is at most this many times the original, plus this many characters. */
const GROWTH_FACTOR = 4;
const GROWTH_EXTRA = 1 << 20;

const PREDEFINED = new Set(['lt', 'gt', 'amp', 'apos', 'quot']);

/**
 * The SVG text with the plain entities of its DOCTYPE substituted and the
 * DOCTYPE removed. Throws `ENTITY_MESSAGE` for nested, parameter or
 * external entities, for more than a few hundred declarations and for an
 * expansion that would grow the text past its budget. A text without an
 * internal DOCTYPE subset is returned as it is.
 */
export function expandSvgEntities(text: string): string {
  const start = text.search(/<!DOCTYPE/i);
  if (start < 0) return text;
  const end = doctypeEnd(text, start);
  if (end < 0) throw new Error(ENTITY_MESSAGE);
  const doctype = text.slice(start, end);
  const open = doctype.indexOf('[');
  const entities = new Map<string, string>();
  if (open >= 0) {
    const subset = doctype.slice(open + 1, doctype.lastIndexOf(']'));
    if (/<!ENTITY\s+%/.test(subset)) throw new Error(ENTITY_MESSAGE);
    const decl = /<!ENTITY\s+([^\s"'>]+)\s+(?:"([^"]*)"|'([^']*)'|(SYSTEM|PUBLIC)[^>]*)\s*>/g;
    let count = 0;
    for (const m of subset.matchAll(decl)) {
      if (++count > MAX_ENTITIES || m[4]) throw new Error(ENTITY_MESSAGE);
      const value = m[2] ?? m[3] ?? '';
      // A value that refers to anything (entity or character reference) could nest.
      if (/[&%<]/.test(value)) throw new Error(ENTITY_MESSAGE);
      if (!entities.has(m[1])) entities.set(m[1], value);
    }
    // Declarations this reader does not understand are not silently skipped.
    const declared = (subset.match(/<!ENTITY/g) ?? []).length;
    if (declared !== count) throw new Error(ENTITY_MESSAGE);
  }
  const rest = text.slice(end);
  if (!entities.size) return text.slice(0, start) + rest;
  const budget = rest.length * GROWTH_FACTOR + GROWTH_EXTRA;
  let size = 0;
  const body = rest.replace(/&([A-Za-z_:][\w.:-]*);/g, (whole, name: string) => {
    if (PREDEFINED.has(name)) return whole;
    const value = entities.get(name);
    if (value === undefined) return whole;
    size += value.length;
    if (size > budget) throw new Error(ENTITY_MESSAGE);
    return escapeText(value);
  });
  return text.slice(0, start) + body;
}

/** Where the DOCTYPE that starts at `start` ends (after its ">"), honouring quotes and the internal subset; -1 when it never ends. */
function doctypeEnd(text: string, start: number): number {
  let quote = '';
  let inSubset = false;
  for (let i = start + 9; i < text.length; i++) {
    const c = text[i];
    if (quote) {
      if (c === quote) quote = '';
    } else if (c === '"' || c === "'") quote = c;
    else if (c === '[') inSubset = true;
    else if (c === ']') inSubset = false;
    else if (c === '>' && !inSubset) return i + 1;
  }
  return -1;
}

/** An entity's plain value as it may stand in text or an attribute. */
function escapeText(value: string): string {
  return value.replace(/"/g, '&quot;').replace(/'/g, '&apos;');
}
