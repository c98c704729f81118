// The page split into its four process inks: a separations PDF with one
// vector page per plate, halftone films (1-bit TIFF per plate, screened at
// the chosen resolution, ruling, dot and angles), and the exact CMYK raster
// the CMYK TIFF is made of. Colours come from the objects themselves (exact
// values or each colour through the Document's profile), so a flat colour is
// a flat tint on every plate. Raster work goes in bands so memory stays
// bounded whatever the page size.
import { Rect, type FabricImage, type FabricObject, type StaticCanvas } from 'fabric';
import type { Editor } from '../core/editor';
import { getEngine, type Engine, type TiffBuilder } from '../engine';
import { toHex } from '../ui/toolkit';
import { addImage, addStream, clipOperators, PT_PER_PX, type PrintResult } from './cmyk-pdf';
import { docColor, type Cmyk } from './doc-color';
import {
  cmLine,
  dashOperator,
  hasStroke,
  imageInks,
  isComplexPaint,
  isImage,
  isPureBlack,
  isText,
  joinCap,
  latin1,
  leaves,
  lineWidth,
  marksMargin,
  multiply,
  objectMatrix,
  paintOperator,
  pathOps,
  pdfLiteral,
  printerMarks,
  shortDate,
  startPrintJob,
  type Leaf,
  type Matrix,
} from './print-page';

export const PLATE_NAMES = ['Cian', 'Magenta', 'Amarillo', 'Negro'] as const;
export const PLATE_LETTERS = ['C', 'M', 'Y', 'K'] as const;
const MM_PT = 72 / 25.4;

/** Films wider or taller than this are refused. */
export const MAX_FILM_PX = 60000;
/** The widest bitmap drawn at once; wider bands are drawn in tiles side by side. */
const MAX_TILE_PX = 2048;

export interface SeparationsOptions {
  marks: boolean;
  overprintBlack: boolean;
  includeImages: boolean;
  marginMm: number;
  jobName: string;
  onProgress?: (text: string) => void;
}

export interface FilmOptions {
  dpi: number;
  lpi: number;
  angles: readonly number[];
  dot: 'redondo' | 'eliptico' | 'lineal';
  marks: boolean;
  marginMm: number;
  overprintBlack?: boolean;
  onProgress?: (text: string) => void;
}

/** The grey of a plate for an ink percentage: 1 is paper, 0 full ink. */
function grey(engine: Engine, ink: number): string {
  return engine.f3(1 - ink / 100);
}

/** What is drawn on a plate: fill and stroke inks with the overprint rule applied, null when nothing is left. */
function onPlate(fill: Cmyk | null, stroke: Cmyk | null, plate: number, overprint: boolean): { fill: number | null; stroke: number | null } | null {
  const drop = (c: Cmyk | null) => (overprint && plate < 3 && isPureBlack(c) ? null : c);
  const f = drop(fill);
  const s = drop(stroke);
  if (!f && !s) return null;
  return { fill: f ? f[plate] : null, stroke: s ? s[plate] : null };
}

