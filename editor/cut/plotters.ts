// Plotter profiles and the direct serial connection to a cutting plotter.
//
// A profile says how the HP-GL job is written, how the serial port is opened
// and which registration marks the machine's sensor looks for. Eight profiles
// are built in; the user's changed copies and new profiles live in the page's
// persistent storage, where a stored record with a built-in id stands in for
// that built-in profile until it is deleted again.
//
// The transport writes a job to a serial port in 256-byte chunks. It talks to
// the port through `SerialLike`, the part of the browser's Web Serial
// interface it needs, so that the desktop edition can hand in its own port
// layer and tests can hand in a double.
import type { HpglSettings } from '../engine';
import { copyMarkSettings, defaultMarkSettings } from './marks';
import { storage } from '../core/storage';

// ---------------------------------------------------------------------------
// Records

export type Corner = 'tl' | 'tr' | 'br' | 'bl';
export type MarkShape = 'L' | 'square' | 'circle' | 'cross' | 'none';
export type Separator = 'lf' | 'crlf' | 'none';
export type FlowControl = 'hardware' | 'none';

/** Registration marks the plotter's sensor expects. */
export interface MarkSettings {
  shape: MarkShape;
  /** A different shape for the top-left corner; absent means the same as the others. */
  tlShape?: Exclude<MarkShape, 'none'>;
  /** Corners that get a mark, in the order they were chosen. */
  corners: Corner[];
  /** L arm length, square side, circle diameter or cross arm length. */
  sizeMm: number;
  /** Line width of the L and the cross. */
  thicknessMm: number;
  /** Gap between the design and the marks. */
  marginMm: number;
  /** The corner that becomes the cut origin (0,0). */
  originCorner: Corner;
}

/** One plotter. The field names are also the stored JSON keys. */
export interface PlotterProfile extends Required<HpglSettings> {
  id: string;
  name: string;
  notes: string;
  builtin: boolean;
  separator: Separator;
  baudRate: number;
  flowControl: FlowControl;
  marks: MarkSettings;
  /** How far a drag knife's tip trails the holder; 0 leaves the cut uncompensated. */
  bladeOffsetMm: number;
  /** Turns sharper than this (degrees) get the knife's swivel arc; gentler ones are joined straight. */
  bladeAngleDeg: number;
  /** Width of the vinyl roll; 0 means unknown, and jobs are never split into panels. */
  mediaWidthMm: number;
  /** How far neighbouring panels overlap. */
  overlapMm: number;
}

export const CORNERS: readonly Corner[] = ['tl', 'tr', 'br', 'bl'];
export const MARK_SHAPES: readonly MarkShape[] = ['L', 'square', 'circle', 'cross', 'none'];
export const SEPARATORS: readonly Separator[] = ['lf', 'crlf', 'none'];
export const FLOW_CONTROLS: readonly FlowControl[] = ['hardware', 'none'];
/** The serial speeds offered in the profile dialog. */
export const BAUD_RATES: readonly number[] = [1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200];

export const PROFILES_KEY = 'trazalia.plotters';
export const CURRENT_KEY = 'trazalia.plotter.actual';

/** Appended to the name of a profile saved as new. */
export const OWN_SUFFIX = ' (mío)';

/** HP-GL writers treat 0 or missing units per mm as the standard 40. */
export const STANDARD_UNITS_PER_MM = 40;
/** Serial speed used when a profile has none. */
export const DEFAULT_BAUD_RATE = 9600;

function defaultMarks(): MarkSettings {
  return copyMarkSettings(defaultMarkSettings);
}

/** Every profile field at its factory value, with an empty identity. */
function factoryFields(): PlotterProfile {
  return {
    id: '',
    name: '',
    notes: '',
    builtin: false,
    unitsPerMm: STANDARD_UNITS_PER_MM,
    swapXY: false,
    mirrorX: false,
    mirrorY: false,
    init: 'IN;',
    end: 'PU0,0;SP0;',
    penSelect: 1,
    speedCmS: 0,
    forceG: 0,
    overcutMm: 0.5,
    separator: 'lf',
    maxPointsPerCmd: 100,
    baudRate: DEFAULT_BAUD_RATE,
    flowControl: 'hardware',
    marks: defaultMarks(),
    bladeOffsetMm: 0,
    bladeAngleDeg: 30,
    mediaWidthMm: 0,
    overlapMm: 10,
  };
}

