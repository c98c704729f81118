// What the page and the AI worker share: the model names, the tiling of an
// enlargement, the mask's input size and the messages.

/** The enlargement model a user may add; the one shipped with the program otherwise. */
export const UPSCALE_MODEL = 'realesr-general-x4v3';
export const SHIPPED_UPSCALE_MODEL = 'esrgan-slim-x4';
export const MATTE_MODEL = 'isnet-general-use';
export const MODEL_CACHE = 'trazalia-modelos-v1';
/** Where the background model is downloaded from the first time (the maker's download server). */
export const DEFAULT_ADDRESSES: Readonly<Record<string, string>> = Object.freeze({
  [MATTE_MODEL]: 'https://descargas.trazalia.app/trazalia/modelos/isnet-general-use.onnx',
});

/** Enlargement tiles: 160 × 160 source pixels, with a 10-pixel margin on every side. */
export const TILE = 160;
export const MARGIN = 10;
/** The background model's input side, and the means taken off each channel. */
export const MATTE_SIZE = 1024;
export const MEAN = [0.485, 0.456, 0.406] as const;

export const workerMessages = {
  missing: (name: string) => `Falta el modelo ${name}.`,
  offline: 'La primera vez, esta función descarga su IA (170 MB) y necesita internet. Conéctate y vuelve a intentar.',
  status: (code: number | string) => `No se pudo descargar la IA (código ${code}). Intenta más tarde.`,
  incomplete: (name: string) => `La descarga del modelo ${name} quedó incompleta. Vuelve a intentarlo.`,
  damaged: (name: string, detail: string) => `El modelo ${name} está dañado o no es un modelo ONNX válido (${detail}).`,
  shape: (name: string, want: string, got: string) => `El modelo ${name} no tiene la forma esperada: se esperaba ${want} y da ${got}.`,
} as const;

export interface Tile {
  /** The source area the tile fills. */
  x0: number;
  y0: number;
  x1: number;
  y1: number;
  /** Its input region: the area widened by the margin, clipped to the image. */
  px0: number;
  py0: number;
  px1: number;
  py1: number;
}

/** The tiles of a w × h image, row by row, left to right. */
export function tilesOf(w: number, h: number): Tile[] {
  const out: Tile[] = [];
  for (let r = 0; r < Math.ceil(h / TILE); r++) {
    for (let c = 0; c < Math.ceil(w / TILE); c++) {
      const x0 = c * TILE, y0 = r * TILE, x1 = Math.min(w, x0 + TILE), y1 = Math.min(h, y0 + TILE);
      out.push({
        x0, y0, x1, y1,
        px0: Math.max(0, x0 - MARGIN),
        py0: Math.max(0, y0 - MARGIN),
        px1: Math.min(w, x1 + MARGIN),
        py1: Math.min(h, y1 + MARGIN),
      });
    }
  }
  return out;
}