/** The separations PDF: four pages, Cian, Magenta, Amarillo and Negro, in shades of grey. */
export async function exportSeparationsPdf(ed: Editor, opts: SeparationsOptions): Promise<PrintResult> {
  const job = await startPrintJob(ed, { includeImages: opts.includeImages, hideCutLines: true, onProgress: opts.onProgress });
  const { engine, paint, warnings, canvas, missingFonts, say } = job;
  const pdf = engine.pdfWriter();
  try {
    const k = PT_PER_PX;
    const M = (opts.marks ? marksMargin(opts.marginMm) : 0) * MM_PT;
    const W = ed.pageW * k + 2 * M;
    const H = ed.pageH * k + 2 * M;
    const base: Matrix = [k, 0, 0, -k, M, H - M];
    const catalogue = pdf.reserve();
    const pageTree = pdf.reserve();
    const font = pdf.add('<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>');

    // Everything is drawn in stacking order on every plate, so a shape under a photo stays under it.
    type Item =
      | { kind: 'image'; m: Matrix; w: number; h: number; ids: number[]; clip: string }
      | { kind: 'vector'; m: Matrix; ops: string; fill: Cmyk | null; stroke: Cmyk | null; width: number; evenOdd: boolean; style: string; clip: string };
    const items: Item[] = [];
    if (ed.doc.background) {
      const bg = await paint({ fill: ed.doc.background } as unknown as FabricObject, 'fill');
      if (bg && bg.some((v) => v > 0))
        items.push({ kind: 'vector', m: base, ops: `0 0 ${engine.f3(ed.pageW)} ${engine.f3(ed.pageH)} re\n`, fill: bg, stroke: null, width: 0, evenOdd: false, style: '', clip: '' });
    }
    const list: Leaf[] = leaves(canvas.getObjects());
    for (let n = 0; n < list.length; n++) {
      if (n % 50 === 0) say(`Preparando objetos… ${n} de ${list.length}`);
      const { o } = list[n];
      if (isText(o)) continue;
      const m = multiply(base, objectMatrix(o));
      if (isImage(o)) {
        const { px, alpha, cmyk } = await imageInks(job, o, (w, h) => `Separando imagen (${w} × ${h})…`);
        const mask = alpha ? addImage(engine, pdf, px.width, px.height, '/DeviceGray', alpha, null) : null;
        const planes = engine.splitInks(cmyk, true);
        const ids = planes.map((plane) => addImage(engine, pdf, px.width, px.height, '/DeviceGray', plane, mask));
        items.push({ kind: 'image', m, w: px.width, h: px.height, ids, clip: clipOperators(engine, o, base, warnings) });
        continue;
      }
      const ops = pathOps(engine, o);
      if (!ops) continue;
      for (const p of ['fill', 'stroke'] as const)
        if (isComplexPaint(o, p))
          warnings.add('Los degradados y las tramas no tienen un valor CMYK: esos rellenos o contornos no salen en las separaciones.');
      const fill = await paint(o, 'fill');
      const stroke = hasStroke(o) ? await paint(o, 'stroke') : null;
      if (!fill && !stroke) continue;
      const dash = stroke ? dashOperator(engine, o) : '';
      const style = stroke ? `${joinCap(o)}${dash ? ` ${dash}` : ''}` : '';
      items.push({ kind: 'vector', m, ops, fill, stroke, width: lineWidth(o, m, k), evenOdd: o.fillRule === 'evenodd', style, clip: clipOperators(engine, o, base, warnings) });
    }

    const marks = opts.marks ? printerMarks(ed.doc.widthMm, ed.doc.heightMm, marksMargin(opts.marginMm)) : null;
    const pt = (mm: number) => engine.f3(mm * MM_PT);
    const ptY = (mm: number) => engine.f3(H - mm * MM_PT);
    const pageIds: number[] = [];
    for (let p = 0; p < 4; p++) {
      say(`Plancha ${PLATE_NAMES[p]}…`);
      let content = '';
      const xobjects: string[] = [];
      for (const it of items) {
        if (it.kind === 'image') {
          const id = it.ids[p];
          xobjects.push(`/I${id} ${id} 0 R`);
          content += `q\n${it.clip}${cmLine(engine, it.m)}\n${engine.f3(it.w)} 0 0 -${engine.f3(it.h)} -${engine.f3(it.w / 2)} ${engine.f3(it.h / 2)} cm\n/I${id} Do\nQ\n`;
          continue;
        }
        const inks = onPlate(it.fill, it.stroke, p, opts.overprintBlack);
        if (!inks) continue;
        let s = `q\n${it.clip}${cmLine(engine, it.m)}\n`;
        if (inks.fill !== null) s += `${grey(engine, inks.fill)} g\n`;
        if (inks.stroke !== null) s += `${grey(engine, inks.stroke)} G ${engine.f3(Math.max(it.width, 0.01))} w ${it.style}\n`;
        s += `${it.ops}${paintOperator(inks.fill !== null, inks.stroke !== null, it.evenOdd)}\nQ\n`;
        content += s;
      }
      if (marks) {
        content += 'q 0 G 0.25 w\n';
        for (const l of marks.lines) content += `${pt(l.x1)} ${ptY(l.y1)} m ${pt(l.x2)} ${ptY(l.y2)} l S\n`;
        for (const c of marks.circles) content += circleOps(engine, c.cx * MM_PT, H - c.cy * MM_PT, c.r * MM_PT);
        content += 'Q\n';
        const mm = M / MM_PT;
        const a = Math.min(5, mm - 4) * MM_PT;
        const x0 = (mm + 8) * MM_PT;
        const top = M - 2 * MM_PT; // 2 mm below the trim box, in the bottom margin
        if (a > 2) {
          [1, 0.75, 0.5, 0.25].forEach((tint, i) => {
            const x = engine.f3(x0 + i * (a + 1));
            const y = engine.f3(top - a);
            const side = engine.f3(a);
            content += `${engine.f3(1 - tint)} g ${x} ${y} ${side} ${side} re f\n0 G 0.2 w ${x} ${y} ${side} ${side} re S\n`;
          });
        }
        const label = `${PLATE_NAMES[p].toUpperCase()}  ·  ${opts.jobName}  ·  ${fmtMm(ed.doc.widthMm)} × ${fmtMm(ed.doc.heightMm)} mm  ·  ${shortDate()}  ·  Trazalia`;
        const lx = x0 + 4 * (a + 1) + 4 * MM_PT;
        const ly = top - (a > 2 ? a : 0) + 1;
        content += `BT /F1 7 Tf 0 g ${engine.f3(lx)} ${engine.f3(ly)} Td ${pdfLiteral(label)} Tj ET\n`;
      }
      const contents = addStream(engine, pdf, '', latin1(content));
      pageIds.push(
        pdf.add(
          `<< /Type /Page /Parent ${pageTree} 0 R /MediaBox [0 0 ${engine.f3(W)} ${engine.f3(H)}] /TrimBox [${engine.f3(M)} ${engine.f3(M)} ${engine.f3(W - M)} ${engine.f3(H - M)}] /Contents ${contents} 0 R /Resources << /Font << /F1 ${font} 0 R >>${xobjects.length ? ` /XObject << ${xobjects.join(' ')} >>` : ''} >> >>`,
        ),
      );
    }
    pdf.set(pageTree, `<< /Type /Pages /Kids [${pageIds.map((i) => `${i} 0 R`).join(' ')}] /Count 4 >>`);
    pdf.set(
      catalogue,
      `<< /Type /Catalog /Pages ${pageTree} 0 R /PageLabels << /Nums [0 << /P (Cian) >> 1 << /P (Magenta) >> 2 << /P (Amarillo) >> 3 << /P (Negro) >>] >> >>`,
    );
    const title = `Separaciones - ${opts.jobName.replace(/[()\\]/g, '')}`;
    const info = pdf.add(`<< /Title ${engine.pdfTextHex(title)} /Creator (Trazalia - Pemberlane) >>`);
    const bytes = pdf.build(catalogue, info);
    return { blob: new Blob([bytes], { type: 'application/pdf' }), missingFonts, warnings: [...warnings] };
  } finally {
    pdf.delete();
    canvas.dispose();
  }
}

