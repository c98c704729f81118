// A small real font file for the benchmarks: every Latin letter and the space
// as a box, under the given family name. Gives the bytes as a plain array, so
// they can be handed to the page.
import opentype from 'opentype.js';

export function makeFont(family) {
  const glyphs = [new opentype.Glyph({ name: '.notdef', unicode: 0, advanceWidth: 500, path: new opentype.Path() })];
  for (const ch of 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 ') {
    const p = new opentype.Path();
    p.moveTo(50, 0);
    p.lineTo(550, 0);
    p.lineTo(550, 700);
    p.lineTo(50, 700);
    p.close();
    glyphs.push(new opentype.Glyph({ name: `u${ch.charCodeAt(0)}`, unicode: ch.charCodeAt(0), advanceWidth: 600, path: p }));
  }
  const font = new opentype.Font({ familyName: family, styleName: 'Regular', unitsPerEm: 1000, ascender: 800, descender: -200, glyphs });
  return [...new Uint8Array(font.toArrayBuffer())];
}
