// Vector artwork from PDF files and PDF-compatible ".ai" files: the first
// page is read by pdf.js in its own worker (packaged with the editor, nothing
// fetched from outside, no scripts or font faces), its operator list is
// walked with the PDF graphics state (pdf-ops.ts) and the result becomes one
// group named after the file, centred on the page without scaling.
import { FabricImage, FabricObject, Group, Path, Point, util, type TComplexPathData } from 'fabric';
import {
  AnnotationMode,
  getDocument,
  OPS,
  PDFWorker,
  type PDFDocumentLoadingTask,
  type PDFPageProxy,
} from 'pdfjs-dist/legacy/build/pdf.mjs';
import type { EdObject, Editor } from '../core/editor';
import { UserError } from '../core/failures';
import { toMm } from '../core/units';
import { busy, taskProgress, toast } from '../ui/toolkit';
import { absurdSize, askDrawingScale, scaleNote } from './import-size';
import { ImportCancelled } from './reader-worker';
import {
  compose,
  PDF_OPS,
  PdfLimitError,
  walkOperators,
  type ClipShape,
  type DrawRecord,
  type ImageRecord,
  type InlineImage,
  type Mat,
  type Omitted,
  type PageObjects,
  type PathRecord,
} from './pdf-ops';

/** Bounds on what one import may cost. The operator count matches the worker's own cap, which also stops at 50,000 forms (scripts/build-editor.mjs). */
export const PDF_LIMITS = {
  maxOperators: 1_000_000,
  maxDepth: 64,
  maxRecords: 50_000,
  /** Largest image pdf.js decodes, in pixels; larger ones are left out. */
  maxImagePixels: 40_000_000,
  /** Reading the file and its first page's operators. */
  timeMs: 30_000,
};

export const PDF_MESSAGES = {
  aiNotPdf:
    'Este archivo .ai no es compatible con PDF: guárdalo desde Illustrator con «Crear archivo compatible con PDF» o expórtalo como PDF o SVG.',
  notPdf: 'El archivo no es un PDF: comprueba que se guardó o exportó como PDF.',
  password: 'El PDF está protegido con contraseña: quítale la protección en el programa que lo creó y vuelve a importarlo.',
  damaged: 'El PDF está dañado o incompleto: vuelve a exportarlo desde el programa que lo creó.',
  noPages: 'El PDF no tiene páginas.',
  empty: 'La primera página del PDF no tiene formas ni imágenes que se puedan importar.',
  operators: 'El PDF tiene demasiadas operaciones de dibujo para importarlo (más de un millón): simplifícalo o divídelo en partes.',
  forms: 'El PDF repite demasiadas formas anidadas para importarlo (más de 50.000): aplánalo o vuelve a exportarlo desde el programa que lo creó.',
  depth: 'El PDF anida demasiados niveles de formas: aplánalo o vuelve a exportarlo desde el programa que lo creó.',
  records: 'El PDF tiene demasiados objetos para importarlo (más de 50.000): simplifícalo o divídelo en partes.',
  stream: 'El PDF contiene datos comprimidos demasiado grandes para abrirlos: vuelve a exportarlo desde el programa que lo creó.',
  time: 'El PDF tarda demasiado en leerse: simplifícalo o divídelo en partes.',
  reader: 'No se pudo iniciar el lector de PDF: recarga el editor y vuelve a intentarlo.',
};


/** Where "%PDF-" starts within the first kilobyte (readers accept a little junk before it), or -1. */
export function pdfHeaderAt(bytes: Uint8Array): number {
  const end = Math.min(bytes.length - 5, 1024);
  for (let i = 0; i <= end; i++) {
    if (bytes[i] === 0x25 && bytes[i + 1] === 0x50 && bytes[i + 2] === 0x44 && bytes[i + 3] === 0x46 && bytes[i + 4] === 0x2d) return i;
  }
  return -1;
}

let opsChecked = false;

/** The walker's operator numbers must be the library's: a renumbering would draw nonsense. */
function checkOperatorNumbers(): void {
  if (opsChecked) return;
  const lib = OPS as Record<string, number>;
  for (const [name, n] of Object.entries(PDF_OPS)) {
    if (lib[name] !== n) throw new Error(`pdf.js: la operación ${name} es ${lib[name]}, se esperaba ${n}`);
  }
  opsChecked = true;
}

