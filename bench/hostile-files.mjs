// Hostile and heavy drawings, made on the spot, for the import tests and
// the import benchmark: a spline whose weights overflow, coordinates of
// 1e308, blocks that contain themselves, a drawing in parsecs, 1.9 million
// points, a `use` chain doubling fifty times written deepest first, markup
// naming outside addresses every way the filters once missed, a drawing
// nested thousands deep, a PDF page of a million kilometres and a PDF
// carrying a script and a link.

/** A DXF from group code / value pairs. */
const dxf = (pairs) => Buffer.from(pairs.map(String).join('\n') + '\n', 'latin1');

function dxfFile(o) {
  return dxf([
    ...(o.header ? [0, 'SECTION', 2, 'HEADER', ...o.header, 0, 'ENDSEC'] : []),
    ...(o.blocks ? [0, 'SECTION', 2, 'BLOCKS', ...o.blocks, 0, 'ENDSEC'] : []),
    0, 'SECTION', 2, 'ENTITIES', ...o.entities, 0, 'ENDSEC', 0, 'EOF',
  ]);
}

const line = (x0, y0, x1, y1) => [0, 'LINE', 8, '0', 10, x0, 20, y0, 30, 0, 11, x1, 21, y1, 31, 0];
const block = (name, body) => [0, 'BLOCK', 8, '0', 2, name, 70, 0, 10, 0, 20, 0, 30, 0, 3, name, ...body, 0, 'ENDBLK', 8, '0'];
const insert = (name, x = 0, y = 0) => [0, 'INSERT', 8, '0', 2, name, 10, x, 20, y, 30, 0];

/** A cubic rational spline whose weights are 1e308 and 1e-308. */
export function splineWeightsDxf() {
  const knots = [0, 0, 0, 0, 1, 1, 1, 1];
  const ctrl = [[0, 0], [50, 80], [100, -80], [150, 0]];
  const weights = [1e308, 1e-308, 1e308, 1e-308];
  return dxfFile({
    entities: [
      0, 'SPLINE', 8, '0', 70, 12, 71, 3, 72, knots.length, 73, ctrl.length, 74, 0,
      ...knots.flatMap((k) => [40, k]),
      ...ctrl.flatMap(([x, y], i) => [10, x, 20, y, 30, 0, 41, weights[i]]),
    ],
  });
}

/** Lines at ±1e308 beside one ordinary line. */
export function hugeCoordinatesDxf() {
  return dxfFile({ entities: [...line('-1e308', '-1e308', '1e308', '1e308'), ...line(0, 0, '1e308', 5), ...line(0, 0, 40, 20)] });
}

/** A block inserting itself, two blocks inserting each other, and one ordinary line. */
export function recursiveBlocksDxf() {
  return dxfFile({
    blocks: [...block('YO', [...line(0, 0, 10, 0), ...insert('YO', 5, 5)]), ...block('A', insert('B')), ...block('B', insert('A'))],
    entities: [...insert('YO'), ...insert('A'), ...line(0, 0, 30, 30)],
  });
}

/** A 1 × 1 unit square drawn in parsecs ($INSUNITS 20). */
export function parsecDxf() {
  return dxfFile({
    header: [9, '$INSUNITS', 70, 20],
    entities: [0, 'LWPOLYLINE', 8, '0', 90, 4, 70, 1, 10, 0, 20, 0, 10, 1, 20, 0, 10, 1, 20, 1, 10, 0, 20, 1],
  });
}

/**
 * `count` closed circles of `per` points each (densely sampled, as CAD
 * exports arcs): count × per points, after `texts` labels (which are read
 * and left out: they make the file long to read).
 */
export function manyPointsDxf(count, per, texts = 0) {
  const parts = ['0\nSECTION\n2\nENTITIES\n', '0\nTEXT\n8\n0\n10\n1\n20\n1\n40\n2.5\n1\nRotulo de pieza\n'.repeat(texts)];
  const cols = Math.ceil(Math.sqrt(count));
  for (let i = 0; i < count; i++) {
    const cx = (i % cols) * 50, cy = Math.floor(i / cols) * 50;
    const v = [`0\nLWPOLYLINE\n8\n0\n90\n${per}\n70\n1\n`];
    for (let k = 0; k < per; k++) {
      const a = (2 * Math.PI * k) / per;
      v.push(`10\n${(cx + 20 * Math.cos(a)).toFixed(4)}\n20\n${(cy + 20 * Math.sin(a)).toFixed(4)}\n`);
    }
    parts.push(v.join(''));
  }
  parts.push('0\nENDSEC\n0\nEOF\n');
  return Buffer.from(parts.join(''), 'latin1');
}

