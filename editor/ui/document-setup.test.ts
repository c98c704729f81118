import { afterEach, describe, expect, it } from 'vitest';
import { resetUnitsForTest, setUnit, type UnitKey } from '../core/units';
import { pageMessages, pageSizePresets, pageSizeProblem, presetSizeText, readSize, shownSize } from './document-setup';

afterEach(() => resetUnitsForTest());

describe('page sizes typed in the display unit', () => {
  it.each([
    ['m', '3', 3000],
    ['m', '0,5', 500],
    ['cm', '2,5', 25],
    ['cm', ' 60 ', 600],
    ['in', '1', 25.4],
    ['mm', '297', 297],
    ['mm', 'abc', 0],
    ['mm', '', 0],
    ['mm', '1e999', 0],
    ['mm', '-5', -5],
  ] as [UnitKey, string, number][])('in %s, "%s" is %d mm', (unit, typed, mm) => {
    setUnit(unit);
    expect(readSize(typed)).toBeCloseTo(mm, 9);
  });

  it('shows a size rounded for the unit, with a decimal point', () => {
    setUnit('in');
    expect(shownSize(90)).toBe('3.543');
    setUnit('cm');
    expect(shownSize(600)).toBe('60');
  });
});

describe('page size limits', () => {
  it.each([
    [210, 297, null],
    [1, 1, null],
    [50000, 50000, null],
    [0, 100, pageMessages.invalid],
    [100, -1, pageMessages.invalid],
    [Number.NaN, 100, pageMessages.invalid],
    [60000, 100, pageMessages.tooLarge],
    [100, 50000.1, pageMessages.tooLarge],
    [0.5, 100, pageMessages.tooSmall],
    [100, 0.99, pageMessages.tooSmall],
  ])('%d × %d mm → %s', (w, h, problem) => {
    expect(pageSizeProblem(w, h)).toBe(problem);
  });
});

describe('presets', () => {
  it('every preset is a page the Document accepts', () => {
    for (const p of pageSizePresets) expect(pageSizeProblem(p.widthMm, p.heightMm), p.name).toBeNull();
  });

  it('labels write the unit once, in the display unit', () => {
    const card = pageSizePresets.find((p) => p.name === 'Tarjeta 9 × 5 cm')!;
    setUnit('in');
    expect(presetSizeText(card)).toBe('3,543 × 1,969 pulg');
    setUnit('mm');
    expect(presetSizeText(pageSizePresets[5])).toBe('3000 × 1000 mm');
  });
});
