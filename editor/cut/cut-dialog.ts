// The cut dialog: the page becomes an HP-GL job for the current plotter,
// sent straight to it over the serial port or saved as a PLT file.
import type { Editor } from '../core/editor';
import { saveFile } from '../core/files';
import { el, modal, nextFrame, progress, toast } from '../ui/toolkit';
import { SELECT_STYLE } from '../ui/form-rows';
import { getEngine, type CutPaths } from '../engine';
import { collectCutPaths, type CutWhat } from './cut-geometry';
import { drawCutPreview, formatFigures } from './cut-preview';
import {
  defaultShopChoices,
  fitsMedia,
  jobFileName,
  jobLabel,
  planCutJobs,
  type CutJob,
  type CutPlan,
  type PlanResult,
  type TileAxis,
} from './shop-jobs';
import { hasRole } from './marks';
import { hostSerial } from './host-serial';
import {
  currentProfile,
  forgetPort,
  sendFailureMessage,
  sendToPlotter,
  serialSupported,
  setSerialInterface,
  type PlotterProfile,
} from './plotters';
import { plottersDialog } from './plotters-dialog';

// In the desktop edition the Host provides the serial ports; in a browser
// the page's own serial interface does.
setSerialInterface(hostSerial() ?? undefined);

/** The choices of the dialog, kept for the whole run. */
export const cutChoices: { what: CutWhat; fromMarks: boolean; optimize: boolean } = {
  what: 'all',
  fromMarks: true,
  optimize: true,
};

/** The sign-shop options of the dialog, kept for the whole run. */
export const shopChoices = defaultShopChoices();

/** The text of the pause between two colours. */
export const changeVinylMessage = (color: string): string => `Cambia el vinilo a ${color} y pulsa Continuar`;

/**
 * Asks the user to get the plotter ready for the next job; true for
 * "Continuar", false for "Cancelar" or a dialog closed any other way.
 */
function pauseFor(message: string): Promise<boolean> {
  return new Promise((resolve) => {
    let answered = false;
    const answer = (v: boolean) => {
      if (answered) return;
      answered = true;
      watch.disconnect();
      resolve(v);
    };
    const h = modal('Siguiente trabajo', el('p', { class: 'cut-pause' }, message), [
      { label: 'Cancelar', onClick: () => answer(false) },
      { label: 'Continuar', primary: true, onClick: () => answer(true) },
    ]);
    // Closed with ✕, Escape or a click outside: the same as "Cancelar".
    const watch = new MutationObserver(() => {
      if (!h.el.isConnected) answer(false);
    });
    watch.observe(document.getElementById('modal-root') ?? document.body, { childList: true, subtree: true });
  });
}

/** What to say before the job: a new vinyl colour, else the next panel. */
function pauseMessage(job: CutJob, before: CutJob): string {
  if (job.color && job.color !== before.color) return changeVinylMessage(job.color);
  return `Panel ${job.panel} de ${job.panels}: coloca el material para este panel y pulsa Continuar`;
}

