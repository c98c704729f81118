// The font library: one registry of every family the editor can set text in,
// whatever its origin — the families that ship with the program ("incluida"),
// font files the user loads or that a project brings ("usuario") and the fonts
// installed on the computer ("sistema", through the Host or the browser's
// local-font access). It picks the closest style for a requested weight and
// slant, registers that style with the page so text draws in it, hands parsed
// fonts to text-to-curves and packs font files into projects.
//
// Plain functions over one module registry. Browser-only facilities (FontFace,
// document.fonts, fetch, local-font access) are reached through small checks so
// the pure parts also run under Node.

import { UserError } from '../core/failures';
import { hostInvoke, isDesktop } from '../core/host';
import { walkObjects, type SerialObject } from '../core/history';
import { toast } from '../ui/toolkit';

export { isDesktop };

// ---------------------------------------------------------------------------
// Data model

export type FontOrigin = 'incluida' | 'usuario' | 'sistema';

/** An installed face as the Host lists it; `peso` is the face's exact weight. */
export interface HostFace {
  ruta: string;
  indice: number;
  /** Full name and PostScript name, the names the page can address the face by. */
  nombres: string[];
  peso: number;
}

/**
 * What the font parser gives back. Only the parts the library reads are typed;
 * text-to-curves uses the glyph access of the same object.
 */
export interface ParsedFont {
  names: Record<string, unknown>;
  tables: {
    os2?: { usWeightClass?: number; fsSelection?: number };
    head?: { macStyle?: number };
    [table: string]: unknown;
  };
  [member: string]: unknown;
}

/** One style of a family. Exactly one kind of origin plus the cached fields. */
export interface FontSource {
  /** Packaged file of an included family. */
  url?: string;
  /** The font file's bytes (user files, embedded fonts, and any source once read). */
  buffer?: ArrayBuffer;
  /** The parsed font, once needed. */
  parsed?: ParsedFont;
  /** WOFF2 bytes: drawn by the page but never parsed. */
  woff2?: boolean;
  /** A face installed on the computer, read through the Host. */
  sys?: HostFace;
  /** A face from the browser's local-font access; yields the face's file. */
  localBlob?: () => Promise<Blob>;
  /** The style is registered with the page. */
  faceLoaded?: boolean;
  /** The registration under way, shared by every caller that asks meanwhile. */
  loading?: Promise<void>;
  /** The last registration failed; preparing a document does not try again. */
  failed?: boolean;
  /** The page's face object, so a replaced style can be taken out of the page again. */
  face?: FontFace;
}

export interface FontFamilyRecord {
  family: string;
  origin: FontOrigin;
  /** Style key "{weight}|{italic}" → source, in insertion order. */
  sources: Map<string, FontSource>;
}

/** One font use of the design: family, weight 100…900, italic. */
export interface FontUse {
  family: string;
  weight: number;
  italic: boolean;
}

/** An item of a project's font list; `data` is the font file in standard Base64. */
export interface EmbeddedFont {
  family: string;
  weight: number;
  italic: boolean;
  data: string;
}

/** An entry of the included catalogue "/fonts/fonts.json". */
export interface CatalogueEntry {
  family: string;
  slug: string;
  weights: number[] | number;
}

/** A font record of the Host's `fuentes_sistema` list. */
export interface SystemFontRecord {
  ruta: string;
  indice: number;
  familia: string;
  completo: string;
  postscript: string;
  peso: number;
  cursiva: boolean;
}

export const CATALOGUE_URL = '/fonts/fonts.json';

/** Labels of the weight choosers. */
export const WEIGHT_NAMES: Readonly<Record<number, string>> = Object.freeze({
  100: 'Fina (100)',
  200: 'Extra fina (200)',
  300: 'Ligera (300)',
  400: 'Normal (400)',
  500: 'Media (500)',
  600: 'Semi negrita (600)',
  700: 'Negrita (700)',
  800: 'Extra negrita (800)',
  900: 'Negra (900)',
});

/** The label of a weight: its name from the table, else its number. */
export function weightLabel(weight: number): string {
  return WEIGHT_NAMES[weight] ?? String(weight);
}

const registry = new Map<string, FontFamilyRecord>();
const listeners: Array<() => void> = [];

/** Adds a change listener; it is called after every change of the registry and never removed. */
export function onFontsChanged(listener: () => void): void {
  listeners.push(listener);
}

function notify(): void {
  for (const listener of listeners) {
    try {
      listener();
    } catch (err) {
      // a panel's failure to redraw must not turn a loaded font into a failed load
      console.error(err);
    }
  }
}

/** Empties the registry and drops the listeners (tests only). */
export function resetFontLibraryForTest(): void {
  registry.clear();
  listeners.length = 0;
  parserModule = undefined;
  staleMeasurements.clear();
}

