// Project files (".trazalia"): the whole design as one UTF-8 JSON text — the
// Document record, every object with its custom properties, images as data
// addresses and the user fonts its texts use — and opening it back.
import { FabricObject, classRegistry, util } from 'fabric';
import type { DocRecord, Editor } from './editor';
import { persistedProperties } from './editor';
import type { History, SerialObject } from './history';
import { walkObjects } from './history';
import { cleanGuides } from './guides';
import { clampDocMm } from './shapes';
import { UserError, projectMessages } from './failures';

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

/**
 * What a project may hold, checked before anything is built. Each is far
 * above what a real design reaches (a traced photograph has some 20,000
 * paths; a sign rarely nests groups more than five deep) and low enough that
 * building and drawing it cannot exhaust the view (drawing recurses once per
 * group level).
 */
export const projectLimits = {
  /** Groups inside groups. */
  depth: 100,
  /** Objects, counting group members and clip paths. */
  objects: 200_000,
  /** Path commands and polygon points together. */
  commands: 5_000_000,
  /** Characters of embedded images and fonts (data addresses, base64). */
  embeddedChars: 600_000_000,
  /** Largest coordinate or size in surface pixels (about 2.6 km). */
  coordinate: 1e7,
} as const;

const NUMERIC_FIELDS = ['left', 'top', 'width', 'height', 'scaleX', 'scaleY', 'angle', 'skewX', 'skewY', 'strokeWidth', 'fontSize', 'radius', 'rx', 'ry', 'opacity'] as const;

const countText = (n: number) => n.toLocaleString('es-ES');

/**
 * Refuses a project that is damaged or beyond the limits before anything is
 * built: unknown object kinds, absurd numbers, too deep, too many objects,
 * commands or embedded bytes. Walks without recursion, so any depth is read
 * safely.
 */
export function checkProjectObjects(objects: unknown[], fonts: unknown[] = []): void {
  const L = projectLimits;
  let count = 0;
  let commands = 0;
  let embedded = 0;
  for (const f of fonts) if (f && typeof f === 'object' && typeof (f as { data?: unknown }).data === 'string') embedded += (f as { data: string }).data.length;
  const stack: { list: unknown[]; depth: number }[] = [{ list: objects, depth: 0 }];
  const label = (o: Record<string, unknown>) => (typeof o.name === 'string' && o.name ? `«${o.name}»` : `de tipo ${String(o.type)}`);
  const finite = (v: unknown) => typeof v === 'number' && Number.isFinite(v) && Math.abs(v) <= L.coordinate;
  while (stack.length) {
    const { list, depth } = stack.pop()!;
    if (depth > L.depth) {
      throw new UserError(`El proyecto tiene grupos dentro de grupos a más de ${L.depth} niveles: está dañado o no lo hizo Trazalia.`);
    }
    for (const item of list) {
      if (!item || typeof item !== 'object') throw new UserError('El proyecto contiene un objeto dañado.');
      const o = item as Record<string, unknown>;
      if (++count > L.objects) {
        throw new UserError(`El proyecto tiene más de ${countText(L.objects)} objetos, demasiados para abrirlo.`);
      }
      const type = typeof o.type === 'string' ? o.type : '';
      if (!type || !classRegistry.has(type)) {
        throw new UserError(`El proyecto contiene un tipo de objeto que esta versión no conoce: «${type || 'sin tipo'}».`);
      }
      for (const f of NUMERIC_FIELDS) {
        if (f in o && o[f] !== undefined && !finite(o[f])) {
          throw new UserError(`El proyecto contiene un objeto ${label(o)} con una posición o un tamaño no válidos: el archivo está dañado.`);
        }
      }
      for (const f of ['src', 'origSrc', 'vPerspSrc'] as const) if (typeof o[f] === 'string') embedded += (o[f] as string).length;
      if (Array.isArray(o.path)) {
        commands += o.path.length;
        for (const cmd of o.path) {
          if (!Array.isArray(cmd)) throw new UserError(`El proyecto contiene un trazado dañado (${label(o)}).`);
          for (let k = 1; k < cmd.length; k++) {
            if (!finite(cmd[k])) throw new UserError(`El proyecto contiene un trazado con coordenadas no válidas (${label(o)}): el archivo está dañado.`);
          }
        }
      }
      if (Array.isArray(o.points)) {
        commands += o.points.length;
        for (const p of o.points as { x?: unknown; y?: unknown }[]) {
          if (!p || !finite(p.x) || !finite(p.y)) throw new UserError(`El proyecto contiene una forma con puntos no válidos (${label(o)}): el archivo está dañado.`);
        }
      }
      if (commands > L.commands) {
        throw new UserError(`El proyecto tiene más de ${countText(L.commands)} nodos, demasiados para abrirlo.`);
      }
      if (embedded > L.embeddedChars) {
        throw new UserError('Las imágenes y fuentes del proyecto ocupan demasiado (más de 450 MB) para abrirlo.');
      }
      if (Array.isArray(o.objects)) stack.push({ list: o.objects, depth: depth + 1 });
      if (o.clipPath && typeof o.clipPath === 'object') stack.push({ list: [o.clipPath], depth: depth + 1 });
    }
  }
}

/** Builds every object of a serialised surface without touching the page. */
async function buildObjects(objects: SerialObject[]): Promise<FabricObject[]> {
  walkObjects(objects, (o) => {
    // Images travel inside the file; a project never makes the editor fetch
    // from elsewhere.
    if (typeof o.src === 'string' && !o.src.startsWith('data:')) {
      throw new UserError('El proyecto contiene una imagen externa que no se puede abrir.');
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
  if (built.length !== objects.length) throw new UserError('El proyecto contiene objetos que no se pueden crear.');
  return built;
}

/**
 * Opens a project text. Everything is read and built first; only then does
 * it replace the open document, so a damaged file leaves the document as it
 * was.
 */
export async function openProjectText(ed: Editor, history: History, text: string): Promise<void> {
  // A project is a JSON record; anything else (a picture, a program, text)
  // is not one, while a record that does not parse was cut off or damaged.
  if (!text.replace(/^\uFEFF/, '').trimStart().startsWith('{')) throw new UserError(projectMessages.notProject);
  let file: Partial<ProjectFile> | null;
  try {
    file = JSON.parse(text) as Partial<ProjectFile> | null;
  } catch (err) {
    throw new UserError(projectMessages.cutOff, { cause: err });
  }
  if (!file || typeof file !== 'object' || file.app !== 'Trazalia') throw new UserError(projectMessages.notProject);
  const canvas = file.canvas && typeof file.canvas === 'object' ? file.canvas : { objects: [] };
  const objects = Array.isArray(canvas.objects) ? canvas.objects : [];
  checkProjectObjects(objects, Array.isArray(file.fonts) ? file.fonts : []);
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