/** Fifty levels, each using the level below twice, the deepest defined first. */
export function reversedUseChainSvg(levels = 50) {
  const defs = ['<rect id="l0" width="1" height="1"/>'];
  for (let i = 1; i <= levels; i++) defs.push(`<g id="l${i}"><use href="#l${i - 1}"/><use href="#l${i - 1}" x="1"/></g>`);
  return `<svg xmlns="http://www.w3.org/2000/svg" width="100" height="100"><defs>${defs.join('')}</defs><use href="#l${levels}"/></svg>`;
}

/** A drawing that names outside addresses every way the filters once missed, around one red square. */
export function outsideAddressesSvg(base) {
  const u = (what) => `${base}/${what}`;
  return `<svg xmlns="http://www.w3.org/2000/svg" xmlns:h="http://www.w3.org/1999/xhtml" xmlns:xlink="http://www.w3.org/1999/xlink" width="100mm" height="100mm" viewBox="0 0 100 100">
  <style xmlns="http://www.w3.org/1999/xhtml">@\\69mport "${u('estilo-escapado.css')}"; rect { background: \\75rl(${u('fondo-escapado.png')}) }</style>
  <h:style>@import url(${u('estilo-h.css')}); * { background-image: url("${u('fondo-h.png')}") }</h:style>
  <style>rect { fill: red; } @font-face { font-family: x; src: url(${u('fuente.woff')}) } circle { background: image-set("${u('set.png')}" 1x) }</style>
  <h:img src="${u('img.png')}" srcset="${u('srcset.png')} 2x"/>
  <h:video poster="${u('poster.png')}"/>
  <h:link rel="stylesheet" href="${u('link.css')}"/>
  <image xlink:href="${u('imagen.png')}" width="10" height="10"/>
  <rect x="10" y="10" width="80" height="80" style="fill:red;stroke:\\75rl(${u('trazo.svg')}#a)" filter="url(${u('filtro.svg')}#f)"/>
  <circle cx="50" cy="50" r="5" fill="url(${u('pintura.svg')}#p)"/>
</svg>`;
}

/** One square in `depth` nested groups. */
export function deepSvg(depth) {
  return `<svg xmlns="http://www.w3.org/2000/svg" width="100" height="100">${'<g>'.repeat(depth)}<rect width="10" height="10"/>${'</g>'.repeat(depth)}</svg>`;
}

/** A PDF from object bodies, with its cross-reference table. */
function writePdf(objects) {
  let out = '%PDF-1.7\n';
  const offsets = [];
  objects.forEach((body, i) => {
    offsets.push(out.length);
    out += `${i + 1} 0 obj\n${body}\nendobj\n`;
  });
  const xref = [`xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`, ...offsets.map((o) => `${String(o).padStart(10, '0')} 00000 n \n`)].join('');
  return Buffer.from(`${out}${xref}trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${out.length}\n%%EOF\n`, 'latin1');
}

const pdfStream = (data) => `<< /Length ${data.length} >>\nstream\n${data}\nendstream`;

/** A page of 1e9 points a side, filled edge to edge. */
export function hugePagePdf() {
  return writePdf([
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 1000000000 1000000000] /Contents 4 0 R >>',
    pdfStream('0 0 1 rg 0 0 1000000000 1000000000 re f'),
  ]);
}

/** A square with a script run on opening and a link over it. */
export function scriptedPdf(base) {
  return writePdf([
    '<< /Type /Catalog /Pages 2 0 R /OpenAction 5 0 R >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R /Annots [6 0 R] >>',
    pdfStream('1 0 0 rg 20 20 100 100 re f'),
    `<< /S /JavaScript /JS (app.launchURL\\("${base}/abierto"\\);) >>`,
    `<< /Type /Annot /Subtype /Link /Rect [20 20 120 120] /A << /S /URI /URI (${base}/enlace) >> >>`,
  ]);
}
