import { describe, expect, it } from 'vitest';
import { applyMat, mulMat } from './projective';
import {
  bandColour,
  boxToUnit,
  colourForKind,
  isFlatAngle,
  mixColour,
  perspectiveQuad,
  shadowRaster,
  silhouetteDistances,
  silhouetteMessage,
} from './effects';

describe('colours of the bands', () => {
  it.each([
    ['#ffffff', '#1e88e5', 0, '#ffffff'],
    ['#ffffff', '#1e88e5', 0.5, '#8fc4f2'], // 142.5 and 195.5 round up
    ['#ffffff', '#1e88e5', 1, '#1e88e5'],
    ['#FFF', '#000', 1 / 3, '#aaaaaa'], // short and upper-case forms in, six lower-case digits out
    ['#000000', '#0a0b0c', 0.5, '#050606'],
  ])('%s → %s at %s is %s', (a, b, f, mixed) => expect(mixColour(a, b, f)).toBe(mixed));

  it('goes from the first colour next to the design to the last one at the farthest band; one band takes the first', () => {
    expect([0, 1, 2, 3].map((k) => bandColour(k, 4, '#000000', '#ffffff'))).toEqual(['#000000', '#555555', '#aaaaaa', '#ffffff']);
    expect(bandColour(0, 1, '#123456', '#ffffff')).toBe('#123456');
  });
});

describe('silhouette distances and messages', () => {
  it.each([
    [{ dir: 'out', steps: 3, stepMm: 3 }, [3, 6, 9]],
    [{ dir: 'in', steps: 2, stepMm: 1.5 }, [-1.5, -3]],
  ] as const)('%o gives %o', (o, d) => expect(silhouetteDistances(o)).toEqual(d));

  it('says how many bands were made when the shape vanished first', () => {
    expect(silhouetteMessage(2, 5)).toBe('Silueta creada con 2 pasos (la forma desapareció antes de los 5).');
    expect(silhouetteMessage(3, 3)).toBe('Silueta creada.');
  });
});

describe('the perspective shadow', () => {
  const box = { x: 10, y: 20, w: 40, h: 30 };
  const s = Math.SQRT1_2;
  it.each([
    // L = 33: the top edge moves L cos θ sideways and rises ½ L |sin θ| above the base.
    [45, [10 + 33 * s, 50 - 16.5 * s, 50 + 33 * s, 50 - 16.5 * s, 50, 50, 10, 50]],
    [135, [10 - 33 * s, 50 - 16.5 * s, 50 - 33 * s, 50 - 16.5 * s, 50, 50, 10, 50]],
    [270, [10, 33.5, 50, 33.5, 50, 50, 10, 50]],
  ])('at %s° the corners go to %o', (angle, quad) => {
    perspectiveQuad(box, 110, angle).forEach((v, i) => expect(v).toBeCloseTo(quad[i], 9));
  });

  it('maps the box onto the quad through the unit square', () => {
    // An affine homography of the unit square onto the 45° quad, as the engine gives it.
    const q = perspectiveQuad(box, 110, 45);
    const h = [q[2] - q[0], q[6] - q[0], q[0], q[3] - q[1], q[7] - q[1], q[1], 0, 0, 1];
    const m = mulMat(h, boxToUnit(box));
    const corners = [[10, 20], [50, 20], [50, 50], [10, 50]].map(([x, y]) => applyMat(m, x, y));
    corners.forEach((p, i) => {
      expect(p.x).toBeCloseTo(q[2 * i], 9);
      expect(p.y).toBeCloseTo(q[2 * i + 1], 9);
    });
  });

  it.each([
    [0, true],
    [1.9, true],
    [180, true],
    [-178.5, true],
    [360, true],
    [2.5, false],
    [45, false],
    [177, false],
    [270, false],
  ])('a direction of %s° is flat on the floor: %s', (angle, flat) => expect(isFlatAngle(angle)).toBe(flat));
});

describe('the blurred shadow raster', () => {
  it.each([
    // Small designs at 8 px/mm; long ones at 4000 px on the longer side.
    [50, 30, 2, { pxPerMm: 8, width: 400, height: 240, blurPx: 16 }],
    [610, 160, 2, { pxPerMm: 4000 / 610, width: 4000, height: 1050, blurPx: 8000 / 610 }],
    [2000, 50, 10, { pxPerMm: 2, width: 4000, height: 100, blurPx: 20 }],
    [0.01, 0.01, 0, { pxPerMm: 8, width: 1, height: 1, blurPx: 0 }],
  ])('%s × %s mm blurred by %s mm', (w, h, blur, raster) => {
    const r = shadowRaster(w, h, blur);
    expect(r.width).toBe(raster.width);
    expect(r.height).toBe(raster.height);
    expect(r.pxPerMm).toBeCloseTo(raster.pxPerMm, 12);
    expect(r.blurPx).toBeCloseTo(raster.blurPx, 12);
  });
});

describe('the glow colour', () => {
  it.each([
    ['glow', '#000000', '#ffd700'],
    ['glow', '#000', '#ffd700'],
    ['glow', '#e53935', '#e53935'],
    ['drop', '#000000', '#000000'],
    ['persp', '#ffd700', '#ffd700'],
  ] as const)('choosing %s with %s shows %s', (kind, colour, shown) => expect(colourForKind(kind, colour)).toBe(shown));
});