// ---------------------------------------------------------------------------
// Weights and style keys

/**
 * "bold"/"bolder" → 700; "normal", empty or absent → 400; anything else read as
 * a number, rounded to the nearest hundred (halves up) and clamped to 100…900;
 * not a number → 400.
 */
export function normWeight(value: unknown): number {
  if (value === undefined || value === null) return 400;
  if (typeof value === 'string') {
    const t = value.trim().toLowerCase();
    if (t === 'bold' || t === 'bolder') return 700;
    if (t === '' || t === 'normal') return 400;
  }
  const n = Number(value);
  if (!Number.isFinite(n)) return 400;
  const rounded = Math.floor(n / 100 + 0.5) * 100;
  return Math.min(900, Math.max(100, rounded));
}

/** Weight argument of the loading functions: true is bold, false normal, anything else normalised. */
function weightArg(weight: unknown): number {
  if (weight === true) return 700;
  if (weight === false) return 400;
  return normWeight(weight);
}

export function styleKey(weight: number, italic: boolean): string {
  return `${weight}|${italic ? 1 : 0}`;
}

export function parseStyleKey(key: string): { weight: number; italic: boolean } {
  const [w, i] = key.split('|');
  return { weight: Number(w), italic: i === '1' };
}

const WEIGHT_WORDS: ReadonlyArray<readonly [RegExp, number]> = [
  [/thin|hairline/, 100],
  [/extra ?light|ultra ?light/, 200],
  [/light/, 300],
  [/medium/, 500],
  [/semi ?bold|demi ?bold/, 600],
  [/extra ?bold|ultra ?bold/, 800],
  [/black|heavy/, 900],
  [/bold/, 700],
];

/** The weight named by the words of a text (substring matches, first row wins), or undefined. */
export function weightFromWords(text: string): number | undefined {
  const t = text.toLowerCase();
  for (const [pattern, weight] of WEIGHT_WORDS) if (pattern.test(t)) return weight;
  if (/regular|normal|book|roman/.test(t)) return 400;
  return undefined;
}

const STYLE_WORDS =
  /\b(?:extra ?light|ultra ?light|semi ?bold|demi ?bold|extra ?bold|ultra ?bold|thin|hairline|light|regular|book|normal|medium|bold|black|heavy|italic|oblique|condensed)\b/gi;

function collapseSpaces(text: string): string {
  return text.replace(/\s+/g, ' ').trim();
}

// ---------------------------------------------------------------------------
// Registry queries

const ORIGIN_ORDER: Record<FontOrigin, number> = { incluida: 0, usuario: 1, sistema: 2 };
let collator: Intl.Collator | undefined;

/** Every family: included first, then user, then installed; by name within an origin. */
export function fontFamilies(): FontFamilyRecord[] {
  collator ??= new Intl.Collator();
  const c = collator;
  return [...registry.values()].sort(
    (a, b) => ORIGIN_ORDER[a.origin] - ORIGIN_ORDER[b.origin] || c.compare(a.family, b.family),
  );
}

export function getFamily(family: string): FontFamilyRecord | undefined {
  return registry.get(family);
}

/** The distinct weights of a family's styles, ascending; an unknown family offers 400 and 700. */
export function familyWeights(family: string): number[] {
  const rec = registry.get(family);
  if (!rec) return [400, 700];
  const weights = new Set<number>();
  for (const key of rec.sources.keys()) weights.add(parseStyleKey(key).weight);
  return [...weights].sort((a, b) => a - b);
}

export function familyHasItalic(family: string): boolean {
  const rec = registry.get(family);
  if (!rec) return false;
  for (const key of rec.sources.keys()) if (parseStyleKey(key).italic) return true;
  return false;
}

export interface PickedSource {
  key: string;
  source: FontSource;
  /** The chosen style's own slant. */
  italicReal: boolean;
}

/**
 * The closest style: each key costs its weight distance plus 1000 when its
 * slant differs from the request, so any style of the right slant beats every
 * style of the wrong one; ties go to the first inserted.
 */
export function pickSource(rec: FontFamilyRecord | undefined, weight: number, italic: boolean): PickedSource | null {
  if (!rec) return null;
  let best: PickedSource | null = null;
  let bestCost = Infinity;
  for (const [key, source] of rec.sources) {
    const k = parseStyleKey(key);
    const cost = Math.abs(k.weight - weight) + (k.italic !== italic ? 1000 : 0);
    if (cost < bestCost) {
      bestCost = cost;
      best = { key, source, italicReal: k.italic };
    }
  }
  return best;
}