/** A number of millimetres as the label shows it: up to two decimals, decimal comma. */
function fmtMm(v: number): string {
  return String(Math.round(v * 100) / 100).replace('.', ',');
}

/** A circle as four cubic curves from its rightmost point, stroked. */
function circleOps(engine: Engine, cx: number, cy: number, r: number): string {
  const c = 0.5523 * r;
  const f = (v: number) => engine.f3(v);
  return (
    `${f(cx + r)} ${f(cy)} m ` +
    `${f(cx + r)} ${f(cy + c)} ${f(cx + c)} ${f(cy + r)} ${f(cx)} ${f(cy + r)} c ` +
    `${f(cx - c)} ${f(cy + r)} ${f(cx - r)} ${f(cy + c)} ${f(cx - r)} ${f(cy)} c ` +
    `${f(cx - r)} ${f(cy - c)} ${f(cx - c)} ${f(cy - r)} ${f(cx)} ${f(cy - r)} c ` +
    `${f(cx + c)} ${f(cy - r)} ${f(cx + r)} ${f(cy - c)} ${f(cx + r)} ${f(cy)} c S\n`
  );
}

// ------------------------------------------------------------ plate renderer

interface PlateObject {
  o: FabricObject;
  fill: Cmyk | null;
  stroke: Cmyk | null;
  original: { fill: unknown; stroke: unknown; visible: boolean };
  /** An image's two plate bitmaps: C, M, Y in the red, green and blue channels, and K. */
  plates?: HTMLCanvasElement[];
}

