// Start-up of the editor application: builds the shell around the Editor and
// publishes the diagnostics handle. A failure replaces the page with its text.
import { toMm } from './core/units';
import * as fonts from './text/fonts';
import { createShell } from './ui/shell';

declare global {
  interface Window {
    trazalia?: Record<string, unknown>;
  }
}

function showStartError(err: unknown): void {
  console.error(err);
  const pre = document.createElement('pre');
  pre.className = 'start-error';
  pre.style.color = '#f88';
  pre.style.padding = '20px';
  const detail = err instanceof Error ? err.stack || err.message : String(err);
  pre.textContent = `Error al iniciar Trazalia:\n${detail}`;
  document.body.replaceChildren(pre);
}

async function start(): Promise<void> {
  const shell = await createShell();
  window.trazalia = {
    ed: shell.ed,
    history: shell.history,
    toMm,
    nodeEditor: shell.nodeEditor,
    guides: shell.guides,
    layers: shell.layersPanel,
    get persp() {
      return shell.perspective;
    },
    fonts,
    project: { buildProjectText: shell.buildProjectText, openProjectText: shell.openProjectText },
    cut: () => import('./cut/jobs'),
    cutGeometry: () => import('./cut/cut-geometry'),
    svgNumbers: () => import('./cut/svg-numbers'),
    exporter: () => import('./export/export-dialog'),
    shapes: () => import('./geometry/boolean-ops'),
    simplify: () => import('./geometry/simplify'),
    contours: () => import('./geometry/contours'),
    effects: () => import('./geometry/effects'),
    imagePanel: shell.imagePanel,
    get tracePanel() {
      return shell.tracePanel;
    },
    ai: () => import('./image/ai'),
    imageOps: () => import('./image/operations'),
    warp: () => import('./image/warp-renderer'),
    trace: () => import('./image/trace'),
    engine: () => import('./engine').then((m) => m.getEngine()),
    colour: () => import('./export/colour'),
    cmykPdf: () => import('./export/cmyk-pdf'),
    separations: () => import('./export/separations'),
    docColor: () => import('./export/doc-color'),
    svgImport: () => import('./import/svg-import'),
    preview: shell.preview,
    shell,
  };
  const msg = document.getElementById('st-msg');
  if (msg) msg.textContent = 'Listo';
  performance.mark('trazalia-listo');
}

start().catch(showStartError);
