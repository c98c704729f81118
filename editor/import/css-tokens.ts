// CSS text into tokens and tokens back into CSS text, the way a browser's
// style engine reads it: escapes resolved (`\69mport` is `import`, `\75rl(`
// opens a URL), comments dropped, strings, URLs, functions, at-keywords,
// numbers with their units. Whatever a file's CSS says is judged on these
// tokens, never on its characters, so no spelling of an outside address gets
// past a check that the browser would read differently; and what is kept is
// written out again from the tokens, so the file's own escapes and comments
// never reach the page.

export type Token =
  | { type: 'ident'; value: string }
  | { type: 'function'; value: string }
  | { type: 'at-keyword'; value: string }
  | { type: 'hash'; value: string; id: boolean }
  | { type: 'string'; value: string }
  | { type: 'bad-string' }
  | { type: 'url'; value: string }
  | { type: 'bad-url' }
  | { type: 'delim'; value: string }
  | { type: 'number'; value: number; repr: string }
  | { type: 'percentage'; value: number; repr: string }
  | { type: 'dimension'; value: number; repr: string; unit: string }
  | { type: 'whitespace' }
  | { type: 'CDO' }
  | { type: 'CDC' }
  | { type: ':' | ';' | ',' | '(' | ')' | '[' | ']' | '{' | '}' };

