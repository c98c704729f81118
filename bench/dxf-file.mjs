// A generated DXF of a sign maker's kind for the import benchmark: closed
// outlines with arcs in their corners, circles, arcs, splines and lines on
// five layers, and a block placed in an array.
/**
 * A DXF text of about `target` characters: outlines of 40 vertices (60 %),
 * circles, arcs, cubic splines and lines on five layers, and a block of a
 * circle and a line placed in a 20 × 10 array.
 */
export function makeDxf(target) {
  const parts = [];
  let size = 0;
  const put = (s) => {
    parts.push(s);
    size += s.length;
  };
  const n = (v) => v.toFixed(4);
  put('0\nSECTION\n2\nHEADER\n9\n$ACADVER\n1\nAC1027\n9\n$INSUNITS\n70\n4\n0\nENDSEC\n');
  put('0\nSECTION\n2\nTABLES\n0\nTABLE\n2\nLAYER\n70\n5\n');
  ['Corte', 'Grabado', 'Relleno', 'Marcas', 'Texto'].forEach((name, i) => put(`0\nLAYER\n2\n${name}\n70\n0\n62\n${i + 1}\n6\nCONTINUOUS\n`));
  put('0\nENDTAB\n0\nENDSEC\n');
  put('0\nSECTION\n2\nBLOCKS\n0\nBLOCK\n8\n0\n2\nTORNILLO\n70\n0\n10\n0\n20\n0\n30\n0\n');
  put('0\nCIRCLE\n8\n0\n10\n0\n20\n0\n30\n0\n40\n2.5\n0\nLINE\n8\n0\n10\n-2\n20\n0\n30\n0\n11\n2\n21\n0\n31\n0\n0\nENDBLK\n8\n0\n0\nENDSEC\n');
  put('0\nSECTION\n2\nENTITIES\n');
  put('0\nINSERT\n8\nMarcas\n2\nTORNILLO\n10\n5\n20\n5\n30\n0\n70\n20\n71\n10\n44\n50\n45\n50\n');
  let s = 0;
  while (size < target) {
    const x = (s % 100) * 12, y = Math.floor(s / 100) * 12;
    const layer = ['Corte', 'Grabado', 'Relleno', 'Marcas', 'Texto'][s % 5];
    const kind = s % 10;
    if (kind < 6) {
      // An outline of 40 vertices round a wobbly ring, a bulge at every fifth.
      let e = `0\nLWPOLYLINE\n8\n${layer}\n90\n40\n70\n1\n`;
      for (let k = 0; k < 40; k++) {
        const a = (k / 40) * 2 * Math.PI, r = 5 + Math.sin(a * 5 + s) * 0.8;
        e += `10\n${n(x + r * Math.cos(a))}\n20\n${n(y + r * Math.sin(a))}\n`;
        if (k % 5 === 4) e += '42\n0.2\n';
      }
      put(e);
    } else if (kind === 6) {
      put(`0\nCIRCLE\n8\n${layer}\n10\n${n(x)}\n20\n${n(y)}\n30\n0\n40\n${n(3 + (s % 7) * 0.3)}\n`);
    } else if (kind === 7) {
      put(`0\nARC\n8\n${layer}\n10\n${n(x)}\n20\n${n(y)}\n30\n0\n40\n4\n50\n${s % 360}\n51\n${(s * 7) % 360}\n`);
    } else if (kind === 8) {
      let e = `0\nSPLINE\n8\n${layer}\n70\n8\n71\n3\n72\n12\n73\n8\n74\n0\n`;
      for (const k of [0, 0, 0, 0, 1, 2, 3, 4, 5, 5, 5, 5]) e += `40\n${k}\n`;
      for (let k = 0; k < 8; k++) e += `10\n${n(x - 5 + k * 1.4)}\n20\n${n(y + (k % 2 ? 3 : -3))}\n30\n0\n`;
      put(e);
    } else {
      put(`0\nLINE\n8\n${layer}\n10\n${n(x - 5)}\n20\n${n(y)}\n30\n0\n11\n${n(x + 5)}\n21\n${n(y + 4)}\n31\n0\n`);
    }
    s++;
  }
  put('0\nENDSEC\n0\nEOF\n');
  return parts.join('');
}
