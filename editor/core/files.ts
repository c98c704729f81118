// File exchange: every file the editor writes (through the Host's save dialog
// and raw writes, or as a download in a plain browser) and every file it
// takes in (picker, drop, paste), routed by extension and type.
import type { FabricObject } from 'fabric';
import type { Editor } from './editor';
import { hostInvoke } from './host';
import { UserError, failureMessage, kindOfExtension } from './failures';
import { MAX_PIXELS, imageSize } from './image-size';

export interface FileToWrite {
  data: string | Uint8Array | ArrayBuffer;
  filename: string;
  mime?: string;
}

/** What importing a project or a font needs from the parts that own them. */
export interface ImportHandlers {
  openProjectText(text: string): Promise<void>;
  addFontFile(bytes: Uint8Array, fileName: string): Promise<void>;
  addFontZip(bytes: Uint8Array, fileName: string): Promise<void>;
  /** Tells the user a file could not be opened (shown for `durationMs`, or the usual time). */
  reportError(message: string, durationMs?: number): void;
  /** Tells the user something that is not a failure (an import they stopped). */
  reportNote(message: string): void;
}

function toBytes(data: FileToWrite['data']): Uint8Array {
  if (typeof data === 'string') return new TextEncoder().encode(data);
  return data instanceof Uint8Array ? data : new Uint8Array(data);
}

/** Offers content as a download. */
export function downloadFile(data: FileToWrite['data'], filename: string, mime = 'application/octet-stream'): void {
  const blob = typeof data === 'string' ? new Blob([data], { type: mime }) : new Blob([toBytes(data) as BlobPart], { type: mime });
  const url = URL.createObjectURL(blob);
  const a = document.createElement('a');
  a.href = url;
  a.download = filename;
  a.style.display = 'none';
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 4000);
}

/**
 * Writes files: with the Host, one save dialog for all of them and then one
 * raw write each; without it, one download each. Returns where they went (a
 * path, a folder, a file name or "{n} archivos"), or null when the user
 * cancelled.
 */
export async function saveFiles(files: FileToWrite[]): Promise<string | null> {
  const invoke = hostInvoke();
  if (!invoke) {
    for (const f of files) downloadFile(f.data, f.filename, f.mime);
    return files.length === 1 ? files[0].filename : `${files.length} archivos`;
  }
  const paths = (await invoke('elegir_destino', { nombres: files.map((f) => f.filename) })) as string[] | null;
  if (!paths) return null;
  for (let i = 0; i < files.length; i++) {
    await invoke('escribir_archivo', toBytes(files[i].data), { headers: { 'x-ruta': encodeURIComponent(paths[i]) } });
  }
  if (files.length === 1) return paths[0];
  const first = paths[0] ?? '';
  return first.slice(0, Math.max(first.lastIndexOf('/'), first.lastIndexOf('\\')));
}

export function saveFile(data: FileToWrite['data'], filename: string, mime = 'application/octet-stream'): Promise<string | null> {
  return saveFiles([{ data, filename, mime }]);
}

export function readFile(file: Blob, mode: 'dataURL'): Promise<string>;
export function readFile(file: Blob, mode: 'arrayBuffer'): Promise<ArrayBuffer>;
export function readFile(file: Blob, mode?: string): Promise<string>;
export function readFile(file: Blob, mode?: string): Promise<string | ArrayBuffer> {
  return new Promise((resolve, reject) => {
    const r = new FileReader();
    r.onload = () => resolve(r.result as string | ArrayBuffer);
    r.onerror = () => reject(r.error ?? new Error('no se pudo leer el archivo'));
    if (mode === 'dataURL') r.readAsDataURL(file);
    else if (mode === 'arrayBuffer') r.readAsArrayBuffer(file);
    else r.readAsText(file);
  });
}

/** The file picker; resolves with the chosen files (none when cancelled). */
export function pickFiles(accept: string, multiple = false): Promise<File[]> {
  return new Promise((resolve) => {
    const input = document.createElement('input');
    input.type = 'file';
    input.accept = accept;
    input.multiple = multiple;
    input.style.display = 'none';
    input.addEventListener('change', () => {
      resolve([...(input.files ?? [])]);
      input.remove();
    });
    input.addEventListener('cancel', () => {
      resolve([]);
      input.remove();
    });
    document.body.append(input);
    input.click();
  });
}

/** Extension in lower case: the text after the last ".", the whole name without one. */
export function extensionOf(name: string): string {
  const dot = name.lastIndexOf('.');
  return (dot < 0 ? name : name.slice(dot + 1)).toLowerCase();
}

/** The file name without its last extension. */
function withoutExtension(name: string): string {
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(0, dot) : name;
}

/**
 * Adds an SVG drawing: one shape as it is, several as a group, centred on
 * the page, named and selected. The reading itself (styles, references,
 * viewports, fonts) lives with the other importers.
 */
