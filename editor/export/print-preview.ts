// The print preview: after the drawing surface settles, its pixels are
// redrawn as they will print (the soft proof through the Document's CMYK
// profile) or as one ink plate, dark where that ink covers. Only the screen
// changes; the objects keep their colours. The colour engine is loaded when
// the preview is first switched on.
import type { Editor } from '../core/editor';
import { toast as showToast, type ToastKind } from '../ui/toolkit';
import { docColor } from './doc-color';

/** The ink plates in order, with the colour each shows its coverage in. */
export const PLATES: readonly { name: string; ink: readonly [number, number, number] }[] = Object.freeze([
  { name: 'Cian', ink: [0, 174, 239] },
  { name: 'Magenta', ink: [236, 0, 140] },
  { name: 'Amarillo', ink: [255, 242, 0] },
  { name: 'Negro', ink: [35, 31, 32] },
]);

/** Quiet time after the last redraw before the preview is applied. */
const SETTLE_MS = 120;

export interface PrintPreview {
  readonly enabled: boolean;
  readonly plate: number | null;
  /** Switches the soft proof (default: the opposite of now). */
  toggle(on?: boolean): Promise<void>;
  /** Shows one ink plate (0 C, 1 M, 2 Y, 3 K), or all inks with none. */
  showPlate(plate?: number | null): Promise<void>;
  /** Resolves once the preview of the latest redraw is on screen (or nothing is pending). */
  settled(): Promise<void>;
}

export function createPrintPreview(
  ed: Editor,
  say: (message: string, kind?: ToastKind, durationMs?: number) => void = showToast,
): PrintPreview {
  let enabled = false;
  let plate: number | null = null;
  let timer: ReturnType<typeof setTimeout> | undefined;
  let busy = false;
  let again = false;
  /** Bumped by every redraw of the surface: work begun before it is out of date. */
  let drawn = 0;
  let waiters: (() => void)[] = [];

  const active = () => enabled || plate !== null;
  const wake = () => {
    if (timer !== undefined || busy) return;
    const w = waiters;
    waiters = [];
    w.forEach((f) => f());
  };
  const schedule = () => {
    if (timer !== undefined) clearTimeout(timer);
    timer = setTimeout(() => {
      timer = undefined;
      void apply();
    }, SETTLE_MS);
  };

  ed.canvas.on('after:render', () => {
    drawn++;
    if (active() && !ed.exportMode) schedule();
  });

  const fail = (err: unknown) => {
    enabled = false;
    plate = null;
    console.error(err);
    say(`No se pudo simular la impresión: ${err instanceof Error ? err.message : String(err)}`, 'error', 6000);
    ed.canvas.requestRenderAll();
    ed.emit('proof');
  };

  async function apply(): Promise<void> {
    if (!active() || ed.exportMode) return wake();
    if (busy) {
      again = true;
      return;
    }
    busy = true;
    const started = performance.now();
    const mine = drawn;
    const current = () => drawn === mine && active() && !ed.exportMode;
    try {
      const colour = await import('./colour');
      const el = ed.canvas.getElement();
      const ctx = el.getContext('2d', { willReadFrequently: true });
      const w = el.width;
      const h = el.height;
      if (!ctx || w === 0 || h === 0) return;
      const img = ctx.getImageData(0, 0, w, h);
      const settings = docColor(ed);
      if (plate !== null) {
        const p = plate;
        await colour.plateView(img.data, w, h, settings, p, PLATES[p].ink, () => current() && plate === p);
      } else {
        await colour.softProof(img.data, w, h, settings, current);
      }
      // A redraw while converting has put fresh pixels there: these are old.
      if (!current()) return;
      ctx.putImageData(img, 0, 0);
      // The time the preview took, for the benchmarks ("vista-impresion" in the performance timeline).
      performance.measure('vista-impresion', { start: started, detail: { w, h, plate } });
    } catch (err) {
      if (!(err instanceof Error && err.name === 'Abandoned')) fail(err);
    } finally {
      busy = false;
      if (again || drawn !== mine) {
        again = false;
        if (active() && !ed.exportMode) schedule();
      }
      wake();
    }
  }

  const ensureEngine = async (): Promise<boolean> => {
    try {
      await (await import('./colour')).preloadCms();
      return true;
    } catch (err) {
      fail(err);
      return false;
    }
  };

  return {
    get enabled() {
      return enabled;
    },
    get plate() {
      return plate;
    },
    async toggle(on?: boolean) {
      enabled = on ?? !enabled;
      if (enabled && !(await ensureEngine())) return;
      ed.canvas.requestRenderAll();
      ed.emit('proof');
      say(enabled ? 'Vista de impresión activada: los colores se ven como saldrán impresos.' : 'Vista de impresión desactivada.');
    },
    async showPlate(which?: number | null) {
      plate = which === undefined || which === null || !PLATES[which] ? null : which;
      if (plate !== null && !(await ensureEngine())) return;
      ed.canvas.requestRenderAll();
      ed.emit('proof');
      say(plate === null ? 'Vista de todas las tintas.' : `Plancha ${PLATES[plate].name}: lo más oscuro es 100 % de tinta.`);
    },
    async settled() {
      // A redraw asked for now happens at the next frame; wait for it to be seen.
      await new Promise<void>((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
      return new Promise<void>((resolve) => {
        waiters.push(resolve);
        wake();
      });
    },
  };
}