/** Adds the first page's artwork of a PDF or ".ai" file as one group named `name`. */
export async function importPdf(ed: Editor, bytes: Uint8Array, name: string, ext: string): Promise<void> {
  if (pdfHeaderAt(bytes) < 0) throw new UserError(ext === 'ai' ? PDF_MESSAGES.aiNotPdf : PDF_MESSAGES.notPdf);
  const result = await readFirstPage(bytes, ext);
  const group = await busy('Colocando el dibujo…', () => buildGroup(result));
  (group as EdObject).name = name;
  const w = toMm(group.width), h = toMm(group.height);
  const scale = absurdSize(w, h) ? await askDrawingScale(w, h, { w: ed.doc.widthMm, h: ed.doc.heightMm }) : 1;
  if (scale !== 1) group.scale(scale);
  group.setPositionByOrigin(new Point(ed.pageW / 2, ed.pageH / 2), 'center', 'center');
  group.setCoords();
  ed.suspendHistory++;
  try {
    ed.canvas.add(group);
  } finally {
    ed.suspendHistory--;
  }
  ed.canvas.setActiveObject(group);
  ed.canvas.requestRenderAll();
  ed.emit('commit');
  const notice = [
    noticeText(result.omitted, result.pages, result.missingImages),
    scale !== 1 ? `Se importó a escala ${scaleNote(scale)}.` : '',
    ignoredText(result.scripts, result.links),
  ].filter(Boolean).join(' ');
  if (notice) toast(notice, 'info', 8000);
}

// ---------------------------------------------------------------------------
// Reading

interface PageResult {
  records: DrawRecord[];
  omitted: Omitted;
  pages: number;
  /** Image data by object id, taken from the page before the reader is closed. */
  images: Map<string, InlineImage>;
  missingImages: number;
  /** Scripts (document, page and annotation actions) and links of the file, none of which the import keeps. */
  scripts: number;
  links: number;
}

/** What the worker says when a bound is reached (see scripts/build-editor.mjs). */
type WorkerLimit = 'operadores' | 'formas' | 'flujo';

/**
 * The reader's worker, kept between imports (starting it costs more than
 * reading a small file) and ended after a minute unused, or at once when an
 * import fails or hits a bound (whatever it was still doing stops there).
 */
const IDLE_MS = 60_000;
let shared: { worker: Worker; reader: PDFWorker; idle?: ReturnType<typeof setTimeout> } | null = null;

function takeWorker(): { worker: Worker; reader: PDFWorker } {
  if (shared) {
    clearTimeout(shared.idle);
    return shared;
  }
  let worker: Worker;
  try {
    worker = new Worker(new URL('./pdf-worker.js', import.meta.url), { type: 'module', name: 'trazalia-pdf' });
  } catch (err) {
    throw new UserError(PDF_MESSAGES.reader, { cause: err });
  }
  const reader = new PDFWorker({ port: worker, verbosity: 0 } as unknown as ConstructorParameters<typeof PDFWorker>[0]);
  shared = { worker, reader };
  return shared;
}

function endWorker(): void {
  if (!shared) return;
  clearTimeout(shared.idle);
  shared.reader.destroy();
  shared.worker.terminate();
  shared = null;
}

