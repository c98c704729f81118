import { describe, expect, it } from 'vitest';
import { layoutLine, num3, outlineData, slant, type GlyphFont, type GlyphLike, type OutlineCommand } from './text-to-curves';

// A font whose glyphs are boxes 600 units wide and 700 tall, with kerning
// between "A" and "V".
function boxFont(): GlyphFont {
  const glyph = (ch: string): GlyphLike => ({
    advanceWidth: ch === ' ' ? 250 : 600,
    getPath(x: number, y: number, size: number) {
      if (ch === ' ') return { commands: [] };
      const k = size / 1000;
      return {
        commands: [
          { type: 'M', x: x + 50 * k, y },
          { type: 'L', x: x + 550 * k, y },
          { type: 'L', x: x + 550 * k, y: y - 700 * k },
          { type: 'Q', x1: x + 300 * k, y1: y - 800 * k, x: x + 50 * k, y: y - 700 * k },
          { type: 'Z' },
        ],
      };
    },
  });
  return {
    unitsPerEm: 1000,
    charToGlyph: (ch) => Object.assign(glyph(ch), { ch }),
    getKerningValue: (l, r) => ((l as GlyphLike & { ch: string }).ch === 'A' && (r as GlyphLike & { ch: string }).ch === 'V' ? -80 : 0),
  };
}

describe('glyph layout', () => {
  it('advances by widths, kerning from the second character, and spacing after every character', () => {
    const f = boxFont();
    expect(layoutLine(f, 'AB', 10, 100, 96, 0).width).toBeCloseTo(2 * 57.6, 9);
    expect(layoutLine(f, 'AV', 0, 0, 96, 0).width).toBeCloseTo(2 * 57.6 - 80 * 0.096, 9);
    // charSpacing 100 on 96 px adds 9.6 px after every character, the last included
    expect(layoutLine(f, 'AB', 0, 0, 96, 0.1).width - layoutLine(f, 'AB', 0, 0, 96, 0).width).toBeCloseTo(2 * 9.6, 9);
    const second = layoutLine(f, 'AB', 0, 0, 96, 0.1).commands[5];
    expect(second).toMatchObject({ type: 'M', x: 57.6 + 9.6 + 4.8, y: 0 });
    // code points, not UTF-16 units
    expect(layoutLine(f, '𝒜b', 0, 0, 100, 0).width).toBeCloseTo(120, 9);
  });

  it('leans every point 12° right about the baseline, control points included', () => {
    const cmds: OutlineCommand[] = [
      { type: 'M', x: 0, y: 50 },
      { type: 'C', x1: 0, y1: 0, x2: 10, y2: -50, x: 10, y: -50 },
    ];
    const out = slant(cmds, 50);
    const t = Math.tan((12 * Math.PI) / 180);
    expect(out[0].x).toBeCloseTo(0, 12); // on the baseline: unmoved
    expect(out[1].x1).toBeCloseTo(50 * t, 12);
    expect(out[1].x2).toBeCloseTo(10 + 100 * t, 12);
    expect(out[1].x).toBeCloseTo(10 + 100 * t, 12);
    expect(cmds[1].x).toBe(10); // the input is left as it was
  });

  it('writes outline data with three decimals, shortest form, quadratics kept', () => {
    expect(outlineData([
      { type: 'M', x: 1.23449, y: -0.0004 },
      { type: 'L', x: 2, y: 3.5 },
      { type: 'Q', x1: 1, y1: 2, x: 3, y: 4 },
      { type: 'C', x1: 0.1, y1: 0.2, x2: 0.3, y2: 0.4, x: 0.5, y: 0.6 },
      { type: 'Z' },
    ])).toBe('M1.234 0L2 3.5Q1 2 3 4C0.1 0.2 0.3 0.4 0.5 0.6Z');
    expect([num3(1.0005), num3(-1.0004), num3(12)]).toEqual(['1.001', '-1', '12']);
  });
});
