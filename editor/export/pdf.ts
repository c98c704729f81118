// The page as a one-page PDF of its real size (also the ".ai" file, which is
// the same PDF under another name): the page SVG drawn by the PDF writer.
import { jsPDF } from 'jspdf';
import { svg2pdf } from 'svg2pdf.js';
import type { Editor } from '../core/editor';
import { pageSvg, withAttachedSvg } from '../cut/cut-geometry';

export interface PdfResult {
  blob: Blob;
  missingFonts: string[];
}

export async function exportPdf(ed: Editor, textsToCurves: boolean, includeImages: boolean, hideCutLines: boolean): Promise<PdfResult> {
  const { svg, missingFonts } = await pageSvg(ed, {
    textToCurves: textsToCurves,
    includeImages,
    background: true,
    excludeRoles: hideCutLines ? ['corte'] : [],
  });
  const w = ed.doc.widthMm, h = ed.doc.heightMm;
  const pdf = new jsPDF({
    unit: 'mm',
    format: [w, h],
    orientation: w > h ? 'landscape' : 'portrait',
    compress: true,
  });
  pdf.setProperties({ title: 'Trazalia', creator: 'Trazalia' });
  await withAttachedSvg(svg, false, (el) => svg2pdf(el, pdf, { x: 0, y: 0, width: w, height: h }));
  return { blob: pdf.output('blob'), missingFonts };
}
