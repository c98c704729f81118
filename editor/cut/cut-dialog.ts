// The cut dialog: the page becomes an HP-GL job for the current plotter,
// sent straight to it over the serial port or saved as a PLT file.
import type { Editor } from '../core/editor';
import { saveFile } from '../core/files';
import { el, modal, nextFrame, progress, toast } from '../ui/toolkit';
import type { CutWhat } from './cut-geometry';
import { pltJob } from './jobs';
import { hasRole } from './marks';
import { hostSerial } from './host-serial';
import { currentProfile, forgetPort, sendFailureMessage, sendToPlotter, serialSupported, setSerialInterface } from './plotters';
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

export function cutDialog(ed: Editor): void {
  const hasCutLines = hasRole(ed, 'corte');
  const hasMarks = hasRole(ed, 'registro');
  if (hasCutLines && cutChoices.what === 'all') cutChoices.what = 'cut';
  const profile = currentProfile();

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
        onchange: () => (cutChoices.what = value),
      }),
      label,
    );
  const check = (label: string, key: 'fromMarks' | 'optimize') =>
    el(
      'label',
      { class: 'check' },
      el('input', { type: 'checkbox', checked: cutChoices[key], onchange: (e: Event) => (cutChoices[key] = (e.target as HTMLInputElement).checked) }),
      label,
    );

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
    el(
      'p',
      { class: 'note' },
      serialSupported()
        ? 'Conecta el plotter por USB y pulsa «Enviar al plotter»: la primera vez se te pedirá elegir su puerto. Si tu plotter no aparece como puerto, usa «Guardar PLT» y ábrelo con el programa del fabricante.'
        : 'Este navegador no permite el envío directo. Usa «Guardar PLT» y ábrelo con el programa de tu plotter; en la versión de escritorio de Trazalia podrás enviar directo.',
    ),
  );

  const job = () =>
    pltJob(ed, {
      tolMm: 0.05,
      what: cutChoices.what === 'cut' && !hasCutLines ? 'all' : cutChoices.what,
      fromMarks: cutChoices.fromMarks && hasMarks,
      optimize: cutChoices.optimize,
      profile,
    });

  handle = modal('Cortar', body, [
    {
      label: 'Guardar PLT',
      onClick: async () => {
        const j = await job();
        if (!j.count) {
          toast('No hay nada para cortar.', 'error');
          return false;
        }
        const where = await saveFile(j.text, 'corte.plt', 'application/octet-stream');
        if (where === null) {
          toast('No se guardó el PLT (cancelado).');
          return false;
        }
        toast(`PLT guardado (${j.count} contornos) en: ${where}`, 'info', 6000);
        return true;
      },
    },
    {
      label: 'Enviar al plotter',
      primary: true,
      onClick: async () => {
        const j = await job();
        if (!j.count) {
          toast('No hay nada para cortar.', 'error');
          return false;
        }
        const p = progress('Enviando al plotter…');
        try {
          await nextFrame();
          await sendToPlotter(j.text, profile, (fraction: number) =>
            p.set(`Enviando al plotter… ${Math.round(fraction * 100)} %`),
          );
          toast(`Enviado: ${j.count} contornos.`);
          return true;
        } catch (err) {
          forgetPort();
          toast(sendFailureMessage(err), 'error', 7000);
          return false;
        } finally {
          p.close();
        }
      },
    },
  ]);
}