export async function importSvgText(ed: Editor, text: string, name: string): Promise<FabricObject> {
  const { importSvgDrawing } = await import('../import/svg-import');
  return importSvgDrawing(ed, text, name);
}

/** Opens, loads or adds one file by its extension and type. */
export async function importFile(ed: Editor, file: File, handlers: ImportHandlers): Promise<void> {
  const ext = extensionOf(file.name);
  try {
    if (ext === 'trazalia') {
      await handlers.openProjectText(await readFile(file));
    } else if (['ttf', 'otf', 'woff', 'woff2'].includes(ext)) {
      await handlers.addFontFile(new Uint8Array(await readFile(file, 'arrayBuffer')), file.name);
    } else if (ext === 'zip') {
      await handlers.addFontZip(new Uint8Array(await readFile(file, 'arrayBuffer')), file.name);
    } else if (ext === 'svg' || file.type === 'image/svg+xml') {
      await importSvgText(ed, await readFile(file), file.name.replace(/\.svg$/i, ''));
    } else if (ext === 'dxf') {
      const { importDxf } = await import('../import/dxf-import');
      await importDxf(ed, new Uint8Array(await readFile(file, 'arrayBuffer')), withoutExtension(file.name));
    } else if (ext === 'pdf' || ext === 'ai') {
      const { importPdf } = await import('../import/pdf-import');
      await importPdf(ed, new Uint8Array(await readFile(file, 'arrayBuffer')), withoutExtension(file.name), ext);
    } else if (file.type.startsWith('image/')) {
      await addImageFile(ed, file);
    } else {
      handlers.reportError(`Formato no soportado: .${ext}`);
    }
  } catch (err) {
    // A stopped import is the user's own choice: said, but not as a failure.
    if (err instanceof Error && err.name === 'ImportCancelled') handlers.reportNote(err.message);
    else handlers.reportError(`No se pudo abrir ${file.name}: ${failureMessage(err, kindOfExtension(ext))}`, 6000);
  }
}

/**
 * Adds a bitmap file as an image. Its size is read from the file's header
 * first: a picture too large to hold (a header can claim 100,000 × 100,000
 * pixels in a few bytes) is refused before the view tries to decode it.
 */
async function addImageFile(ed: Editor, file: File): Promise<void> {
  const size = imageSize(new Uint8Array(await file.slice(0, 256 * 1024).arrayBuffer()));
  if (size && size.w * size.h > MAX_PIXELS) {
    const n = (v: number) => v.toLocaleString('es-ES');
    throw new UserError(`La imagen es demasiado grande (${n(size.w)} × ${n(size.h)} px).`);
  }
  const url = URL.createObjectURL(file);
  try {
    await ed.addImage(url, withoutExtension(file.name));
  } catch (err) {
    URL.revokeObjectURL(url);
    throw new UserError('La imagen está dañada o no es una imagen.', { cause: err });
  }
}

/** Each file in order, one after the other. */
export async function importFiles(ed: Editor, files: File[], handlers: ImportHandlers): Promise<void> {
  for (const f of files) await importFile(ed, f, handlers);
}

/**
 * Dropping files on the stage: a counter absorbs the enter and leave events
 * of inner elements while the hint shows.
 */
export function installDropHandling(ed: Editor, stage: HTMLElement, handlers: ImportHandlers): void {
  let depth = 0;
  stage.addEventListener('dragenter', (e) => {
    e.preventDefault();
    depth++;
    stage.classList.add('dragging');
  });
  stage.addEventListener('dragleave', () => {
    depth--;
    if (depth <= 0) stage.classList.remove('dragging');
  });
  stage.addEventListener('dragover', (e) => e.preventDefault());
  stage.addEventListener('drop', (e) => {
    e.preventDefault();
    depth = 0;
    stage.classList.remove('dragging');
    const files = [...(e.dataTransfer?.files ?? [])];
    void importFiles(ed, files, handlers);
  });
}

/** Drawing files that a paste imports like images (copied in a file manager). */
const PASTED_DRAWINGS = new Set(['svg', 'dxf', 'pdf', 'ai']);

/**
 * Pasting: image and drawing files are imported, SVG text becomes a drawing, anything
 * else pastes the editor's own clipboard.
 */
export function installPasteHandling(ed: Editor, handlers: ImportHandlers, blocked: () => boolean): void {
  document.addEventListener('paste', (e) => {
    if (blocked() || ed.isTyping(e)) return;
    e.preventDefault();
    const data = e.clipboardData;
    const files = [...(data?.files ?? [])].filter((f) => f.type.startsWith('image/') || PASTED_DRAWINGS.has(extensionOf(f.name)));
    if (files.length) {
      void importFiles(ed, files, handlers);
      return;
    }
    const text = data?.getData('text/plain') ?? '';
    if (text.includes('<svg')) {
      importSvgText(ed, text, 'SVG pegado').catch(() => ed.paste());
      return;
    }
    void ed.paste();
  });
}
