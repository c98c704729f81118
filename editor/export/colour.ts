// The colour engine on the page: the CMYK output profiles (the packaged one
// and the user's, kept in the browser's database), single colours, bitmaps
// in blocks that let the interface breathe, and the soft proof. The pixel
// work is done by the engine's Little CMS transforms, made once per profile
// and settings and reused. Loaded the first time a CMYK feature is used.
import type { DocColor } from '../core/editor';
import { getEngine, type ColourEngine, type ColourSettings } from '../engine';
import { toast } from '../ui/toolkit';
import { BUILTIN_PROFILE, intentNumber, type Cmyk, type Rgb } from './doc-color';

export interface ProfileEntry {
  id: string;
  name: string;
  space: string;
  builtin: boolean;
}

/** The packaged profile as the lists name it. */
export const BUILTIN_NAME = 'FOGRA39 – offset estucado (FOGRA39L)';

const SRGB_URL = 'icc/sRGB.icc';
const BUILTIN_URL = 'icc/FOGRA39L_coated.icc';
const DB_NAME = 'trazalia-color';
const STORE = 'perfiles';
/** Larger files are not profiles a print shop hands out; the engine refuses them too. */
export const MAX_PROFILE_BYTES = 32 * 1024 * 1024;
/** Pixels converted per engine call, so that the working buffers stay small and the page can repaint between blocks. */
export const BLOCK_PIXELS = 1 << 18;

/** The colour settings the engine reads from a Document's record. */
export type ColourRecord = Pick<DocColor, 'profile' | 'intent' | 'bpc'>;

interface StoredProfile {
  name: string;
  space: string;
  bytes: Uint8Array;
}

// ------------------------------------------------------------------ engine

let loading: Promise<ColourEngine> | undefined;

/** Starts (or awaits) the engine with the sRGB working space; every caller shares one start-up. */
export function preloadCms(): Promise<ColourEngine> {
  if (!loading) {
    loading = (async () => {
      const cms = (await getEngine()).colourEngine();
      try {
        // Without the packaged file Little CMS's own sRGB serves, silently.
        cms.setWorkingSpace(await fetchBytes(SRGB_URL));
      } catch (err) {
        console.warn('perfil sRGB', err);
      }
      return cms;
    })();
    loading.catch(() => {
      loading = undefined; // a failed start may be retried
    });
  }
  return loading;
}

async function fetchBytes(path: string): Promise<Uint8Array> {
  const url = new URL(path, document.baseURI).href;
  const res = await fetch(url);
  if (!res.ok) throw new Error(`${url}: ${res.status}`);
  return new Uint8Array(await res.arrayBuffer());
}

let builtinBytes: Promise<Uint8Array> | undefined;
function packagedProfile(): Promise<Uint8Array> {
  if (!builtinBytes) {
    builtinBytes = fetchBytes(BUILTIN_URL);
    builtinBytes.catch(() => {
      builtinBytes = undefined;
    });
  }
  return builtinBytes;
}

/** Profile ids already checked, each with the id the engine converts with. */
const resolved = new Map<string, Promise<string>>();

/**
 * Makes sure the engine holds the profile the settings name and returns the
 * id to convert with: a user profile that is not on this machine (a project
 * from elsewhere, a cleared browser) gives way to the packaged one, and the
 * user is told once.
 */
function useProfile(cms: ColourEngine, id: string): Promise<string> {
  let p = resolved.get(id);
  if (!p) {
    p = (async () => {
      if (id !== BUILTIN_PROFILE) {
        const stored = await readStored(id).catch(() => undefined);
        if (stored) {
          try {
            cms.addProfile(id, stored.bytes);
            return id;
          } catch (err) {
            console.warn('perfil guardado', id, err);
          }
        }
        toast(
          `El perfil de color de este documento no está en este equipo: se usa «${BUILTIN_NAME}». ` +
            'Carga el perfil de tu imprenta en Propiedades → Color e impresión.',
          'info',
          8000,
        );
      }
      if (!cms.has(BUILTIN_PROFILE)) cms.addProfile(BUILTIN_PROFILE, await packagedProfile());
      return BUILTIN_PROFILE;
    })();
    resolved.set(id, p);
    p.catch(() => resolved.delete(id));
  }
  return p;
}

async function ready(settings: ColourRecord): Promise<[ColourEngine, string, ColourSettings]> {
  const cms = await preloadCms();
  const id = await useProfile(cms, typeof settings.profile === 'string' && settings.profile ? settings.profile : BUILTIN_PROFILE);
  return [cms, id, { intent: intentNumber(settings.intent), bpc: settings.bpc !== false, pureBlack: false }];
}

// ------------------------------------------------------------ profile store

let dbOpen: Promise<IDBDatabase> | undefined;