/**
 * The page drawn by inks: every object gets the colour of its inks (cyan,
 * magenta and yellow in one pass, black in another), images their plate
 * bitmaps, and a band of the page can be drawn at any scale and read back as
 * the coverage of each plate (0 no ink, 255 full ink).
 */
export class PlateRenderer {
  private constructor(
    readonly canvas: StaticCanvas,
    private readonly objects: PlateObject[],
    private readonly overprint: boolean,
    readonly missingFonts: string[],
    readonly warnings: string[],
  ) {}

  static async create(
    ed: Editor,
    opts: { overprint: boolean; hideCutLines: boolean; onProgress?: (text: string) => void },
  ): Promise<PlateRenderer> {
    const job = await startPrintJob(ed, { includeImages: true, hideCutLines: opts.hideCutLines, onProgress: opts.onProgress });
    const { engine, paint, warnings, canvas, missingFonts } = job;
    try {
      canvas.skipOffscreen = false;
      const bg = ed.doc.background ? toHex(ed.doc.background) : '';
      if (bg && bg !== '#ffffff')
        canvas.insertAt(0, new Rect({ left: 0, top: 0, width: ed.pageW, height: ed.pageH, fill: bg, strokeWidth: 0, originX: 'left', originY: 'top' }));
      const objects: PlateObject[] = [];
      for (const { o } of leaves(canvas.getObjects())) {
        o.objectCaching = false;
        const original = { fill: o.fill, stroke: o.stroke, visible: o.visible !== false };
        if (isText(o)) {
          o.visible = false;
          continue;
        }
        if (isImage(o)) {
          const { px, cmyk } = await imageInks(job, o, (w, h) => `Separando imagen (${w} × ${h})…`);
          const planes = engine.splitInks(cmyk, true);
          const plates = [inkCanvas([planes[0], planes[1], planes[2]], px.data, px.width, px.height), inkCanvas([planes[3], planes[3], planes[3]], px.data, px.width, px.height)];
          objects.push({ o, fill: null, stroke: null, original, plates });
          continue;
        }
        for (const p of ['fill', 'stroke'] as const)
          if (isComplexPaint(o, p)) warnings.add('Los degradados y las tramas no tienen un valor CMYK: esos rellenos o contornos no salen en las planchas.');
        const fill = await paint(o, 'fill');
        const stroke = hasStroke(o) ? await paint(o, 'stroke') : null;
        objects.push({ o, fill, stroke, original });
      }
      return new PlateRenderer(canvas, objects, opts.overprint, missingFonts, [...warnings]);
    } catch (err) {
      canvas.dispose();
      throw err;
    }
  }

  /**
   * Gives every object its look for one of the two drawing passes: pass 0
   * carries the cyan, magenta and yellow plates in the red, green and blue
   * channels (each channel 255 − ink, so compositing works plate by plate),
   * pass 1 the black plate.
   */
  private selectPass(pass: 0 | 1): void {
    for (const it of this.objects) {
      if (it.plates) {
        (it.o as FabricImage).setElement(it.plates[pass]);
        continue;
      }
      // Pure black 100 under overprint is dropped from C, M and Y together, so one pass serves all three.
      const plate = pass === 0 ? 0 : 3;
      const inks = onPlate(it.fill, it.stroke, plate, this.overprint);
      if (!inks) {
        it.o.visible = false;
        continue;
      }
      const colour = (c: Cmyk | null) => {
        if (!c) return null;
        const g = (ink: number) => Math.round(255 * (1 - ink / 100));
        return pass === 0 ? `rgb(${g(c[0])},${g(c[1])},${g(c[2])})` : `rgb(${g(c[3])},${g(c[3])},${g(c[3])})`;
      };
      it.o.set({
        visible: true,
        fill: inks.fill === null ? null : colour(it.fill),
        stroke: inks.stroke === null ? null : colour(it.stroke),
      });
    }
  }

