// PDF files for the import tests, made on the spot: artwork described once
// in points (the source geometry), written as EPS and turned into PDF by
// Ghostscript; and hand-written PDFs for the bad cases (forms nested deep or
// exponentially, a compressed bomb, a damaged file), encrypted with qpdf.
import { execFileSync, spawnSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { deflateSync } from 'node:zlib';

/** One path: commands in points (y up), an optional matrix it is drawn under, and its paint. */
export interface Shape {
  ops: (['m', number, number] | ['l', number, number] | ['c', number, number, number, number, number, number] | ['z'])[];
  /** [a, b, c, d, e, f] as PostScript's concat takes it. */
  matrix?: [number, number, number, number, number, number];
  fill?: { rgb?: [number, number, number]; gray?: number; cmyk?: [number, number, number, number]; evenOdd?: boolean };
  stroke?: { rgb: [number, number, number]; width: number; cap: 0 | 1 | 2; join: 0 | 1 | 2; dash?: [number[], number] };
  /** A clipping outline (points, y up) the shape is drawn inside. */
  clip?: Shape['ops'];
}

const K = 0.5522847498;

/** A circle as four cubic curves, starting at its rightmost point. */
export function circle(cx: number, cy: number, r: number): Shape['ops'] {
  const k = K * r;
  return [
    ['m', cx + r, cy],
    ['c', cx + r, cy + k, cx + k, cy + r, cx, cy + r],
    ['c', cx - k, cy + r, cx - r, cy + k, cx - r, cy],
    ['c', cx - r, cy - k, cx - k, cy - r, cx, cy - r],
    ['c', cx + k, cy - r, cx + r, cy - k, cx + r, cy],
    ['z'],
  ];
}

function rectOps(x0: number, y0: number, x1: number, y1: number): Shape['ops'] {
  return [['m', x0, y0], ['l', x1, y0], ['l', x1, y1], ['l', x0, y1], ['z']];
}

/** The artwork: 300 × 200 pt, a grey frame holding everything else, so the frame's centre is the drawing's. */
export const ARTWORK: { width: number; height: number; shapes: Shape[] } = {
  width: 300,
  height: 200,
  shapes: [
    { ops: rectOps(10, 10, 290, 190), fill: { gray: 0.9 } },
    {
      ops: [['m', 40, 40], ['c', 60, 20, 100, 30, 110, 60], ['c', 120, 90, 80, 110, 60, 100], ['c', 40, 90, 30, 70, 40, 40], ['z']],
      fill: { cmyk: [0.1, 0.7, 0.2, 0.05] },
    },
    { ops: [['m', 130, 40], ['c', 150, 100, 190, 20, 210, 80], ['l', 230, 60]], stroke: { rgb: [0, 0.4, 1], width: 6, cap: 1, join: 1 } },
    { ops: [...rectOps(30, 120, 90, 180), ...rectOps(45, 135, 75, 165)], fill: { gray: 0.2, evenOdd: true } },
    { ops: [['m', 110, 130], ['l', 200, 130], ['l', 200, 170]], stroke: { rgb: [1, 0, 0], width: 3, cap: 0, join: 0, dash: [[12, 6], 0] } },
    { ops: circle(0, 0, 20), matrix: [1.5 * Math.cos(Math.PI / 6), 1.5 * Math.sin(Math.PI / 6), -Math.sin(Math.PI / 6), Math.cos(Math.PI / 6), 245, 140], fill: { rgb: [0, 0.6, 0.2] } },
    { ops: rectOps(225, 35, 285, 75), fill: { cmyk: [0, 0, 1, 0] }, clip: circle(250, 50, 22) },
  ],
};

/** The image in the artwork: 4 × 2 pixels drawn over 60 × 30 pt at (150, 150). */
export const ARTWORK_IMAGE = {
  at: [150, 150] as [number, number],
  size: [60, 30] as [number, number],
  pixels: [
    [[255, 0, 0], [0, 255, 0], [0, 0, 255], [255, 255, 255]],
    [[0, 0, 0], [255, 255, 0], [0, 255, 255], [255, 0, 255]],
  ],
};

function psOps(ops: Shape['ops']): string {
  return ops
    .map((o) => (o[0] === 'm' ? `${o[1]} ${o[2]} moveto` : o[0] === 'l' ? `${o[1]} ${o[2]} lineto` : o[0] === 'c' ? `${o.slice(1).join(' ')} curveto` : 'closepath'))
    .join('\n');
}

/** The artwork as EPS. */
export function artworkEps(): string {
  const lines = ['%!PS-Adobe-3.0 EPSF-3.0', `%%BoundingBox: 0 0 ${ARTWORK.width} ${ARTWORK.height}`, '%%EndComments'];
  for (const s of ARTWORK.shapes) {
    lines.push('gsave newpath');
    if (s.clip) lines.push(psOps(s.clip), 'clip newpath');
    if (s.matrix) lines.push(`[${s.matrix.join(' ')}] concat`);
    lines.push(psOps(s.ops));
    if (s.fill) {
      const f = s.fill;
      lines.push(f.cmyk ? `${f.cmyk.join(' ')} setcmykcolor` : f.rgb ? `${f.rgb.join(' ')} setrgbcolor` : `${f.gray} setgray`);
      lines.push(f.evenOdd ? 'eofill' : 'fill');
    } else if (s.stroke) {
      const k = s.stroke;
      lines.push(`${k.rgb.join(' ')} setrgbcolor ${k.width} setlinewidth ${k.cap} setlinecap ${k.join} setlinejoin`);
      if (k.dash) lines.push(`[${k.dash[0].join(' ')}] ${k.dash[1]} setdash`);
      lines.push('stroke');
    }
    lines.push('grestore');
  }
  const { at, size, pixels } = ARTWORK_IMAGE;
  const hex = pixels.flat().map((p) => p.map((v) => v.toString(16).padStart(2, '0')).join('')).join('');
  lines.push(`gsave ${at[0]} ${at[1]} translate ${size[0]} ${size[1]} scale`);
  lines.push(`4 2 8 [4 0 0 -2 0 2] {<${hex}>} false 3 colorimage grestore`);
  lines.push('showpage', '%%EOF');
  return lines.join('\n') + '\n';
}

/** EPS through Ghostscript's PDF writer (as ps2pdf runs it): the page is the bounding box; images kept lossless; every font embedded, the standard 14 too. */
export function epsToPdf(dir: string, name: string, eps: string): string {
  const src = join(dir, `${name}.eps`);
  const out = join(dir, `${name}.pdf`);
  writeFileSync(src, eps);
  execFileSync('gs', ['-q', '-dBATCH', '-dNOPAUSE', '-dSAFER', '-sDEVICE=pdfwrite', '-dEPSCrop', '-dAutoFilterColorImages=false',
    '-dColorImageFilter=/FlateEncode', '-dDownsampleColorImages=false', '-dEmbedAllFonts=true', `-sOutputFile=${out}`,
    '-c', '<< /NeverEmbed [ ] >> setdistillerparams', '-f', src]);
  return out;
}

/** A PDF from its objects (bodies without "n 0 obj"), with a correct cross-reference table. */
export function writePdf(objects: (string | Buffer)[]): Buffer {
  const parts: Buffer[] = [Buffer.from('%PDF-1.7\n%\xe2\xe3\xcf\xd3\n', 'latin1')];
  const offsets: number[] = [];
  let at = parts[0].length;
  objects.forEach((body, i) => {
    offsets.push(at);
    const b = Buffer.concat([Buffer.from(`${i + 1} 0 obj\n`), Buffer.isBuffer(body) ? body : Buffer.from(body, 'latin1'), Buffer.from('\nendobj\n')]);
    parts.push(b);
    at += b.length;
  });
  const xref = [`xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`, ...offsets.map((o) => `${String(o).padStart(10, '0')} 00000 n \n`)].join('');
  parts.push(Buffer.from(`${xref}trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${at}\n%%EOF\n`));
  return Buffer.concat(parts);
}

function stream(dict: string, data: Buffer | string): Buffer {
  const bytes = Buffer.isBuffer(data) ? data : Buffer.from(data, 'latin1');
  return Buffer.concat([Buffer.from(`<< ${dict} /Length ${bytes.length} >>\nstream\n`), bytes, Buffer.from('\nendstream')]);
}

/**
 * Form XObjects nested `levels` deep, each drawing the next `fanOut` times
 * (fanOut 2 doubles the work at every level), the last one a small square.
 */
export function nestedFormsPdf(levels: number, fanOut: number): Buffer {
  // 1 catalog, 2 pages, 3 page, 4 page content, 5… forms
  const objs: (string | Buffer)[] = [
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R /Resources << /XObject << /F 5 0 R >> >> >>',
    stream('', 'q /F Do Q'),
  ];
  for (let i = 0; i < levels; i++) {
    const last = i === levels - 1;
    const body = last ? '0 0 1 rg 10 10 5 5 re f' : Array.from({ length: fanOut }, () => 'q /F Do Q').join(' ');
    const res = last ? '' : `/Resources << /XObject << /F ${5 + i + 1} 0 R >> >>`;
    objs.push(stream(`/Type /XObject /Subtype /Form /BBox [0 0 200 200] ${res}`, body));
  }
  return writePdf(objs);
}

/** A page whose content stream inflates to `mb` megabytes of spaces. */
export function inflateBombPdf(mb: number): Buffer {
  const packed = deflateSync(Buffer.alloc(mb << 20, 0x20), { level: 9 });
  return writePdf([
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>',
    stream('/Filter /FlateDecode', packed),
  ]);
}

/** A page of `count` drawing operators (moves and lines, never painted), compressed. */
export function manyOperatorsPdf(count: number): Buffer {
  return writePdf([
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>',
    stream('/Filter /FlateDecode', deflateSync(Buffer.from('1 0 0 1 0 0 cm\n'.repeat(count)))),
  ]);
}

/** A small valid one-page PDF with a filled square, the base of the encrypted and damaged cases. */
export function squarePdf(): Buffer {
  return writePdf([
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>',
    stream('', '1 0 0 rg 20 20 100 100 re f'),
  ]);
}

/** The square PDF encrypted by qpdf with a user password. */
export function encryptedPdf(dir: string): Buffer {
  const plain = join(dir, 'plain.pdf');
  const locked = join(dir, 'locked.pdf');
  writeFileSync(plain, squarePdf());
  execFileSync('qpdf', ['--encrypt', 'secreta', 'dueño', '256', '--', plain, locked]);
  return readFileSync(locked);
}

/** EPS with one line of Helvetica, letter-spaced 3 pt (Ghostscript embeds its own face for it). */
export function textEps(): string {
  return ['%!PS-Adobe-3.0 EPSF-3.0', '%%BoundingBox: 0 0 240 80', '%%EndComments',
    '/Helvetica findfont 36 scalefont setfont 20 25 moveto 3 0 (Hola) ashow', 'showpage', '%%EOF', ''].join('\n');
}

/** A page with text in a font the file does not carry: `base` names it (a standard face or not). */
export function unembeddedTextPdf(base: string): Buffer {
  return writePdf([
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 240 80] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>',
    stream('', 'BT /F1 36 Tf 20 25 Td (Hola) Tj ET'),
    `<< /Type /Font /Subtype /Type1 /BaseFont /${base} /Encoding /WinAnsiEncoding >>`,
  ]);
}

