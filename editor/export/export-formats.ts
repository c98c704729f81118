// What the export dialog offers: the formats in the order of its grid, the
// choices kept for the whole run, the file names, the raster size limits and
// the texts of the notes. Nothing here touches the page or the DOM.
import { formatNumberEs } from '../core/units';

export type FormatId =
  | 'png' | 'jpg' | 'pdf' | 'pdfcmyk' | 'tiff' | 'sep' | 'film' | 'ai' | 'svg' | 'dxf' | 'plt' | 'eps' | 'gcode';

export type RasterBackground = 'doc' | 'white' | 'transparent';

export interface ExportFormat {
  id: FormatId;
  name: string;
  description: string;
  /** The file name for a sanitised base name. */
  fileName(base: string): string;
  mime: string;
  /** Formats of the colour engine, not part of this version yet. */
  pending?: boolean;
}

const OCTET = 'application/octet-stream';

export const exportFormats: readonly ExportFormat[] = Object.freeze([
  { id: 'png', name: 'PNG', description: 'Imagen para imprenta / gigantografía, con transparencia', fileName: (b) => `${b}.png`, mime: OCTET },
  { id: 'jpg', name: 'JPG', description: 'Imagen liviana para imprenta o web', fileName: (b) => `${b}.jpg`, mime: OCTET },
  { id: 'pdf', name: 'PDF (RGB)', description: 'Pantalla, digital y la mayoría de imprentas', fileName: (b) => `${b}.pdf`, mime: OCTET },
  { id: 'pdfcmyk', name: 'PDF CMYK', description: 'Imprenta offset y RIP: perfil ICC y CutContour', fileName: (b) => `${b}_CMYK.pdf`, mime: OCTET },
  { id: 'tiff', name: 'TIFF CMYK', description: 'Gigantografía: imagen CMYK con dpi y perfil', fileName: (b) => `${b}_CMYK.tif`, mime: OCTET },
  { id: 'sep', name: 'Separaciones', description: 'Cuatricromía offset: PDF con planchas C, M, Y, K', fileName: (b) => `${b}_separaciones.pdf`, mime: OCTET },
  { id: 'film', name: 'Fotolitos', description: 'Planchas tramadas en TIFF 1 bit (película)', fileName: (b) => `${b}_C.tif`, mime: OCTET },
  { id: 'ai', name: 'AI', description: 'Illustrator / CorelDraw (AI compatible PDF)', fileName: (b) => `${b}.ai`, mime: OCTET },
  { id: 'svg', name: 'SVG', description: 'Vector universal: Inkscape, Corel, LightBurn, web', fileName: (b) => `${b}.svg`, mime: 'image/svg+xml' },
  { id: 'dxf', name: 'DXF', description: 'CNC, router, láser, CAD (R12, mm)', fileName: (b) => `${b}.dxf`, mime: 'application/dxf' },
  { id: 'plt', name: 'PLT', description: 'Plotter de corte (HP-GL según tu perfil)', fileName: (b) => `${b}.plt`, mime: OCTET },
  { id: 'eps', name: 'EPS', description: 'Programas de corte: FlexiSign, CutStudio, SignCut…', fileName: (b) => `${b}.eps`, mime: 'application/postscript' },
  { id: 'gcode', name: 'G-code', description: 'Láser con GRBL (LaserGRBL)', fileName: (b) => `${b}.gcode`, mime: OCTET },
] satisfies ExportFormat[]);

export function formatById(id: FormatId): ExportFormat {
  return exportFormats.find((f) => f.id === id) ?? exportFormats[0];
}

/** The export choices, in memory for as long as the program runs. */
export interface ExportChoices {
  fmt: FormatId;
  name: string;
  dpi: number;
  bg: RasterBackground;
  quality: number;
  curves: boolean;
  svgCurves: boolean;
  images: boolean;
  tol: number;
  layerByColor: boolean;
  optimize: boolean;
  what: 'all' | 'cut' | 'sel';
  fromMarks: boolean;
  hideCut: boolean;
  /** PDF CMYK: leave the cut lines out; off, they go out as the spot colour "CutContour" for print-and-cut RIPs. */
  hideCutCmyk: boolean;
  sepMarks: boolean;
  overprint: boolean;
  sepMargin: number;
  filmDpi: number;
  lpi: number;
  dot: 'redondo' | 'eliptico' | 'lineal';
  angles: [number, number, number, number];
  feed: number;
  power: number;
  passes: number;
}

export function defaultExportChoices(): ExportChoices {
  return {
    fmt: 'png',
    name: 'diseño',
    dpi: 150,
    bg: 'doc',
    quality: 0.95,
    curves: true,
    svgCurves: false,
    images: true,
    tol: 0.05,
    layerByColor: true,
    optimize: true,
    what: 'all',
    fromMarks: true,
    hideCut: true,
    hideCutCmyk: false,
    sepMarks: true,
    overprint: true,
    sepMargin: 12,
    filmDpi: 1200,
    lpi: 150,
    dot: 'redondo',
    angles: [15, 75, 0, 45],
    feed: 1200,
    power: 800,
    passes: 1,
  };
}

/** Ranges of the cutter and laser number fields; the jobs never see a value outside them. */
const RANGES = {
  sepMargin: { min: 6, max: 100, whole: false },
  tol: { min: 0.005, max: Infinity, whole: false },
  feed: { min: 1, max: Infinity, whole: false },
  power: { min: 0, max: 1000, whole: false },
  passes: { min: 1, max: Infinity, whole: true },
} as const;

export type RangedField = keyof typeof RANGES;