function familyRecord(family: string, origin: FontOrigin): FontFamilyRecord {
  let rec = registry.get(family);
  if (!rec) {
    rec = { family, origin, sources: new Map() };
    registry.set(family, rec);
  }
  return rec;
}

/** Puts a source under a key, taking the replaced style's face out of the page. */
function setSource(rec: FontFamilyRecord, key: string, source: FontSource): void {
  const old = rec.sources.get(key);
  if (old && old !== source && old.face && pageFonts()) {
    try {
      pageFonts()!.delete(old.face);
    } catch {
      // the page may already have dropped it
    }
    staleMeasurements.add(rec.family);
  }
  rec.sources.set(key, source);
}

// ---------------------------------------------------------------------------
// Text measurements

/**
 * Families whose faces on the page changed (registered, replaced) since the
 * canvas library last threw away its character widths for them. Only these
 * are measured again: a restore or a project open that brings no new face
 * keeps every measurement.
 */
const staleMeasurements = new Set<string>();

/** The families whose text measurements are out of date (tests and diagnostics). */
export function staleMeasurementFamilies(): string[] {
  return [...staleMeasurements];
}

/** Throws away the canvas library's character widths of the families whose faces changed. */
async function forgetStaleMeasurements(): Promise<void> {
  if (!staleMeasurements.size) return;
  const { cache } = await import('fabric');
  for (const family of staleMeasurements) cache.clearFontCache(family);
  staleMeasurements.clear();
}

// ---------------------------------------------------------------------------
// Bytes and parsing

function pageFonts(): FontFaceSet | undefined {
  return typeof document !== 'undefined' ? document.fonts : undefined;
}

function canRegisterFaces(): boolean {
  return typeof FontFace !== 'undefined' && !!pageFonts();
}

/** A standalone copy of the bytes, as the parser and the page want them. */
function toArrayBuffer(bytes: ArrayBuffer | ArrayBufferView | ArrayLike<number>): ArrayBuffer {
  if (bytes instanceof ArrayBuffer) return bytes.slice(0);
  if (ArrayBuffer.isView(bytes)) {
    const view = new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    return view.slice().buffer;
  }
  return Uint8Array.from(bytes).buffer;
}

/** True for WOFF2 bytes (magic "wOF2"). */
export function isWoff2(bytes: ArrayBuffer | Uint8Array | undefined): boolean {
  if (!bytes) return false;
  const b = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
  return b.length >= 4 && b[0] === 119 && b[1] === 79 && b[2] === 70 && b[3] === 50;
}

interface FontParser {
  parse(buffer: ArrayBuffer): ParsedFont;
}
let parserModule: Promise<FontParser> | undefined;

/** The font parser, loaded on first use. */
function fontParser(): Promise<FontParser> {
  parserModule ??= (
    // @ts-ignore the parser ships without type declarations; FontParser describes what is used
    import('opentype.js') as Promise<{ parse?: FontParser['parse']; default?: FontParser }>
  ).then((m) => ({ parse: (m.parse ?? m.default!.parse) as FontParser['parse'] }));
  return parserModule;
}

async function parseFont(buffer: ArrayBuffer): Promise<ParsedFont> {
  const parser = await fontParser();
  return parser.parse(buffer);
}

/**
 * The bytes of a source: its buffer; for an installed face, the Host's
 * `leer_fuente_sistema`; for a local-access face, the file it yields. Cached as
 * `buffer`. Undefined when there is no way to read them (a packaged file, or an
 * installed face without the Host).
 */
export async function readSourceBytes(source: FontSource): Promise<ArrayBuffer | undefined> {
  if (source.buffer) return source.buffer;
  let bytes: ArrayBuffer | undefined;
  if (source.sys) {
    const invoke = hostInvoke();
    if (!invoke) return undefined;
    const answer = await invoke('leer_fuente_sistema', { ruta: source.sys.ruta, indice: source.sys.indice });
    if (answer instanceof ArrayBuffer || ArrayBuffer.isView(answer)) bytes = toArrayBuffer(answer);
    else if (Array.isArray(answer)) bytes = toArrayBuffer(answer as number[]);
    else throw new Error('respuesta inesperada al leer la fuente');
  } else if (source.localBlob) {
    const blob = await source.localBlob();
    bytes = await blob.arrayBuffer();
  }
  if (bytes) source.buffer = bytes;
  return bytes;
}

function nameRecords(font: ParsedFont): Record<string, unknown> {
  const names = (font.names ?? {}) as Record<string, unknown>;
  const platform = names.windows ?? names.macintosh ?? names.unicode;
  return (platform && typeof platform === 'object' ? platform : names) as Record<string, unknown>;
}

