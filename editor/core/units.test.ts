import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import {
  currentDpi,
  currentUnit,
  formatMm,
  formatNumberEs,
  mmToPx,
  mmToUnit,
  onUnitChange,
  pxPerMm,
  resetUnitsForTest,
  roundTo,
  setUnit,
  toMm,
  unitDecimals,
  unitKeys,
  unitLabel,
  unitToMm,
  units,
  type UnitKey,
} from './units';

/** In-memory stand-in for the page's persistent storage. */
class MemoryStorage {
  data = new Map<string, string>();
  getItem(key: string): string | null {
    return this.data.has(key) ? this.data.get(key)! : null;
  }
  setItem(key: string, value: string): void {
    this.data.set(key, String(value));
  }
  removeItem(key: string): void {
    this.data.delete(key);
  }
}

const KEY = 'trazalia-unidad';
let store: MemoryStorage;

beforeEach(() => {
  store = new MemoryStorage();
  (globalThis as { localStorage?: unknown }).localStorage = store;
  resetUnitsForTest();
});

afterEach(() => {
  delete (globalThis as { localStorage?: unknown }).localStorage;
  resetUnitsForTest();
});

describe('conversions', () => {
  it('converts between millimetres and surface pixels at 96 per inch', () => {
    expect(mmToPx(25.4)).toBeCloseTo(96, 12);
    expect(toMm(96)).toBeCloseTo(25.4, 12);
    expect(toMm(mmToPx(123.456))).toBeCloseTo(123.456, 12);
  });

  it('lists the units in selector order with their labels', () => {
    expect(unitKeys).toEqual(['mm', 'cm', 'm', 'in', 'pt', 'px']);
    expect(unitKeys.map((k) => units[k].label)).toEqual(['mm', 'cm', 'm', 'pulg', 'pt', 'px']);
  });

  it('converts a length to every unit and back', () => {
    const expected: Record<UnitKey, number> = { mm: 254, cm: 25.4, m: 0.254, in: 10, pt: 720, px: 1500 };
    for (const key of unitKeys) {
      expect(mmToUnit(254, key)).toBeCloseTo(expected[key], 9);
      expect(unitToMm(expected[key], key)).toBeCloseTo(254, 9);
    }
  });

  it('uses the current resolution for px, leaving the table row untouched', () => {
    setUnit('px', 300);
    expect(mmToUnit(25.4)).toBeCloseTo(300, 9);
    setUnit('px', 72);
    expect(mmToUnit(25.4)).toBeCloseTo(72, 9);
    expect(units.px.perMm).toBe(150 / 25.4);
  });
});

describe('roundTo', () => {
  it.each([
    [1.234, undefined, 1.23],
    [1.235, 1, 1.2],
    [2.5, 0, 3],
    [-2.5, 0, -2], // half up means towards positive infinity
    [0.1 + 0.2, 3, 0.3],
  ])('roundTo(%s, %s) = %s', (value, decimals, expected) => {
    expect(roundTo(value, decimals)).toBe(expected);
  });
});

describe('unitDecimals', () => {
  it.each([
    [25, 1],
    [10, 1],
    [5, 2],
    [1, 2],
    [0.5, 3],
    [0.1, 3],
    [0.05, 4],
    [0.003, 5],
    [0.0001, 6],
    [0.0000001, 6],
    [0, 1],
    [-0.05, 4],
  ])('%s mm shows %s decimals', (value, expected) => {
    expect(unitDecimals(value, 'mm')).toBe(expected);
  });

  it('keeps the unit minimum for large values', () => {
    expect(unitDecimals(1500, 'px')).toBe(0);
    expect(unitDecimals(11.8, 'in')).toBe(3);
    expect(unitDecimals(0, 'm')).toBe(3);
  });
});

describe('formatNumberEs', () => {
  it.each([
    [0, '0'],
    [300, '300'],
    [1234.5, '1234,5'],
    [12345.6, '12.345,6'],
    [1234567.891, '1.234.567,891'],
    [0.5, '0,5'],
    [1.2, '1,2'],
    [11.811, '11,811'],
    [0.0004, '0'],
    [0.0005, '0,001'],
    [1.0005, '1,001'],
    [9999.9996, '10.000'],
    [-1.0005, '-1,001'],
    [-0.0001, '0'],
    [1e-7, '0'],
    [1e21, '1.000.000.000.000.000.000.000'],
  ])('%s reads %s', (value, expected) => {
    expect(formatNumberEs(value)).toBe(expected);
  });
});