const isDigit = (c: string) => c >= '0' && c <= '9';
const isHex = (c: string) => isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
const isLetter = (c: string) => (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
const isNonAscii = (c: string) => c !== '' && c.charCodeAt(0) >= 0x80;
const isIdentStart = (c: string) => isLetter(c) || isNonAscii(c) || c === '_';
const isIdentChar = (c: string) => isIdentStart(c) || isDigit(c) || c === '-';
const isWhitespace = (c: string) => c === ' ' || c === '\t' || c === '\n';
const isNonPrintable = (c: string) => {
  const k = c.charCodeAt(0);
  return k <= 8 || k === 0x0b || (k >= 0x0e && k <= 0x1f) || k === 0x7f;
};

/** Two characters that begin an escape: a backslash not followed by a newline. */
const validEscape = (a: string, b: string) => a === '\\' && b !== '\n';

/** Three characters that begin an identifier. */
function startsIdent(a: string, b: string, c: string): boolean {
  if (a === '-') return isIdentStart(b) || b === '-' || validEscape(b, c);
  if (isIdentStart(a)) return true;
  return a === '\\' && validEscape(a, b);
}

/** Three characters that begin a number. */
function startsNumber(a: string, b: string, c: string): boolean {
  if (a === '+' || a === '-') return isDigit(b) || (b === '.' && isDigit(c));
  if (a === '.') return isDigit(b);
  return isDigit(a);
}

/** CSS text as the tokenizer reads it: every line break one newline, NUL replaced. */
function preprocess(css: string): string {
  return css.replace(/\r\n?|\f/g, '\n').replace(/\0/g, '\uFFFD');
}

/** The tokens of a CSS text; comments are dropped, as the browser drops them. */
export function tokenize(input: string): Token[] {
  const s = preprocess(input);
  const n = s.length;
  let i = 0;
  const at = (k: number) => (k < n ? s[k] : '');
  const tokens: Token[] = [];

  /** After a backslash: the escaped character, a hex escape read to its end. */
  const escaped = (): string => {
    const c = at(i);
    if (c === '') return '\uFFFD';
    i++;
    if (!isHex(c)) return c;
    let hex = c;
    while (hex.length < 6 && isHex(at(i))) hex += s[i++];
    if (isWhitespace(at(i))) i++;
    const cp = parseInt(hex, 16);
    if (cp === 0 || (cp >= 0xd800 && cp <= 0xdfff) || cp > 0x10ffff) return '\uFFFD';
    return String.fromCodePoint(cp);
  };

  const identSequence = (): string => {
    let out = '';
    for (;;) {
      const c = at(i);
      if (isIdentChar(c)) {
        out += c;
        i++;
      } else if (validEscape(c, at(i + 1))) {
        i++;
        out += escaped();
      } else return out;
    }
  };

  const number = (): { value: number; repr: string } => {
    let repr = '';
    if (at(i) === '+' || at(i) === '-') repr += s[i++];
    while (isDigit(at(i))) repr += s[i++];
    if (at(i) === '.' && isDigit(at(i + 1))) {
      repr += s[i++];
      while (isDigit(at(i))) repr += s[i++];
    }
    const e = at(i);
    if ((e === 'e' || e === 'E') && (isDigit(at(i + 1)) || ((at(i + 1) === '+' || at(i + 1) === '-') && isDigit(at(i + 2))))) {
      repr += s[i++];
      if (at(i) === '+' || at(i) === '-') repr += s[i++];
      while (isDigit(at(i))) repr += s[i++];
    }
    return { value: parseFloat(repr), repr };
  };

  const numeric = (): Token => {
    const { value, repr } = number();
    if (startsIdent(at(i), at(i + 1), at(i + 2))) return { type: 'dimension', value, repr, unit: identSequence() };
    if (at(i) === '%') {
      i++;
      return { type: 'percentage', value, repr };
    }
    return { type: 'number', value, repr };
  };

  const string = (quote: string): Token => {
    let out = '';
    for (;;) {
      const c = at(i);
      if (c === '' || c === quote) {
        if (c) i++;
        return { type: 'string', value: out };
      }
      if (c === '\n') return { type: 'bad-string' }; // the newline starts the next token
      i++;
      if (c === '\\') {
        const next = at(i);
        if (next === '') continue;
        if (next === '\n') i++;
        else out += escaped();
      } else out += c;
    }
  };

  /** The rest of a URL that went wrong, up to its closing parenthesis. */
  const badUrlRemnants = () => {
    for (;;) {
      const c = at(i);
      if (c === '') return;
      i++;
      if (c === ')') return;
      if (validEscape(c, at(i))) escaped();
    }
  };

  const url = (): Token => {
    let out = '';
    while (isWhitespace(at(i))) i++;
    for (;;) {
      const c = at(i);
      if (c === '') return { type: 'url', value: out };
      i++;
      if (c === ')') return { type: 'url', value: out };
      if (isWhitespace(c)) {
        while (isWhitespace(at(i))) i++;
        if (at(i) === ')' || at(i) === '') {
          if (at(i)) i++;
          return { type: 'url', value: out };
        }
        badUrlRemnants();
        return { type: 'bad-url' };
      }
      if (c === '"' || c === "'" || c === '(' || isNonPrintable(c)) {
        badUrlRemnants();
        return { type: 'bad-url' };
      }
      if (c === '\\') {
        if (validEscape(c, at(i))) out += escaped();
        else {
          badUrlRemnants();
          return { type: 'bad-url' };
        }
      } else out += c;
    }
  };

  const identLike = (): Token => {
    const name = identSequence();
    if (name.toLowerCase() === 'url' && at(i) === '(') {
      i++;
      while (isWhitespace(at(i)) && isWhitespace(at(i + 1))) i++;
      const c = at(i);
      if (c === '"' || c === "'" || (isWhitespace(c) && (at(i + 1) === '"' || at(i + 1) === "'"))) return { type: 'function', value: name };
      return url();
    }
    if (at(i) === '(') {
      i++;
      return { type: 'function', value: name };
    }
    return { type: 'ident', value: name };
  };

  while (i < n) {
    const c = s[i];
    if (c === '/' && at(i + 1) === '*') {
      const end = s.indexOf('*/', i + 2);
      i = end < 0 ? n : end + 2;
      continue;
    }
    if (isWhitespace(c)) {
      while (isWhitespace(at(i))) i++;
      tokens.push({ type: 'whitespace' });
      continue;
    }
    if (c === '"' || c === "'") {
      i++;
      tokens.push(string(c));
      continue;
    }
    if (c === '#') {
      if (isIdentChar(at(i + 1)) || validEscape(at(i + 1), at(i + 2))) {
        const id = startsIdent(at(i + 1), at(i + 2), at(i + 3));
        i++;
        tokens.push({ type: 'hash', value: identSequence(), id });
      } else {
        i++;
        tokens.push({ type: 'delim', value: '#' });
      }
      continue;
    }
    if (c === '(' || c === ')' || c === '[' || c === ']' || c === '{' || c === '}' || c === ',' || c === ':' || c === ';') {
      i++;
      tokens.push({ type: c });
      continue;
    }
    if (c === '+' || c === '.') {
      if (startsNumber(c, at(i + 1), at(i + 2))) tokens.push(numeric());
      else {
        i++;
        tokens.push({ type: 'delim', value: c });
      }
      continue;
    }
    if (c === '-') {
      if (startsNumber(c, at(i + 1), at(i + 2))) tokens.push(numeric());
      else if (at(i + 1) === '-' && at(i + 2) === '>') {
        i += 3;
        tokens.push({ type: 'CDC' });
      } else if (startsIdent(c, at(i + 1), at(i + 2))) tokens.push(identLike());
      else {
        i++;
        tokens.push({ type: 'delim', value: c });
      }
      continue;
    }
    if (c === '<' && s.startsWith('!--', i + 1)) {
      i += 4;
      tokens.push({ type: 'CDO' });
      continue;
    }
    if (c === '@') {
      i++;
      if (startsIdent(at(i), at(i + 1), at(i + 2))) tokens.push({ type: 'at-keyword', value: identSequence() });
      else tokens.push({ type: 'delim', value: '@' });
      continue;
    }
    if (c === '\\') {
      if (validEscape(c, at(i + 1))) tokens.push(identLike());
      else {
        i++;
        tokens.push({ type: 'delim', value: '\\' });
      }
      continue;
    }
    if (isDigit(c)) {
      tokens.push(numeric());
      continue;
    }
    if (isIdentStart(c)) {
      tokens.push(identLike());
      continue;
    }
    i++;
    tokens.push({ type: 'delim', value: c });
  }
  return tokens;
}

// ---------------------------------------------------------------------------
// Writing tokens back

const hexEscape = (c: string) => `\\${c.codePointAt(0)!.toString(16)} `;

/** An identifier written so that it reads back as the same identifier. */
export function serializeIdent(value: string): string {
  let out = '';
  const chars = [...value];
  chars.forEach((c, k) => {
    const code = c.codePointAt(0)!;
    if (code === 0) out += '\uFFFD';
    else if (code <= 0x1f || code === 0x7f) out += hexEscape(c);
    else if (k === 0 && isDigit(c)) out += hexEscape(c);
    else if (k === 1 && isDigit(c) && chars[0] === '-') out += hexEscape(c);
    else if (k === 0 && c === '-' && chars.length === 1) out += '\\-';
    else if (isIdentChar(c)) out += c;
    else out += `\\${c}`;
  });
  return out;
}

/** A name (after `#`, or a unit) written with every character that is not a name character escaped. */
function serializeName(value: string): string {
  let out = '';
  for (const c of value) {
    const code = c.codePointAt(0)!;
    if (code === 0) out += '\uFFFD';
    else if (code <= 0x1f || code === 0x7f) out += hexEscape(c);
    else if (isIdentChar(c)) out += c;
    else out += `\\${c}`;
  }
  return out;
}

/** A string in double quotes. */
export function serializeString(value: string): string {
  let out = '"';
  for (const c of value) {
    const code = c.codePointAt(0)!;
    if (code === 0) out += '\uFFFD';
    else if (code <= 0x1f || code === 0x7f) out += hexEscape(c);
    else if (c === '"' || c === '\\') out += `\\${c}`;
    else out += c;
  }
  return `${out}"`;
}

function serializeUrl(value: string): string {
  let out = '';
  for (const c of value) {
    const code = c.codePointAt(0)!;
    if (code === 0) out += '\uFFFD';
    else if (code <= 0x20 || code === 0x7f) out += hexEscape(c);
    else if (c === '"' || c === "'" || c === '(' || c === ')' || c === '\\') out += `\\${c}`;
    else out += c;
  }
  return `url(${out})`;
}

/** A dimension's unit: a leading `e` that would read as an exponent is escaped. */
function serializeUnit(unit: string): string {
  const text = serializeIdent(unit);
  return /^[eE]/.test(text) ? `${hexEscape(text[0])}${text.slice(1)}` : text;
}

function tokenText(t: Token): string {
  switch (t.type) {
    case 'ident':
      return serializeIdent(t.value);
    case 'function':
      return `${serializeIdent(t.value)}(`;
    case 'at-keyword':
      return `@${serializeIdent(t.value)}`;
    case 'hash':
      // An id-type hash (a valid `#id` selector) stays one.
      return `#${t.id ? serializeIdent(t.value) : serializeName(t.value)}`;
    case 'string':
      return serializeString(t.value);
    case 'url':
      return serializeUrl(t.value);
    case 'bad-string':
    case 'bad-url':
      // Never kept by the filters; written so that they stay broken.
      return t.type === 'bad-url' ? 'url(())' : '"\n';
    case 'delim':
      return t.value === '\\' ? '\\\n' : t.value;
    case 'number':
      return t.repr;
    case 'percentage':
      return `${t.repr}%`;
    case 'dimension':
      return `${t.repr}${serializeUnit(t.unit)}`;
    case 'whitespace':
      return ' ';
    case 'CDO':
      return '<!--';
    case 'CDC':
      return '-->';
    default:
      return t.type;
  }
}

/** The first character a token's text starts with, as far as it matters for what precedes it. */
function leading(t: Token): string {
  switch (t.type) {
    case 'ident':
    case 'function':
    case 'url':
    case 'bad-url':
      return 'a';
    case 'number':
    case 'percentage':
    case 'dimension':
      return t.repr[0];
    case 'delim':
      return t.value;
    case 'CDC':
      return '-';
    default:
      return '';
  }
}

/**
 * Whether two tokens written side by side would read back as something else
 * (`a` `b` as `ab`, `1` `%` as `1%`, `/` `*` as a comment): then they are
 * kept apart by an empty comment.
 */
function merges(a: Token, b: Token): boolean {
  if (a.type === 'ident' && b.type === '(') return true; // `a` `(` would read as a function
  if (a.type === 'ident' && a.value === '--' && b.type === 'delim' && b.value === '>') return true; // `--` `>` as `-->`
  const next = leading(b);
  if (!next) return false;
  const nameLike = next === 'a' || next === '-' || next === '\\' || isDigit(next);
  switch (a.type) {
    case 'ident':
    case 'at-keyword':
    case 'hash':
    case 'dimension':
      return nameLike;
    case 'number':
      return nameLike || next === '%' || next === '.' || next === '+';
    case 'delim':
      switch (a.value) {
        case '#':
        case '@':
        case '-':
          return nameLike || next === '.' || next === '+';
        case '.':
        case '+':
          return isDigit(next) || next === '.';
        case '/':
          return next === '*';
        case '<':
          return next === '!';
        default:
          return false;
      }
    default:
      return false;
  }
}

/**
 * Tokens written as CSS text that reads back as the same tokens (white space
 * that a comment had split in two comes back as one).
 */
export function serialize(tokens: readonly Token[]): string {
  let out = '';
  for (let k = 0; k < tokens.length; k++) {
    const t = tokens[k];
    if (t.type === 'whitespace' && k > 0 && tokens[k - 1].type === 'whitespace') continue;
    if (k > 0 && merges(tokens[k - 1], t)) out += '/**/';
    out += tokenText(t);
  }
  return out;
}