/** English text of a name record, else its first text; blank texts count as absent. */
function nameText(records: Record<string, unknown>, field: string): string | undefined {
  const rec = records[field];
  if (!rec || typeof rec !== 'object') return undefined;
  const texts = rec as Record<string, unknown>;
  const en = texts.en;
  if (typeof en === 'string' && en.trim()) return en.trim();
  for (const v of Object.values(texts)) if (typeof v === 'string' && v.trim()) return v.trim();
  return undefined;
}

/** Family, weight and slant of a parsed font, from its names and OS/2 and head tables. */
export function describeFont(font: ParsedFont): FontUse {
  const names = nameRecords(font);
  const fontFamily = nameText(names, 'fontFamily') ?? 'Fuente';
  const family = nameText(names, 'preferredFamily') ?? (collapseSpaces(fontFamily.replace(STYLE_WORDS, ' ')) || fontFamily);

  const subfamily = nameText(names, 'preferredSubfamily') ?? nameText(names, 'fontSubfamily') ?? '';
  const fullName = nameText(names, 'fullName') ?? fontFamily;
  const words = `${subfamily} ${fullName}`;
  const wordWeight = weightFromWords(words);
  const os2 = font.tables?.os2;
  const cls = os2?.usWeightClass;
  let weight: number;
  if (wordWeight !== undefined && wordWeight !== 400) weight = wordWeight;
  else if (typeof cls === 'number') weight = cls < 260 ? 100 : cls < 290 ? 200 : normWeight(cls);
  else weight = wordWeight ?? 400;

  const fsSelection = os2?.fsSelection ?? 0;
  const macStyle = font.tables?.head?.macStyle ?? 0;
  const italic = (fsSelection & 1) !== 0 || (macStyle & 2) !== 0 || /italic|oblique|cursiva/i.test(words);
  return { family, weight, italic };
}

// ---------------------------------------------------------------------------
// Registering styles with the page

function cssLocalName(name: string): string {
  return `local("${name.replace(/["\\]/g, '')}")`;
}

/**
 * Registers the closest style of a family with the page so text draws in it.
 * Weight: true is 700, false 400, anything else normalised. A failure to load
 * a file face passes to the caller; an installed face that cannot be addressed
 * by name is ignored.
 */
export async function ensureFontLoaded(family: string, weight: unknown = 400, italic = false): Promise<void> {
  const rec = registry.get(family);
  if (!rec) return;
  const picked = pickSource(rec, weightArg(weight), italic);
  if (!picked || picked.source.faceLoaded) return;
  const { source } = picked;
  // One registration per style, however many callers ask for it meanwhile.
  source.loading ??= registerFace(rec, picked.key, source).then(
    () => {
      source.failed = false;
      source.loading = undefined;
    },
    (err: unknown) => {
      source.failed = true;
      source.loading = undefined;
      throw err;
    },
  );
  return source.loading;
}

/** True when a style still has to be registered and has not failed before. */
function needsRegistering(use: FontUse): boolean {
  const picked = pickSource(registry.get(use.family), use.weight, use.italic);
  return !!picked && !picked.source.faceLoaded && !picked.source.failed;
}

async function registerFace(rec: FontFamilyRecord, key: string, source: FontSource): Promise<void> {
  const family = rec.family;
  const k = parseStyleKey(key);
  const descriptors: FontFaceDescriptors = { weight: String(k.weight), style: k.italic ? 'italic' : 'normal' };

  if (rec.origin === 'sistema') {
    const names = (source.sys?.nombres ?? []).filter((n) => typeof n === 'string' && n.trim());
    if (names.length && canRegisterFaces()) {
      try {
        const face = new FontFace(family, names.map(cssLocalName).join(', '), descriptors);
        await face.load();
        pageFonts()!.add(face);
        source.face = face;
        staleMeasurements.add(family);
      } catch {
        // the page then draws the installed family by its name
      }
    }
    source.faceLoaded = true;
    return;
  }

  if (!canRegisterFaces()) return;
  let face: FontFace;
  if (source.url) face = new FontFace(family, `url("${source.url}")`, descriptors);
  else if (source.buffer) face = new FontFace(family, source.buffer, descriptors);
  else return;
  await face.load();
  pageFonts()!.add(face);
  source.face = face;
  source.faceLoaded = true;
  staleMeasurements.add(family);
}

/** The message for converting a WOFF2 style to outlines. */
export function woff2Message(family: string): string {
  return `La fuente «${family}» está en WOFF2, que sirve para diseñar pero no para pasar a curvas. Carga la versión TTF u OTF de la misma fuente.`;
}

/**
 * The parsed font of the closest style, for glyph outlines; `synthItalic` when
 * italic was asked for but the style is upright (the outlines are then
 * slanted; bold is never synthesised). Null for an unknown family or when the
 * style's bytes cannot be obtained. Fails for WOFF2 styles.
 */
