// The "Exportar" dialog: a grid of formats, the fields of the chosen one with
// a note, and the export itself, which produces the file under the busy
// overlay and saves it through the file exchange.
import type { Editor } from '../core/editor';
import { saveFile } from '../core/files';
import { sizeText } from '../core/units';
import { pageSvg, type CutWhat } from '../cut/cut-geometry';
import { dxfJob, epsJob, gcodeJob, pltJob, type JobResult } from '../cut/jobs';
import { hasRole } from '../cut/marks';
import { currentProfile } from '../cut/plotters';
import { plottersDialog } from '../cut/plotters-dialog';
import { checkBox, numberRow, row, selectRow, textRow } from '../ui/form-rows';
import { busy, el, modal, toast } from '../ui/toolkit';
import {
  convertsTexts,
  exportChoices,
  exportFormats,
  exportMessages,
  formatById,
  qualityFromPercent,
  rangeMin,
  RASTER_DPIS,
  rasterDpiLabel,
  rasterNote,
  safeBaseName,
  withinRange,
  type ExportChoices,
  type FormatId,
  type RangedField,
  type RasterBackground,
} from './export-formats';
import { exportPdf } from './pdf';
import { exportRaster, rasterSize } from './raster';

export { exportChoices } from './export-formats';
export { exportPdf } from './pdf';
export { exportRaster, rasterSize, renderRaster } from './raster';

const RASTER = new Set<FormatId>(['png', 'jpg']);
const VECTOR = new Set<FormatId>(['dxf', 'plt', 'eps', 'gcode']);
const HIDE_CUT = new Set<FormatId>(['png', 'jpg', 'pdf', 'pdfcmyk', 'tiff', 'ai', 'svg']);

function note(text: string, warn = false): HTMLElement {
  return el('p', { class: warn ? 'note warn' : 'note' }, text);
}

/**
 * A number row for a ranged choice; its committed value (Enter or leaving
 * the field) also rebuilds the body, whose notes may depend on it.
 */
function rangedRow(label: string, c: ExportChoices, field: RangedField, step: number, rebuild: () => void): HTMLElement {
  const r = numberRow(label, c[field], step, (v) => (c[field] = withinRange(field, v)), rangeMin(field));
  r.querySelector('input')?.addEventListener('change', rebuild);
  return r;
}