interface BuiltinRow {
  id: string;
  name: string;
  notes: string;
  marks?: Partial<MarkSettings>;
}

// The built-in machines share the factory settings; they differ in name,
// notes and marks only.
const BUILTIN_ROWS: readonly BuiltinRow[] = [
  {
    id: 'generic',
    name: 'Genérico HP-GL',
    notes: 'Funciona con la mayoría de plotters de corte que aceptan HP-GL (PLT).',
  },
  {
    id: 'graphtec',
    name: 'Graphtec (modo HP-GL)',
    notes: 'Serie CE / FC. Poner el plotter en modo HP-GL. Marcas tipo ARMS: 4 esquinas en L.',
    marks: { sizeMm: 20, thicknessMm: 0.5, marginMm: 10 },
  },
  {
    id: 'roland',
    name: 'Roland (CAMM-GL / HP-GL)',
    notes: 'GS / GX / CAMM-1. Roland suele usar CutStudio: también puedes exportar EPS o AI.',
    marks: { shape: 'circle', sizeMm: 5, marginMm: 5 },
  },
  {
    id: 'summa',
    name: 'Summa (HP-GL, marcas OPOS)',
    notes: 'Serie D / S. Marcas cuadradas OPOS.',
    marks: { shape: 'square', sizeMm: 3, marginMm: 10 },
  },
  {
    id: 'mimaki',
    name: 'Mimaki (HP-GL)',
    notes: 'CG series. Marcas de registro en L en las 4 esquinas.',
    marks: { sizeMm: 20, thicknessMm: 0.6, marginMm: 10 },
  },
  {
    id: 'china',
    name: 'Teneth / Redsail / Liyu / Vinyl Express / Creation',
    notes: 'Plotters de uso común con HP-GL por USB-serie. Suelen ir a 9600 baudios.',
    marks: { sizeMm: 10, thicknessMm: 0.5 },
  },
  {
    id: 'silhouette',
    name: 'Silhouette (vía Silhouette Studio)',
    notes:
      'Silhouette no recibe PLT directo: exporta DXF o SVG y ábrelo en Silhouette Studio. ' +
      'Marcas: cuadrado arriba a la izquierda y L en otras dos esquinas.',
    marks: {
      shape: 'L',
      tlShape: 'square',
      corners: ['tl', 'tr', 'bl'],
      sizeMm: 20,
      thicknessMm: 0.5,
      marginMm: 10,
      originCorner: 'tl',
    },
  },
  {
    id: 'laser',
    name: 'Láser / CNC (DXF o G-code)',
    notes: 'Para máquinas que trabajan con DXF, SVG o G-code. Sin marcas.',
    marks: { shape: 'none' },
  },
];

/** The eight factory profiles in their fixed order, as fresh records the caller may change. */
export function builtinProfiles(): PlotterProfile[] {
  return BUILTIN_ROWS.map((row) => ({
    ...factoryFields(),
    id: row.id,
    name: row.name,
    notes: row.notes,
    builtin: true,
    marks: { ...defaultMarks(), ...copyMarks(row.marks ?? {}) },
  }));
}

function copyMarks(m: Partial<MarkSettings>): Partial<MarkSettings> {
  return m.corners ? { ...m, corners: [...m.corners] } : { ...m };
}

/** True when a built-in profile has this id. */
export function isBuiltinId(id: string): boolean {
  return BUILTIN_ROWS.some((row) => row.id === id);
}

/** A copy that shares nothing with the original. */
export function cloneProfile(p: PlotterProfile): PlotterProfile {
  const copy: PlotterProfile = { ...p, marks: { ...p.marks, corners: [...p.marks.corners] } };
  if (p.marks.tlShape === undefined) delete copy.marks.tlShape;
  return copy;
}