  /**
   * The coverage of the four plates (0 no ink … 255 full ink, one byte per
   * pixel each) over the page rectangle starting at (x, y) page pixels,
   * `w` × `h` output pixels at `scale` output pixels per page pixel; full
   * ink wherever `marksAlpha` is above 100. Drawn in two passes on white,
   * where the coverage is 255 minus the channel; wide bands in tiles. A tile
   * the browser could not draw is an error, never a blank film.
   */
  planes(x: number, y: number, w: number, h: number, scale: number, marksAlpha?: Uint8Array | null): Uint8Array[] {
    const out = [0, 1, 2, 3].map(() => new Uint8Array(w * h));
    const tile = document.createElement('canvas');
    try {
      for (const pass of [0, 1] as const) {
        this.selectPass(pass);
        for (let tx = 0; tx < w; tx += MAX_TILE_PX) {
          const tw = Math.min(MAX_TILE_PX, w - tx);
          tile.width = tw;
          tile.height = h;
          const ctx = tile.getContext('2d', { alpha: false, willReadFrequently: true });
          if (!ctx || tile.width !== tw || tile.height !== h) throw new Error(bandError(tw, h));
          ctx.setTransform(1, 0, 0, 1, 0, 0);
          ctx.fillStyle = '#ffffff';
          ctx.fillRect(0, 0, tw, h);
          ctx.setTransform(scale, 0, 0, scale, -(x * scale + tx), -y * scale);
          for (const o of this.canvas.getObjects()) if (o.visible !== false) o.render(ctx);
          const rgba = ctx.getImageData(0, 0, tw, h).data;
          // A canvas the browser gave up on reads back as nothing at all; a real band has its size.
          if (rgba.length !== tw * h * 4) throw new Error(bandError(tw, h));
          if (pass === 0) {
            const [c, m, yy] = out;
            for (let r = 0; r < h; r++) {
              let i = r * w + tx;
              for (let p = r * tw * 4, end = p + tw * 4; p < end; p += 4, i++) {
                c[i] = 255 - rgba[p];
                m[i] = 255 - rgba[p + 1];
                yy[i] = 255 - rgba[p + 2];
              }
            }
          } else {
            const k = out[3];
            for (let r = 0; r < h; r++) {
              let i = r * w + tx;
              for (let p = r * tw * 4, end = p + tw * 4; p < end; p += 4, i++) k[i] = 255 - rgba[p];
            }
          }
        }
      }
    } finally {
      tile.width = tile.height = 0;
    }
    if (marksAlpha) for (const plane of out) for (let i = 0; i < plane.length; i++) if (marksAlpha[i] > 100) plane[i] = 255;
    return out;
  }

  dispose(): void {
    for (const it of this.objects) {
      it.o.set({ fill: it.original.fill, stroke: it.original.stroke, visible: it.original.visible });
      it.plates?.forEach((c) => (c.width = c.height = 0));
    }
    this.canvas.dispose();
  }
}

function bandError(w: number, h: number): string {
  return `No se pudo dibujar una franja de ${w.toLocaleString('es-ES')} × ${h.toLocaleString('es-ES')} px (memoria insuficiente). Baja la resolución.`;
}

/** A plate bitmap: each channel 255 − the ink given for it, with the image's own alpha. */
function inkCanvas(planes: [Uint8Array, Uint8Array, Uint8Array], rgba: Uint8ClampedArray, w: number, h: number): HTMLCanvasElement {
  const c = document.createElement('canvas');
  c.width = w;
  c.height = h;
  const ctx = c.getContext('2d');
  if (!ctx) throw new Error('No se pudo preparar la imagen (memoria insuficiente).');
  const img = ctx.createImageData(w, h);
  const d = img.data;
  const [r, g, b] = planes;
  for (let i = 0, p = 0; i < r.length; i++, p += 4) {
    d[p] = r[i];
    d[p + 1] = g[i];
    d[p + 2] = b[i];
    d[p + 3] = rgba[p + 3];
  }
  ctx.putImageData(img, 0, 0);
  return c;
}

// ------------------------------------------------------------ exact raster

/**
 * The page as exact CMYK bytes (four per pixel) at `dpi`, handed over band
 * by band (`bandRows` rows, the last one shorter), each plate drawn with its
 * inks (no overprint: the raster is the colours as they are).
 */