async function readFirstPage(bytes: Uint8Array, ext: string): Promise<PageResult> {
  checkOperatorNumbers();
  const { worker, reader } = takeWorker();
  let task: PDFDocumentLoadingTask | undefined;
  let timer: ReturnType<typeof setTimeout> | undefined;
  let onMessage: ((e: MessageEvent) => void) | undefined;
  let onError: ((e: ErrorEvent) => void) | undefined;
  let panel: ReturnType<typeof taskProgress> | undefined;
  // Settles with a user's message when the worker reports a bound, dies, or time runs out.
  const stopped = new Promise<never>((_, reject) => {
    onMessage = (e: MessageEvent) => {
      const limit = (e.data as { trazaliaLimite?: WorkerLimit } | null)?.trazaliaLimite;
      if (limit) reject(new UserError(limit === 'flujo' ? PDF_MESSAGES.stream : limit === 'formas' ? PDF_MESSAGES.forms : PDF_MESSAGES.operators));
    };
    onError = (e: ErrorEvent) => reject(new UserError(PDF_MESSAGES.reader, { cause: e.message }));
    worker.addEventListener('message', onMessage);
    worker.addEventListener('error', onError);
    timer = setTimeout(() => reject(new UserError(PDF_MESSAGES.time)), PDF_LIMITS.timeMs);
    // The reading runs in pdf.js's worker: the page stays in use, and "Cancelar" ends the worker.
    panel = taskProgress('Leyendo el PDF…', () => reject(new ImportCancelled()));
  });
  stopped.catch(() => undefined);
  let ok = false;
  try {
    const read = async (): Promise<PageResult> => {
      task = getDocument({
        data: bytes.slice(),
        worker: reader,
        verbosity: 0,
        isEvalSupported: false,
        enableXfa: false,
        disableFontFace: true,
        fontExtraProperties: true,
        useSystemFonts: false,
        disableRange: true,
        disableStream: true,
        disableAutoFetch: true,
        isOffscreenCanvasSupported: false,
        isImageDecoderSupported: false,
        disableWorkerRendering: true,
        maxImageSize: PDF_LIMITS.maxImagePixels,
        useWorkerFetch: true,
        standardFontDataUrl: new URL('./pdfjs/standard_fonts/', import.meta.url).href,
        wasmUrl: new URL('./pdfjs/wasm/', import.meta.url).href,
      } as Parameters<typeof getDocument>[0]);
      const doc = await task.promise;
      if (doc.numPages < 1) throw new UserError(PDF_MESSAGES.noPages);
      const page = await doc.getPage(1);
      const list = await page.getOperatorList({ annotationMode: AnnotationMode.DISABLE });
      if (list.fnArray.length >= PDF_LIMITS.maxOperators) throw new UserError(PDF_MESSAGES.operators);
      const viewport = page.getViewport({ scale: 96 / 72 });
      const objects = pageObjects(page);
      let walked: ReturnType<typeof walkOperators>;
      try {
        walked = walkOperators(list.fnArray, list.argsArray, viewport.transform as Mat, objects, {
          maxDepth: PDF_LIMITS.maxDepth,
          maxRecords: PDF_LIMITS.maxRecords,
        });
      } catch (err) {
        if (err instanceof PdfLimitError) throw new UserError(err.kind === 'depth' ? PDF_MESSAGES.depth : PDF_MESSAGES.records);
        throw err;
      }
      // Image data is taken now: closing the reader releases it.
      const images = new Map<string, InlineImage>();
      let missingImages = 0;
      for (const r of walked.records) {
        if (r.kind !== 'image' || typeof r.ref !== 'string' || images.has(r.ref)) continue;
        const img = objects.image(r.ref);
        if (img) images.set(r.ref, img);
        else missingImages++;
      }
      if (!walked.records.length) throw new UserError(ext === 'ai' && aiWithoutPdf(bytes) ? PDF_MESSAGES.aiNotPdf : PDF_MESSAGES.empty);
      const { scripts, links } = await activeContent(doc, page);
      return { ...walked, pages: doc.numPages, images, missingImages, scripts, links };
    };
    const result = await Promise.race([read(), stopped]);
    ok = true;
    return result;
  } catch (err) {
    if (err instanceof UserError) throw err;
    // The reader's own failures: a password, or a file it cannot make sense of (the detail goes to the log).
    const name = (err as { name?: string } | null)?.name;
    throw new UserError(name === 'PasswordException' ? PDF_MESSAGES.password : PDF_MESSAGES.damaged, { cause: err });
  } finally {
    clearTimeout(timer);
    panel?.close();
    worker.removeEventListener('message', onMessage!);
    worker.removeEventListener('error', onError!);
    if (ok) {
      // The document goes; the worker waits for the next import.
      await task?.destroy().catch(() => undefined);
      if (shared) shared.idle = setTimeout(endWorker, IDLE_MS);
    } else {
      task?.destroy().catch(() => undefined);
      endWorker();
    }
  }
}

/**
 * How many scripts and links the file carries: document and page actions,
 * and the first page's link annotations and the actions of its others. The
 * import draws the artwork only, so none of them ever runs or opens; the
 * user is told they were left behind.
 */
async function activeContent(
  doc: { getJSActions(): Promise<unknown> },
  page: PDFPageProxy,
): Promise<{ scripts: number; links: number }> {
  const countActions = (actions: unknown): number => {
    if (!actions || typeof actions !== 'object') return 0;
    let n = 0;
    const lists = actions instanceof Map ? [...actions.values()] : Object.values(actions as Record<string, unknown>);
    for (const list of lists) n += Array.isArray(list) ? list.length : 1;
    return n;
  };
  let scripts = 0, links = 0;
  try {
    scripts += countActions(await doc.getJSActions());
    scripts += countActions(await page.getJSActions());
    for (const a of (await page.getAnnotations({ intent: 'display' })) as { subtype?: string; actions?: unknown; url?: string; unsafeUrl?: string; action?: string; dest?: unknown }[]) {
      scripts += countActions(a.actions);
      if (a.subtype === 'Link' && (a.url || a.unsafeUrl || a.action || a.dest)) links++;
    }
  } catch {
    // what cannot be listed is not drawn either
  }
  return { scripts, links };
}

