import { describe, expect, it } from 'vitest';

import { DEFAULT_OPTIONS, greyLevels, isWhite, presetOptions, tracerSettings } from './trace';

describe('vectorization settings', () => {
  it('white is recognised in every form the tracer and SVG files write, and nothing else', () => {
    const cases: [unknown, boolean][] = [
      ['rgb(255,255,255)', true],
      ['rgb(241, 250, 244)', true],
      ['rgba(250,250,250,0.5)', true],
      ['rgb(240,255,255)', false],
      ['#FFF', true],
      ['ffffff', true],
      ['#fffffe', false],
      ['White', true],
      ['rgb(0,0,0)', false],
      [null, false],
      [undefined, false],
    ];
    for (const [fill, white] of cases) expect(isWhite(fill), String(fill)).toBe(white);
  });

  it('presets reset what they do not name; detail picks both tolerances; palettes follow the mode', () => {
    expect(presetOptions('Máximo detalle').maxSide).toBe(3000);
    expect(presetOptions('Logo')).toEqual({ ...DEFAULT_OPTIONS, colors: 6 });
    expect(presetOptions('Corte vinilo').maxSide).toBe(2000);

    const logo = tracerSettings(presetOptions('Logo'));
    expect([logo.ltres, logo.qtres, logo.pathomit, logo.numberofcolors, logo.strokewidth, logo.linefilter, logo.pal]).toEqual([0.5, 0.5, 8, 6, 1, false, undefined]);
    const vinyl = tracerSettings(presetOptions('Corte vinilo'));
    expect(vinyl.pal).toEqual([{ r: 0, g: 0, b: 0, a: 255 }, { r: 255, g: 255, b: 255, a: 255 }]);
    expect([vinyl.strokewidth, vinyl.blurradius, vinyl.linefilter]).toEqual([0, 1, true]);
    const laser = tracerSettings(presetOptions('Grabado láser'));
    expect(laser.pal?.map((c) => c.r)).toEqual([0, 64, 128, 191, 255]);
    expect(greyLevels(2)).toEqual([0, 255]);
    expect(tracerSettings({ ...DEFAULT_OPTIONS, colors: 99 }).numberofcolors).toBe(64);
    expect(tracerSettings({ ...DEFAULT_OPTIONS, mode: 'grises', colors: 40 }).pal).toHaveLength(16);
  });
});