export async function getOpenTypeFont(
  family: string,
  weight: unknown = 400,
  italic = false,
): Promise<{ font: ParsedFont; synthItalic: boolean } | null> {
  const w = weightArg(weight);
  const picked = pickSource(registry.get(family), w, italic);
  if (!picked) return null;
  const { source } = picked;
  if (source.woff2) throw new Error(woff2Message(family));
  if (!source.parsed) {
    let bytes: ArrayBuffer | undefined;
    try {
      if (source.url && !source.buffer) {
        if (typeof fetch !== 'function') return null;
        const res = await fetch(source.url);
        if (!res.ok) return null;
        bytes = await res.arrayBuffer();
      } else {
        bytes = await readSourceBytes(source);
      }
    } catch {
      return null;
    }
    if (!bytes) return null;
    if (isWoff2(bytes)) {
      source.woff2 = true;
      throw new Error(woff2Message(family));
    }
    source.parsed = await parseFont(bytes);
  }
  return { font: source.parsed, synthItalic: italic && !picked.italicReal };
}

// ---------------------------------------------------------------------------
// Included fonts

/** Registers the included catalogue; fails when "/fonts/fonts.json" cannot be read. */
export async function loadIncludedFonts(): Promise<void> {
  const res = await fetch(CATALOGUE_URL);
  if (!res.ok) throw new Error(`No se pudo leer el catálogo de fuentes ${CATALOGUE_URL} (${res.status})`);
  const list = (await res.json()) as unknown;
  if (!Array.isArray(list)) throw new Error(`El catálogo de fuentes ${CATALOGUE_URL} no es una lista`);
  for (const item of list as Partial<CatalogueEntry>[]) {
    if (!item || typeof item.family !== 'string' || typeof item.slug !== 'string') continue;
    const weights = Array.isArray(item.weights) ? item.weights : [item.weights ?? 400];
    const sources = new Map<string, FontSource>();
    for (const weight of weights) {
      sources.set(styleKey(normWeight(weight), false), { url: `/fonts/${item.slug}-${weight}.woff` });
    }
    registry.set(item.family, { family: item.family, origin: 'incluida', sources });
  }
  notify();
}

// ---------------------------------------------------------------------------
// User fonts

function baseName(path: string): string {
  return path.split(/[\\/]/).pop() ?? path;
}

/** Family, weight and slant of a WOFF2 file, read from its file name. */
export function describeWoff2Name(fileName: string): FontUse {
  const stem = baseName(fileName).replace(/\.[^.]*$/, '');
  const name = collapseSpaces(stem.replace(/[-_]+/g, ' '));
  const number = /\b([1-9]00)\b/.exec(name);
  const weight = number ? Number(number[1]) : weightFromWords(name) ?? 400;
  const italic = /italic|oblique/i.test(name);
  let family = collapseSpaces(
    name.replace(STYLE_WORDS, ' ').replace(/\b(?:latin|ext|subset|webfont|\d{3})\b/gi, ' '),
  );
  if (!family) family = 'Fuente WOFF2';
  const lower = family.toLowerCase();
  const known = [...registry.keys()].find((f) => f.toLowerCase() === lower);
  family = known ?? family.replace(/(^|\s)(\S)/g, (_m, space: string, first: string) => space + first.toUpperCase());
  return { family, weight, italic };
}

/**
 * Adds one font file (TTF, OTF, WOFF parsed; WOFF2 named from the file name)
 * as a style of its family, registers it with the page and returns the family
 * name. An included family that receives a user style becomes a user family.
 */
export async function addUserFont(
  bytes: ArrayBuffer | Uint8Array,
  origin: FontOrigin = 'usuario',
  fileName = '',
): Promise<string> {
  const buffer = toArrayBuffer(bytes);
  let use: FontUse;
  let source: FontSource;
  if (isWoff2(buffer)) {
    use = describeWoff2Name(fileName);
    source = { buffer, woff2: true };
  } else {
    let parsed: ParsedFont;
    try {
      parsed = await parseFont(buffer);
    } catch (err) {
      // The parser's own complaint is for the log; the user learns what the file is not.
      throw new UserError('No se pudo leer la fuente: no es una fuente válida (TTF, OTF o WOFF) o el archivo está dañado.', { cause: err });
    }
    use = describeFont(parsed);
    source = { buffer, parsed };
  }
  const rec = familyRecord(use.family, origin);
  if (rec.origin === 'incluida') rec.origin = 'usuario';
  setSource(rec, styleKey(use.weight, use.italic), source);
  await ensureFontLoaded(use.family, use.weight, use.italic);
  notify();
  return use.family;
}

// ---------------------------------------------------------------------------
// Font files and archives handed over by the import routine

