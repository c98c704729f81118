// Project files (".trazalia"): the whole design as one UTF-8 JSON text — the
// Document record, every object with its custom properties, images as data
// addresses and the user fonts its texts use — and opening it back.
import { FabricObject, util } from 'fabric';
import type { DocRecord, Editor } from './editor';
import { persistedProperties } from './editor';
import type { History, SerialObject } from './history';
import { walkObjects } from './history';
import { cleanGuides } from './guides';
import { clampDocMm } from './shapes';

export interface ProjectFile {
  app: 'Trazalia';
  version: number;
  doc: DocRecord;
  canvas: { version?: string; objects: SerialObject[] };
  fonts: unknown[];
}

// Each temporary image address of this run is encoded once.
const dataUrlCache = new Map<string, Promise<string>>();

function blobToDataUrl(url: string): Promise<string> {
  let p = dataUrlCache.get(url);
  if (!p) {
    p = fetch(url)
      .then((r) => r.blob())
      .then(
        (blob) =>
          new Promise<string>((resolve, reject) => {
            const reader = new FileReader();
            reader.onload = () => resolve(reader.result as string);
            reader.onerror = () => reject(reader.error);
            reader.readAsDataURL(blob);
          }),
      );
    dataUrlCache.set(url, p);
    p.catch(() => dataUrlCache.delete(url));
  }
  return p;
}

/**
 * Turns every image address of this run ("blob:") in serialised objects into
 * a data address with the same content, so the objects stand on their own.
 * With `keepOriginals` (projects) the kept original pixels of edited images
 * are converted too; otherwise (copies for output) they are dropped.
 */
export async function makeImagesSelfContained(objects: SerialObject[], keepOriginals = false): Promise<void> {
  const pending: Promise<void>[] = [];
  walkObjects(objects, (o) => {
    const fields = keepOriginals ? (['src', 'origSrc', 'vPerspSrc'] as const) : (['src'] as const);
    for (const f of fields) {
      const v = o[f];
      if (typeof v === 'string' && v.startsWith('blob:')) pending.push(blobToDataUrl(v).then((d) => void (o[f] = d)));
    }
    if (!keepOriginals) {
      delete o.origSrc;
      delete o.vOrigCrop;
      delete o.vPerspSrc;
    }
  });
  await Promise.all(pending);
}

/** The project text of the current design. */
export async function buildProjectText(ed: Editor): Promise<string> {
  const canvas = ed.canvas.toObject(persistedProperties) as ProjectFile['canvas'];
  // A project keeps each edited image's original pixels, so "Volver a la
  // imagen original" and the restore brush still work after reopening it.
  await makeImagesSelfContained(canvas.objects, true);
  const fonts = (await ed.fontHooks?.toEmbed(canvas)) ?? [];
  const file: ProjectFile = { app: 'Trazalia', version: 1, doc: ed.doc, canvas, fonts };
  return JSON.stringify(file);
}

/** Builds every object of a serialised surface without touching the page. */
async function buildObjects(objects: SerialObject[]): Promise<FabricObject[]> {
  walkObjects(objects, (o) => {
    // Images travel inside the file; a project never makes the editor fetch
    // from elsewhere.
    if (typeof o.src === 'string' && !o.src.startsWith('data:')) {
      throw new Error('El proyecto contiene una imagen externa que no se puede abrir.');
    }
    // The kept original pixels of an edited image travel as data too; any
    // other address is dropped (the image opens, without its original).
    for (const f of ['origSrc', 'vPerspSrc'] as const) {
      if (f in o && (typeof o[f] !== 'string' || !(o[f] as string).startsWith('data:'))) {
        delete o[f];
        if (f === 'origSrc') delete o.vOrigCrop;
      }
    }
  });
  const built = (await util.enlivenObjects(objects)) as FabricObject[];
  if (built.length !== objects.length) throw new Error('El proyecto contiene objetos que no se pueden crear.');
  return built;
}

/**
 * Opens a project text. Everything is read and built first; only then does
 * it replace the open document, so a damaged file leaves the document as it
 * was.
 */
export async function openProjectText(ed: Editor, history: History, text: string): Promise<void> {
  const file = JSON.parse(text) as Partial<ProjectFile> | null;
  if (!file || typeof file !== 'object' || file.app !== 'Trazalia') throw new Error('No es un proyecto de Trazalia');
  const canvas = file.canvas && typeof file.canvas === 'object' ? file.canvas : { objects: [] };
  const objects = Array.isArray(canvas.objects) ? canvas.objects : [];
  const doc: DocRecord = { ...ed.doc, ...(file.doc && typeof file.doc === 'object' ? file.doc : {}) };
  doc.widthMm = clampDocMm(Number(doc.widthMm));
  doc.heightMm = clampDocMm(Number(doc.heightMm));
  if (typeof doc.background !== 'string') doc.background = '#ffffff';
  // An opened project shows its own guides, and none when it has none: the
  // guides belong to the design, not to whatever was open before.
  // (No list and an empty list are the same state; it is kept in one form.)
  const guides = cleanGuides(file.doc && typeof file.doc === 'object' ? file.doc.guides : undefined);
  if (guides.length) doc.guides = guides;
  else delete doc.guides;

  if (Array.isArray(file.fonts)) await ed.fontHooks?.loadEmbedded(file.fonts);
  await ed.fontHooks?.prepare(canvas);
  const built = await buildObjects(objects);

  const c = ed.canvas;
  c.discardActiveObject();
  ed.doc = doc;
  ed.suspendHistory++;
  try {
    c.remove(...c.getObjects());
    c.add(...built);
  } finally {
    ed.suspendHistory--;
  }
  ed.fitPage();
  c.requestRenderAll();
  ed.emit('doc-loaded');
  ed.emit('changed');
  history.reset();
}