describe('formatMm', () => {
  it.each([
    [300, 'mm', '300 mm'],
    [300, 'cm', '30 cm'],
    [300, 'in', '11,811 pulg'],
    [300, 'm', '0,3 m'],
    [10, 'pt', '28,3 pt'],
    [12345.6, 'mm', '12.345,6 mm'],
    [1234.5, 'mm', '1234,5 mm'],
    [0, 'mm', '0 mm'],
    [0.0001, 'mm', '0 mm'],
    [0.003, 'mm', '0,003 mm'],
    [25.4, 'px', '150 px'],
  ] as [number, UnitKey, string][])('%s mm in %s reads %s', (mm, key, expected) => {
    expect(formatMm(mm, key)).toBe(expected);
  });

  it('uses the current unit by default', () => {
    setUnit('cm');
    expect(formatMm(300)).toBe('30 cm');
  });
});

describe('stored setting', () => {
  it.each([
    ['absent', null, 'mm', 150],
    ['unknown unit, negative dpi', JSON.stringify({ unit: 'yd', dpi: -5 }), 'mm', 150],
    ['dpi 0 and text dpi', JSON.stringify({ unit: 'cm', dpi: '300' }), 'cm', 150],
    ['inherited name as unit', JSON.stringify({ unit: 'toString', dpi: 0 }), 'mm', 150],
    ['not JSON', '{unit: px', 'mm', 150],
    ['JSON null', 'null', 'mm', 150],
    ['inches at 600 dpi', JSON.stringify({ unit: 'in', dpi: 600 }), 'in', 600],
  ])('%s → %s at %s dpi', (_name, stored, unit, dpi) => {
    if (stored !== null) store.setItem(KEY, stored);
    expect(currentUnit()).toBe(unit);
    expect(currentDpi()).toBe(dpi);
  });

  it('px at 300 dpi makes 25.4 mm read 300 px', () => {
    store.setItem(KEY, JSON.stringify({ unit: 'px', dpi: 300 }));
    expect(mmToUnit(25.4)).toBeCloseTo(300, 9);
    expect(unitToMm(300)).toBeCloseTo(25.4, 9);
    expect(unitLabel()).toBe('px');
    expect(formatMm(25.4)).toBe('300 px');
  });

  it('is read once, on first use', () => {
    store.setItem(KEY, JSON.stringify({ unit: 'cm', dpi: 200 }));
    expect(currentUnit()).toBe('cm');
    store.setItem(KEY, JSON.stringify({ unit: 'pt', dpi: 90 }));
    expect(currentUnit()).toBe('cm');
    expect(currentDpi()).toBe(200);
  });

  it('works without any storage', () => {
    delete (globalThis as { localStorage?: unknown }).localStorage;
    expect(currentUnit()).toBe('mm');
    setUnit('m', 96);
    expect(currentUnit()).toBe('m');
    expect(currentDpi()).toBe(96);
  });

  it('survives storage that throws', () => {
    (globalThis as { localStorage?: unknown }).localStorage = {
      getItem() {
        throw new Error('denied');
      },
      setItem() {
        throw new Error('quota');
      },
    };
    expect(currentUnit()).toBe('mm');
    setUnit('cm');
    expect(currentUnit()).toBe('cm');
  });
});

describe('setUnit', () => {
  it('stores both members before calling the listeners, in order, also when nothing changed', () => {
    const seen: string[] = [];
    onUnitChange(() => seen.push(`a:${store.getItem(KEY)}`));
    onUnitChange(() => seen.push(`b:${currentUnit()}`));

    setUnit('in', 300);
    expect(seen).toEqual([`a:${JSON.stringify({ unit: 'in', dpi: 300 })}`, 'b:in']);

    store.data.clear();
    seen.length = 0;
    setUnit('in');
    expect(JSON.parse(store.getItem(KEY)!)).toEqual({ unit: 'in', dpi: 300 });
    expect(seen).toEqual([`a:${JSON.stringify({ unit: 'in', dpi: 300 })}`, 'b:in']);
  });

  it('keeps the stored resolution when none is given', () => {
    store.setItem(KEY, JSON.stringify({ unit: 'mm', dpi: 254 }));
    setUnit('px');
    expect(mmToUnit(1)).toBeCloseTo(10, 9);
    expect(JSON.parse(store.getItem(KEY)!)).toEqual({ unit: 'px', dpi: 254 });
  });

  it.each([0, -20, 0.5, Number.NaN])('raises a resolution of %s to 1', (dpi) => {
    setUnit('px', dpi);
    expect(currentDpi()).toBe(1);
    expect(JSON.parse(store.getItem(KEY)!)).toEqual({ unit: 'px', dpi: 1 });
  });

  it('lets the other listeners run when one fails', () => {
    const seen: number[] = [];
    const errors = console.error;
    console.error = () => {};
    try {
      onUnitChange(() => {
        throw new Error('broken panel');
      });
      onUnitChange(() => seen.push(1));
      setUnit('cm');
    } finally {
      console.error = errors;
    }
    expect(seen).toEqual([1]);
  });
});
