// The Document's colour settings and the small colour helpers every panel
// uses. Always loaded; the colour engine itself (./colour) is loaded the first
// time a CMYK value is really needed.
import type { DocColor, Editor } from '../core/editor';
import { toHex as toHexColour } from '../ui/toolkit';

export type Rgb = [number, number, number];
export type Cmyk = [number, number, number, number];

/** The rendering intents by name, with the Little CMS number of each. */
export const INTENTS: Readonly<Record<string, number>> = Object.freeze({
  perceptual: 0,
  relative: 1,
  saturation: 2,
  absolute: 3,
});

/** The Little CMS intent number of a name; anything unknown counts as perceptual. */
export function intentNumber(name: unknown): number {
  return typeof name === 'string' && Object.prototype.hasOwnProperty.call(INTENTS, name) ? INTENTS[name] : 0;
}

/** The id of the packaged CMYK profile. */
export const BUILTIN_PROFILE = 'fogra39';

export function defaultDocColor(): DocColor {
  return { mode: 'RGB', profile: BUILTIN_PROFILE, intent: 'perceptual', bpc: true, pureBlack: true };
}

/**
 * The Document's colour settings, created from the defaults when missing.
 * Members a project left out or spoilt are mended in place, so that every
 * reader sees a complete record.
 */
export function docColor(ed: Editor): DocColor {
  const d = defaultDocColor();
  const c = ed.doc.color as Partial<DocColor> | undefined;
  if (!c || typeof c !== 'object') {
    ed.doc.color = d;
    return d;
  }
  if (c.mode !== 'RGB' && c.mode !== 'CMYK') c.mode = d.mode;
  if (typeof c.profile !== 'string' || c.profile === '') c.profile = d.profile;
  if (typeof c.intent !== 'string' || !(c.intent in INTENTS)) c.intent = d.intent;
  if (typeof c.bpc !== 'boolean') c.bpc = d.bpc;
  if (typeof c.pureBlack !== 'boolean') c.pureBlack = d.pureBlack;
  return c as DocColor;
}

/** "#rrggbb" to [r, g, b]; anything else reads as black. */
export function hexToRgb(hex: string): Rgb {
  const m = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(hex.trim());
  if (!m) return [0, 0, 0];
  return [parseInt(m[1], 16), parseInt(m[2], 16), parseInt(m[3], 16)];
}

/** "#" and three two-digit lower-case hexadecimal numbers of the rounded, clamped values. */
export function rgbToHex(r: number, g: number, b: number): string {
  const h = (v: number) => Math.min(255, Math.max(0, Math.round(Number(v) || 0))).toString(16).padStart(2, '0');
  return `#${h(r)}${h(g)}${h(b)}`;
}

/** The CMYK percentages the Document prints an RGB colour with: pure black as K only, else through its profile. */
export async function cmykFor(ed: Editor, rgb: Rgb): Promise<Cmyk> {
  const settings = docColor(ed);
  if (settings.pureBlack && rgb[0] === 0 && rgb[1] === 0 && rgb[2] === 0) return [0, 0, 0, 100];
  const { rgbToCmyk } = await import('./colour');
  return rgbToCmyk(rgb, settings);
}

/** The CMYK field's conversions with the Document's current settings. */
export function cmykConversion(ed: Editor): { toCmyk(colour: string): Promise<Cmyk>; toHex(cmyk: readonly number[]): Promise<string> } {
  return {
    toCmyk: (colour) => cmykFor(ed, hexToRgb(toHexColour(colour))),
    toHex: async (cmyk) => {
      const { cmykToRgb } = await import('./colour');
      const rgb = await cmykToRgb([cmyk[0], cmyk[1], cmyk[2], cmyk[3]], docColor(ed));
      return rgbToHex(rgb[0], rgb[1], rgb[2]);
    },
  };
}