/** "Se ignoraron 2 scripts y 3 enlaces del PDF." or '' when the file had none. */
export function ignoredText(scripts: number, links: number): string {
  const parts: string[] = [];
  if (scripts) parts.push(`${scripts} ${scripts === 1 ? 'script' : 'scripts'}`);
  if (links) parts.push(`${links} ${links === 1 ? 'enlace' : 'enlaces'}`);
  if (!parts.length) return '';
  return `Se ignoraron ${parts.join(' y ')} del PDF: solo se importa el dibujo.`;
}

/** An ".ai" file saved without PDF content still carries a PDF page that says so. */
function aiWithoutPdf(bytes: Uint8Array): boolean {
  const text = new TextDecoder('latin1').decode(bytes.subarray(0, Math.min(bytes.length, 1 << 20)));
  return /saved without PDF Content|without PDF content/i.test(text);
}

/** The page's fonts, glyph outlines and images as pdf.js holds them once the operator list is complete. */
function pageObjects(page: PDFPageProxy): PageObjects & { image(objId: string): InlineImage | null } {
  const common = page.commonObjs as unknown as { has(id: string): boolean; get(id: string): unknown };
  const own = page.objs as unknown as { has(id: string): boolean; get(id: string): unknown };
  const lookup = (id: string, store: typeof common): unknown => (store.has(id) ? store.get(id) : null);
  const image = (objId: string): InlineImage | null => {
    const v = lookup(objId, objId.startsWith('g_') ? common : own) as InlineImage | null;
    return v && v.width > 0 && v.height > 0 ? v : null;
  };
  return {
    font(loadedName) {
      return lookup(loadedName, common) as ReturnType<PageObjects['font']>;
    },
    glyphPath(loadedName, fontChar) {
      const info = lookup(`${loadedName}_path_${fontChar}`, common) as { path?: ArrayLike<number> } | null;
      return info?.path ?? null;
    },
    imageSize(objId) {
      const img = image(objId);
      return img ? [img.width, img.height] : null;
    },
    image,
  };
}

// ---------------------------------------------------------------------------
// Objects

async function buildGroup(result: PageResult): Promise<Group> {
  const objects: FabricObject[] = [];
  let missing = 0;
  for (let i = 0; i < result.records.length; i++) {
    const r = result.records[i];
    const o = r.kind === 'path' ? pathObject(r) : await imageObject(r, result.images);
    if (o) objects.push(o);
    else missing++;
    // Long pages: let the busy overlay breathe.
    if (i % 2000 === 1999) await new Promise((res) => setTimeout(res, 0));
  }
  result.missingImages += missing;
  if (!objects.length) throw new UserError(PDF_MESSAGES.empty);
  return new Group(objects);
}

function pathObject(r: PathRecord): FabricObject {
  const path = new Path(r.d as TComplexPathData, {
    fill: r.fill ? r.fill.hex : null,
    fillRule: r.evenOdd ? 'evenodd' : 'nonzero',
    stroke: r.stroke ? r.stroke.hex : null,
    strokeWidth: r.stroke ? r.strokeWidth : 0,
    strokeLineCap: r.lineCap,
    strokeLineJoin: r.lineJoin,
    strokeMiterLimit: r.miterLimit,
    strokeDashArray: r.dash,
    strokeDashOffset: r.dashOffset,
    strokeUniform: true,
    opacity: r.opacity,
  });
  path.set({ left: path.pathOffset.x, top: path.pathOffset.y });
  const cmyk: { fill?: number[]; stroke?: number[] } = {};
  if (r.fill?.cmyk) cmyk.fill = [...r.fill.cmyk];
  if (r.stroke?.cmyk) cmyk.stroke = [...r.stroke.cmyk];
  if (cmyk.fill || cmyk.stroke) (path as EdObject).vCmyk = cmyk;
  return withClip(path, r.clips);
}

/** The innermost clipping outline as the object's clip path (positioned from the object's centre). */
function withClip(o: FabricObject, clips: ClipShape[]): FabricObject {
  const c = clips[clips.length - 1];
  if (!c) return o;
  // Only an untransformed object's own frame is the page's: others are wrapped in a group that is.
  const holder = o instanceof Path ? o : new Group([o]);
  const centre = holder.getCenterPoint();
  // A copy: one clipping outline may serve many objects.
  const clip = new Path(c.d.map((cmd) => [...cmd]) as TComplexPathData, { fillRule: c.evenOdd ? 'evenodd' : 'nonzero', fill: '#000000', stroke: null, strokeWidth: 0 });
  clip.set({ left: clip.pathOffset.x - centre.x, top: clip.pathOffset.y - centre.y });
  holder.clipPath = clip;
  return holder;
}

