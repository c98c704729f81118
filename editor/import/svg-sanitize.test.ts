// @vitest-environment jsdom
// The safety pass on imported SVG: hostile markup of every kind comes out
// with nothing that names a place outside the file, ordinary drawings come
// out with their drawing, and random markup mixing namespaces, prefixes,
// escapes and addresses never gets an address through.
import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import { sanitizeSvgText } from './svg-sanitize';

/** The cleaned text of a drawing that parses (a damaged one fails the test). */
function sanitizeSvg(text: string): string {
  const clean = sanitizeSvgText(text);
  expect(clean, 'the drawing parses').not.toBeNull();
  return clean!;
}

const SVG = 'http://www.w3.org/2000/svg';
const XLINK = 'http://www.w3.org/1999/xlink';
const XML = 'http://www.w3.org/XML/1998/namespace';
const XMLNS = 'http://www.w3.org/2000/xmlns/';

const decodeXml = (s: string) =>
  s.replace(/&(#x[0-9a-f]+|#\d+|quot|apos|lt|gt|amp);/gi, (_, e: string) => {
    const named: Record<string, string> = { quot: '"', apos: "'", lt: '<', gt: '>', amp: '&' };
    if (named[e.toLowerCase()]) return named[e.toLowerCase()];
    return String.fromCodePoint(e[1] === 'x' || e[1] === 'X' ? parseInt(e.slice(2), 16) : parseInt(e.slice(1), 10));
  });
const decodeCss = (s: string) => s.replace(/\\([0-9a-f]{1,6})[ \t\n]?/gi, (_, h: string) => String.fromCodePoint(Math.min(parseInt(h, 16), 0x10ffff) || 0xfffd)).replace(/\\([^\n])/g, '$1');

/**
 * The oracle: the first thing in sanitised markup that names a place outside
 * the file, or null. Namespace names are never fetched, inline pictures are
 * data (an SVG picture is decoded and judged the same way) and the words of
 * texts and titles are shown, not fetched; everything else is serialised and
 * read with XML entities and CSS escapes resolved, and any `scheme://`,
 * `//host`, `url(` not followed by `#`, loading function,
 * `@import`/`@font-face`, `javascript:` or reference other than `#id` counts.
 */
