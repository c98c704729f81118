// The CMYK PDF for print shops and RIPs: one page, vectors in DeviceCMYK,
// images converted with the Document's profile, cut lines in the spot colour
// "CutContour" that print-and-cut RIPs look for, written as PDF/X-4 with the
// profile embedded as the output intent.
import type { FabricObject } from 'fabric';
import type { Editor } from '../core/editor';
import type { Engine, PdfWriter } from '../engine';
import type { Cmyk } from './doc-color';
import {
  cmLine,
  dashOperator,
  hasStroke,
  imageInks,
  isComplexPaint,
  isImage,
  isText,
  joinCap,
  leaves,
  lineWidth,
  multiply,
  objectMatrix,
  paintOperator,
  pathOps,
  startPrintJob,
  type Leaf,
  type Matrix,
} from './print-page';

export interface CmykPdfOptions {
  hideCutLines: boolean;
  includeImages: boolean;
  onProgress?: (text: string) => void;
}

export interface PrintResult {
  blob: Blob;
  missingFonts: string[];
  /** Things the file could not carry as they are on the page, in the user's words. */
  warnings: string[];
}

/** Points per page pixel (96 pixels to the inch). */
export const PT_PER_PX = 72 / 96;

const CUT_CONTOUR =
  '[/Separation /CutContour /DeviceCMYK << /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [0 1 0 0] /N 1 >>]';

/** Four percentages as PDF numbers 0…1. */
export function cmykOperands(engine: Engine, c: Cmyk): string {
  return c.map((v) => engine.f3(v / 100)).join(' ');
}

function two(n: number): string {
  return String(n).padStart(2, '0');
}

/** The local time as a PDF date with its offset from UTC, seconds 00. */
export function pdfDate(d = new Date()): string {
  const off = -d.getTimezoneOffset();
  const sign = off >= 0 ? '+' : '-';
  const a = Math.abs(off);
  return `D:${d.getFullYear()}${two(d.getMonth() + 1)}${two(d.getDate())}${two(d.getHours())}${two(d.getMinutes())}00${sign}${two(Math.floor(a / 60))}'${two(a % 60)}'`;
}