export function cutDialog(ed: Editor): void {
  const hasCutLines = hasRole(ed, 'corte');
  const hasMarks = hasRole(ed, 'registro');
  if (hasCutLines && cutChoices.what === 'all') cutChoices.what = 'cut';
  const profile: PlotterProfile = currentProfile();
  const canTile = profile.mediaWidthMm > 0;

  // The paths are collected once per choice of what to cut; the plan is
  // remade on every change of an option.
  let collected: { key: string; paths: Promise<CutPaths> } | null = null;
  const what = (): CutWhat => (cutChoices.what === 'cut' && !hasCutLines ? 'all' : cutChoices.what);
  const fromMarks = (): boolean => cutChoices.fromMarks && hasMarks;
  const paths = (): Promise<CutPaths> => {
    const key = `${what()}|${fromMarks()}`;
    if (!collected || collected.key !== key)
      collected = { key, paths: collectCutPaths(ed, { tolMm: 0.05, what: what(), fromMarks: fromMarks() }).then((r) => r.polys) };
    return collected.paths;
  };
  // A failure on the way (a page the engine cannot read) is a message like any other.
  const plan = async (): Promise<PlanResult> => {
    try {
      const engine = await getEngine();
      return planCutJobs(engine, await paths(), profile, shopChoices, { optimize: cutChoices.optimize, anchored: fromMarks() });
    } catch (err) {
      return { error: `No se pudo preparar el corte: ${err instanceof Error ? err.message : String(err)}` };
    }
  };

  const radio = (value: CutWhat, label: string, disabled = false) =>
    el(
      'label',
      { class: 'check' },
      el('input', {
        type: 'radio',
        name: 'cut-what',
        value,
        checked: cutChoices.what === value,
        disabled,
        onchange: () => {
          cutChoices.what = value;
          refresh();
        },
      }),
      label,
    );
  const toggle = (label: string, get: () => boolean, set: (on: boolean) => void, cls = '') =>
    el(
      'label',
      { class: `check ${cls}`.trim() },
      el('input', {
        type: 'checkbox',
        checked: get(),
        onchange: (e: Event) => {
          set((e.target as HTMLInputElement).checked);
          refresh();
        },
      }),
      label,
    );
  const check = (label: string, key: 'fromMarks' | 'optimize') =>
    toggle(label, () => cutChoices[key], (on) => (cutChoices[key] = on));

  const marginInput = el('input', {
    type: 'text',
    inputmode: 'decimal',
    class: 'weed-margin',
    value: String(shopChoices.weedMarginMm).replace('.', ','),
    style: { width: '5em' },
    oninput: (e: Event) => {
      const t = (e.target as HTMLInputElement).value.trim().replace(',', '.');
      shopChoices.weedMarginMm = t === '' ? NaN : Number(t);
      refresh();
    },
  });

  const tileSelect = el(
    'select',
    {
      class: 'cut-tiles',
      style: SELECT_STYLE,
      onchange: (e: Event) => {
        shopChoices.tile = (e.target as HTMLSelectElement).value as TileAxis;
        refresh();
      },
    },
    el('option', { value: 'off' }, 'Sin paneles'),
    el('option', { value: 'x' }, 'Dividir el ancho (X) en paneles'),
    el('option', { value: 'y' }, 'Dividir el alto (Y) en paneles'),
  );
  const tileNote = el('p', { class: 'note cut-tile-note' });
  const preview = el('canvas', { class: 'cut-preview', width: 520, height: 260 }) as HTMLCanvasElement;
  Object.assign(preview.style, { width: '100%', maxWidth: '520px', background: '#fff', border: '1px solid var(--line, #ccc)' });
  const jobPicker = el('select', { class: 'cut-job', style: SELECT_STYLE, onchange: () => show() });
  const figures = el('p', { class: 'cut-figures' }, 'Calculando…');

  let handle: { close(): void } | undefined;
  const body = el(
    'div',
    {},
    el('div', { class: 'sec' }, 'Plotter'),
    el(
      'div',
      { class: 'row' },
      el('b', {}, profile.name),
      el(
        'button',
        {
          class: 'ghost small',
          type: 'button',
          onclick: () => {
            handle?.close();
            plottersDialog(() => cutDialog(ed));
          },
        },
        'Cambiar o configurar…',
      ),
    ),
    el('div', { class: 'sec' }, 'Qué cortar'),
    radio('all', 'Todo lo visible'),
    radio('cut', 'Solo las líneas de corte', !hasCutLines),
    radio('sel', 'Solo lo seleccionado'),
    hasMarks ? check('Origen en la marca de registro (imprimir y cortar)', 'fromMarks') : null,
    check('Optimizar el orden de corte', 'optimize'),
    el('div', { class: 'sec' }, 'Taller'),
    toggle('Un trabajo por color', () => shopChoices.byColor, (on) => (shopChoices.byColor = on), 'cut-by-color'),
    el(
      'div',
      { class: 'row' },
      toggle('Marco de pelado', () => shopChoices.weedFrame, (on) => (shopChoices.weedFrame = on), 'weed-frame'),
      el('span', {}, ' margen (mm) '),
      marginInput,
    ),
    el(
      'div',
      { class: 'row' },
      el('span', {}, 'Líneas de pelado: '),
      toggle('Horizontales', () => shopChoices.weedHorizontal, (on) => (shopChoices.weedHorizontal = on), 'weed-h'),
      toggle('Verticales', () => shopChoices.weedVertical, (on) => (shopChoices.weedVertical = on), 'weed-v'),
    ),
    canTile
      ? el(
          'div',
          {},
          el('div', { class: 'row' }, tileSelect),
          toggle('Línea de registro en el solape', () => shopChoices.registrationLine, (on) => (shopChoices.registrationLine = on), 'cut-reg-line'),
        )
      : null,
    tileNote,
    el('div', { class: 'sec' }, 'Vista previa del corte'),
    jobPicker,
    preview,
    figures,
    el(
      'p',
      { class: 'note' },
      serialSupported()
        ? 'Conecta el plotter por USB y pulsa «Enviar al plotter»: la primera vez se te pedirá elegir su puerto. Si tu plotter no aparece como puerto, usa «Guardar PLT» y ábrelo con el programa del fabricante.'
        : 'Este navegador no permite el envío directo. Usa «Guardar PLT» y ábrelo con el programa de tu plotter; en la versión de escritorio de Trazalia podrás enviar directo.',
    ),
  );

  // The plan shown; `shown` counts refreshes so a slow one never overwrites a newer one.
  let current: PlanResult | null = null;
  let shown = 0;
  let firstPlan = true;
  const show = (): void => {
    if (!current) return;
    if (current.error !== undefined) {
      drawCutPreview(preview, null, 0);
      figures.textContent = current.error;
      figures.classList.add('error');
      return;
    }
    figures.classList.remove('error');
    const p: CutPlan = current.plan;
    const index = Math.min(p.jobs.length - 1, Math.max(0, Number(jobPicker.value) || 0));
    drawCutPreview(preview, p, index);
    figures.textContent = formatFigures(p, index, profile.speedCmS);
  };
  const refresh = (): void => {
    const n = ++shown;
    figures.textContent = 'Calculando…';
    void (async () => {
      const r = await plan();
      if (n !== shown) return;
      // The first time, a job that does not fit across the media is offered in panels.
      if (firstPlan && r.plan && canTile) {
        firstPlan = false;
        const fit = fitsMedia(r.plan.bounds, profile.mediaWidthMm);
        if (!fit.fits && shopChoices.tile === 'off') {
          shopChoices.tile = fit.h > profile.mediaWidthMm ? 'y' : 'x';
          tileSelect.value = shopChoices.tile;
          refresh();
          return;
        }
      }
      current = r;
      if (r.plan) {
        const fit = fitsMedia(r.plan.bounds, profile.mediaWidthMm);
        const mm = (v: number) => v.toLocaleString('es-ES', { maximumFractionDigits: 1 });
        tileNote.textContent = canTile
          ? fit.fits
            ? `El trabajo (${mm(fit.w)} × ${mm(fit.h)} mm) cabe en el material de ${mm(profile.mediaWidthMm)} mm.`
            : `El trabajo (${mm(fit.w)} × ${mm(fit.h)} mm) es más grande que el material de ${mm(profile.mediaWidthMm)} mm: ` +
              `se puede cortar en paneles con un solape de ${mm(profile.overlapMm)} mm.`
          : '';
        const jobs = r.plan.jobs;
        const before = jobPicker.value;
        jobPicker.replaceChildren(
          ...jobs.map((j, i) => el('option', { value: String(i) }, `Trabajo ${i + 1} de ${jobs.length}${jobLabel(j) ? ` · ${jobLabel(j)}` : ''}`)),
        );
        jobPicker.value = before !== '' && Number(before) < jobs.length ? before : '0';
        jobPicker.style.display = jobs.length > 1 ? '' : 'none';
      }
      show();
    })();
  };
  tileSelect.value = shopChoices.tile;

  /** The plan to act on, or null after telling the user why there is none. */
  const ready = async (): Promise<CutPlan | null> => {
    const r = await plan();
    if (r.error !== undefined) {
      toast(r.error, 'error', 6000);
      return null;
    }
    return r.plan;
  };

  handle = modal('Cortar', body, [
    {
      label: 'Guardar PLT',
      onClick: async () => {
        const p = await ready();
        if (!p) return false;
        const single = p.jobs.length === 1;
        let saved = 0;
        let where: string | null = null;
        for (const job of p.jobs) {
          where = await saveFile(job.text, jobFileName(job, single), 'application/octet-stream');
          if (where === null) break;
          saved++;
        }
        if (!saved) {
          toast('No se guardó el PLT (cancelado).');
          return false;
        }
        const count = p.jobs.reduce((n, j) => n + j.paths.counts.length, 0);
        toast(
          single
            ? `PLT guardado (${count} contornos) en: ${where}`
            : `${saved} de ${p.jobs.length} archivos PLT guardados (${count} contornos) en: ${where}`,
          'info',
          6000,
        );
        return saved === p.jobs.length;
      },
    },
    {
      label: 'Enviar al plotter',
      primary: true,
      onClick: async () => {
        const p = await ready();
        if (!p) return false;
        const jobs = p.jobs;
        for (let k = 0; k < jobs.length; k++) {
          const job = jobs[k];
          if (k > 0 && !(await pauseFor(pauseMessage(job, jobs[k - 1])))) {
            toast(`Corte detenido: se enviaron ${k} de ${jobs.length} trabajos.`, 'info', 6000);
            return k > 0;
          }
          const label = jobLabel(job);
          const what = label ? `Enviando al plotter (${label})…` : 'Enviando al plotter…';
          const bar = progress(what);
          try {
            await nextFrame();
            await sendToPlotter(job.text, profile, (fraction: number) => bar.set(`${what} ${Math.round(fraction * 100)} %`));
          } catch (err) {
            forgetPort();
            toast(sendFailureMessage(err), 'error', 7000);
            return false;
          } finally {
            bar.close();
          }
        }
        const count = jobs.reduce((n, j) => n + j.paths.counts.length, 0);
        toast(jobs.length === 1 ? `Enviado: ${count} contornos.` : `Enviados ${jobs.length} trabajos: ${count} contornos.`);
        return true;
      },
    },
  ]);
  refresh();
}