export const ZIP_MAX_ENTRIES = 2000;
export const ZIP_MAX_EXPANDED_BYTES = 200 * 1024 * 1024;

const FONT_FILE = /\.(?:ttf|otf|woff2?)$/i;

interface ZipListing {
  /** The entry's name as stored in the archive. */
  raw: string;
  /** The same with its folders joined by "/". */
  name: string;
  /** Bytes the entry declares once expanded. */
  size: number;
  readable: boolean;
}

class ZipRefusal extends Error {}

/**
 * The font entries of a ZIP archive with their bytes (null when an entry
 * cannot be expanded): font files outside "__MACOSX" and hidden files or
 * folders; when some lie in a "static" folder, only those and the entries
 * without a bracketed part (variable fonts) stay. The entry count and the
 * declared sizes are checked before anything is expanded, so an archive that
 * would expand past the limits is refused without inflating it.
 */
export async function fontZipEntries(bytes: Uint8Array | ArrayBuffer): Promise<Array<{ name: string; data: Uint8Array | null }>> {
  const { unzipSync } = await import('fflate');
  const data = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);

  const listing: ZipListing[] = [];
  let entries = 0;
  try {
    // The filter sees every entry's header; refusing them all lists the
    // archive without expanding anything.
    unzipSync(data, {
      filter: (file) => {
        if (++entries > ZIP_MAX_ENTRIES) {
          throw new ZipRefusal(`el ZIP tiene demasiados archivos (más de ${ZIP_MAX_ENTRIES})`);
        }
        const parts = file.name.split(/[\\/]/).filter((p) => p !== '');
        if (!parts.length || file.name.endsWith('/') || !FONT_FILE.test(file.name)) return false;
        if (parts.some((p) => p.startsWith('.') || p.toLowerCase() === '__macosx')) return false;
        const stored = file.compression === 0;
        listing.push({
          raw: file.name,
          name: parts.join('/'),
          size: stored ? file.size : file.originalSize,
          readable: stored || file.compression === 8,
        });
        return false;
      },
    });
  } catch (err) {
    if (err instanceof ZipRefusal) throw err;
    throw new Error('el archivo no es un ZIP válido');
  }

  const inStatic = (name: string) => name.split('/').slice(0, -1).some((f) => f.toLowerCase() === 'static');
  let kept = listing;
  if (kept.some((e) => inStatic(e.name))) kept = kept.filter((e) => inStatic(e.name) || !/\[[^\]]*\]/.test(e.name));
  if (!kept.length) throw new Error('el ZIP no tiene archivos de fuente (TTF, OTF o WOFF)');

  const total = kept.reduce((sum, e) => sum + e.size, 0);
  if (total > ZIP_MAX_EXPANDED_BYTES) {
    throw new Error(`el ZIP es demasiado grande una vez descomprimido (más de ${ZIP_MAX_EXPANDED_BYTES / 1024 / 1024} MB)`);
  }

  // One entry at a time, each into a buffer of its declared size: an entry
  // that lies about its size cannot grow past it, and a damaged entry only
  // loses itself.
  return kept.map((entry) => {
    let out: Uint8Array | null = null;
    if (entry.readable) {
      try {
        out = unzipSync(data, { filter: (file) => file.name === entry.raw })[entry.raw] ?? null;
      } catch {
        out = null;
      }
    }
    return { name: entry.name, data: out };
  });
}

/**
 * Loads every font of a ZIP archive as user fonts, skipping entries that
 * cannot be read, and tells the user the families and the number of kept
 * entries. Failures pass to the import routine, which shows
 * "No se pudo abrir {file}: {message}". Gives the distinct families.
 */
export async function addFontZip(bytes: Uint8Array | ArrayBuffer, _fileName = ''): Promise<string[]> {
  const entries = await fontZipEntries(bytes);
  const families: string[] = [];
  let loaded = 0;
  for (const entry of entries) {
    if (!entry.data) continue;
    try {
      const family = await addUserFont(entry.data, 'usuario', baseName(entry.name));
      loaded++;
      if (!families.includes(family)) families.push(family);
    } catch {
      // an unreadable entry is skipped
    }
  }
  if (!loaded) throw new Error('no se pudo leer ninguna fuente del ZIP');
  toast(`Fuentes cargadas: ${families.join(', ')} (${entries.length} estilos)`, 'info', 6000);
  return families;
}

// ---------------------------------------------------------------------------
// Installed fonts

function parseHostList(answer: unknown): SystemFontRecord[] {
  let list = answer;
  if (typeof list === 'string') list = JSON.parse(list);
  else if (list instanceof ArrayBuffer || ArrayBuffer.isView(list)) {
    list = JSON.parse(new TextDecoder().decode(new Uint8Array(toArrayBuffer(list))));
  }
  return Array.isArray(list) ? (list as SystemFontRecord[]) : [];
}

