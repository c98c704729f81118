// The operator walker against hand-made operator lists: text advances by the
// PDF text-space rules, clips kept, dropped or made empty, forms placed by
// their matrix, and the bounds on nesting and size.
import { describe, expect, it } from 'vitest';
// The library's legacy build runs in Node; its operator numbers are the ones the walker reads.
import { OPS } from 'pdfjs-dist/legacy/build/pdf.mjs';
import { PDF_OPS, PdfLimitError, walkOperators, type Mat, type PageObjects, type PathCommand, type PathRecord } from './pdf-ops';

const O = PDF_OPS;
const M = 0, L = 1, C = 2, Z = 4;
/** The page-space → page-pixel map of a 100 pt high page at 96/72: y flipped. */
const BASE: Mat = [4 / 3, 0, 0, -4 / 3, 0, 400 / 3];
const LIMITS = { maxDepth: 8, maxRecords: 1000 };

/** A unit box glyph (0…0.5 wide, 0…0.7 high, in font-size units) for every character. */
const objects: PageObjects = {
  font: (name) => (name === 'F1' ? { fontMatrix: [0.001, 0, 0, 0.001, 0, 0] } : name === 'T3' ? { isType3Font: true } : null),
  glyphPath: () => [M, 0, 0, L, 0.5, 0, L, 0.5, 0.7, L, 0, 0.7, Z],
  imageSize: (id) => (id === 'img' ? [40, 20] : null),
};

function walk(list: [number, unknown[]][], limits = LIMITS) {
  return walkOperators(list.map((o) => o[0]), list.map((o) => o[1]), BASE, objects, limits);
}

const rect = (x: number, y: number, w: number, h: number) => new Float32Array([M, x, y, L, x + w, y, L, x + w, y + h, L, x, y + h, Z]);
const paths = (r: ReturnType<typeof walk>) => r.records.filter((x): x is PathRecord => x.kind === 'path');
/** The x of each subpath's first point, in points (page pixels back to points). */
const starts = (d: PathCommand[]) => d.filter((c) => c[0] === 'M').map((c) => (c[1] as number) * 0.75);

describe('the operator numbers', () => {
  it('are the library’s', () => {
    for (const [name, n] of Object.entries(PDF_OPS)) expect([name, (OPS as Record<string, number>)[name]]).toEqual([name, n]);
  });
});

describe('text', () => {
  it('advances each glyph by ((w0 − TJ/1000)·Tfs + Tc + Tw)·Th from the text matrix', () => {
    // Tfs 10, Tc 1, Tw 2 (on the space), Th 150 %, glyphs 500 units wide, a TJ adjustment of -250.
    const glyph = (ch: string, isSpace = false) => ({ fontChar: ch, width: 500, isSpace, isInFont: true });
    const r = walk([
      [O.beginText, []],
      [O.setFont, ['F1', 10]],
      [O.setCharSpacing, [1]],
      [O.setWordSpacing, [2]],
      [O.setHScale, [150]],
      [O.setTextMatrix, [new Float32Array([1, 0, 0, 1, 20, 30])]],
      [O.showText, [[glyph('a'), glyph(' ', true), -250, glyph('b')]]],
      [O.moveText, [0, -12]],
      [O.showText, [[glyph('c')]]],
    ]);
    const [first, second] = paths(r);
    expect(first.text).toBe(true);
    const a = 20;
    const space = a + (5 + 1) * 1.5;
    const b = space + (5 + 1 + 2) * 1.5 + 2.5 * 1.5;
    const xs = starts(first.d);
    // the space has an outline too here; positions to a thousandth of a point
    expect(xs.map((v) => Math.round(v * 1000) / 1000)).toEqual([a, space, b]);
    // the next line starts back at the line's origin, 12 pt lower
    expect(starts(second.d)[0]).toBeCloseTo(20, 3);
    const y = (d: PathCommand[]) => 100 - (d[0][2] as number) * 0.75;
    expect(y(second.d)).toBeCloseTo(18, 3);
    // glyphs are 5 pt wide at Tfs 10, stretched by Th
    expect((first.box[2] - first.box[0]) * 0.75).toBeCloseTo(b + 5 * 1.5 - a, 3);
  });

  it('counts the glyphs it cannot draw: unknown fonts and Type 3 fonts', () => {
    const g = { fontChar: 'x', width: 500, isInFont: true };
    const r = walk([
      [O.beginText, []],
      [O.setFont, ['nada', 10]],
      [O.showText, [[g, g]]],
      [O.setFont, ['T3', 10]],
      [O.showText, [[g, g, g]]],
    ]);
    expect(r.records).toHaveLength(0);
    expect(r.omitted.glyphs).toBe(5);
  });
});