// ---------------------------------------------------------------------------
// Reading stored records

type Loose = Record<string, unknown>;

function isRecord(v: unknown): v is Loose {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

function pick<T>(value: unknown, allowed: readonly T[], fallback: T): T {
  return allowed.includes(value as T) ? (value as T) : fallback;
}

function num(value: unknown, fallback: number): number {
  return typeof value === 'number' && Number.isFinite(value) ? value : fallback;
}

function text(value: unknown, fallback: string): string {
  return typeof value === 'string' ? value : fallback;
}

function bool(value: unknown, fallback: boolean): boolean {
  return typeof value === 'boolean' ? value : fallback;
}

function readMarks(raw: unknown): MarkSettings {
  const d = defaultMarks();
  if (!isRecord(raw)) return d;
  const corners = Array.isArray(raw.corners)
    ? raw.corners.filter((c, i, all): c is Corner => CORNERS.includes(c as Corner) && all.indexOf(c) === i)
    : d.corners;
  const marks: MarkSettings = {
    shape: pick(raw.shape, MARK_SHAPES, d.shape),
    corners,
    sizeMm: num(raw.sizeMm, d.sizeMm),
    thicknessMm: num(raw.thicknessMm, d.thicknessMm),
    marginMm: num(raw.marginMm, d.marginMm),
    originCorner: pick(raw.originCorner, CORNERS, d.originCorner),
  };
  if (raw.tlShape !== 'none' && MARK_SHAPES.includes(raw.tlShape as MarkShape)) {
    marks.tlShape = raw.tlShape as Exclude<MarkShape, 'none'>;
  }
  return marks;
}

/**
 * A stored record as a complete profile: fields that are missing or of the
 * wrong kind take their factory values. Null for anything without a text id.
 */
export function readProfile(raw: unknown): PlotterProfile | null {
  if (!isRecord(raw) || typeof raw.id !== 'string' || raw.id === '') return null;
  const d = factoryFields();
  return {
    id: raw.id,
    name: text(raw.name, raw.id),
    notes: text(raw.notes, d.notes),
    builtin: false,
    unitsPerMm: num(raw.unitsPerMm, d.unitsPerMm),
    swapXY: bool(raw.swapXY, d.swapXY),
    mirrorX: bool(raw.mirrorX, d.mirrorX),
    mirrorY: bool(raw.mirrorY, d.mirrorY),
    init: text(raw.init, d.init),
    end: text(raw.end, d.end),
    penSelect: num(raw.penSelect, d.penSelect),
    speedCmS: num(raw.speedCmS, d.speedCmS),
    forceG: num(raw.forceG, d.forceG),
    overcutMm: num(raw.overcutMm, d.overcutMm),
    separator: pick(raw.separator, SEPARATORS, d.separator),
    maxPointsPerCmd: num(raw.maxPointsPerCmd, d.maxPointsPerCmd),
    baudRate: num(raw.baudRate, d.baudRate),
    flowControl: pick(raw.flowControl, FLOW_CONTROLS, d.flowControl),
    marks: readMarks(raw.marks),
    bladeOffsetMm: num(raw.bladeOffsetMm, d.bladeOffsetMm),
    bladeAngleDeg: num(raw.bladeAngleDeg, d.bladeAngleDeg),
    mediaWidthMm: num(raw.mediaWidthMm, d.mediaWidthMm),
    overlapMm: num(raw.overlapMm, d.overlapMm),
  };
}

/** Largest blade offset a profile may hold (drag knives have 0.25 to about 1 mm). */
export const MAX_BLADE_OFFSET_MM = 2;

/**
 * What is wrong with the profile's cutting aids, in words for the user, or
 * null when nothing is. A value that is not a number counts as wrong.
 */
export function profileProblem(
  p: Pick<PlotterProfile, 'bladeOffsetMm' | 'bladeAngleDeg' | 'mediaWidthMm' | 'overlapMm'>,
): string | null {
  const ok = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
  if (!ok(p.bladeOffsetMm) || p.bladeOffsetMm < 0 || p.bladeOffsetMm > MAX_BLADE_OFFSET_MM)
    return `La compensación de cuchilla debe ser un número entre 0 y ${MAX_BLADE_OFFSET_MM} mm.`;
  if (!ok(p.bladeAngleDeg) || p.bladeAngleDeg < 0 || p.bladeAngleDeg >= 180)
    return 'El ángulo de esquina debe ser un número de 0 a menos de 180 grados.';
  if (!ok(p.mediaWidthMm) || p.mediaWidthMm < 0)
    return 'El ancho del material debe ser un número de 0 mm o más (0 = sin límite).';
  if (!ok(p.overlapMm) || p.overlapMm < 0) return 'El solape debe ser un número de 0 mm o más.';
  if (p.mediaWidthMm > 0 && p.overlapMm >= p.mediaWidthMm) return 'El solape debe ser menor que el ancho del material.';
  return null;
}

// ---------------------------------------------------------------------------
// Storage

/** The user's stored profiles in stored order; unreadable data counts as none. */
export function loadStoredProfiles(): PlotterProfile[] {
  let parsed: unknown;
  try {
    parsed = JSON.parse(storage()?.getItem(PROFILES_KEY) ?? '[]');
  } catch {
    return [];
  }
  if (!Array.isArray(parsed)) return [];
  const out: PlotterProfile[] = [];
  for (const raw of parsed) {
    const p = readProfile(raw);
    // Only the last record of an id counts, as saving would have left it.
    if (!p) continue;
    const dup = out.findIndex((q) => q.id === p.id);
    if (dup >= 0) out.splice(dup, 1);
    out.push(p);
  }
  return out;
}

function writeStored(list: readonly PlotterProfile[]): void {
  const s = storage();
  if (!s) throw new Error('el almacenamiento del navegador no está disponible');
  s.setItem(PROFILES_KEY, JSON.stringify(list));
}

/** Built-in profiles that have no stored replacement, in their order, then every stored profile. */
export function plotterProfiles(): PlotterProfile[] {
  const stored = loadStoredProfiles();
  const replaced = new Set(stored.map((p) => p.id));
  return [...builtinProfiles().filter((p) => !replaced.has(p.id)), ...stored];
}

/** Stores the profile in place of any record with its id, at the end of the stored list. */
export function saveProfile(profile: PlotterProfile): void {
  const list = loadStoredProfiles().filter((p) => p.id !== profile.id);
  list.push({ ...cloneProfile(profile), builtin: false });
  writeStored(list);
}

/** Removes the stored record with this id; a built-in id gets its factory values back. */
export function deleteProfile(id: string): void {
  const stored = loadStoredProfiles();
  const kept = stored.filter((p) => p.id !== id);
  if (kept.length !== stored.length) writeStored(kept);
}

/** The listed profile with the first built-in id (the factory or the user's version of it). */
function firstBuiltin(list: readonly PlotterProfile[]): PlotterProfile {
  const id = BUILTIN_ROWS[0].id;
  return list.find((p) => p.id === id) ?? builtinProfiles()[0];
}

/**
 * The profile with this id as it is listed now; when there is none, the
 * first built-in profile.
 */
export function listedProfileOrFirst(id: string, list: readonly PlotterProfile[] = plotterProfiles()): PlotterProfile {
  return list.find((p) => p.id === id) ?? firstBuiltin(list);
}

/** The profile chosen as current ("generic" when none was chosen), read afresh each time. */
export function currentProfile(): PlotterProfile {
  let id: string | null = null;
  try {
    id = storage()?.getItem(CURRENT_KEY) ?? null;
  } catch {
    id = null;
  }
  return listedProfileOrFirst(id ?? BUILTIN_ROWS[0].id);
}

/** Remembers which profile is current. */
export function setCurrentProfile(id: string): void {
  const s = storage();
  if (!s) throw new Error('el almacenamiento del navegador no está disponible');
  s.setItem(CURRENT_KEY, id);
}

/** A fresh id for a user profile: "p" and the time in milliseconds in base 36, unique in the list. */
export function newProfileId(taken: Iterable<string> = plotterProfiles().map((p) => p.id)): string {
  const used = new Set(taken);
  let t = Date.now();
  while (used.has(`p${t.toString(36)}`)) t += 1;
  return `p${t.toString(36)}`;
}

/** A deep copy under a new id, with " (mío)" added to the name. */
export function copyAsNew(profile: PlotterProfile, taken?: Iterable<string>): PlotterProfile {
  return {
    ...cloneProfile(profile),
    id: newProfileId(taken),
    name: profile.name + OWN_SUFFIX,
    builtin: false,
  };
}

// ---------------------------------------------------------------------------
// Serial transport

/** Port settings as the Web Serial interface takes them. */
export interface SerialOpenOptions {
  baudRate: number;
  dataBits: 7 | 8;
  stopBits: 1 | 2;
  parity: 'none' | 'even' | 'odd';
  flowControl: FlowControl;
}

/** The part of a serial port the transport uses; `writable` is null while the port is closed. */
export interface SerialPortLike {
  readonly writable: WritableStream<Uint8Array> | null;
  open(options: SerialOpenOptions): Promise<void>;
  close(): Promise<void>;
}

/**
 * The part of the serial-port interface the transport uses: the ports the
 * user already allowed, and the chooser. A chooser closed without a choice
 * rejects with an error named "NotFoundError".
 */
export interface SerialLike {
  getPorts(): Promise<SerialPortLike[]>;
  requestPort(options?: { filters?: unknown[] }): Promise<SerialPortLike>;
}

/** Bytes written per chunk. */
export const CHUNK_BYTES = 256;

export const NO_SERIAL_MESSAGE =
  'Este navegador no permite usar puertos serie. En la versión de escritorio de Trazalia sí estará disponible.';
export const CANCELLED_MESSAGE = 'Envío cancelado.';
export const NO_PORT_CHOSEN_MESSAGE = 'No se eligió ningún puerto.';

// `undefined` means "the browser's own interface"; null means none at all.
let serialOverride: SerialLike | null | undefined;
let rememberedPort: SerialPortLike | null = null;

function browserSerial(): SerialLike | null {
  const nav = (globalThis as { navigator?: { serial?: SerialLike } }).navigator;
  const serial = nav?.serial;
  return serial && typeof serial.requestPort === 'function' && typeof serial.getPorts === 'function' ? serial : null;
}

function serialInterface(): SerialLike | null {
  return serialOverride === undefined ? browserSerial() : serialOverride;
}

/**
 * Replaces the serial-port interface: the desktop edition passes its own
 * port layer, null turns direct sending off, undefined goes back to the
 * browser's. Any remembered port is dropped.
 */
export function setSerialInterface(serial: SerialLike | null | undefined): void {
  serialOverride = serial;
  rememberedPort = null;
}

/** Whether this view can send a job straight to a plotter at all. */
export function serialSupported(): boolean {
  return serialInterface() !== null;
}

/** The serial speed of a profile (9600 when it has none). */
export function baudRateOf(profile: Pick<PlotterProfile, 'baudRate'>): number {
  const b = profile.baudRate;
  return typeof b === 'number' && Number.isFinite(b) && b > 0 ? b : DEFAULT_BAUD_RATE;
}

/** How a port is opened for this profile: its speed, 8 data bits, 1 stop bit, no parity, its flow control. */
export function serialOptions(profile: Pick<PlotterProfile, 'baudRate' | 'flowControl'>): SerialOpenOptions {
  return {
    baudRate: baudRateOf(profile),
    dataBits: 8,
    stopBits: 1,
    parity: 'none',
    flowControl: profile.flowControl === 'hardware' ? 'hardware' : 'none',
  };
}

/**
 * Milliseconds to wait after each chunk: without hardware flow control, the
 * time a full chunk takes on the wire at 10 bits per byte, rounded up; with
 * it, none (the port holds back by itself).
 */
export function chunkPauseMs(profile: Pick<PlotterProfile, 'baudRate' | 'flowControl'>): number {
  if (profile.flowControl === 'hardware') return 0;
  return Math.ceil((CHUNK_BYTES * 10 * 1000) / baudRateOf(profile));
}

/** The remembered port, else the only allowed one, else the one the user picks in the chooser. */
async function choosePort(serial: SerialLike): Promise<SerialPortLike> {
  if (rememberedPort) return rememberedPort;
  const allowed = await serial.getPorts();
  const port = allowed.length === 1 ? allowed[0] : await serial.requestPort();
  rememberedPort = port;
  return port;
}

/** Best-effort close of a port; a port that is already closed or gone is fine. */
async function closeQuietly(port: SerialPortLike): Promise<void> {
  try {
    await port.close();
  } catch {
    // Already closed, never opened or unplugged: nothing left to do.
  }
}

/** Drops the remembered port (closing it) so that the next send chooses again. */
export function forgetPort(): void {
  const port = rememberedPort;
  rememberedPort = null;
  if (port) void closeQuietly(port);
}

const sleep = (ms: number): Promise<void> => new Promise((resolve) => setTimeout(resolve, ms));

/**
 * Writes the job to the plotter. Completes once every byte is written and,
 * without hardware flow control, has had time to leave the wire. Progress is
 * reported after every chunk as a fraction up to 1. A cancellation request
 * is honoured before each chunk. Fails with the port's own error; after any
 * failure the writer is released and the port closed and forgotten, so the
 * next send starts from a clean port. After success the port stays open and
 * remembered.
 */
export async function sendToPlotter(
  text: string,
  profile: Pick<PlotterProfile, 'baudRate' | 'flowControl'>,
  onProgress?: (fraction: number) => void,
  cancel?: { readonly aborted: boolean },
): Promise<void> {
  const serial = serialInterface();
  if (!serial) throw new Error(NO_SERIAL_MESSAGE);

  let port: SerialPortLike | null = null;
  let writer: WritableStreamDefaultWriter<Uint8Array> | null = null;
  try {
    port = await choosePort(serial);
    // A port that is already open keeps the settings it was opened with.
    if (!port.writable) await port.open(serialOptions(profile));
    if (!port.writable) throw new Error('El puerto no admite escritura.');
    writer = port.writable.getWriter();

    const bytes = new TextEncoder().encode(text);
    const pause = chunkPauseMs(profile);
    for (let offset = 0; offset < bytes.length; offset += CHUNK_BYTES) {
      if (cancel?.aborted) {
        const err = new Error(CANCELLED_MESSAGE);
        err.name = 'AbortError';
        throw err;
      }
      await writer.write(bytes.subarray(offset, offset + CHUNK_BYTES));
      onProgress?.(Math.min(1, (offset + CHUNK_BYTES) / bytes.length));
      if (pause > 0) await sleep(pause);
    }
  } catch (err) {
    releaseQuietly(writer);
    writer = null;
    if (port) {
      if (rememberedPort === port) rememberedPort = null;
      await closeQuietly(port);
    }
    throw err;
  } finally {
    releaseQuietly(writer);
  }
}

function releaseQuietly(writer: WritableStreamDefaultWriter<Uint8Array> | null): void {
  if (!writer) return;
  try {
    writer.releaseLock();
  } catch {
    // Released already.
  }
}

/**
 * What the user reads after a failed send: "No se eligió ningún puerto."
 * when the chooser was closed without a choice, otherwise "No se pudo
 * enviar: " and the failure's own message.
 */
export function sendFailureMessage(err: unknown): string {
  const e = err as { name?: unknown; message?: unknown } | null;
  if (e && typeof e === 'object' && e.name === 'NotFoundError') return NO_PORT_CHOSEN_MESSAGE;
  const message = e && typeof e === 'object' && typeof e.message === 'string' && e.message !== '' ? e.message : String(err);
  return `No se pudo enviar: ${message}`;
}