async function cmykBands(
  ed: Editor,
  dpi: number,
  hideCutLines: boolean,
  bandRows: number,
  band: (cmyk: Uint8Array, y0: number, rows: number, w: number) => void | Promise<void>,
  onProgress?: (text: string) => void,
): Promise<{ w: number; h: number; missingFonts: string[]; warnings: string[] }> {
  const { yieldToInterface } = await import('./colour');
  const r = await PlateRenderer.create(ed, { overprint: false, hideCutLines, onProgress });
  try {
    const scale = dpi / 96;
    const w = Math.round((ed.doc.widthMm / 25.4) * dpi);
    const h = Math.round((ed.doc.heightMm / 25.4) * dpi);
    for (let y0 = 0; y0 < h; y0 += bandRows) {
      onProgress?.(`Separando… ${Math.round((y0 / h) * 100)} %`);
      const rows = Math.min(bandRows, h - y0);
      const cmyk = new Uint8Array(w * rows * 4);
      const planes = r.planes(0, y0 / scale, w, rows, scale);
      for (let p = 0; p < 4; p++) {
        const cov = planes[p];
        for (let i = 0, o = p; i < cov.length; i++, o += 4) cmyk[o] = cov[i];
      }
      await band(cmyk, y0, rows, w);
      await yieldToInterface();
    }
    return { w, h, missingFonts: r.missingFonts, warnings: r.warnings };
  } finally {
    r.dispose();
  }
}

/** The whole page as exact CMYK bytes at `dpi`, made in bands of 512 rows. */
export async function renderCmykExact(
  ed: Editor,
  dpi: number,
  hideCutLines: boolean,
  onProgress?: (text: string) => void,
): Promise<{ cmyk: Uint8Array; w: number; h: number; missingFonts: string[]; warnings: string[] }> {
  let out = new Uint8Array(0);
  const done = await cmykBands(
    ed,
    dpi,
    hideCutLines,
    512,
    (cmyk, y0, _rows, w) => {
      if (!out.length) out = new Uint8Array(w * Math.round((ed.doc.heightMm / 25.4) * dpi) * 4);
      out.set(cmyk, y0 * w * 4);
    },
    onProgress,
  );
  return { cmyk: out, ...done };
}

// ------------------------------------------------------------------ films

/** One film's size in pixels and its uncompressed size in MB. */
export function plateSize(ed: Editor, opts: { dpi: number; marks: boolean; marginMm: number }): { w: number; h: number; mb: number } {
  const m = opts.marks ? marksMargin(opts.marginMm) : 0;
  const w = Math.round(((ed.doc.widthMm + 2 * m) / 25.4) * opts.dpi);
  const h = Math.round(((ed.doc.heightMm + 2 * m) / 25.4) * opts.dpi);
  return { w, h, mb: Math.round((w * h) / 8 / 1048576) };
}

/** The printer's marks of a strip as alpha, or null when none crosses it. */
function marksStrip(ed: Editor, marginMm: number, dpi: number, y0: number, rows: number, w: number): Uint8Array | null {
  const pxmm = dpi / 25.4;
  const marks = printerMarks(ed.doc.widthMm, ed.doc.heightMm, marginMm);
  const half = 0.125 * pxmm + 2;
  const crosses = (a: number, b: number) => Math.max(a, b) >= y0 - half && Math.min(a, b) <= y0 + rows + half;
  const lines = marks.lines.filter((l) => crosses(l.y1 * pxmm, l.y2 * pxmm));
  const circles = marks.circles.filter((c) => crosses((c.cy - c.r) * pxmm, (c.cy + c.r) * pxmm));
  if (!lines.length && !circles.length) return null;
  const c = document.createElement('canvas');
  try {
    c.width = Math.min(w, MAX_FILM_PX);
    c.height = rows;
    const ctx = c.getContext('2d', { willReadFrequently: true });
    if (!ctx) return null;
    ctx.setTransform(pxmm, 0, 0, pxmm, 0, -y0);
    ctx.lineWidth = 0.25;
    ctx.strokeStyle = '#000';
    for (const l of lines) {
      ctx.beginPath();
      ctx.moveTo(l.x1, l.y1);
      ctx.lineTo(l.x2, l.y2);
      ctx.stroke();
    }
    for (const k of circles) {
      ctx.beginPath();
      ctx.arc(k.cx, k.cy, k.r, 0, Math.PI * 2);
      ctx.stroke();
    }
    const rgba = ctx.getImageData(0, 0, c.width, rows).data;
    const a = new Uint8Array(w * rows);
    for (let r = 0; r < rows; r++) for (let x = 0; x < c.width; x++) a[r * w + x] = rgba[(r * c.width + x) * 4 + 3];
    return a;
  } finally {
    c.width = c.height = 0;
  }
}