function fieldsFor(ed: Editor, c: ExportChoices, rebuild: () => void): Array<HTMLElement | null> {
  const hasCut = hasRole(ed, 'corte');
  const hasMarks = hasRole(ed, 'registro');
  const out: Array<HTMLElement | null> = [];
  const f = c.fmt;

  if (HIDE_CUT.has(f) && hasCut)
    out.push(
      checkBox('No imprimir las líneas de corte (CutContour): solo las usa el plotter', c.hideCut, (v) => (c.hideCut = v)),
    );

  if (RASTER.has(f)) {
    const dpis = RASTER_DPIS.map((d) => [d, rasterDpiLabel(d)] as const);
    out.push(selectRow('Resolución', dpis, c.dpi, (v) => ((c.dpi = v), rebuild())));
    const backgrounds: Array<readonly [RasterBackground, string]> = [
      ['doc', 'Color del documento'],
      ['white', 'Blanco'],
    ];
    if (f === 'png') backgrounds.push(['transparent', 'Transparente']);
    // A JPEG has no transparency: a transparent choice is shown as the white it gives.
    const shownBg = f === 'jpg' && c.bg === 'transparent' ? 'white' : c.bg;
    out.push(selectRow('Fondo', backgrounds, shownBg, (v) => (c.bg = v)));
    if (f === 'jpg')
      out.push(
        numberRow('Calidad JPG (%)', Math.round(c.quality * 100), 1, (v) => {
          c.quality = qualityFromPercent(v);
          return Math.round(c.quality * 100);
        }, 50),
      );
    const n = rasterNote(rasterSize(ed, c.dpi), sizeText(ed.doc.widthMm, ed.doc.heightMm));
    out.push(note(n.text, n.warn));
  } else if (f === 'pdf' || f === 'ai') {
    out.push(
      checkBox('Convertir textos a curvas (recomendado: la imprenta no necesita tus fuentes)', c.curves, (v) => (c.curves = v)),
      checkBox('Incluir imágenes', c.images, (v) => (c.images = v)),
      note(
        f === 'ai'
          ? 'El archivo .ai se guarda en formato «compatible con PDF», el mismo que usa Illustrator desde la versión CS. Abre en Illustrator, CorelDraw e Inkscape.'
          : 'PDF a tamaño real, con vectores y las imágenes en su resolución original.',
      ),
    );
  } else if (f === 'svg') {
    out.push(
      checkBox('Convertir textos a curvas', c.svgCurves, (v) => (c.svgCurves = v)),
      checkBox('Incluir imágenes', c.images, (v) => (c.images = v)),
      note('SVG en milímetros reales. CorelDraw lo importa con Archivo → Importar.'),
    );
  } else if (VECTOR.has(f)) {
    out.push(rangedRow('Precisión de curvas (mm)', c, 'tol', 0.01, rebuild));
    if (f === 'dxf')
      out.push(checkBox('Una capa por color (útil para asignar potencias o herramientas)', c.layerByColor, (v) => (c.layerByColor = v)));
    if (f === 'plt') {
      out.push(
        row(
          'Plotter',
          el(
            'span',
            { class: 'plotter-pick' },
            el('b', {}, currentProfile().name),
            ' ',
            el('button', { class: 'ghost small', type: 'button', onclick: () => plottersDialog(rebuild) }, 'Cambiar o configurar…'),
          ),
        ),
        checkBox('Optimizar orden: primero los interiores y menos recorrido en vacío', c.optimize, (v) => (c.optimize = v)),
      );
    }
    if (f === 'gcode') {
      out.push(
        rangedRow('Velocidad (mm/min)', c, 'feed', 50, rebuild),
        rangedRow('Potencia S (0–1000)', c, 'power', 10, rebuild),
        rangedRow('Pasadas', c, 'passes', 1, rebuild),
      );
    }
    const radio = (value: CutWhat, label: string, disabled = false) =>
      el(
        'label',
        { class: 'check' },
        el('input', { type: 'radio', name: 'export-what', value, checked: c.what === value, disabled, onchange: () => (c.what = value) }),
        label,
      );
    out.push(
      el('div', { class: 'sec' }, 'Qué cortar'),
      radio('all', 'Todo lo visible'),
      radio('cut', 'Solo las líneas de corte (CutContour)', !hasCut),
      radio('sel', 'Solo lo seleccionado'),
      hasMarks
        ? checkBox('Origen (0,0) en la marca de registro inferior izquierda', c.fromMarks, (v) => (c.fromMarks = v))
        : null,
      note(
        'Los textos se convierten a curvas y las imágenes se ignoran (vectorízalas antes). ' +
          (hasMarks ? 'Las marcas de registro nunca se cortan. ' : '') +
          (f === 'gcode' ? 'Revisa potencia y velocidad con una prueba en material de descarte.' : ''),
      ),
    );
  } else {
    out.push(note(exportMessages.pending(formatById(f).name), true));
  }
  return out;
}

/** Opens the export dialog over the page. */
export function exportDialog(ed: Editor): void {
  const c = exportChoices;
  if (hasRole(ed, 'corte') && c.what === 'all') c.what = 'cut';
  const body = el('div', { class: 'export-body' });

  const render = (): void => {
    const grid = el(
      'div',
      { class: 'formats' },
      exportFormats.map((f) =>
        el(
          'button',
          {
            type: 'button',
            class: ['fmt', f.id === c.fmt ? 'on' : '', f.pending ? 'pending' : ''].filter(Boolean).join(' '),
            'data-fmt': f.id,
            onclick: () => {
              c.fmt = f.id;
              render();
            },
          },
          el('b', {}, f.name),
          el('small', {}, f.description),
        ),
      ),
    );
    const opts = el(
      'div',
      { class: 'opts' },
      textRow('Nombre del archivo', c.name, (v) => (c.name = v)),
      fieldsFor(ed, c, render),
    );
    body.replaceChildren(grid, opts);
  };
  render();

  modal('Exportar', body, [
    { label: 'Cancelar' },
    { label: 'Exportar', primary: true, onClick: () => exportNow(ed) },
  ]);
}