/** A typed value brought within its field's range (passes in whole numbers). */
export function withinRange(field: RangedField, value: number): number {
  const r = RANGES[field];
  const v = r.whole ? Math.round(value) : value;
  return Math.min(r.max, Math.max(r.min, v));
}

export function rangeMin(field: RangedField): number {
  return RANGES[field].min;
}

/** Shared by every opening of the dialog. */
export const exportChoices: ExportChoices = defaultExportChoices();

/**
 * The base file name: "diseño" when empty, and every run of the characters
 * that file systems refuse (\ / : * ? " < > |) replaced by one "_".
 */
export function safeBaseName(name: string): string {
  const base = name === '' ? 'diseño' : name;
  return base.replace(/[\\/:*?"<>|]+/g, '_');
}

// ------------------------------------------------------------- raster sizes

export const MAX_RASTER_SIDE = 32000;
export const MAX_RASTER_PIXELS = 260_000_000;
export const LARGE_RASTER_PIXELS = 120_000_000;

export interface RasterSize {
  w: number;
  h: number;
  ok: boolean;
}

/** Pixel size of a page at `dpi`, and whether the drawing surface can hold it. */
export function rasterSizeMm(widthMm: number, heightMm: number, dpi: number): RasterSize {
  const w = Math.round((widthMm / 25.4) * dpi);
  const h = Math.round((heightMm / 25.4) * dpi);
  return { w, h, ok: w <= MAX_RASTER_SIDE && h <= MAX_RASTER_SIDE && w * h <= MAX_RASTER_PIXELS };
}

export function rasterTooLargeMessage(size: RasterSize): string {
  return `La imagen saldría de ${formatNumberEs(size.w)} × ${formatNumberEs(size.h)} px, más de lo que el motor de dibujo permite. Baja los dpi.`;
}

export const RASTER_DPIS: readonly number[] = [25, 50, 72, 100, 150, 200, 300, 600];

/** Resolutions of the CMYK TIFF. */
export const TIFF_DPIS: readonly number[] = [50, 72, 100, 150, 200, 300];

/** Film resolutions and rulings, with what each is for. */
export const FILM_DPIS: readonly number[] = [600, 720, 1200, 1440, 2400];
export const FILM_LPIS: readonly number[] = [65, 85, 100, 120, 133, 150, 175, 200];

export function filmDpiLabel(dpi: number): string {
  const remark = dpi === 1200 || dpi === 1440 ? ' (impresora de inyección)' : dpi === 2400 ? ' (filmadora / CTP)' : '';
  return `${dpi} dpi${remark}`;
}

export function lpiLabel(lpi: number): string {
  const remark = lpi === 85 ? ' (diario)' : lpi === 100 ? ' (papel bond / serigrafía)' : lpi === 150 ? ' (papel estucado)' : '';
  return `${lpi} lpi${remark}`;
}

/** A screen angle typed in degrees: any number, brought into 0…180; anything else keeps the old value. */
export function screenAngle(typed: number, old: number): number {
  if (!Number.isFinite(typed)) return old;
  const a = ((typed % 180) + 180) % 180;
  return Math.round(a * 100) / 100;
}

const DPI_REMARKS: Record<number, string> = {
  72: ' (pantalla)',
  100: ' (gigantografía de lejos)',
  150: ' (gigantografía)',
  300: ' (impresión de cerca)',
};

export function rasterDpiLabel(dpi: number): string {
  return `${dpi} dpi${DPI_REMARKS[dpi] ?? ''}`;
}

/**
 * The raster note: the pixel size for the page size (already written in the
 * display unit), then a remark on a large or a refused size.
 */
export function rasterNote(size: RasterSize, pageText: string): { text: string; warn: boolean } {
  const mp = Math.round((size.w * size.h) / 1e6);
  const text = `Saldrá de ${formatNumberEs(size.w)} × ${formatNumberEs(size.h)} px (${mp} megapíxeles) para ${pageText}. `;
  if (!size.ok) return { text: text + 'Supera el máximo del motor de dibujo: baja los dpi.', warn: true };
  if (size.w * size.h > LARGE_RASTER_PIXELS) return { text: text + 'Es grande: puede tardar y usar bastante memoria.', warn: false };
  return { text, warn: false };
}

/** JPG quality typed as a percentage, kept within 0.5 and 1. */
export function qualityFromPercent(percent: number): number {
  return Math.min(1, Math.max(0.5, percent / 100));
}

// --------------------------------------------------------------- messages

export const exportMessages = Object.freeze({
  busy: 'Exportando…',
  cancelled: 'Exportación cancelada: no se guardó nada.',
  savedAt: (where: string) => `Guardado en: ${where}`,
  missingFonts: (families: readonly string[]) =>
    `Ojo: no se pudo pasar a curvas la fuente «${families.join(', ')}» (sin archivo). Carga el TTF/OTF o usa las fuentes de Windows.`,
  noImage: 'No se pudo generar la imagen (memoria insuficiente). Prueba con menos dpi.',
  emptyJob: {
    dxf: 'No hay contornos para exportar (¿solo imágenes? vectorízalas primero).',
    eps: 'No hay contornos para exportar (¿solo imágenes? vectorízalas primero).',
    plt: 'No hay contornos para cortar (¿solo imágenes? vectorízalas primero).',
    gcode: 'No hay contornos para el láser.',
  } as Record<'dxf' | 'eps' | 'plt' | 'gcode', string>,
  pending: (name: string) => `«${name}» todavía no está disponible en esta versión.`,
});

/** Formats that turn texts into curves, and so may report missing fonts. */
export const convertsTexts: ReadonlySet<FormatId> = new Set(['pdf', 'ai', 'svg', 'dxf', 'plt', 'eps', 'gcode', 'sep', 'pdfcmyk', 'tiff', 'film']);
