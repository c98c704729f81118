// What crosses between the DXF worker and the page, and the words the user
// reads about a drawing: its summary (counts and extent), its paths rebuilt
// after node reduction, and what was left out in plain Spanish.
import type { DxfDrawing } from '../engine';

export type DxfRequest = { op: 'read'; bytes: Uint8Array } | { op: 'take'; scale: number; simplifyMm: number };

/** A read drawing as the page first hears of it; the paths stay in the worker until taken. */
export interface DxfSummary extends Pick<DxfDrawing, 'skipped' | 'hidden' | 'paperSpace' | 'incomplete' | 'insunits' | 'mmPerUnit'> {
  paths: number;
  /** Different layer and colour pairs among the paths (the objects they make once joined). */
  layerColours: number;
  points: number;
  /** Extent of the drawing in millimetres; all zero when there is none. */
  minX: number;
  minY: number;
  maxX: number;
  maxY: number;
}

export function summarise(d: DxfDrawing): DxfSummary {
  // The engine's extent is of the curves themselves; without one, every point's (controls too).
  let { minX, minY, maxX, maxY } = d.bounds ?? { minX: Infinity, minY: Infinity, maxX: -Infinity, maxY: -Infinity };
  if (!d.bounds) {
    const xy = d.xy;
    for (let i = 0; i < xy.length; i += 2) {
      const x = xy[i], y = xy[i + 1];
      if (x < minX) minX = x;
      if (x > maxX) maxX = x;
      if (y < minY) minY = y;
      if (y > maxY) maxY = y;
    }
  }
  if (!(minX <= maxX && minY <= maxY)) minX = minY = maxX = maxY = 0;
  const pairs = new Set<number>();
  for (let i = 0; i < d.verbCount.length; i++) pairs.add(d.layer[i] * 0x1000000 + d.rgb[i]);
  return {
    paths: d.verbCount.length, layerColours: pairs.size, points: d.xy.length / 2, minX, minY, maxX, maxY,
    skipped: d.skipped, hidden: d.hidden, paperSpace: d.paperSpace, incomplete: d.incomplete,
    insunits: d.insunits, mmPerUnit: d.mmPerUnit,
  };
}

/**
 * The drawing with the paths given as path data ("M x y", "L x y",
 * "C x1 y1 x2 y2 x y", "Z", absolute, as node reduction writes them) in
 * place of the old ones; a null keeps path i as it was. Each path keeps its
 * colour and layer; a data text of several subpaths gives several paths.
 */
export function packedFromPathData(
  d: DxfDrawing,
  datas: readonly (string | null)[],
  old: readonly { verbs: string; coords: ArrayLike<number> }[],
): DxfDrawing {
  const xy: number[] = [];
  const verbs: number[] = [];
  const verbCount: number[] = [];
  const closed: number[] = [];
  const rgb: number[] = [];
  const layer: number[] = [];
  const emit = (i: number, pathVerbs: string, nums: ArrayLike<number>): void => {
    let at = 0;
    let count = -1;
    const end = (isClosed: boolean): void => {
      if (count < 0) return;
      verbCount.push(count);
      closed.push(isClosed ? 1 : 0);
      rgb.push(d.rgb[i]);
      layer.push(d.layer[i]);
      count = -1;
    };
    for (const v of pathVerbs) {
      if (v === 'M') {
        end(false);
        xy.push(nums[at], nums[at + 1]);
        at += 2;
        count = 0;
      } else if (v === 'L' && count >= 0) {
        xy.push(nums[at], nums[at + 1]);
        verbs.push(0);
        at += 2;
        count++;
      } else if (v === 'C' && count >= 0) {
        for (let k = 0; k < 6; k++) xy.push(nums[at + k]);
        verbs.push(1);
        at += 6;
        count++;
      } else if (v === 'Z') {
        end(true);
      }
    }
    end(false);
  };
  for (let i = 0; i < old.length; i++) {
    const data = datas[i];
    if (!data) {
      emit(i, old[i].verbs, old[i].coords);
      continue;
    }
    const tokens = data.trim().split(/\s+/);
    let pathVerbs = '';
    const nums: number[] = [];
    for (const t of tokens) {
      if (/^[MLCZ]$/.test(t)) pathVerbs += t;
      else nums.push(Number(t));
    }
    emit(i, pathVerbs, nums);
  }
  return {
    ...d,
    xy: Float64Array.from(xy),
    verbs: Uint8Array.from(verbs),
    verbCount: Uint32Array.from(verbCount),
    closed: Uint8Array.from(closed),
    rgb: Uint32Array.from(rgb),
    layer: Uint32Array.from(layer),
  };
}