/** A page with two letters of a Type 3 font (glyphs drawn by the file) and a blue square. */
export function type3TextPdf(): Buffer {
  return writePdf([
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>',
    stream('', 'BT /F1 40 Tf 20 20 Td (AA) Tj ET 0 0 1 rg 150 20 30 30 re f'),
    '<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 0] /CharProcs << /a 6 0 R >> ' +
      '/Encoding << /Type /Encoding /Differences [65 /a] >> /FirstChar 65 /LastChar 65 /Widths [1000] /Resources << >> >>',
    stream('', '1000 0 0 0 1000 1000 d1 0 0 800 800 re f'),
  ]);
}

/** The ink's bounding box of a PDF's first page in points, as Ghostscript's bbox device finds it. */
export function inkBox(pdf: string): [number, number, number, number] {
  // The device reports on its error output.
  const { stderr } = spawnSync('gs', ['-q', '-dBATCH', '-dNOPAUSE', '-dSAFER', '-sDEVICE=bbox', pdf], { encoding: 'utf8' });
  const m = /%%HiResBoundingBox: ([\d.]+) ([\d.]+) ([\d.]+) ([\d.]+)/.exec(stderr);
  if (!m) throw new Error(`gs bbox: ${stderr}`);
  return m.slice(1, 5).map(Number) as [number, number, number, number];
}

/** Two pages; the first turned a quarter (/Rotate 90) with a red bar near one corner and a blue square near the opposite one. */
export function rotatedTwoPagePdf(): Buffer {
  return writePdf([
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Rotate 90 /Contents 4 0 R >>',
    stream('', '1 0 0 rg 10 10 50 20 re f 0 0 1 rg 150 70 10 10 re f'),
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Contents 6 0 R >>',
    stream('', '0 1 0 rg 0 0 100 100 re f'),
  ]);
}