interface Produced {
  data: Uint8Array | string | Blob;
  missingFonts: string[];
}

const isJobFormat = (f: FormatId): f is 'dxf' | 'plt' | 'eps' | 'gcode' => VECTOR.has(f);

async function runJob(ed: Editor, c: ExportChoices, f: 'dxf' | 'plt' | 'eps' | 'gcode'): Promise<JobResult> {
  const common = {
    tolMm: withinRange('tol', c.tol),
    what: c.what === 'cut' && !hasRole(ed, 'corte') ? ('all' as const) : c.what,
    fromMarks: c.fromMarks && hasRole(ed, 'registro'),
  };
  switch (f) {
    case 'dxf':
      return dxfJob(ed, { ...common, layerByColor: c.layerByColor });
    case 'plt':
      return pltJob(ed, { ...common, optimize: c.optimize, profile: currentProfile() });
    case 'eps':
      return epsJob(ed, common);
    case 'gcode':
      return gcodeJob(ed, {
        ...common,
        feed: withinRange('feed', c.feed),
        power: withinRange('power', c.power),
        passes: withinRange('passes', c.passes),
      });
  }
}

async function produce(ed: Editor, c: ExportChoices): Promise<Produced> {
  const f = c.fmt;
  const hideCut = c.hideCut && hasRole(ed, 'corte');
  if (f === 'png' || f === 'jpg') {
    const data = await exportRaster(ed, { dpi: c.dpi, format: f, background: c.bg, quality: c.quality, hideCutLines: hideCut });
    return { data, missingFonts: [] };
  }
  if (f === 'pdf' || f === 'ai') {
    const r = await exportPdf(ed, c.curves, c.images, hideCut);
    return { data: r.blob, missingFonts: r.missingFonts };
  }
  if (f === 'svg') {
    const r = await pageSvg(ed, {
      textToCurves: c.svgCurves,
      includeImages: c.images,
      background: false,
      excludeRoles: hideCut ? ['corte'] : [],
    });
    return { data: r.svg, missingFonts: r.missingFonts };
  }
  if (isJobFormat(f)) {
    const job = await runJob(ed, c, f);
    if (!job.count) throw new Error(exportMessages.emptyJob[f]);
    return { data: job.text, missingFonts: job.missingFonts };
  }
  throw new Error(exportMessages.pending(formatById(f).name));
}

/** Exports with the current choices; true when a file was saved. */
export async function exportNow(ed: Editor): Promise<boolean> {
  const c = exportChoices;
  const format = formatById(c.fmt);
  const fileName = format.fileName(safeBaseName(c.name));
  try {
    const result = await busy(exportMessages.busy, async () => {
      const out = await produce(ed, c);
      const data = out.data instanceof Blob ? new Uint8Array(await out.data.arrayBuffer()) : out.data;
      return { where: await saveFile(data, fileName, format.mime), missingFonts: out.missingFonts };
    });
    if (result.where === null) {
      toast(exportMessages.cancelled);
      return false;
    }
    toast(exportMessages.savedAt(result.where), 'info', 6000);
    // Left on screen last, so the user sees it after the success message.
    if (convertsTexts.has(c.fmt) && result.missingFonts.length)
      toast(exportMessages.missingFonts(result.missingFonts), 'error', 7000);
    return true;
  } catch (err) {
    console.error(err);
    toast(err instanceof Error ? err.message : String(err), 'error', 7000);
    return false;
  }
}
