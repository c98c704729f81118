import { describe, expect, it, vi } from 'vitest';

vi.mock('../ui/toolkit', () => ({ toast: vi.fn(), busy: vi.fn(), colorField: vi.fn(), el: vi.fn(), modal: vi.fn(), segmented: vi.fn() }));

import { colourForMode, readDistance } from './contour-dialog';

describe('the contour dialog', () => {
  it.each([
    ['3', 3],
    ['-1,5', -1.5],
    [' 0.5 ', 0.5],
    ['', 0],
    ['abc', 0],
    ['1e999', Infinity],
    ['-1e999', -Infinity],
  ])('reads the distance %j as %s', (typed, value) => expect(readDistance(typed)).toBe(value));

  it.each([
    ['fill', '#ff00ff', '#ffffff'],
    ['cut', '#ffffff', '#ff00ff'],
    ['fill', '#FF00FF', '#ffffff'],
    ['fill', '#123456', '#123456'],
    ['cut', '#123456', '#123456'],
  ] as const)('switching to %s with %s proposes %s', (mode, colour, proposed) => expect(colourForMode(mode, colour)).toBe(proposed));
});
