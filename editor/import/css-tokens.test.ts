// The CSS tokenizer read as the browser reads CSS, its writer, and the filter
// built on them: hostile spellings are caught on tokens, and what is written
// out reads back as the same tokens.
import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import { filterAttributeValue, filterDeclarations, filterStyleSheet } from './css-filter';
import { serialize, tokenize, type Token } from './css-tokens';

/** Tokens in a short notation: `url:x`, `fn:rgb`, `@import`, `ident:a`, `str:a`, `#a`, `num:1`, `dim:1px`, `%:5`, `ws`, or the punctuation itself. */
function brief(tokens: Token[]): string[] {
  return tokens.map((t) => {
    switch (t.type) {
      case 'ident':
        return `ident:${t.value}`;
      case 'function':
        return `fn:${t.value}`;
      case 'at-keyword':
        return `@${t.value}`;
      case 'hash':
        return `#${t.value}${t.id ? '' : '(unrestricted)'}`;
      case 'string':
        return `str:${t.value}`;
      case 'url':
        return `url:${t.value}`;
      case 'delim':
        return `delim:${t.value}`;
      case 'number':
        return `num:${t.value}`;
      case 'percentage':
        return `%:${t.value}`;
      case 'dimension':
        return `dim:${t.value}${t.unit}`;
      case 'whitespace':
        return 'ws';
      default:
        return t.type;
    }
  });
}

describe('tokenizer', () => {
  it.each([
    ['hex escapes spell at-keywords and idents', '@\\69mport \\75 rl', ['@import', 'ws', 'ident:url']],
    ['an escaped `url(` is a URL token, read to its end', '\\75rl(http://a.example/x.png)', ['url:http://a.example/x.png']],
    ['escapes inside a URL token resolve', 'url(h\\74tp://a\\.example)', ['url:http://a.example']],
    ['a six-digit escape ends by itself, one space after it is eaten', '\\000075rl(x) \\61  b', ['url:x', 'ws', 'ident:a', 'ws', 'ident:b']],
    ['a quoted URL is a function with a string', 'url( "http://a" )', ['fn:url', 'ws', 'str:http://a', 'ws', ')']],
    ['URL in capitals', 'URL(x)', ['url:x']],
    ['white space around a URL is not part of it', 'url(  #g  )', ['url:#g']],
    ['a quote or parenthesis inside a bare URL makes it bad', 'url(a"b) url(a(b) red', ['bad-url', 'ws', 'bad-url', 'ws', 'ident:red']],
    ['white space inside a bare URL makes it bad, up to its `)`', 'url(a b) x', ['bad-url', 'ws', 'ident:x']],
    ['comments vanish, even between a name and its parenthesis', 'ur/**/l(x) a/* } */b', ['ident:ur', 'fn:l', 'ident:x', ')', 'ws', 'ident:a', 'ident:b']],
    ['an unclosed comment runs to the end', 'a /* b', ['ident:a', 'ws']],
    ['strings: both quotes, escapes, escaped newlines removed', `"a\\"b" 'c\\\nd' "\\41 "`, ['str:a"b', 'ws', 'str:cd', 'ws', 'str:A']],
    ['a raw newline breaks a string', '"ab\ncd"', ['bad-string', 'ws', 'ident:cd', 'str:']],
    ['numbers, percentages, dimensions, exponents', '+1.5e2px -.5 10% 1e3 3em', ['dim:150px', 'ws', 'num:-0.5', 'ws', '%:10', 'ws', 'num:1000', 'ws', 'dim:3em']],
    ['hashes: id-type or not', '#a1 #1a #-x', ['#a1', 'ws', '#1a(unrestricted)', 'ws', '#-x']],
    ['CDO and CDC', '<!-- a -->', ['CDO', 'ws', 'ident:a', 'ws', 'CDC']],
    ['a backslash before a newline is a delimiter', 'a\\\nb', ['ident:a', 'delim:\\', 'ws', 'ident:b']],
    ['line breaks of every kind are one newline', 'a\r\nb\fc', ['ident:a', 'ws', 'ident:b', 'ws', 'ident:c']],
  ])('%s', (_what, css, expected) => {
    expect(brief(tokenize(css))).toEqual(expected);
  });

  // Escapes the writer has to make: names starting with digits, units that would read as exponents, quotes in strings.
  it.each([
    ['ident starting with a digit', [{ type: 'ident', value: '1a' }]],
    ['ident of a lone hyphen', [{ type: 'ident', value: '-' }]],
    ['unit that reads as an exponent', [{ type: 'dimension', value: 1, repr: '1', unit: 'e3' }]],
    ['two idents side by side', [{ type: 'ident', value: 'a' }, { type: 'ident', value: 'b' }]],
    ['ident before a parenthesis', [{ type: 'ident', value: 'url' }, { type: '(' }, { type: ')' }]],
    ['number before a percent sign', [{ type: 'number', value: 1, repr: '1' }, { type: 'delim', value: '%' }]],
    ['slash before a star', [{ type: 'delim', value: '/' }, { type: 'delim', value: '*' }]],
    ['hyphens that would close a comment marker', [{ type: 'delim', value: '-' }, { type: 'delim', value: '-' }, { type: 'delim', value: '>' }]],
    ['string with quotes, backslashes and a newline', [{ type: 'string', value: 'a"b\\c\nd' }]],
    ['URL with parentheses and spaces', [{ type: 'url', value: '#a (b)' }]],
    ['id-type hash that starts with an escaped digit', [{ type: 'hash', value: '1x', id: true }]],
  ] as [string, Token[]][])('writing %s reads back the same', (_what, tokens) => {
    expect(tokenize(serialize(tokens))).toEqual(tokens);
  });

  it('reads back what it writes, for any text', () => {
    // Bad strings, bad URLs and backslash delimiters never reach the writer (the filter drops them).
    const unwritable = (t: Token) => t.type === 'bad-string' || t.type === 'bad-url' || (t.type === 'delim' && t.value === '\\');
    const piece = fc.constantFrom(
      'a', 'url', '(', ')', '"', "'", '\\', '\\75', '\\69 ', '/*', '*/', '/', '*', '-', '--', '+', '.', '5', 'e', 'E3', '%',
      '#', '@', ':', ';', '{', '}', '[', ']', ',', ' ', '\n', '<!--', '-->', 'é', '\u0000', 'px', 'x(',
    );
    fc.assert(
      fc.property(fc.array(piece, { maxLength: 30 }), (parts) => {
        const tokens = tokenize(parts.join(''));
        fc.pre(!tokens.some(unwritable));
        // White space split by a comment is the same white space.
        const merged = tokens.filter((t, k) => !(t.type === 'whitespace' && tokens[k - 1]?.type === 'whitespace'));
        expect(tokenize(serialize(tokens))).toEqual(merged);
      }),
      { numRuns: 3000 },
    );
  });
});

