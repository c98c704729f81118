// The editor's icons: inline SVG line pictograms on a 24 × 24 box, drawn in
// the current text colour so they follow the button's colour (hover, `on`).
// Outlines are 1.7 wide with round ends and joins; small parts are filled or
// faintly tinted. The boolean set uses 1.5 lines and tints the area that the
// operation keeps: the left circle stands for the object at the back, the
// right one for the object in front.

const TINT = 'fill="currentColor" fill-opacity=".18"';
const SOLID = 'fill="currentColor"';
const DASH = 'stroke-dasharray="2 2.4"';

function svg(body: string, width = 1.7): string {
  return (
    '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" width="21" height="21" ' +
    `fill="none" stroke="currentColor" stroke-width="${width}" ` +
    'stroke-linecap="round" stroke-linejoin="round" aria-hidden="true" focusable="false">' +
    body +
    '</svg>'
  );
}

/** A small square node centred on (x, y). */
function node(x: number, y: number, size = 3.6): string {
  const h = size / 2;
  return `<rect x="${x - h}" y="${y - h}" width="${size}" height="${size}" rx=".6" ${SOLID} stroke-width="1"/>`;
}

export const icons: Readonly<Record<string, string>> = Object.freeze({
  select: svg(`<path d="M6 3.5v15.3l4-3.9 2.8 5.9 2.7-1.3-2.8-5.8h5.6z" ${TINT}/>`),
  nodes: svg(
    `<path d="M5 19C5 11 10 6.5 18.5 6"/>` +
      `<path d="M5 19V4.5" ${DASH} stroke-width="1.3"/>` +
      `<circle cx="5" cy="4.5" r="1.5" ${SOLID} stroke="none"/>` +
      node(5, 19) +
      node(18.5, 6),
  ),
  pan: svg(
    '<path d="M7 13V7a1.5 1.5 0 0 1 3 0v4.5M10 7V5a1.5 1.5 0 0 1 3 0v6.5M13 6a1.5 1.5 0 0 1 3 0v6' +
      'M16 8.5a1.5 1.5 0 0 1 3 0v5.5c0 3.9-2.7 6.5-6.3 6.5h-1.2c-2.2 0-3.5-.8-4.8-2.3L3.9 14.9' +
      'a1.5 1.5 0 0 1 2.3-1.9L7 14"/>',
  ),
  rect: svg(`<rect x="3.5" y="5.5" width="17" height="13" rx="2.5"/>`),
  ellipse: svg(`<ellipse cx="12" cy="12" rx="8.8" ry="6.3"/>`),
  line: svg(`<path d="M5 19L19 5"/>`),
  polygon: svg(`<path d="M12 3.2l7.62 4.4v8.8L12 20.8l-7.62-4.4V7.6z"/>`),
  star: svg(
    `<path d="M12 3.3l2.53 5.82 6.31.61-4.75 4.2 1.38 6.19L12 16.9l-5.47 3.22 1.38-6.19-4.75-4.2 6.31-.61z" ${TINT}/>`,
  ),
  pencil: svg(
    `<path d="M4 20l1-4.5L15.5 5a2.47 2.47 0 0 1 3.5 3.5L8.5 19z"/>` +
      `<path d="M5 15.5l3.5 3.5M13.5 7l3.5 3.5"/>` +
      `<path d="M4 20l.5-2.2 1.7 1.7z" ${SOLID}/>`,
  ),
  perspective: svg(
    `<path d="M7.5 5.5h9l3.5 13H4z"/>` +
      `<path d="M12 7.5v9M7.8 11.5h8.4" ${DASH} stroke-width="1.1"/>` +
      node(7.5, 5.5, 3) +
      node(16.5, 5.5, 3) +
      node(20, 18.5, 3) +
      node(4, 18.5, 3),
  ),
  text: svg(`<path d="M5 7.5V5h14v2.5M12 5v14M9 19h6"/>`),
  image: svg(
    `<rect x="3" y="4.5" width="18" height="15" rx="2"/>` +
      `<circle cx="8.5" cy="9.5" r="1.7" ${SOLID} stroke="none"/>` +
      `<path d="M3.5 17.5l5-5 3.5 3.5 2.5-2.5 6 5.5" ${TINT}/>`,
  ),
  undo: svg(`<path d="M9 13.5L4.5 9 9 4.5"/><path d="M4.5 9h10a5 5 0 0 1 0 10H11"/>`),
  redo: svg(`<path d="M15 13.5L19.5 9 15 4.5"/><path d="M19.5 9h-10a5 5 0 0 0 0 10H13"/>`),
  eye: svg(
    `<path d="M2.5 12s3.5-6.5 9.5-6.5 9.5 6.5 9.5 6.5-3.5 6.5-9.5 6.5S2.5 12 2.5 12z"/>` +
      `<circle cx="12" cy="12" r="3" ${TINT}/>`,
  ),
  eyeOff: svg(
    `<path d="M9.9 5.7A9 9 0 0 1 12 5.5c6 0 9.5 6.5 9.5 6.5a16 16 0 0 1-2.3 3.1M6.6 6.6C4 8.3 2.5 12 2.5 12s3.5 6.5 9.5 6.5c1.9 0 3.5-.6 4.9-1.4"/>` +
      `<path d="M9.9 9.9a3 3 0 0 0 4.2 4.2"/>` +
      `<path d="M3.5 3.5l17 17"/>`,
  ),
  lock: svg(
    `<rect x="5" y="10.5" width="14" height="10" rx="2" ${TINT}/>` +
      `<path d="M8 10.5V7.5a4 4 0 0 1 8 0v3M12 14.5v2.5"/>`,
  ),
  unlock: svg(
    `<rect x="5" y="10.5" width="14" height="10" rx="2"/>` + `<path d="M8 10.5V7.5a4 4 0 0 1 7.7-1.5M12 14.5v2.5"/>`,
  ),
  up: svg(`<path d="M12 19.5V5M6 10.5 12 4.5l6 6"/>`),
  down: svg(`<path d="M12 4.5V19M6 13.5l6 6 6-6"/>`),
  trash: svg(`<path d="M4 7h16M9.5 7V4.5h5V7M6 7l1 13h10l1-13M10 11v5.5M14 11v5.5"/>`),
  copy: svg(
    `<path d="M15.5 7.5V5A1.5 1.5 0 0 0 14 3.5H5A1.5 1.5 0 0 0 3.5 5v9A1.5 1.5 0 0 0 5 15.5h2.5"/>` +
      `<rect x="8.5" y="8.5" width="12" height="12" rx="1.5" ${TINT}/>`,
  ),
  group: svg(
    `<rect x="3" y="3" width="18" height="18" rx="1.5" ${DASH} stroke-width="1.2"/>` +
      `<rect x="6.5" y="6.5" width="7" height="7" rx="1" ${TINT}/>` +
      `<rect x="10.5" y="10.5" width="7" height="7" rx="1" ${TINT}/>`,
  ),
  textLeft: svg(`<path d="M4 6h16M4 10h10M4 14h16M4 18h10"/>`),
  textCenter: svg(`<path d="M4 6h16M7 10h10M4 14h16M7 18h10"/>`),
  textRight: svg(`<path d="M4 6h16M10 10h10M4 14h16M10 18h10"/>`),
  textJustify: svg(`<path d="M4 6h16M4 10h16M4 14h16M4 18h16"/>`),
  alignL: svg(
    `<path d="M4 3v18"/>` +
      `<rect x="7" y="6" width="13" height="4.5" rx="1" ${TINT}/>` +
      `<rect x="7" y="13.5" width="7.5" height="4.5" rx="1" ${TINT}/>`,
  ),
  alignHC: svg(
    `<rect x="4.5" y="6" width="15" height="4.5" rx="1" ${TINT}/>` +
      `<rect x="7.5" y="13.5" width="9" height="4.5" rx="1" ${TINT}/>` +
      `<path d="M12 3v18"/>`,
  ),
  alignR: svg(
    `<path d="M20 3v18"/>` +
      `<rect x="4" y="6" width="13" height="4.5" rx="1" ${TINT}/>` +
      `<rect x="9.5" y="13.5" width="7.5" height="4.5" rx="1" ${TINT}/>`,
  ),
  alignT: svg(
    `<path d="M3 4h18"/>` +
      `<rect x="6" y="7" width="4.5" height="13" rx="1" ${TINT}/>` +
      `<rect x="13.5" y="7" width="4.5" height="7.5" rx="1" ${TINT}/>`,
  ),
  alignVC: svg(
    `<rect x="6" y="4.5" width="4.5" height="15" rx="1" ${TINT}/>` +
      `<rect x="13.5" y="7.5" width="4.5" height="9" rx="1" ${TINT}/>` +
      `<path d="M3 12h18"/>`,
  ),
  alignB: svg(
    `<path d="M3 20h18"/>` +
      `<rect x="6" y="4" width="4.5" height="13" rx="1" ${TINT}/>` +
      `<rect x="13.5" y="9.5" width="4.5" height="7.5" rx="1" ${TINT}/>`,
  ),
  flipH: svg(
    `<path d="M12 3v18" ${DASH} stroke-width="1.3"/>` +
      `<path d="M9 6.5v11.5H3z"/>` +
      `<path d="M15 6.5v11.5h6z" ${TINT}/>`,
  ),
  flipV: svg(
    `<path d="M3 12h18" ${DASH} stroke-width="1.3"/>` +
      `<path d="M6.5 9h11.5V3z"/>` +
      `<path d="M6.5 15h11.5v6z" ${TINT}/>`,
  ),
  curves: svg(`<path d="M5 18.5C12 18.5 12 5.5 19 5.5"/>` + node(5, 18.5) + node(19, 5.5)),
  bold: '<b class="ico-letter" style="font-weight:800">N</b>',
  italic: '<i class="ico-letter" style="font-style:italic;font-family:Georgia,serif">K</i>',
  underline: '<u class="ico-letter" style="text-decoration:underline;text-underline-offset:2px">S</u>',
});