/** Plain names of what a DXF holds and this program does not draw: singular and plural. */
const KIND_WORDS: Record<string, readonly [string, string]> = {
  HATCH: ['sombreado', 'sombreados'],
  TEXT: ['texto', 'textos'],
  MTEXT: ['texto', 'textos'],
  ATTRIB: ['atributo de bloque', 'atributos de bloque'],
  ATTDEF: ['atributo de bloque', 'atributos de bloque'],
  DIMENSION: ['cota', 'cotas'],
  ARC_DIMENSION: ['cota', 'cotas'],
  LEADER: ['directriz', 'directrices'],
  MLEADER: ['directriz', 'directrices'],
  MULTILEADER: ['directriz', 'directrices'],
  TOLERANCE: ['tolerancia', 'tolerancias'],
  SOLID: ['relleno sólido', 'rellenos sólidos'],
  TRACE: ['trazo grueso', 'trazos gruesos'],
  POINT: ['punto suelto', 'puntos sueltos'],
  IMAGE: ['imagen', 'imágenes'],
  WIPEOUT: ['máscara', 'máscaras'],
  OLE2FRAME: ['objeto incrustado', 'objetos incrustados'],
  OLEFRAME: ['objeto incrustado', 'objetos incrustados'],
  TABLE: ['tabla', 'tablas'],
  MLINE: ['línea múltiple', 'líneas múltiples'],
  RAY: ['línea infinita', 'líneas infinitas'],
  XLINE: ['línea infinita', 'líneas infinitas'],
  '3DFACE': ['cara 3D', 'caras 3D'],
  '3DSOLID': ['sólido 3D', 'sólidos 3D'],
  BODY: ['sólido 3D', 'sólidos 3D'],
  REGION: ['región', 'regiones'],
  SURFACE: ['superficie 3D', 'superficies 3D'],
  MESH: ['malla 3D', 'mallas 3D'],
  POLYMESH: ['malla 3D', 'mallas 3D'],
  POLYFACE: ['malla 3D', 'mallas 3D'],
  VIEWPORT: ['ventana de presentación', 'ventanas de presentación'],
  XREF: ['referencia a otro archivo', 'referencias a otros archivos'],
  'recursive-block': ['bloque que se contiene a sí mismo', 'bloques que se contienen a sí mismos'],
  'missing-block': ['bloque que no está en el archivo', 'bloques que no están en el archivo'],
  'damaged-curve': ['curva dañada', 'curvas dañadas'],
  'damaged-entity': ['elemento con medidas imposibles', 'elementos con medidas imposibles'],
  'nested-too-deep': ['bloque anidado a demasiada profundidad', 'bloques anidados a demasiada profundidad'],
};

function counted(n: number, [one, many]: readonly [string, string]): string {
  return `${n.toLocaleString('es-ES')} ${n === 1 ? one : many}`;
}

/** "a, b y c". */
function listed(items: readonly string[]): string {
  return items.length <= 1 ? (items[0] ?? '') : `${items.slice(0, -1).join(', ')} y ${items[items.length - 1]}`;
}

/**
 * What was not drawn, in plain words ("No se importó 1 texto.", "No se importaron 3 sombreados,
 * 10 bloques que se contienen a sí mismos y 2 curvas dañadas." Kinds with
 * the same words are counted together; an unknown kind is named by its DXF
 * name. Empty when nothing was left out.
 */
export function skippedMessage(d: Pick<DxfDrawing, 'skipped' | 'hidden' | 'paperSpace'>): string {
  const byWords = new Map<string, { words: readonly [string, string]; count: number }>();
  for (const s of d.skipped) {
    const words = KIND_WORDS[s.kind] ?? KIND_WORDS[s.kind.toUpperCase()] ?? ([`elemento ${s.kind}`, `elementos ${s.kind}`] as const);
    const key = words[1];
    const entry = byWords.get(key);
    if (entry) entry.count += s.count;
    else byWords.set(key, { words, count: s.count });
  }
  const items = [...byWords.values()].filter((e) => e.count > 0).sort((a, b) => b.count - a.count).map((e) => counted(e.count, e.words));
  if (d.hidden) items.push(counted(d.hidden, ['elemento de capas apagadas o congeladas', 'elementos de capas apagadas o congeladas']));
  if (d.paperSpace) items.push(counted(d.paperSpace, ['elemento del espacio papel', 'elementos del espacio papel']));
  if (!items.length) return '';
  const total = d.skipped.reduce((n, s) => n + s.count, 0) + d.hidden + d.paperSpace;
  return `No se ${total === 1 ? 'importó' : 'importaron'} ${listed(items)}.`;
}