/**
 * Lists the fonts installed on the computer through the Host. Included and
 * user families win over installed ones of the same name; of several faces
 * that round to one weight, the one nearest the round weight wins (the first
 * on ties). Gives the number of families taken; 0 without the Host.
 */
export async function loadDesktopFonts(): Promise<number> {
  const invoke = hostInvoke();
  if (!invoke) return 0;
  const records = parseHostList(await invoke('fuentes_sistema'));
  const taken = new Set<string>();
  for (const r of records) {
    if (!r || typeof r.familia !== 'string' || !r.familia) continue;
    const existing = registry.get(r.familia);
    if (existing && existing.origin !== 'sistema') continue;
    const rec = familyRecord(r.familia, 'sistema');
    taken.add(r.familia);
    const peso = Number(r.peso);
    const weight = normWeight(peso);
    const key = styleKey(weight, !!r.cursiva);
    const stored = rec.sources.get(key)?.sys;
    if (!stored || Math.abs(peso - weight) < Math.abs(stored.peso - weight)) {
      setSource(rec, key, {
        sys: { ruta: r.ruta, indice: r.indice, nombres: [r.completo, r.postscript], peso },
      });
    }
  }
  notify();
  return taken.size;
}

interface LocalFontData {
  family: string;
  fullName?: string;
  postscriptName?: string;
  style: string;
  blob(): Promise<Blob>;
}

function localFontQuery(): (() => Promise<LocalFontData[]>) | undefined {
  if (typeof window === 'undefined') return undefined;
  const query = (window as unknown as { queryLocalFonts?: () => Promise<LocalFontData[]> }).queryLocalFonts;
  return typeof query === 'function' ? query.bind(window) : undefined;
}

/** True when the browser offers local-font access. */
export function systemFontsSupported(): boolean {
  return !!localFontQuery();
}

/**
 * Lists the installed fonts through the browser's local-font access (the
 * browser may ask the user; a refusal fails). Gives the number of styles added.
 */
export async function loadSystemFonts(): Promise<number> {
  const query = localFontQuery();
  if (!query) throw new Error('Este navegador no permite leer las fuentes instaladas.');
  const faces = await query();
  let added = 0;
  for (const face of faces) {
    if (!face || typeof face.family !== 'string' || !face.family) continue;
    const style = String(face.style ?? '').toLowerCase();
    const italic = /italic|oblique/.test(style);
    let weight = 400;
    for (const [pattern, w] of WEIGHT_WORDS) {
      if (pattern.test(style)) {
        weight = w;
        break;
      }
    }
    const existing = registry.get(face.family);
    if (existing && existing.origin !== 'sistema') continue;
    const rec = familyRecord(face.family, 'sistema');
    const key = styleKey(weight, italic);
    if (rec.sources.has(key)) continue;
    rec.sources.set(key, { localBlob: () => face.blob() });
    added++;
  }
  notify();
  return added;
}

/**
 * The command "Usar fuentes de Windows": the Host's list when present, else
 * the browser's local-font access when it has one, else a message saying the
 * browser cannot read installed fonts.
 */
export async function useInstalledFonts(): Promise<void> {
  if (isDesktop()) {
    let count = 0;
    try {
      count = await loadDesktopFonts();
    } catch {
      count = 0;
    }
    toast(`${count} familias de fuentes del equipo en la lista`);
    return;
  }
  if (!systemFontsSupported()) {
    toast('Este navegador no permite leer las fuentes instaladas. En la versión de escritorio sí estará disponible.', 'error', 6000);
    return;
  }
  try {
    const count = await loadSystemFonts();
    toast(`${count} fuentes de Windows disponibles en la lista de fuentes`);
  } catch {
    toast('Permiso denegado para leer las fuentes del sistema', 'error');
  }
}

// ---------------------------------------------------------------------------
// Fonts in project files

function toBase64(buffer: ArrayBuffer): string {
  const bytes = new Uint8Array(buffer);
  let binary = '';
  const chunk = 0x8000;
  for (let i = 0; i < bytes.length; i += chunk) {
    binary += String.fromCharCode(...bytes.subarray(i, i + chunk));
  }
  return btoa(binary);
}

function fromBase64(text: string): ArrayBuffer {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes.buffer;
}

/**
 * The font files a project carries for its font uses: one entry per chosen
 * style, with that style's own weight and slant. Included families are never
 * packed; a style whose bytes cannot be read is left out.
 */