describe('CSS filter', () => {
  it('keeps a drawing program\'s style sheet, written again', () => {
    const css = `/* Illustrator */ .st0{fill:url(#SVGID_1_);stroke:#1D1D1B;stroke-width:2;stroke-miterlimit:10}
      .st1 { font-family: 'Open Sans', Arial; font-size: 12px } #a > rect:not(.b) { fill: rgb(10 20 30 / 50%) !important }
      @media screen and (min-width: 100px) { .st2 { opacity: .5 } }`;
    expect(filterStyleSheet(css)).toBe(
      [
        '.st0{fill:url(#SVGID_1_);stroke:#1D1D1B;stroke-width:2;stroke-miterlimit:10}',
        '.st1{font-family:"Open Sans", Arial;font-size:12px}',
        '#a > rect:not(.b){fill:rgb(10 20 30 / 50%)!important}',
        '@media screen and (min-width: 100px){.st2{opacity:.5}}',
      ].join('\n'),
    );
  });

  it.each([
    ['@import, escaped', '@\\69mport url(http://a.example/x.css); .k{fill:red}', '.k{fill:red}'],
    ['@import of a string', '@import "//a.example/x.css"; .k{fill:red}', '.k{fill:red}'],
    ['@font-face', '@font-face{font-family:x;src:url(http://a.example/f.woff)} .k{fill:red}', '.k{fill:red}'],
    ['@namespace, @supports, @layer', '@namespace x url(http://a); @supports (x:y){.a{fill:red}} @layer l{.b{fill:red}}', ''],
    ['an escaped url() in a declaration', '.k{fill:\\75rl(http://a.example/p.png);stroke:red}', '.k{stroke:red}'],
    ['a quoted url()', '.k{fill:url( "https://a.example" ) red;stroke:blue}', '.k{stroke:blue}'],
    ['image-set and its prefixed twin', '.k{mask:image-set("http://a" 1x);fill:-webkit-image-set(url(#a) 1x);stroke:red}', '.k{stroke:red}'],
    ['cross-fade, image, element, src', '.k{fill:cross-fade(red, blue);mask:image("#a");filter:element(#a);stroke:src("#a")}', ''],
    ['var() that could carry a URL', '.k{--u:url(http://a);fill:var(--u);stroke:red}', '.k{stroke:red}'],
    ['a URL inside @media', '@media all{.k{fill:url(http://a)}.j{fill:red}}', '@media all{.j{fill:red}}'],
    ['a property that is not a drawing\'s', '.k{background:red;cursor:pointer;content:"x";fill:red}', '.k{fill:red}'],
    ['an escaped address as a name', '.k{fill:http\\:\\/\\/a.example;stroke:red}', '.k{stroke:red}'],
    ['two slashes in a row', '.k{font:12px//a.example;fill:red}', '.k{fill:red}'],
    ['a broken string ends the declaration, not the rule', '.k{font-family:"a\n;fill:red}', '.k{fill:red}'],
    ['a nested rule and what follows it to the next semicolon', '.k{.j{fill:url(http://a)} stroke:blue; fill:red}', '.k{fill:red}'],
    ['a selector that reaches the host page', ':host{fill:red} .k{fill:red}', ':host{fill:red}\n.k{fill:red}'],
  ])('drops %s', (_what, css, expected) => {
    expect(filterStyleSheet(css)).toBe(expected);
  });

  it('filters style attributes and presentation attributes the same way', () => {
    expect(filterDeclarations('fill:url(#g);stroke:\\75rl(//a.example);opacity:.5')).toBe('fill:url(#g);opacity:.5');
    expect(filterAttributeValue('fill', ' url(#g) #fff ')).toBe('url(#g) #fff');
    expect(filterAttributeValue('fill', 'url("#g")')).toBe('url("#g")');
    expect(filterAttributeValue('fill', 'url(http://a.example/#g)')).toBeNull();
    expect(filterAttributeValue('fill', 'red !important')).toBeNull();
    expect(filterAttributeValue('font-family', "'Open Sans', serif")).toBe('"Open Sans", serif');
    expect(filterAttributeValue('stroke-dasharray', '5,2.5')).toBe('5,2.5');
  });
});
