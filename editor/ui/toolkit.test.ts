import { describe, expect, it } from 'vitest';
import { flattenGroups, niceStep, toHex } from './toolkit';

describe('niceStep', () => {
  it.each([
    [0.1, 0.1], // 1 mm shown in cm
    [1 / 25.4, 0.02], // 1 mm shown in inches
    [72 / 25.4, 2], // 1 mm shown in points
    [150 / 25.4, 5], // 1 mm shown in px at 150 dpi
    [1, 1],
    [1.999, 1],
    [2, 2],
    [4.99, 2],
    [5, 5],
    [9.99, 5],
    [10, 10],
    [49, 20],
    [1000, 1000],
    [0.0001, 0.0001],
    [0.00003, 0.00002],
    [0, 1],
    [-3, 1],
    [-0.5, 1],
    [Number.NaN, 1],
  ])('niceStep(%s) = %s', (x, expected) => {
    expect(niceStep(x)).toBe(expected);
  });
});

describe('toHex without a page', () => {
  it.each([
    ['#1a2B3c', '#1a2B3c'],
    ['#FFFFFF', '#FFFFFF'],
    ['#abc', '#aabbcc'],
    ['#ABC', '#AABBCC'],
    ['#aBc', '#aaBBcc'],
    ['rgb(255, 0, 0)', '#ff0000'],
    ['rgba(255, 0, 0, 0.5)', '#ff0000'],
    ['rgb(1,2,3)', '#010203'],
    ['RGBA( 16 , 32 , 255 , 1 )', '#1020ff'],
    ['rgb(300, -4, 127.6)', '#ff0080'],
    ['transparent', '#000000'],
    ['red', '#000000'],
    ['#12345', '#000000'],
    ['', '#000000'],
    ['   ', '#000000'],
  ])('%j → %s', (input, expected) => {
    expect(toHex(input)).toBe(expected);
  });

  it.each([null, undefined, 0xff0000, { r: 1 }])('non-text %j gives black', (input) => {
    expect(toHex(input)).toBe('#000000');
  });
});

describe('flattenGroups', () => {
  const leaf = (name: string, type = 'rect') => ({ name, type });
  const group = (name: string, members: object[]) => ({ name, type: 'group', getObjects: () => members });

  it('replaces groups by their members, recursively and in order', () => {
    const list = [
      leaf('a'),
      group('g1', [leaf('b'), group('g2', [leaf('c', 'path'), leaf('d', 'i-text')]), leaf('e')]),
      leaf('f'),
      group('empty', []),
      leaf('g', 'image'),
    ];
    const names = flattenGroups(list).map((o) => (o as { name: string }).name);
    expect(names).toEqual(['a', 'b', 'c', 'd', 'e', 'f', 'g']);
    expect(list).toHaveLength(5);
  });

  it('keeps objects that are not groups, including the same object twice', () => {
    const shared = leaf('s');
    const notAGroup = { name: 'x', type: 'Group', getObjects: () => [leaf('hidden')] };
    const result = flattenGroups([shared, group('g', [shared]), notAGroup]);
    expect(result).toEqual([shared, shared, notAGroup]);
    expect(result[1]).toBe(shared);
  });

  it('returns an empty list for an empty selection', () => {
    expect(flattenGroups([])).toEqual([]);
  });
});
