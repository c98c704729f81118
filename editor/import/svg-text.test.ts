// The two parts of SVG import that work on plain text: XML entities before
// parsing, and the choice of font family for the drawing's texts.
import { describe, expect, it } from 'vitest';
import { ENTITY_MESSAGE, expandSvgEntities } from './svg-entities';
import { chooseFamily, familyNames } from './svg-fonts';

describe('XML entities', () => {
  it('expands the plain namespace entities drawing programs write and drops the DOCTYPE', () => {
    const text = `<?xml version="1.0"?>
<!DOCTYPE svg PUBLIC "-//W3C//DTD SVG 1.1//EN" "http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd" [
  <!ENTITY ns_svg "http://www.w3.org/2000/svg">
  <!ENTITY ns_xlink 'http://www.w3.org/1999/xlink'>
  <!ENTITY rojo "#ff0000">
]>
<svg xmlns="&ns_svg;" xmlns:xlink="&ns_xlink;"><rect fill="&rojo;" width="2" height="2"/><text>a &amp; b &lt; c</text></svg>`;
    const out = expandSvgEntities(text);
    expect(out).not.toContain('DOCTYPE');
    expect(out).toContain('<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink">');
    expect(out).toContain('fill="#ff0000"');
    expect(out).toContain('a &amp; b &lt; c'); // the predefined ones stay for the parser
  });

  it('leaves files without an internal subset as they are, apart from the DOCTYPE', () => {
    const plain = '<svg xmlns="http://www.w3.org/2000/svg"><path d="M0 0h1"/></svg>';
    expect(expandSvgEntities(plain)).toBe(plain);
    const withDtd = `<!DOCTYPE svg PUBLIC "-//W3C//DTD SVG 1.1//EN" "http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd">${plain}`;
    expect(expandSvgEntities(withDtd)).toBe(plain);
  });

  const laughs = (levels: number) => {
    let decl = '<!ENTITY lol0 "lol">';
    for (let i = 1; i <= levels; i++) decl += `<!ENTITY lol${i} "${`&lol${i - 1};`.repeat(10)}">`;
    return `<?xml version="1.0"?><!DOCTYPE svg [${decl}]><svg xmlns="http://www.w3.org/2000/svg"><text>&lol${levels};</text></svg>`;
  };

  it.each([
    ['nested entities (billion laughs)', laughs(9)],
    ['parameter entities', '<!DOCTYPE svg [<!ENTITY % p "<!ENTITY x \'y\'>"> %p;]><svg xmlns="http://www.w3.org/2000/svg"/>'],
    ['an external entity', '<!DOCTYPE svg [<!ENTITY x SYSTEM "file:///etc/passwd">]><svg xmlns="http://www.w3.org/2000/svg"><text>&x;</text></svg>'],
    ['a character reference that could build a reference', '<!DOCTYPE svg [<!ENTITY a "&#38;b;">]><svg xmlns="http://www.w3.org/2000/svg"/>'],
    ['a flat entity used so often the text would explode', `<!DOCTYPE svg [<!ENTITY big "${'x'.repeat(100_000)}">]><svg xmlns="http://www.w3.org/2000/svg"><text>${'&big;'.repeat(200)}</text></svg>`],
    ['a DOCTYPE that never closes', '<!DOCTYPE svg [<!ENTITY a "b">'],
  ])('refuses %s quickly, with the Spanish message', (_name, text) => {
    const t0 = performance.now();
    expect(() => expandSvgEntities(text)).toThrow(ENTITY_MESSAGE);
    expect(performance.now() - t0).toBeLessThan(200);
  });
});

describe('font families of imported texts', () => {
  const have = (...names: string[]) => (name: string) => names.find((n) => n.toLowerCase() === name.toLowerCase());

  it('reads CSS family lists with quotes and spaces', () => {
    expect(familyNames(`"Times New Roman", 'Liberation  Serif',serif`)).toEqual(['Times New Roman', 'Liberation Serif', 'serif']);
    expect(familyNames('Helvetica')).toEqual(['Helvetica']);
  });

  it.each([
    // list, families the editor has, family used, name replaced
    ['Times,serif', ['Roboto', 'Liberation Serif', 'Liberation Sans'], 'Liberation Serif', 'Times'],
    ['Helvetica', ['Liberation Sans'], 'Liberation Sans', 'Helvetica'],
    ['Arial, sans-serif', ['Arimo'], 'Arimo', 'Arial'],
    ['sans-serif', ['Roboto', 'Liberation Sans'], 'Liberation Sans', 'sans-serif'],
    ['"Courier New", monospace', ['Liberation Mono'], 'Liberation Mono', 'Courier New'],
    ['Arial Narrow', ['Liberation Sans', 'Liberation Sans Narrow'], 'Liberation Sans Narrow', 'Arial Narrow'],
    // a family the editor has wins, in any spelling, without a note
    ['roboto, Arial', ['Roboto', 'Liberation Sans'], 'Roboto', undefined],
    ['Arial', ['Arial', 'Liberation Sans'], 'Arial', undefined],
    // an unknown first family falls to the next one the editor knows
    ['Frutiger, Helvetica, sans-serif', ['Liberation Sans'], 'Liberation Sans', 'Helvetica'],
    // nothing to stand in: the list stays for the view
    ['Times,serif', ['Roboto'], 'Times', undefined],
    ['Frutiger', ['Liberation Sans'], 'Frutiger', undefined],
  ])('%s with %j is set in %s', (list, families, family, replaced) => {
    expect(chooseFamily(list, have(...families))).toEqual(replaced ? { family, replaced } : { family });
  });
});