export async function fontsToEmbed(uses: readonly FontUse[]): Promise<EmbeddedFont[]> {
  const packed = new Set<string>();
  const out: EmbeddedFont[] = [];
  for (const use of uses) {
    const rec = registry.get(use.family);
    if (!rec || rec.origin === 'incluida') continue;
    const picked = pickSource(rec, normWeight(use.weight), !!use.italic);
    if (!picked) continue;
    const id = `${rec.family}\u0000${picked.key}`;
    if (packed.has(id)) continue;
    packed.add(id);
    let bytes: ArrayBuffer | undefined;
    try {
      bytes = await readSourceBytes(picked.source);
    } catch {
      bytes = undefined;
    }
    if (!bytes) continue;
    const k = parseStyleKey(picked.key);
    out.push({ family: rec.family, weight: k.weight, italic: k.italic, data: toBase64(bytes) });
  }
  return out;
}

/**
 * Restores the fonts a project carries, before its objects are rebuilt.
 * Entries of included families are skipped; a bad entry is skipped silently.
 */
export async function loadEmbeddedFonts(entries: readonly Partial<EmbeddedFont>[] | null | undefined): Promise<void> {
  if (!Array.isArray(entries)) return;
  for (const entry of entries) {
    try {
      if (!entry || typeof entry.family !== 'string' || !entry.family || typeof entry.data !== 'string') continue;
      const existing = registry.get(entry.family);
      if (existing?.origin === 'incluida') continue;
      const buffer = fromBase64(entry.data);
      const weight = normWeight(entry.weight ?? 400);
      const italic = entry.italic === true;
      const rec = existing ?? familyRecord(entry.family, 'usuario');
      const key = styleKey(weight, italic);
      if (rec.sources.get(key)?.faceLoaded) continue;
      const source: FontSource = { buffer };
      if (isWoff2(buffer)) source.woff2 = true;
      setSource(rec, key, source);
      await ensureFontLoaded(entry.family, weight, italic);
    } catch {
      // the texts of this face show in a fallback face
    }
  }
  notify();
}

interface TextStyle {
  fontFamily?: unknown;
  fontWeight?: unknown;
  fontStyle?: unknown;
}

/** The character-style records of a serialised text: the run list, or the older line → character map. */
function styleRecords(styles: unknown): TextStyle[] {
  if (Array.isArray(styles)) {
    return styles
      .map((run) => (run && typeof run === 'object' ? (run as { style?: unknown }).style : undefined))
      .filter((s): s is TextStyle => !!s && typeof s === 'object');
  }
  const out: TextStyle[] = [];
  if (styles && typeof styles === 'object') {
    for (const line of Object.values(styles as Record<string, unknown>)) {
      if (!line || typeof line !== 'object') continue;
      for (const s of Object.values(line as Record<string, unknown>)) if (s && typeof s === 'object') out.push(s as TextStyle);
    }
  }
  return out;
}

/**
 * The distinct font uses of a serialised surface: every object with a
 * `fontFamily` (group members at any depth and clip paths included) and each
 * of its character-style runs, a run's missing family, weight or style taken
 * from its text.
 */
export function fontUsesOfCanvas(canvasJson: { objects?: SerialObject[] } | null | undefined): FontUse[] {
  const uses = new Map<string, FontUse>();
  const add = (family: unknown, weight: unknown, style: unknown) => {
    if (typeof family !== 'string' || !family) return;
    const use = { family, weight: normWeight(weight), italic: style === 'italic' };
    const id = `${family}\u0000${styleKey(use.weight, use.italic)}`;
    if (!uses.has(id)) uses.set(id, use);
  };
  const objects = canvasJson && Array.isArray(canvasJson.objects) ? canvasJson.objects : [];
  walkObjects(objects, (o) => {
    if (typeof o.fontFamily !== 'string' || !o.fontFamily) return;
    add(o.fontFamily, o.fontWeight, o.fontStyle);
    for (const s of styleRecords(o.styles)) {
      add(s.fontFamily ?? o.fontFamily, s.fontWeight ?? o.fontWeight, s.fontStyle ?? o.fontStyle);
    }
  });
  return [...uses.values()];
}

/**
 * Loads every face the texts of a serialised surface use, all at once with
 * failures ignored, then throws away the canvas library's text measurements of
 * the families whose faces changed, so those texts are measured again with
 * the real faces. Faces already on the page cost nothing, and a face that
 * failed to load is not tried again on every undo.
 */
export async function prepareFonts(canvasJson: { objects?: SerialObject[] } | null | undefined): Promise<void> {
  const pending = fontUsesOfCanvas(canvasJson).filter(needsRegistering);
  if (pending.length) {
    await Promise.all(pending.map((u) => ensureFontLoaded(u.family, u.weight, u.italic).catch(() => undefined)));
  }
  await forgetStaleMeasurements();
}