/** Four 1-bit TIFF films, C, M, Y and K, screened at the chosen resolution, ruling, dot and angles. */
export async function exportHalftonePlates(
  ed: Editor,
  opts: FilmOptions,
): Promise<{ plates: { name: string; blob: Blob }[]; missingFonts: string[]; warnings: string[] }> {
  const engine = await getEngine();
  const { yieldToInterface } = await import('./colour');
  const margin = opts.marks ? marksMargin(opts.marginMm) : 0;
  const { w, h } = plateSize(ed, { ...opts, marginMm: margin });
  if (w > MAX_FILM_PX || h > MAX_FILM_PX || w < 1 || h < 1) throw new Error('El fotolito es demasiado grande para esa resolución.');
  const S = Math.max(16, Math.min(512, Math.floor(8_000_000 / w)));
  ed.canvas.discardActiveObject();
  const say = opts.onProgress ?? (() => {});
  const r = await PlateRenderer.create(ed, { overprint: opts.overprintBlack ?? true, hideCutLines: true, onProgress: say });
  const screen = engine.screen(opts.dot, opts.dpi, opts.lpi);
  const tiffs: TiffBuilder[] = [0, 1, 2, 3].map(() => engine.tiffBuilder());
  try {
    const scale = opts.dpi / 96;
    const marginPx = (margin / 25.4) * 96; // page pixels left of and above the page
    for (let y0 = 0; y0 < h; y0 += S) {
      say(`Tramando… ${Math.round((y0 / h) * 100)} %`);
      const rows = Math.min(S, h - y0);
      const marks = opts.marks ? marksStrip(ed, margin, opts.dpi, y0, rows, w) : null;
      const planes = r.planes(-marginPx, y0 / scale - marginPx, w, rows, scale, marks);
      for (let p = 0; p < 4; p++) tiffs[p].addStrip(screen.strip(planes[p], w, rows, y0, Number(opts.angles[p]) || 0));
      await yieldToInterface();
    }
    say('Armando archivos…');
    const plates = tiffs.map((t, p) => ({
      name: PLATE_LETTERS[p],
      blob: new Blob([t.build(w, h, opts.dpi, S, null, true)], { type: 'image/tiff' }),
    }));
    return { plates, missingFonts: r.missingFonts, warnings: r.warnings };
  } finally {
    tiffs.forEach((t) => t.delete());
    screen.delete();
    r.dispose();
  }
}

/**
 * The CMYK TIFF: the exact raster in strips of about 1 MiB with the profile
 * embedded. Bands are compressed as they are drawn, so a banner never needs
 * its whole raster in memory.
 */
export async function exportTiffCmyk(
  ed: Editor,
  opts: { dpi: number; hideCutLines: boolean; onProgress?: (text: string) => void },
): Promise<{ blob: Blob; missingFonts: string[]; warnings: string[] }> {
  const { rasterSize } = await import('./raster');
  const size = rasterSize(ed, opts.dpi);
  if (!size.ok)
    throw new Error(`La imagen saldría de ${size.w.toLocaleString('es-ES')} × ${size.h.toLocaleString('es-ES')} px, más de lo permitido. Baja los dpi.`);
  const engine = await getEngine();
  const colour = await import('./colour');
  const icc = await colour.profileBytes(docColor(ed).profile);
  const { w, h } = size;
  const stripRows = Math.max(1, Math.min(h, Math.floor(1048576 / (w * 4))));
  // Bands hold whole strips, about 512 rows.
  const bandRows = stripRows * Math.max(1, Math.floor(512 / stripRows));
  const tiff = engine.tiffBuilder();
  try {
    const done = await cmykBands(
      ed,
      opts.dpi,
      opts.hideCutLines,
      bandRows,
      (cmyk, _y0, rows, bw) => {
        for (let y = 0; y < rows; y += stripRows) tiff.addStrip(engine.deflate(cmyk.subarray(y * bw * 4, Math.min(rows, y + stripRows) * bw * 4)));
      },
      opts.onProgress,
    );
    opts.onProgress?.('Comprimiendo…');
    const bytes = tiff.build(w, h, opts.dpi, stripRows, icc, false);
    return { blob: new Blob([bytes], { type: 'image/tiff' }), missingFonts: done.missingFonts, warnings: done.warnings };
  } finally {
    tiff.delete();
  }
}