function db(): Promise<IDBDatabase> {
  if (!dbOpen) {
    dbOpen = new Promise<IDBDatabase>((resolve, reject) => {
      if (typeof indexedDB === 'undefined') {
        reject(new Error('Este navegador no permite guardar perfiles (sin base de datos local).'));
        return;
      }
      const req = indexedDB.open(DB_NAME, 1);
      req.onupgradeneeded = () => {
        if (!req.result.objectStoreNames.contains(STORE)) req.result.createObjectStore(STORE);
      };
      req.onsuccess = () => resolve(req.result);
      req.onerror = () => reject(req.error ?? new Error('No se pudo abrir la base de datos de perfiles.'));
      req.onblocked = () => reject(new Error('La base de datos de perfiles está bloqueada por otra ventana.'));
    });
    dbOpen.catch(() => {
      dbOpen = undefined;
    });
  }
  return dbOpen;
}

function request<T>(r: IDBRequest<T>): Promise<T> {
  return new Promise((resolve, reject) => {
    r.onsuccess = () => resolve(r.result);
    r.onerror = () => reject(r.error ?? new Error('error de la base de datos'));
  });
}

async function readStored(id: string): Promise<StoredProfile | undefined> {
  const d = await db();
  const v = (await request(d.transaction(STORE, 'readonly').objectStore(STORE).get(id))) as StoredProfile | undefined;
  if (!v || typeof v !== 'object' || !(v.bytes instanceof Uint8Array)) return undefined;
  return v;
}

function builtinEntry(): ProfileEntry {
  return { id: BUILTIN_PROFILE, name: BUILTIN_NAME, space: 'CMYK', builtin: true };
}

/** The packaged profile, then the user's in the order they were added. */
export async function listProfiles(): Promise<ProfileEntry[]> {
  const list = [builtinEntry()];
  let d: IDBDatabase;
  try {
    d = await db();
  } catch (err) {
    console.warn('perfiles guardados', err);
    return list;
  }
  const store = d.transaction(STORE, 'readonly').objectStore(STORE);
  const [keys, values] = await Promise.all([request(store.getAllKeys()), request(store.getAll())]);
  keys.forEach((k, i) => {
    const v = values[i] as Partial<StoredProfile> | undefined;
    if (typeof k !== 'string' || !v || typeof v !== 'object') return;
    list.push({ id: k, name: String(v.name ?? k), space: String(v.space ?? 'CMYK'), builtin: false });
  });
  return list;
}

let lastId = '';
/** "u" and the time in milliseconds in base 36, never the same twice in one run. */
function newProfileId(): string {
  let t = Date.now();
  let id = `u${t.toString(36)}`;
  while (id <= lastId && id.length <= lastId.length) id = `u${(++t).toString(36)}`;
  lastId = id;
  return id;
}

/**
 * Adds a CMYK output profile the user chose. The profile must open in the
 * engine as a CMYK output profile (the reason is given when it does not);
 * only then is it stored. Its description names it, else `name`.
 */
export async function addProfile(bytes: Uint8Array, name: string): Promise<ProfileEntry> {
  // Refused before the bytes are copied into the engine, with the engine's own words.
  if (bytes.byteLength > MAX_PROFILE_BYTES) throw new Error('El archivo es demasiado grande para ser un perfil ICC (más de 32 MB).');
  const cms = await preloadCms();
  const id = newProfileId();
  cms.addProfile(id, bytes); // throws with the reason in Spanish
  const label = cms.description(id).trim() || name.trim() || id;
  const value: StoredProfile = { name: label, space: 'CMYK', bytes: bytes.slice() };
  try {
    const d = await db();
    const tx = d.transaction(STORE, 'readwrite');
    tx.objectStore(STORE).add(value, id);
    await new Promise<void>((resolve, reject) => {
      tx.oncomplete = () => resolve();
      tx.onerror = () => reject(tx.error ?? new Error('error de la base de datos'));
      tx.onabort = () => reject(tx.error ?? new Error('operación cancelada'));
    });
  } catch (err) {
    console.error('guardar perfil', err);
    const why = err instanceof Error && err.name === 'QuotaExceededError' ? ' (no queda espacio en el navegador)' : '';
    throw new Error(`No se pudo guardar el perfil en este equipo${why}.`);
  }
  resolved.set(id, Promise.resolve(id));
  return { id, name: label, space: 'CMYK', builtin: false };
}

/** A profile's bytes; an id that is not stored here gives the packaged profile. */
export async function profileBytes(id: string): Promise<Uint8Array> {
  if (id !== BUILTIN_PROFILE) {
    const stored = await readStored(id).catch(() => undefined);
    if (stored) return stored.bytes;
  }
  return packagedProfile();
}

// ------------------------------------------------------------- conversions