async function imageObject(r: ImageRecord, images: Map<string, InlineImage>): Promise<FabricObject | null> {
  const data = typeof r.ref === 'string' ? images.get(r.ref) : r.ref;
  if (!data) return null;
  const url = await imageUrl(data);
  if (!url) return null;
  const img = await FabricImage.fromURL(url);
  const w = img.width || data.width;
  const h = img.height || data.height;
  // The record maps image pixels to the page; the object's transform maps its centre.
  const m = compose(r.matrix, [1, 0, 0, 1, w / 2, h / 2]);
  util.applyTransformToObject(img, m);
  img.set({ opacity: r.opacity });
  return withClip(img, r.clips);
}

/** pdf.js's decoded image as a PNG object address (kept for the run, as imported images are). */
async function imageUrl(img: InlineImage): Promise<string | null> {
  const { width, height } = img;
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  const ctx = canvas.getContext('2d');
  if (!ctx) return null;
  if (img.bitmap) {
    ctx.drawImage(img.bitmap as CanvasImageSource, 0, 0);
  } else if (img.data) {
    const rgba = toRgba(img, width, height);
    if (!rgba) return null;
    ctx.putImageData(new ImageData(rgba, width, height), 0, 0);
  } else {
    return null;
  }
  const blob = await new Promise<Blob | null>((res) => canvas.toBlob(res, 'image/png'));
  canvas.width = canvas.height = 0;
  return blob ? URL.createObjectURL(blob) : null;
}

/** pdf.js's pixel kinds (ImageKind): 1 bit grey (1 = white), 8-bit RGB, 8-bit RGBA. */
function toRgba(img: InlineImage, width: number, height: number): Uint8ClampedArray<ArrayBuffer> | null {
  const src = img.data!;
  const out = new Uint8ClampedArray(width * height * 4);
  if (img.kind === 3 && src.length >= out.length) {
    out.set(src.subarray(0, out.length));
  } else if (img.kind === 2 && src.length >= width * height * 3) {
    for (let i = 0, j = 0; j < out.length; i += 3, j += 4) {
      out[j] = src[i];
      out[j + 1] = src[i + 1];
      out[j + 2] = src[i + 2];
      out[j + 3] = 255;
    }
  } else if (img.kind === 1) {
    const row = (width + 7) >> 3;
    if (src.length < row * height) return null;
    for (let y = 0; y < height; y++)
      for (let x = 0; x < width; x++) {
        const v = (src[y * row + (x >> 3)] >> (7 - (x & 7))) & 1 ? 255 : 0;
        const j = (y * width + x) * 4;
        out[j] = out[j + 1] = out[j + 2] = v;
        out[j + 3] = 255;
      }
  } else {
    return null;
  }
  return out;
}

// ---------------------------------------------------------------------------
// The notice

/** What was left out or simplified, in the user's terms, or '' when nothing was. */
export function noticeText(o: Omitted, pages: number, missingImages: number): string {
  const out: string[] = [];
  if (o.glyphs) out.push(`${o.glyphs} ${o.glyphs === 1 ? 'letra' : 'letras'} de textos que no se pudieron convertir a curvas (su fuente no viene en el archivo o es de un tipo que no se admite)`);
  if (o.shadings) out.push(`${o.shadings} ${o.shadings === 1 ? 'relleno' : 'rellenos'} con degradado o trama`);
  if (o.masks) out.push(`${o.masks} ${o.masks === 1 ? 'máscara' : 'máscaras'} de imagen`);
  if (missingImages) out.push(`${missingImages} ${missingImages === 1 ? 'imagen' : 'imágenes'} que no se pudieron leer`);
  const parts: string[] = [];
  if (out.length) {
    const list = out.length === 1 ? out[0] : `${out.slice(0, -1).join(', ')} y ${out[out.length - 1]}`;
    parts.push(`Se dejaron fuera ${list}: conviértelos a curvas o a imagen en el programa de origen si los necesitas.`);
  }
  if (o.clipsSimplified)
    parts.push(`${o.clipsSimplified} ${o.clipsSimplified === 1 ? 'objeto tenía' : 'objetos tenían'} varios recortes; se conservó el más interior.`);
  if (pages > 1) parts.push(`Se importó la primera página de ${pages}.`);
  return parts.join(' ');
}