function outsideAddress(markup: string | Document): string | null {
  const doc = typeof markup === 'string' ? new DOMParser().parseFromString(markup, 'image/svg+xml') : markup;
  for (const el of doc.querySelectorAll('text, tspan, textPath, title, desc')) {
    for (const n of [...el.childNodes]) if (n.nodeType === Node.TEXT_NODE || n.nodeType === Node.CDATA_SECTION_NODE) n.remove();
  }
  let nested: string | null = null;
  const text = new XMLSerializer()
    .serializeToString(doc)
    .replace(/\sxmlns(?::[\w.-]+)?="[^"]*"/g, '')
    .replace(/data:image\/(png|jpeg|gif|webp|bmp|svg\+xml);base64,([A-Za-z0-9+/=]*)/g, (_, type: string, b64: string) => {
      if (type === 'svg+xml') nested ??= outsideAddress(Buffer.from(b64, 'base64').toString('utf8'));
      return `data:image/${type};base64,`;
    });
  if (nested) return `inside an inline picture: ${nested}`;
  const plain = decodeCss(decodeXml(text));
  const found =
    /[a-z][a-z0-9+.-]*:\/\/\S*/i.exec(plain) ??
    /\/\/[^\s/*"'<>]\S*/.exec(plain) ??
    /url\(\s*["']?\s*(?!#)\S*/i.exec(plain) ??
    /(@import|@font-face|image-set\(|image\(|cross-fade\(|element\(|src\(|javascript:)\S*/i.exec(plain) ??
    /\s(?:xlink:)?href="(?!#|data:image\/)[^"]*"/.exec(plain);
  return found ? found[0] : null;
}

/** What survived, as a browser would see it: every element SVG, every attribute one a drawing uses. */
function strayNodes(markup: string | Document): string[] {
  const doc = typeof markup === 'string' ? new DOMParser().parseFromString(markup, 'image/svg+xml') : markup;
  const stray: string[] = [];
  for (const el of doc.getElementsByTagName('*')) {
    if (el.namespaceURI !== SVG || ['script', 'foreignObject', 'set', 'animate', 'iframe', 'a', 'feImage'].includes(el.localName)) stray.push(`<${el.nodeName}>`);
    for (const a of el.attributes) {
      // Namespace declarations are the serializer's own; any other attribute must be one a drawing uses.
      if (a.namespaceURI === XMLNS) continue;
      const ok = a.namespaceURI === null ? !/^on|^(src|srcset|poster|action|formaction|background|data)$/i.test(a.localName) : (a.namespaceURI === XLINK && a.localName === 'href') || a.namespaceURI === XML;
      if (!ok) stray.push(`${el.nodeName}@${a.name}`);
    }
  }
  return stray;
}

const wrap = (inner: string) =>
  `<svg xmlns="${SVG}" xmlns:xlink="${XLINK}" xmlns:h="http://www.w3.org/1999/xhtml"><rect id="keep" width="1" height="1"/>${inner}</svg>`;

/** A PNG header claiming `w` × `h` pixels, as a data URL. */
function pngUrl(w: number, h: number): string {
  const b = Buffer.alloc(33);
  Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13]).copy(b);
  b.write('IHDR', 12, 'latin1');
  b.writeUInt32BE(w, 16);
  b.writeUInt32BE(h, 20);
  b[24] = 8;
  b[25] = 6;
  return `data:image/png;base64,${b.toString('base64')}`;
}

describe('hostile markup', () => {
  it.each([
    ['an XHTML style with an escaped @import and url()', '<h:style>@\\69mport url(http://evil.example/a.css); rect{fill:\\75rl(http://evil.example/b.png)}</h:style>'],
    ['a style in the XHTML default namespace', '<style xmlns="http://www.w3.org/1999/xhtml">@import "//evil.example/c.css"; *{background:url(//evil.example/d)}</style>'],
    ['an XHTML picture with srcset', '<h:img srcset="http://evil.example/d.png 1x, //evil.example/e.png 2x" src="http://evil.example/f.png"/><h:picture><h:source srcset="http://evil.example/g.png"/></h:picture>'],
    ['an XHTML video with a poster', '<h:video poster="http://evil.example/g.png"><h:source src="http://evil.example/v.mp4"/></h:video><h:link rel="stylesheet" href="http://evil.example/l.css"/>'],
    ['XLink references out of the file', '<image xlink:href="http://evil.example/i.png" width="5" height="5"/><use xlink:href="http://evil.example/u.svg#a"/><pattern id="p" xlink:href="https://evil.example/p.svg#p"/><linearGradient id="g" href="//evil.example/g.svg#g"/><textPath href="http://evil.example/t#p">x</textPath>'],
    ['XLink under another prefix, and a prefix that only looks like XLink', '<image xmlns:xl="http://www.w3.org/1999/xlink" xl:href="http://evil.example/j.png"/><image xmlns:xlink="http://evil.example/ns" xlink:href="http://evil.example/k.png"/>'],
    ['presentation attributes with outside URLs', `<rect fill="url(http://evil.example/k.svg#p)" stroke="url('//evil.example/l#p')" filter="url(https://evil.example/f.svg#f)" mask="\\75rl(http://evil.example/m)" clip-path="url(&quot;http://evil.example/c&quot;)" marker-end="url(http://evil.example/m#e)"/>`],
    ['style attributes with escaped url()', '<rect style="fill:\\75 rl(http://evil.example/n.png);stroke:u\\72l(//evil.example/o)"/><rect style="mask:-webkit-image-set(url(http://evil.example/q.png) 1x)"/>'],
    ['@font-face and image-set in a style sheet', '<style>@font-face{font-family:f;src:url(http://evil.example/f.woff)} text{font-family:f} rect{fill:image-set("http://evil.example/q.png" 1x)}</style>'],
    ['links', '<a href="http://evil.example/r"><rect width="2" height="2"/></a><a xlink:href="javascript:alert(1)"><text>x</text></a>'],
    ['event handlers', `<rect onload="fetch('http://evil.example/s')" onclick="x()" onmouseover="y()"/><svg onload="z()"/>`],
    ['data: URLs that are not pictures', `<image href="data:text/html,&lt;script&gt;fetch('http://evil.example/t')&lt;/script&gt;"/><use href="data:image/svg+xml,&lt;svg/&gt;#a"/>`],
    ['animation that changes a reference', '<image width="5" height="5"><set attributeName="href" to="http://evil.example/u.png"/><animate attributeName="xlink:href" values="http://evil.example/v.png"/></image><discard/>'],
    ['a filter image and a cursor', '<filter id="f"><feImage href="http://evil.example/w.png"/></filter><cursor xlink:href="http://evil.example/c.png"/><rect cursor="url(http://evil.example/c.cur), auto"/>'],
    ['foreign content', '<foreignObject><h:iframe src="http://evil.example/x"/><h:body background="http://evil.example/y.png"/></foreignObject><h:script src="http://evil.example/s.js"/><x:a xmlns:x="urn:x" href="http://evil.example/z"/><b xmlns="" src="http://evil.example/b"/>'],
    ['an SVG picture that fetches from inside', `<image width="5" height="5" href="data:image/svg+xml,%3Csvg xmlns='http://www.w3.org/2000/svg'%3E%3Cimage href='http://evil.example/z.png'/%3E%3Cstyle%3E@import 'http://evil.example/z.css';%3C/style%3E%3C/svg%3E"/>`],
    ['a base for relative references', '<g xml:base="http://evil.example/"><use href="#keep"/></g>'],
    ['addresses spelled with character references', '<image href="http&#58;//evil.example/aa.png"/><rect fill="&#x75;rl(http://evil.example/bb)" style="fill:&#x5c;75rl(//evil.example/cc)"/>'],
    ['a style sheet processing instruction and a DOCTYPE', `<?xml-stylesheet href="http://evil.example/x.css"?><!DOCTYPE svg PUBLIC "-//W3C//DTD SVG 1.1//EN" "http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd">${wrap('<!-- http://evil.example/comment -->')}`],
  ])('%s: nothing outside survives, the drawing does', (_what, markup) => {
    const out = sanitizeSvg(markup.startsWith('<?') ? markup : wrap(markup));
    expect(outsideAddress(out)).toBeNull();
    expect(strayNodes(out)).toEqual([]);
    expect(out).toContain('<rect id="keep" width="1" height="1"/>');
  });

  it('keeps inline pictures, cleaned: rasters whose size is held, SVG pictures without their outside references', () => {
    const svgPicture = `data:image/svg+xml,${encodeURIComponent(`<svg xmlns="${SVG}"><circle r="4"/><image href="http://evil.example/z.png"/></svg>`)}`;
    const out = sanitizeSvg(wrap(`<image id="ok" href="${pngUrl(20, 10)}"/><image id="huge" href="${pngUrl(100_000, 100_000)}"/><image id="svg" href="${svgPicture}"/>`));
    const doc = new DOMParser().parseFromString(out, 'image/svg+xml');
    const hrefOf = (id: string) => doc.getElementById(id)!.getAttribute('href');
    expect(hrefOf('ok')).toBe(pngUrl(20, 10));
    expect(hrefOf('huge')).toBeNull();
    const inner = Buffer.from(hrefOf('svg')!.replace('data:image/svg+xml;base64,', ''), 'base64').toString('utf8');
    expect(inner).toMatch(/<circle r="4"\/><image\/>/);
  });
});

describe('ordinary drawings', () => {
  it('an Inkscape drawing keeps its gradients, clips, symbols, styles, text and pictures', () => {
    const png = pngUrl(4, 4);
    const drawing = `<?xml version="1.0" encoding="UTF-8" standalone="no"?>
<svg xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:cc="http://creativecommons.org/ns#" xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#"
  xmlns:svg="${SVG}" xmlns="${SVG}" xmlns:xlink="${XLINK}" xmlns:sodipodi="http://sodipodi.sourceforge.net/DTD/sodipodi-0.dtd"
  xmlns:inkscape="http://www.inkscape.org/namespaces/inkscape" width="210mm" height="297mm" viewBox="0 0 210 297" version="1.1" id="svg8" inkscape:version="1.0" sodipodi:docname="cartel.svg">
  <defs id="defs2">
    <linearGradient inkscape:collect="always" id="lg833"><stop style="stop-color:#ff0000;stop-opacity:1" offset="0" id="stop829"/><stop style="stop-color:#0000ff;stop-opacity:0" offset="1" id="stop831"/></linearGradient>
    <linearGradient inkscape:collect="always" xlink:href="#lg833" id="lg835" x1="10" y1="10" x2="100" y2="10" gradientUnits="userSpaceOnUse" gradientTransform="matrix(1,0,0,2,0,0)"/>
    <clipPath clipPathUnits="userSpaceOnUse" id="clip1"><circle cx="50" cy="50" r="40" id="circle1"/></clipPath>
    <symbol id="star" viewBox="0 0 10 10" preserveAspectRatio="xMidYMid meet"><path d="M5 0 6.5 3.5 10 4Z"/></symbol>
    <filter id="blur"><feGaussianBlur stdDeviation="2" in="SourceGraphic"/></filter>
  </defs>
  <sodipodi:namedview id="base" pagecolor="#ffffff" inkscape:zoom="0.35"/>
  <metadata id="metadata5"><rdf:RDF><cc:Work rdf:about=""><dc:format>image/svg+xml</dc:format><dc:type rdf:resource="http://purl.org/dc/dcmitype/StillImage"/></cc:Work></rdf:RDF></metadata>
  <style id="css">.rojo{fill:#d32f2f;stroke-width:0.5px}
text.t{font-family:"Open Sans", sans-serif}
@media print{.rojo{fill:#000}}</style>
  <g inkscape:label="Capa 1" inkscape:groupmode="layer" id="layer1" transform="translate(0,-10)">
    <rect style="fill:url(#lg835);fill-opacity:1;stroke:#000000;stroke-width:0.26458332" id="rect10" width="90" height="40" x="10" y="20" clip-path="url(#clip1)"/>
    <path sodipodi:nodetypes="ccc" d="m 10,80 c 20,-10 40,10 60,0" class="rojo" id="path12" filter="url(#blur)" stroke-dasharray="2,1"/>
    <use xlink:href="#star" x="120" y="20" width="20" height="20" fill="#f9a825" id="use1"/>
    <text xml:space="preserve" class="t" x="10" y="120" style="font-size:10.5833px;line-height:1.25" id="text1"><tspan sodipodi:role="line" x="10" y="120" id="tspan1">Rótulo</tspan></text>
    <image width="10" height="10" x="150" y="80" xlink:href="${png}" preserveAspectRatio="none" id="image1"/>
  </g>
</svg>`;
    const out = sanitizeSvg(drawing);
    expect(outsideAddress(out)).toBeNull();
    expect(strayNodes(out)).toEqual([]);
    const before = new DOMParser().parseFromString(drawing, 'image/svg+xml');
    const after = new DOMParser().parseFromString(out, 'image/svg+xml');
    // Every SVG element keeps its place and every attribute a drawing uses; editor metadata goes.
    const shape = (doc: Document) =>
      [...doc.getElementsByTagNameNS(SVG, '*')].map((el) => [
        el.localName,
        ...[...el.attributes].filter((a) => a.namespaceURI === null || a.namespaceURI === XLINK || a.namespaceURI === XML).map((a) => `${a.name}=${a.value}`).sort(),
      ]);
    expect(shape(after)).toEqual(shape(before).filter(([name]) => name !== 'namedview'));
    expect(after.getElementById('css')!.textContent).toBe(before.getElementById('css')!.textContent);
    expect(after.getElementById('metadata5')!.childNodes.length).toBe(0);
    expect(after.getElementById('tspan1')!.textContent).toBe('Rótulo');
  });

  it('an Illustrator file keeps the drawing beside its private data, links become groups', () => {
    const out = sanitizeSvg(
      wrap(
        '<switch><foreignObject requiredExtensions="http://ns.adobe.com/AdobeIllustrator/10.0/" x="0" y="0" width="1" height="1"/>' +
          '<g xmlns:i="http://ns.adobe.com/AdobeIllustrator/10.0/" i:extraneous="self"><a href="https://example.com" target="_blank"><path class="st0" d="M0 0h5v5z"/></a>' +
          '<text>Ver <a href="https://example.com">enlace</a></text></g></switch>',
      ),
    );
    expect(out).toContain('<switch><g><g><path class="st0" d="M0 0h5v5z"/></g><text>Ver <tspan>enlace</tspan></text></g></switch>');
  });
});

// ---------------------------------------------------------------------------
// Random hostile markup

const ADDRESSES = [
  'http://evil.example/x', 'https://evil.example:8443/a.png?q=1', '//evil.example/p', 'HTTP://EVIL.EXAMPLE/', 'ftp://evil.example/f',
  'file:///etc/hosts', 'http://127.0.0.1:9/', 'http://[::1]/x', 'wss://evil.example/s', 'blob:http://evil.example/u', ' \thttp://evil.example/sp',
];

/** A word spelled with CSS escapes: each letter plain, in the other case, or hex-escaped with or without padding. */
const escaped = (word: string) =>
  fc.array(fc.nat(4), { minLength: word.length, maxLength: word.length }).map((how) =>
    [...word]
      .map((c, k) => {
        const next = word[k + 1] ?? '';
        const hex = c.codePointAt(0)!.toString(16).padStart(how[k] === 3 ? 6 : 1, '0');
        const end = /[0-9a-f\s]/i.test(next) || next === '' ? ' ' : how[k] === 4 ? '' : ' ';
        if (how[k] === 1) return c === c.toUpperCase() ? c.toLowerCase() : c.toUpperCase();
        if (how[k] >= 2) return `\\${hex}${end}`;
        return c;
      })
      .join(''),
  );

/** An address as CSS may spell it inside url() or a string: escapes, an escaped newline, a hex-escaped colon. */
const cssAddress = fc
  .tuple(fc.constantFrom(...ADDRESSES), fc.nat(3))
  .map(([a, how]) => (how === 0 ? a : how === 1 ? a.replace(':', '\\3a ') : how === 2 ? a.replace('//', '/\\\n/').replace(/^\s+/, '') : a.replace(/t/g, '\\74 ')));

const quote = fc.constantFrom('', '"', "'");

/** Every CSS construct that can load something, in many spellings. */
const loading = fc.oneof(
  fc.tuple(escaped('url'), quote, cssAddress, fc.constantFrom('', ' ', '/**/')).map(([u, q, a, s]) => `${u}(${s}${q}${a}${q}${s})`),
  fc.tuple(escaped('image-set'), cssAddress).map(([f, a]) => `${f}("${a}" 1x)`),
  fc.tuple(escaped('-webkit-image-set'), cssAddress).map(([f, a]) => `${f}(url(${a}) 1x)`),
  fc.tuple(fc.constantFrom('cross-fade', 'image', 'src', 'element'), cssAddress).map(([f, a]) => `${f}(url(${a}), "${a}")`),
  cssAddress.map((a) => `url(#ok) url(${a})`),
);

const declaration = fc
  .tuple(
    fc.constantFrom('fill', 'stroke', 'mask', 'filter', 'clip-path', 'marker-end', 'cursor', 'background', 'background-image', 'list-style', 'content', 'border-image', '--v', 'f\\69ll'),
    fc.oneof(loading, loading, fc.constantFrom('red', 'url(#ok)', 'var(--v)', '#fff', '1px')),
    fc.constantFrom('', ' !important', '!IMPORTANT'),
  )
  .map(([p, v, imp]) => `${p}:${v}${imp}`);

const separator = fc.constantFrom('', ' ', '/**/', '/* url(http://evil.example/c) */', '\n', ';');
const declarations = fc.array(fc.tuple(declaration, separator), { maxLength: 3 }).map((ds) => ds.map(([d, s]) => `${d};${s}`).join(''));

const styleSheet = fc
  .array(
    fc.oneof(
      fc.tuple(fc.constantFrom('rect', '.a', '#b', '*', 'svg|rect', ':root'), declarations).map(([s, d]) => `${s}{${d}}`),
      fc.tuple(escaped('import'), loading).map(([kw, l]) => `@${kw} ${l};`),
      cssAddress.map((a) => `@import "${a}";`),
      fc.tuple(escaped('font-face'), loading).map(([kw, l]) => `@${kw}{font-family:f;src:${l}}`),
      declarations.map((d) => `@media all{rect{${d}}}`),
      declarations.map((d) => `@supports (fill:red){rect{${d}}}`),
      cssAddress.map((a) => `@namespace x url(${a});`),
      declarations.map((d) => `rect{${d}`), // never closed
    ),
    { maxLength: 3 },
  )
  .chain((parts) => separator.map((s) => parts.join(s)));

/** Text as an XML attribute value; `&#58;`-style references for some characters at random. */
const attrText = (v: string, refs: boolean) => {
  const text = v.replace(/[&<"]/g, (c) => ({ '&': '&amp;', '<': '&lt;', '"': '&quot;' })[c]!);
  return refs ? text.replace(/[:/(]/g, (c) => `&#${c.charCodeAt(0)};`) : text;
};

const attributeName = fc.constantFrom(
  'href', 'xlink:href', 'xl:href', 'bad:href', 'h:href', 'src', 'srcset', 'poster', 'style', 'fill', 'stroke', 'mask', 'filter', 'clip-path',
  'marker-end', 'cursor', 'background', 'action', 'formaction', 'onload', 'onclick', 'data', 'xml:base', 'h:src', 'requiredExtensions',
  'values', 'to', 'attributeName', 'font-family',
);
const attributeValue = fc.oneof(
  fc.constantFrom(...ADDRESSES),
  fc.constantFrom(...ADDRESSES).map((a) => `${a} 1x, ${a} 2x`),
  loading,
  declarations,
  fc.constantFrom('#keep', '#ok', 'javascript:alert(1)', 'href', 'xlink:href'),
  fc.constantFrom(...ADDRESSES).map((a) => `data:text/html,<script>fetch('${a}')</script>`),
  fc.constantFrom(...ADDRESSES).map((a) => `data:image/svg+xml,${encodeURIComponent(`<svg xmlns="${SVG}"><image href="${a}"/><style>@import "${a}";</style></svg>`)}`),
  fc.constantFrom(...ADDRESSES).map((a) => `data:image/svg+xml;base64,${Buffer.from(`<svg xmlns="${SVG}"><rect fill="url(${a})"/></svg>`).toString('base64')}`),
);
const attribute = fc.tuple(attributeName, attributeValue, fc.boolean());
/** Attributes of one element: no name twice (`xl:href` is `xlink:href`). */
const attributes = (max: number) =>
  fc.uniqueArray(attribute, { maxLength: max, selector: ([n]) => n.replace(/^xl:/, 'xlink:') }).map((list) => list.map(([n, v, refs]) => ` ${n}="${attrText(v, refs)}"`).join(''));

/** An element name with how its namespace is given. */
const elementName = fc.oneof(
  fc.constantFrom(
    'g', 'rect', 'image', 'use', 'pattern', 'linearGradient', 'filter', 'feImage', 'style', 'a', 'text', 'textPath', 'foreignObject', 'script',
    'set', 'animate', 'animateTransform', 'mpath', 'cursor', 'font-face', 'mask', 'clipPath', 'symbol', 'switch', 'title', 'metadata', 'iframe',
    'svg:style', 'svg:image', 'svg:a',
  ),
  fc.constantFrom('h:style', 'h:img', 'h:video', 'h:link', 'h:iframe', 'h:object', 'h:embed', 'h:script', 'h:a', 'h:source', 'h:base', 'h:body'),
  fc.constantFrom('x:style', 'x:image', 'bad:style'),
);
const namespaceOverride = fc.constantFrom('', '', '', ' xmlns="http://www.w3.org/1999/xhtml"', ' xmlns=""', ' xmlns:xlink="http://evil.example/ns"');

const { node } = fc.letrec<{ node: string }>((tie) => ({
  node: fc
    .tuple(
      elementName,
      namespaceOverride,
      attributes(3),
      fc.oneof(
        { maxDepth: 3, depthIdentifier: 'markup' },
        { weight: 2, arbitrary: styleSheet.map((css) => css.replace(/&/g, '&amp;').replace(/</g, '&lt;')) },
        { weight: 1, arbitrary: styleSheet.filter((css) => !css.includes(']]>')).map((css) => `<![CDATA[${css}]]>`) },
        { weight: 1, arbitrary: fc.constant('') },
        { weight: 2, arbitrary: fc.array(tie('node'), { maxLength: 3, depthIdentifier: 'markup' }).map((kids) => kids.join('')) },
      ),
    )
    .map(([name, ns, attrs, content]) => `<${name}${ns}${attrs}>${content}</${name}>`),
}));

const prolog = fc.constantFrom(
  '',
  '<?xml version="1.0"?>',
  '<?xml-stylesheet type="text/css" href="http://evil.example/pi.css"?>',
  '<!DOCTYPE svg PUBLIC "-//W3C//DTD SVG 1.1//EN" "http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd">',
);
const document = fc
  .tuple(prolog, attributes(2), fc.array(node, { minLength: 1, maxLength: 3 }))
  .map(
    ([pro, attrs, kids]) =>
      `${pro}<svg xmlns="${SVG}" xmlns:xlink="${XLINK}" xmlns:xl="${XLINK}" xmlns:svg="${SVG}" xmlns:h="http://www.w3.org/1999/xhtml" ` +
      `xmlns:x="urn:x-unknown" xmlns:bad="http://evil.example/ns"${attrs}><rect id="ok" width="1" height="1"/>${kids.join('')}</svg>`,
  );

describe('random hostile markup', () => {
  it('never lets an outside address through', () => {
    const runs = 2000;
    let parsed = 0;
    fc.assert(
      fc.property(document, (markup) => {
        const out = sanitizeSvgText(markup);
        if (out === null) return; // not well-formed: nothing is imported at all
        parsed++;
        expect(out).toContain('<rect id="ok" width="1" height="1"/>');
        const doc = new DOMParser().parseFromString(out, 'image/svg+xml');
        expect(strayNodes(doc), out).toEqual([]);
        expect(outsideAddress(doc), out).toBeNull();
      }),
      { numRuns: runs },
    );
    // The generator makes well-formed markup: the property was tested, not skipped.
    expect(parsed).toBeGreaterThan(runs * 0.9);
  }, 60_000);
});