/** The same moment as XMP writes it. */
export function xmpDate(d = new Date()): string {
  const off = -d.getTimezoneOffset();
  const sign = off >= 0 ? '+' : '-';
  const a = Math.abs(off);
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}T${two(d.getHours())}:${two(d.getMinutes())}:00${sign}${two(Math.floor(a / 60))}:${two(a % 60)}`;
}

function hex(bytes: Uint8Array): string {
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}

function xmlText(s: string): string {
  return s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
}

/** The XMP packet a PDF/X-4 file carries, uncompressed. */
export function xmpPacket(title: string, date: Date, id: Uint8Array): string {
  const when = xmpDate(date);
  const uuid = (b: Uint8Array) => {
    const h = hex(b);
    return `uuid:${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20, 32)}`;
  };
  return [
    '<?xpacket begin="\u{feff}" id="W5M0MpCehiHzreSzNTczkc9d"?>',
    '<x:xmpmeta xmlns:x="adobe:ns:meta/">',
    '<rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">',
    '<rdf:Description rdf:about=""',
    ' xmlns:dc="http://purl.org/dc/elements/1.1/"',
    ' xmlns:xmp="http://ns.adobe.com/xap/1.0/"',
    ' xmlns:pdf="http://ns.adobe.com/pdf/1.3/"',
    ' xmlns:xmpMM="http://ns.adobe.com/xap/1.0/mm/"',
    ' xmlns:pdfxid="http://www.npes.org/pdfx/ns/id/">',
    '<dc:format>application/pdf</dc:format>',
    `<dc:title><rdf:Alt><rdf:li xml:lang="x-default">${xmlText(title)}</rdf:li></rdf:Alt></dc:title>`,
    '<xmp:CreatorTool>Trazalia - Pemberlane</xmp:CreatorTool>',
    `<xmp:CreateDate>${when}</xmp:CreateDate>`,
    `<xmp:ModifyDate>${when}</xmp:ModifyDate>`,
    `<xmp:MetadataDate>${when}</xmp:MetadataDate>`,
    '<pdf:Producer>Trazalia</pdf:Producer>',
    '<pdf:Trapped>False</pdf:Trapped>',
    `<xmpMM:DocumentID>${uuid(id)}</xmpMM:DocumentID>`,
    `<xmpMM:InstanceID>${uuid(id)}</xmpMM:InstanceID>`,
    '<xmpMM:VersionID>1</xmpMM:VersionID>',
    '<xmpMM:RenditionClass>default</xmpMM:RenditionClass>',
    '<pdfxid:GTS_PDFXVersion>PDF/X-4</pdfxid:GTS_PDFXVersion>',
    '</rdf:Description>',
    '</rdf:RDF>',
    '</x:xmpmeta>',
    '<?xpacket end="w"?>',
  ].join('\n');
}

/** A stream object's dictionary with its length, compressed unless told otherwise. */
function streamDict(entries: string, length: number, compressed = true): string {
  return `<< ${entries ? `${entries} ` : ''}/Length ${length}${compressed ? ' /Filter /FlateDecode' : ''} >>`;
}

/** Adds a compressed stream object. */
export function addStream(engine: Engine, pdf: PdfWriter, entries: string, bytes: Uint8Array): number {
  const z = engine.deflate(bytes);
  return pdf.add(streamDict(entries, z.length), z);
}

/** An 8-bit image as an XObject: its samples compressed, with its soft mask when there is one. */
export function addImage(
  engine: Engine,
  pdf: PdfWriter,
  w: number,
  h: number,
  colourSpace: string,
  samples: Uint8Array,
  mask: number | null,
): number {
  const entries = `/Type /XObject /Subtype /Image /Width ${w} /Height ${h} /ColorSpace ${colourSpace} /BitsPerComponent 8${mask ? ` /SMask ${mask} 0 R` : ''}`;
  return addStream(engine, pdf, entries, samples);
}

/**
 * The clip paths that apply to a leaf, outermost first, each as PDF operators
 * in page pixels (its matrix and outline) ending with "W n"; the caller puts
 * them right after "q", before the object's own matrix, and undoes the clip
 * matrix with its inverse.
 */
function clipOperators(engine: Engine, leaf: FabricObject, base: Matrix, warnings: Set<string>): string {
  const owners: FabricObject[] = [];
  for (let o: FabricObject | undefined = leaf; o; o = o.group as FabricObject | undefined) owners.unshift(o);
  let out = '';
  for (const owner of owners) {
    const clip = owner.clipPath as FabricObject | undefined;
    if (!clip) continue;
    if (clip.inverted) warnings.add('Un recorte invertido no se puede escribir en el PDF CMYK: el objeto sale sin recortar.');
    const ops = pathOps(engine, clip);
    if (!ops) {
      warnings.add('Un recorte que no es una forma no se puede escribir en el PDF CMYK: el objeto sale sin recortar.');
      continue;
    }
    const m = clip.absolutePositioned ? objectMatrix(clip) : multiply(objectMatrix(owner), clip.calcTransformMatrix() as Matrix);
    const full = multiply(base, m);
    const inv = invert(full);
    if (!inv) continue;
    out += `${cmLine(engine, full)}\n${ops}W n\n${cmLine(engine, inv)}\n`;
  }
  return out;
}

function invert(m: Matrix): Matrix | null {
  const det = m[0] * m[3] - m[1] * m[2];
  if (!det || !Number.isFinite(det)) return null;
  return [m[3] / det, -m[1] / det, -m[2] / det, m[0] / det, (m[2] * m[5] - m[3] * m[4]) / det, (m[1] * m[4] - m[0] * m[5]) / det];
}

export { clipOperators };

/** A PDF/X-4 file in CMYK of the page. */
export async function exportPdfCmyk(ed: Editor, opts: CmykPdfOptions): Promise<PrintResult> {
  const job = await startPrintJob(ed, opts);
  const { engine, colour, settings, say, paint, warnings, canvas, missingFonts } = job;
  const pdf = engine.pdfWriter();
  try {
    const k = PT_PER_PX;
    const W = ed.pageW * k;
    const H = ed.pageH * k;
    const base: Matrix = [k, 0, 0, -k, 0, H];
    const catalogue = pdf.reserve();
    const pages = pdf.reserve();
    const page = pdf.reserve();

    // The output intent: the profile the colours were made for, embedded.
    const profiles = await colour.listProfiles();
    const listed = profiles.find((p) => p.id === settings.profile);
    const builtin = settings.profile === 'fogra39' || !listed;
    const profileName = listed?.name ?? 'CMYK';
    const iccBytes = await colour.profileBytes(settings.profile);
    const icc = addStream(engine, pdf, '/N 4', iccBytes);

    let content = '';
    const gstates = new Map<number, string>();
    const gsFor = (alpha: number): string => {
      let name = gstates.get(alpha);
      if (!name) {
        name = `GS${gstates.size}`;
        gstates.set(alpha, name);
      }
      return `/${name} gs\n`;
    };
    const xobjects: string[] = [];
    let usedCut = false;

    // The Document's background, when it carries ink.
    if (ed.doc.background) {
      const bg = await paint({ fill: ed.doc.background } as unknown as FabricObject, 'fill');
      if (bg && bg.some((v) => v > 0)) content += `${cmykOperands(engine, bg)} k\n0 0 ${engine.f3(W)} ${engine.f3(H)} re f\n`;
    }

    const list: Leaf[] = leaves(canvas.getObjects());
    for (let n = 0; n < list.length; n++) {
      if (n % 50 === 0) say(`Escribiendo objetos… ${n} de ${list.length}`);
      const { o, opacity } = list[n];
      if (isText(o)) continue; // a font without file: reported with the missing fonts
      const m = multiply(base, objectMatrix(o));
      const gs = opacity < 1 ? gsFor(Number(opacity.toFixed(4))) : '';
      const clip = clipOperators(engine, o, base, warnings);
      if (isImage(o)) {
        const { px, alpha, cmyk } = await imageInks(job, o, (w, h) => `Convirtiendo imagen a CMYK (${w} × ${h})…`);
        const mask = alpha ? addImage(engine, pdf, px.width, px.height, '/DeviceGray', alpha, null) : null;
        const im = addImage(engine, pdf, px.width, px.height, '/DeviceCMYK', cmyk, mask);
        xobjects.push(`/Im${im} ${im} 0 R`);
        const w = engine.f3(px.width);
        const h = engine.f3(px.height);
        content += `q\n${gs}${clip}${cmLine(engine, m)}\n${w} 0 0 -${h} -${engine.f3(px.width / 2)} ${engine.f3(px.height / 2)} cm\n/Im${im} Do\nQ\n`;
        continue;
      }
      const ops = pathOps(engine, o);
      if (!ops) continue;
      const cut = (o as { vRole?: string }).vRole === 'corte';
      for (const p of ['fill', 'stroke'] as const)
        if (isComplexPaint(o, p))
          warnings.add('Los degradados y las tramas no tienen un valor CMYK: esos rellenos o contornos no salen en el PDF CMYK.');
      const fill = await paint(o, 'fill');
      const stroke = cut || !hasStroke(o) ? null : await paint(o, 'stroke');
      if (!fill && !stroke && !cut) continue;
      let s = `q\n${gs}${clip}${cmLine(engine, m)}\n`;
      if (fill) s += `${cmykOperands(engine, fill)} k\n`;
      if (stroke || cut) {
        s += `${engine.f3(Math.max(0.01, lineWidth(o, m, k)))} w ${joinCap(o)}\n`;
        const dash = dashOperator(engine, o);
        if (dash) s += `${dash}\n`;
        if (cut) {
          s += '/CS_Corte CS 1 SCN\n';
          usedCut = true;
        } else if (stroke) s += `${cmykOperands(engine, stroke)} K\n`;
      }
      s += `${ops}${paintOperator(!!fill, !!(stroke || cut), o.fillRule === 'evenodd')}\nQ\n`;
      content += s;
    }

    const contents = addStream(engine, pdf, '', new TextEncoder().encode(content));
    const resources = [
      xobjects.length ? `/XObject << ${xobjects.join(' ')} >>` : '',
      gstates.size
        ? `/ExtGState << ${[...gstates].map(([a, name]) => `/${name} << /Type /ExtGState /ca ${engine.f3(a)} /CA ${engine.f3(a)} >>`).join(' ')} >>`
        : '',
      usedCut ? `/ColorSpace << /CS_Corte ${CUT_CONTOUR} >>` : '',
    ].filter(Boolean);
    const box = `[0 0 ${engine.f3(W)} ${engine.f3(H)}]`;
    pdf.set(
      page,
      `<< /Type /Page /Parent ${pages} 0 R /MediaBox ${box} /TrimBox ${box} /Contents ${contents} 0 R /Resources << ${resources.join(' ')} >> >>`,
    );
    pdf.set(pages, `<< /Type /Pages /Kids [${page} 0 R] /Count 1 >>`);

    // PDF/X-4: output intent, XMP metadata, dates, trapping and the file identifier.
    const name = builtin ? '(FOGRA39)' : engine.pdfTextHex(profileName);
    const condition = builtin
      ? `/OutputConditionIdentifier (FOGRA39) /RegistryName (http://www.color.org) /OutputCondition ${engine.pdfTextHex(profileName)} /Info ${engine.pdfTextHex(profileName)}`
      : `/OutputConditionIdentifier ${name} /Info ${name}`;
    const intent = pdf.add(`<< /Type /OutputIntent /S /GTS_PDFX ${condition} /DestOutputProfile ${icc} 0 R >>`);
    const now = new Date();
    const id = crypto.getRandomValues(new Uint8Array(16));
    const xmp = new TextEncoder().encode(xmpPacket('Trazalia', now, id));
    const metadata = pdf.add(streamDict('/Type /Metadata /Subtype /XML', xmp.length, false), xmp);
    pdf.set(catalogue, `<< /Type /Catalog /Pages ${pages} 0 R /Metadata ${metadata} 0 R /OutputIntents [${intent} 0 R] >>`);
    const date = pdfDate(now);
    const info = pdf.add(
      `<< /Title (Trazalia) /Creator (Trazalia - Pemberlane) /Producer (Trazalia) /CreationDate (${date}) /ModDate (${date}) /Trapped /False /GTS_PDFXVersion (PDF/X-4) >>`,
    );
    const bytes = pdf.build(catalogue, info, id);
    return { blob: new Blob([bytes], { type: 'application/pdf' }), missingFonts, warnings: [...warnings] };
  } finally {
    pdf.delete();
    canvas.dispose();
  }
}