// Two circles of radius 6.5 centred 5 apart; they cross at (12, 6) and (12, 18).
const CIRCLES = '<circle cx="9.5" cy="12" r="6.5"/><circle cx="14.5" cy="12" r="6.5"/>';
const RESULT = 'fill="currentColor" fill-opacity=".55" stroke="none"';
const BACK_MINUS_FRONT = 'M12 6A6.5 6.5 0 1 0 12 18A6.5 6.5 0 0 1 12 6Z';
const FRONT_MINUS_BACK = 'M12 6A6.5 6.5 0 0 1 12 18A6.5 6.5 0 1 0 12 6Z';

function boolIcon(result: string, outline = CIRCLES): string {
  return svg(`<path d="${result}" ${RESULT}/>` + outline, 1.5);
}

export const boolIcons: Readonly<Record<string, string>> = Object.freeze({
  weld: boolIcon('M12 6A6.5 6.5 0 1 0 12 18A6.5 6.5 0 1 0 12 6Z'),
  trim: boolIcon(BACK_MINUS_FRONT),
  intersect: boolIcon('M12 6A6.5 6.5 0 0 0 12 18A6.5 6.5 0 0 0 12 6Z'),
  exclude: boolIcon(`${BACK_MINUS_FRONT}${FRONT_MINUS_BACK}`),
  fmb: boolIcon(FRONT_MINUS_BACK),
  // One compound outline: where the squares overlap becomes a hole.
  combine: svg(
    `<path d="M3.5 4.5h11v11h-11zM9.5 8.5h11v11h-11z" fill-rule="evenodd" ${RESULT}/>` +
      '<rect x="3.5" y="4.5" width="11" height="11"/><rect x="9.5" y="8.5" width="11" height="11"/>',
    1.5,
  ),
});