describe('clips and forms', () => {
  it('drops a rectangle clip holding the shape, keeps one that cuts it, and hides what an empty clip covers', () => {
    const r = walk([
      [O.save, []],
      // "W n": the clip comes first and takes effect with the path's (empty) painting
      [O.clip, []],
      [O.constructPath, [O.endPath, [rect(0, 0, 100, 100)], null]],
      [O.constructPath, [O.fill, [rect(10, 10, 20, 20)], null]],
      [O.constructPath, [O.fill, [rect(90, 90, 20, 20)], null]],
      [O.restore, []],
      [O.clip, []],
      [O.constructPath, [O.endPath, [null], null]],
      [O.constructPath, [O.fill, [rect(10, 10, 20, 20)], null]],
    ]);
    const p = paths(r);
    expect(p).toHaveLength(2);
    expect(p[0].clips).toEqual([]);
    expect(p[1].clips).toHaveLength(1);
    expect(p[1].clips[0].rect).toBe(true);
  });

  it('places a form by its matrix and restores the state after it', () => {
    const r = walk([
      [O.paintFormXObjectBegin, [new Float32Array([2, 0, 0, 2, 10, 0]), new Float32Array([0, 0, 50, 50])]],
      [O.constructPath, [O.fill, [rect(0, 0, 10, 10)], null]],
      [O.paintFormXObjectEnd, []],
      [O.constructPath, [O.fill, [rect(0, 0, 10, 10)], null]],
    ]);
    const [inForm, after] = paths(r).map((p) => p.box.map((v) => Math.round(v * 0.75 * 1000) / 1000));
    expect(inForm).toEqual([10, 100 - 20, 30, 100]);
    expect(after).toEqual([0, 90, 10, 100]);
    // the form's box clips, but holds the square, so no clip is kept
    expect(paths(r)[0].clips).toEqual([]);
  });

  it('stops at the nesting and size bounds', () => {
    const deep: [number, unknown[]][] = Array.from({ length: 9 }, () => [O.paintFormXObjectBegin, [null, null]] as [number, unknown[]]);
    expect(() => walk(deep)).toThrow(PdfLimitError);
    const many: [number, unknown[]][] = Array.from({ length: 11 }, () => [O.constructPath, [O.fill, [rect(0, 0, 1, 1)], null]]);
    let kind = '';
    try {
      walk(many, { maxDepth: 8, maxRecords: 10 });
    } catch (err) {
      kind = (err as PdfLimitError).kind;
    }
    expect(kind).toBe('records');
  });
});

describe('paint', () => {
  it('keeps CMYK operands next to the RGB, scales strokes and dashes by the matrix', () => {
    const r = walk([
      [O.setFillRGBColor, ['#1a2b3c', 0.1, 0.705, 0, 1]],
      [O.setStrokeRGBColor, ['#ff0000']],
      [O.transform, [2, 0, 0, 2, 0, 0]],
      [O.setLineWidth, [1.5]],
      [O.setDash, [[3, 1], 0.5]],
      [O.setLineCap, [1]],
      [O.constructPath, [O.eoFillStroke, [rect(0, 0, 10, 10)], null]],
    ]);
    const [p] = paths(r);
    expect(p.fill).toEqual({ hex: '#1a2b3c', cmyk: [10, 70.5, 0, 100] });
    expect(p.stroke).toEqual({ hex: '#ff0000' });
    expect(p.evenOdd).toBe(true);
    expect(p.strokeWidth).toBeCloseTo(1.5 * 2 * (4 / 3), 9);
    expect(p.dash).toEqual([3, 1].map((v) => v * 2 * (4 / 3)));
    expect(p.lineCap).toBe('round');
  });
});
