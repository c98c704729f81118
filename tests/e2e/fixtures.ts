// Small genuine files made on the spot for the import tests: a font, a ZIP of
// fonts, a PNG, an SVG drawn in millimetres.
import { zipSync } from 'fflate';
// @ts-expect-error: the font library ships without type declarations
import opentype from 'opentype.js';
import { deflateSync } from 'node:zlib';

/**
 * A TrueType font with a few square-ish glyphs, family `family`, weight
 * `weight`. With `overlapping`, the "O" is two boxes that overlap, drawn the
 * same way round (filled as one shape by the non-zero rule), as real fonts
 * often have.
 */
export function makeFont(family: string, weight = 400, italic = false, overlapping = false): Buffer {
  const glyph = (name: string, unicode: number, w: number) => {
    const path = new opentype.Path();
    path.moveTo(50, 0);
    path.lineTo(w - 50, 0);
    path.lineTo(w - 50, 700);
    path.lineTo(50, 700);
    path.close();
    return new opentype.Glyph({ name, unicode, advanceWidth: w, path });
  };
  const glyphs = [new opentype.Glyph({ name: '.notdef', unicode: 0, advanceWidth: 500, path: new opentype.Path() })];
  for (const ch of 'AHOabcdeilmnorstuáéíóúñ ') glyphs.push(glyph(`u${ch.charCodeAt(0)}`, ch.charCodeAt(0), ch === ' ' ? 250 : 600));
  if (overlapping) {
    const o = glyphs.find((g) => g.unicode === 'O'.charCodeAt(0))!;
    const path = new opentype.Path();
    for (const [x0, y0, x1, y1] of [[50, 0, 400, 500], [250, 200, 550, 700]]) {
      path.moveTo(x0, y0);
      path.lineTo(x1, y0);
      path.lineTo(x1, y1);
      path.lineTo(x0, y1);
      path.close();
    }
    o.path = path;
  }
  const font = new opentype.Font({
    familyName: family,
    styleName: `${weight === 700 ? 'Bold' : 'Regular'}${italic ? ' Italic' : ''}`.replace('Regular Italic', 'Italic'),
    unitsPerEm: 1000,
    ascender: 800,
    descender: -200,
    weightClass: weight,
    glyphs,
  });
  return Buffer.from(font.toArrayBuffer());
}

export function makeZip(entries: Record<string, Uint8Array>): Buffer {
  return Buffer.from(zipSync(entries));
}

function crc32(buf: Buffer): number {
  let c = ~0;
  for (const b of buf) {
    c ^= b;
    for (let k = 0; k < 8; k++) c = (c >>> 1) ^ (0xedb88320 & -(c & 1));
  }
  return ~c >>> 0;
}

/**
 * A PNG of w × h, 8 bits a channel, RGB (3 channels) or RGBA (4); `px(x, y)`
 * gives each pixel's channel values.
 */
export function writePng(w: number, h: number, channels: 3 | 4, px: (x: number, y: number) => readonly number[]): Buffer {
  const chunk = (type: string, data: Buffer) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const td = Buffer.concat([Buffer.from(type, 'latin1'), data]);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(td) >>> 0);
    return Buffer.concat([len, td, crc]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(w, 0);
  ihdr.writeUInt32BE(h, 4);
  ihdr[8] = 8;
  ihdr[9] = channels === 4 ? 6 : 2;
  const stride = w * channels + 1;
  const raw = Buffer.alloc(stride * h);
  for (let y = 0; y < h; y++)
    for (let x = 0; x < w; x++) {
      const v = px(x, y);
      for (let c = 0; c < channels; c++) raw[y * stride + 1 + x * channels + c] = v[c];
    }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(raw, { level: 1 })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

/** An RGB PNG of w × h with a colour gradient. */
export function makePng(w: number, h: number): Buffer {
  return writePng(w, h, 3, (x, y) => [(x * 255) / w, (y * 255) / h, 128]);
}

/** An SVG 100 mm wide with a rectangle and a circle. */
export const svg100mm = `<?xml version="1.0"?>
<svg xmlns="http://www.w3.org/2000/svg" width="100mm" height="50mm" viewBox="0 0 100 50">
  <rect x="0" y="0" width="100" height="50" fill="#e53935"/>
  <circle cx="50" cy="25" r="20" fill="#1e88e5"/>
</svg>`;

/** A binary PBM (P4) as hp2xx writes it: its size and whether a dot is inked. */
export function readPbm(buf: Buffer): { w: number; h: number; ink: (x: number, y: number) => boolean } {
  const header = /^P4\s+(?:#.*\s+)*(\d+)\s+(\d+)\s/.exec(buf.toString('latin1', 0, 100))!;
  const w = Number(header[1]), h = Number(header[2]);
  const data = buf.subarray(header[0].length);
  const row = Math.ceil(w / 8);
  return { w, h, ink: (x, y) => ((data[y * row + (x >> 3)] >> (7 - (x & 7))) & 1) === 1 };
}