/** RGB (0…255) to CMYK percentages with one decimal. */
export async function rgbToCmyk(rgb: Rgb, settings: ColourRecord): Promise<Cmyk> {
  const [cms, id, s] = await ready(settings);
  const c = cms.rgbToCmyk(id, s, Uint8Array.from(rgb.map((v) => Math.min(255, Math.max(0, Math.round(v))))));
  return [c[0], c[1], c[2], c[3]];
}

/** CMYK percentages (clamped to 0…100) to RGB (0…255). */
export async function cmykToRgb(cmyk: Cmyk, settings: ColourRecord): Promise<Rgb> {
  const [cms, id, s] = await ready(settings);
  const c = cms.cmykToRgb(id, s, Float64Array.from(cmyk, (v) => (Number.isFinite(v) ? v : 0)));
  return [c[0], c[1], c[2]];
}

/** Gives the interface a turn (input, repaint) without the 4 ms clamp of nested timers. */
export function yieldToInterface(): Promise<void> {
  const s = (globalThis as { scheduler?: { yield?: () => Promise<void> } }).scheduler;
  if (s?.yield) return s.yield();
  return new Promise((resolve) => {
    const ch = new MessageChannel();
    ch.port1.onmessage = () => resolve();
    ch.port2.postMessage(null);
  });
}

/**
 * RGBA pixels composited over white to CMYK bytes (four per pixel, 0…255 =
 * 0…100 % ink), in blocks of `BLOCK_PIXELS`, reporting the fraction done and
 * yielding between blocks. `stillWanted`, when given, is asked after every
 * block; false abandons the work with `Abandoned`. Without `overWhite` the
 * colours are converted as they are, for outputs that carry the alpha
 * themselves (a soft mask, a plate bitmap with alpha).
 */
export async function imageToCmyk(
  rgba: Uint8Array | Uint8ClampedArray,
  width: number,
  height: number,
  settings: ColourRecord,
  onProgress?: (fraction: number) => void,
  stillWanted?: () => boolean,
  overWhite = true,
): Promise<Uint8Array> {
  const n = width * height;
  if (!Number.isInteger(n) || n < 0 || rgba.length < n * 4) throw new Error('La imagen no tiene los píxeles que dice su tamaño.');
  const [cms, id, s] = await ready(settings);
  const out = new Uint8Array(n * 4);
  for (let i = 0; i < n; i += BLOCK_PIXELS) {
    const end = Math.min(n, i + BLOCK_PIXELS);
    cms.imageToCmyk(id, s, rgba.subarray(i * 4, end * 4), out.subarray(i * 4, end * 4), overWhite);
    onProgress?.(end / n);
    if (end < n) {
      await yieldToInterface();
      if (stillWanted && !stillWanted()) throw new Abandoned();
    }
  }
  return out;
}

/** Runs `work` over the pixels a block at a time, with a turn for the interface between blocks. */
async function inBlocks(
  rgba: Uint8Array | Uint8ClampedArray,
  width: number,
  height: number,
  work: (block: Uint8Array | Uint8ClampedArray) => void,
  stillWanted?: () => boolean,
): Promise<void> {
  const n = width * height;
  if (!Number.isInteger(n) || n < 0 || rgba.length < n * 4) throw new Error('La imagen no tiene los píxeles que dice su tamaño.');
  for (let i = 0; i < n; i += BLOCK_PIXELS) {
    const end = Math.min(n, i + BLOCK_PIXELS);
    work(rgba.subarray(i * 4, end * 4));
    if (end < n) {
      await yieldToInterface();
      if (stillWanted && !stillWanted()) throw new Abandoned();
    }
  }
}

/** RGBA pixels in place as they will print (alpha kept), in blocks with turns for the interface. */
export async function softProof(
  rgba: Uint8Array | Uint8ClampedArray,
  width: number,
  height: number,
  settings: ColourRecord,
  stillWanted?: () => boolean,
): Promise<void> {
  const [cms, id, s] = await ready(settings);
  await inBlocks(rgba, width, height, (block) => cms.softProof(id, s, block), stillWanted);
}

/**
 * RGBA pixels in place as one ink plate (0 C, 1 M, 2 Y, 3 K) shows them:
 * the plate's coverage in the ink's display colour `ink`; with `pureBlack`
 * a pixel shown exactly black is all K. In blocks, like `softProof`.
 */
export async function plateView(
  rgba: Uint8Array | Uint8ClampedArray,
  width: number,
  height: number,
  settings: ColourRecord & { pureBlack: boolean },
  plate: number,
  ink: readonly [number, number, number],
  stillWanted?: () => boolean,
): Promise<void> {
  const [cms, id, s] = await ready(settings);
  const withBlack = { ...s, pureBlack: settings.pureBlack };
  await inBlocks(rgba, width, height, (block) => cms.plateView(id, withBlack, plate, ink, block), stillWanted);
}

/** Work given up because its result is no longer wanted; not a failure to report. */
export class Abandoned extends Error {
  constructor() {
    super('abandonado');
    this.name = 'Abandoned';
  }
}
