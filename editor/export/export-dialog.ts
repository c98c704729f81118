// The "Exportar" dialog: a grid of formats, the fields of the chosen one with
// a note, and the export itself, which produces the file under the busy
// overlay and saves it through the file exchange.
import type { Editor } from '../core/editor';
import { saveFile, saveFiles, type FileToWrite } from '../core/files';
import { sizeText } from '../core/units';
import { pageSvg, type CutWhat } from '../cut/cut-geometry';
import { dxfJob, epsJob, gcodeJob, pltJob, type JobResult } from '../cut/jobs';
import { hasRole } from '../cut/marks';
import { currentProfile } from '../cut/plotters';
import { plottersDialog } from '../cut/plotters-dialog';
import { formatNumberEs } from '../core/units';
import { checkBox, keepKeys, numberRow, readDecimal, row, selectRow, textRow } from '../ui/form-rows';
import { busy, el, modal, toast } from '../ui/toolkit';
import {
  convertsTexts,
  exportChoices,
  FILM_DPIS,
  FILM_LPIS,
  filmDpiLabel,
  lpiLabel,
  screenAngle,
  TIFF_DPIS,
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
import { BUILTIN_PROFILE, docColor } from './doc-color';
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

  if (HIDE_CUT.has(f) && hasCut) {
    // The CMYK PDF is what print-and-cut RIPs read: there the cut line goes out as "CutContour" unless hidden.
    const cmyk = f === 'pdfcmyk';
    out.push(
      checkBox('No imprimir las líneas de corte (CutContour): solo las usa el plotter', cmyk ? c.hideCutCmyk : c.hideCut, (v) =>
        cmyk ? ((c.hideCutCmyk = v), rebuild()) : (c.hideCut = v),
      ),
    );
  }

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
  } else if (f === 'sep' || f === 'film') {
    out.push(
      checkBox('Marcas de corte, cruces de registro, barra de color y nombre de la plancha', c.sepMarks, (v) => (c.sepMarks = v)),
      rangedRow('Margen para las marcas (mm)', c, 'sepMargin', 1, rebuild),
    );
    if (f === 'sep') {
      out.push(
        checkBox('Sobreimprimir el negro 100 % (el texto negro no «cala» las otras planchas)', c.overprint, (v) => (c.overprint = v)),
        note(
          'PDF vectorial con 4 páginas, una por plancha (Cian, Magenta, Amarillo, Negro), en escala de grises: el negro es 100 % de tinta. Los valores CMYK exactos se respetan y las imágenes se separan con el perfil del documento. Ideal para CTP, preimpresión o para revisar las planchas.',
        ),
      );
    } else {
      out.push(
        selectRow('Resolución de salida (dpi)', FILM_DPIS.map((d) => [d, filmDpiLabel(d)] as const), c.filmDpi, (v) => ((c.filmDpi = v), rebuild())),
        selectRow('Lineatura (lpi)', FILM_LPIS.map((d) => [d, lpiLabel(d)] as const), c.lpi, (v) => ((c.lpi = v), rebuild())),
        selectRow(
          'Forma del punto',
          [
            ['redondo', 'Redondo'],
            ['eliptico', 'Elíptico (tonos de piel)'],
            ['lineal', 'Lineal'],
          ] as const,
          c.dot,
          (v) => (c.dot = v),
        ),
        row(
          'Ángulos C / M / Y / K (°)',
          el(
            'span',
            { class: 'angles' },
            c.angles.map((a, i) => {
              const input = el('input', { type: 'number', step: '1', value: String(a), style: { width: '56px' } });
              input.addEventListener('change', () => {
                c.angles[i] = screenAngle(readDecimal(input.value), c.angles[i]);
                input.value = String(c.angles[i]);
              });
              keepKeys(input);
              return input;
            }),
          ),
        ),
      );
      const size = el('span', {}, '…');
      const n = el('p', { class: 'note' }, size, el('br'), 'Para película en impresora de inyección se usa 1200–1440 dpi; para filmadora o CTP, 2400 dpi. Haz una prueba de tramado antes de un tiraje.');
      out.push(n);
      void import('./separations').then(({ plateSize, MAX_FILM_PX }) => {
        const p = plateSize(ed, { dpi: c.filmDpi, marks: c.sepMarks, marginMm: c.sepMargin });
        size.textContent = `Cada plancha: ${formatNumberEs(p.w)} × ${formatNumberEs(p.h)} px (≈ ${formatNumberEs(p.mb)} MB sin comprimir). Se generan 4 archivos TIFF de 1 bit: _C, _M, _Y y _K.`;
        if (p.w > MAX_FILM_PX || p.h > MAX_FILM_PX) {
          size.textContent += ' Supera el máximo de 60.000 px por lado: baja la resolución.';
          n.classList.add('warn');
        }
      });
    }
  } else if (f === 'pdfcmyk' || f === 'tiff') {
    const own = docColor(ed).profile !== BUILTIN_PROFILE;
    const profile = el('b', {}, own ? 'perfil propio' : 'FOGRA39 (offset estucado)');
    void import('./colour').then(async (colour) => {
      const listed = (await colour.listProfiles()).find((p) => p.id === docColor(ed).profile);
      profile.textContent = listed ? listed.name : 'FOGRA39';
    });
    if (f === 'tiff') {
      out.push(selectRow('Resolución', TIFF_DPIS.map((d) => [d, `${d} dpi`] as const), c.dpi, (v) => ((c.dpi = v), rebuild())));
      const size = rasterSize(ed, c.dpi);
      out.push(
        el(
          'p',
          { class: size.ok ? 'note' : 'note warn' },
          `TIFF CMYK de ${formatNumberEs(size.w)} × ${formatNumberEs(size.h)} px, con el perfil `,
          profile,
          ' incrustado. ',
          size.ok ? '' : 'Supera el máximo: baja los dpi.',
        ),
      );
    } else {
      out.push(
        checkBox('Incluir imágenes (se convierten a CMYK con el perfil)', c.images, (v) => (c.images = v)),
        el(
          'p',
          { class: 'note' },
          'PDF en CMYK con el perfil ',
          profile,
          ' como intención de salida. Los colores con valores CMYK exactos se respetan; el negro puro va solo en K; los textos van a curvas. ',
          hasCut && !c.hideCutCmyk ? 'La línea de corte sale como color directo «CutContour», el que leen los RIP de imprimir y cortar.' : '',
        ),
      );
    }
    out.push(el('p', { class: 'hint' }, 'El perfil, el intento y el negro puro se eligen en Propiedades del documento → Color e impresión (clic en un espacio vacío).'));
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
  /** One file's content, or several files saved together (the films). */
  data: Uint8Array | string | Blob | FileToWrite[];
  missingFonts: string[];
  /** What the file could not carry as it is on the page. */
  warnings?: string[];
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
  const say = (text: string) => progressText(text);
  if (f === 'pdfcmyk') {
    const { exportPdfCmyk } = await import('./cmyk-pdf');
    const r = await exportPdfCmyk(ed, { hideCutLines: c.hideCutCmyk && hasRole(ed, 'corte'), includeImages: c.images, onProgress: say });
    return { data: r.blob, missingFonts: r.missingFonts, warnings: r.warnings };
  }
  if (f === 'tiff') {
    const { exportTiffCmyk } = await import('./separations');
    const r = await exportTiffCmyk(ed, { dpi: c.dpi, hideCutLines: hideCut, onProgress: say });
    return { data: r.blob, missingFonts: r.missingFonts, warnings: r.warnings };
  }
  if (f === 'sep') {
    const { exportSeparationsPdf } = await import('./separations');
    const r = await exportSeparationsPdf(ed, {
      marks: c.sepMarks,
      overprintBlack: c.overprint,
      includeImages: true,
      marginMm: withinRange('sepMargin', c.sepMargin),
      jobName: safeBaseName(c.name),
      onProgress: say,
    });
    return { data: r.blob, missingFonts: r.missingFonts, warnings: r.warnings };
  }
  const { exportHalftonePlates } = await import('./separations');
  const r = await exportHalftonePlates(ed, {
    dpi: c.filmDpi,
    lpi: c.lpi,
    angles: c.angles,
    dot: c.dot,
    marks: c.sepMarks,
    marginMm: withinRange('sepMargin', c.sepMargin),
    onProgress: say,
  });
  const base = safeBaseName(c.name);
  const files = await Promise.all(
    r.plates.map(async (p) => ({ data: new Uint8Array(await p.blob.arrayBuffer()), filename: `${base}_${p.name}.tif`, mime: 'application/octet-stream' })),
  );
  return { data: files, missingFonts: r.missingFonts, warnings: r.warnings };
}

/** Shows a producer's progress in the busy overlay. */
function progressText(text: string): void {
  const msg = document.querySelector('.busy .busy-msg');
  if (msg) msg.textContent = text;
}

/** Exports with the current choices; true when a file was saved. */
export async function exportNow(ed: Editor): Promise<boolean> {
  const c = exportChoices;
  const format = formatById(c.fmt);
  const fileName = format.fileName(safeBaseName(c.name));
  try {
    const result = await busy(exportMessages.busy, async () => {
      const out = await produce(ed, c);
      const where = Array.isArray(out.data)
        ? await saveFiles(out.data)
        : await saveFile(out.data instanceof Blob ? new Uint8Array(await out.data.arrayBuffer()) : out.data, fileName, format.mime);
      return { where, missingFonts: out.missingFonts, warnings: out.warnings ?? [] };
    });
    if (result.where === null) {
      toast(exportMessages.cancelled);
      return false;
    }
    toast(exportMessages.savedAt(result.where), 'info', 6000);
    if (result.warnings.length) toast(`${exportMessages.savedAt(result.where)}. ${result.warnings.join(' ')}`, 'error', 9000);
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
