import { describe, expect, it } from 'vitest';
import {
  exportFormats,
  qualityFromPercent,
  rasterDpiLabel,
  rasterNote,
  rasterSizeMm,
  rasterTooLargeMessage,
  safeBaseName,
  withinRange,
} from './export-formats';

describe('file names', () => {
  it.each([
    ['a/b:c', 'a_b_c'],
    ['', 'diseño'],
    ['cartel "rojo" <final>', 'cartel _rojo_ _final_'],
    ['x\\/:*?"<>|y', 'x_y'],
    ['ya bien', 'ya bien'],
  ])('%j gives %j', (typed, base) => expect(safeBaseName(typed)).toBe(base));

  it('each format names its file from the base', () => {
    const names = Object.fromEntries(exportFormats.map((f) => [f.id, f.fileName('a_b_c')]));
    expect(names).toMatchObject({
      png: 'a_b_c.png',
      pdfcmyk: 'a_b_c_CMYK.pdf',
      tiff: 'a_b_c_CMYK.tif',
      sep: 'a_b_c_separaciones.pdf',
      ai: 'a_b_c.ai',
      gcode: 'a_b_c.gcode',
    });
    expect(exportFormats.map((f) => f.id)).toEqual(['png', 'jpg', 'pdf', 'pdfcmyk', 'tiff', 'sep', 'film', 'ai', 'svg', 'dxf', 'plt', 'eps', 'gcode']);
  });
});

describe('raster sizes', () => {
  it.each([
    // mm × mm, dpi → w × h, allowed
    [300, 100, 150, 1772, 591, true],
    [2000, 2000, 600, 47244, 47244, false],
    [1000, 1000, 300, 11811, 11811, true], // 139 MP: allowed, above the warning
    [2709, 100, 300, 31996, 1181, true], // just under the side limit
    [2710, 100, 300, 32008, 1181, false], // a side over 32000
    [1400, 1400, 300, 16535, 16535, false], // sides fine, area over 260 million
  ])('%d × %d mm at %d dpi → %d × %d (%s)', (wMm, hMm, dpi, w, h, ok) => {
    expect(rasterSizeMm(wMm, hMm, dpi)).toEqual({ w, h, ok });
  });

  it('notes and messages', () => {
    expect(rasterNote(rasterSizeMm(300, 100, 150), '300 × 100 mm')).toEqual({
      text: 'Saldrá de 1772 × 591 px (1 megapíxeles) para 300 × 100 mm. ',
      warn: false,
    });
    expect(rasterNote(rasterSizeMm(1000, 1000, 300), '1000 × 1000 mm').text).toBe(
      'Saldrá de 11.811 × 11.811 px (139 megapíxeles) para 1000 × 1000 mm. Es grande: puede tardar y usar bastante memoria.',
    );
    expect(rasterNote(rasterSizeMm(2000, 2000, 600), '2 × 2 m')).toEqual({
      text: 'Saldrá de 47.244 × 47.244 px (2232 megapíxeles) para 2 × 2 m. Supera el máximo del motor de dibujo: baja los dpi.',
      warn: true,
    });
    expect(rasterTooLargeMessage(rasterSizeMm(2000, 2000, 600))).toBe(
      'La imagen saldría de 47.244 × 47.244 px, más de lo que el motor de dibujo permite. Baja los dpi.',
    );
    expect([72, 100, 150, 300, 600].map(rasterDpiLabel)).toEqual([
      '72 dpi (pantalla)',
      '100 dpi (gigantografía de lejos)',
      '150 dpi (gigantografía)',
      '300 dpi (impresión de cerca)',
      '600 dpi',
    ]);
  });

  it('JPG quality stays within 50 and 100 %', () => {
    expect([0, 49, 80, 100, 250].map(qualityFromPercent)).toEqual([0.5, 0.5, 0.8, 1, 1]);
  });
});

describe('cutter and laser fields', () => {
  it.each([
    ['tol', 0, 0.005],
    ['tol', 0.2, 0.2],
    ['feed', 0, 1],
    ['power', 5000, 1000],
    ['power', 0, 0],
    ['passes', 0, 1],
    ['passes', 2.6, 3],
  ] as const)('%s %d is used as %d', (field, typed, used) => expect(withinRange(field, typed)).toBe(used));
});
