// The application shell: assembles the start page around the Editor — the
// actions, toolbar, menus, side tabs, status bar with its unit selector, the
// keyboard handler, the shortcuts and licences dialogs and the unsaved-changes
// guard. It owns no document logic: every item calls an operation elsewhere.
import { Editor, type ToolKey } from '../core/editor';
import { importFiles, installDropHandling, installPasteHandling, pickFiles, readFile, saveFile, type ImportHandlers } from '../core/files';
import { History } from '../core/history';
import { buildProjectText, openProjectText } from '../core/project';
import * as fonts from '../text/fonts';
import { createTextBar } from '../text/text-bar';
import { createNodeEditor, type NodeEditor } from '../geometry/node-editor';
import type { PerspectiveTool } from '../image/perspective';
import { clampDocMm } from '../core/shapes';
import { failureMessage } from '../core/failures';
import {
  currentDpi,
  currentUnit,
  onUnitChange,
  setUnit,
  sizeText,
  unitFactor,
  unitKeys,
  unitLabel,
  units,
  type UnitKey,
} from '../core/units';
import { nextBrushSize } from '../image/brush';
import { createImagePanel, type ImagePanel } from '../image/image-panel';
import { createTracePanel, type TracePanel } from '../image/trace-panel';
import { createPrintPreview, type PrintPreview } from '../export/print-preview';
import { installTextGrowth, stopGrowingOnResize } from '../text/text-grow';
import { run, type ActionTable } from './actions';
import { confirmDiscardDialog, documentSetupDialog } from './document-setup';
import { createPropertiesPanel, type PropertiesPanel } from './properties-panel';
import { createLayersPanel, type LayersPanel } from './layers-panel';
import { createGuideLayer, type GuideLayer } from './rulers';
import { icons } from './icons';
import { reachesShell, resolveKey } from './keyboard';
import { el, isBusy, isModalOpen, modal, toast } from './toolkit';

export interface Shell {
  ed: Editor;
  history: History;
  actions: ActionTable;
  nodeEditor: NodeEditor;
  /** The perspective tool, once it has been used. */
  readonly perspective: PerspectiveTool | null;
  imagePanel: ImagePanel;
  tracePanel: TracePanel;
  propsPanel: PropertiesPanel;
  layersPanel: LayersPanel;
  guides: GuideLayer;
  preview: PrintPreview;
  /** Replaces the page by an empty one of the given size (the new-document dialog supplies it). */
  newDocument(widthMm: number, heightMm: number): void;
  buildProjectText(): Promise<string>;
  openProjectText(text: string): Promise<void>;
  /** True after any undo record or restore since the last save or open. */
  readonly dirty: boolean;
}

const $ = <T extends HTMLElement = HTMLElement>(id: string) => document.getElementById(id) as T;

/** The zoom as the status bar shows it: one decimal below 10 %, else whole. */
export function zoomText(z: number): string {
  const pct = z * 100;
  return pct < 10 ? `${pct.toFixed(1)}%` : `${Math.round(pct)}%`;
}

/** "Página {ancho} × {alto}" with the unit written once, at the end. */
export function pageSizeText(widthMm: number, heightMm: number): string {
  return `Página ${sizeText(widthMm, heightMm)}`;
}

/** "X {x} · Y {y} {unidad}" with min(4, dec + 1) decimals and a decimal point. */
export function positionText(xMm: number, yMm: number): string {
  const u = currentUnit();
  const f = unitFactor(u);
  const d = Math.min(4, units[u].dec + 1);
  return `X ${(xMm * f).toFixed(d)} · Y ${(yMm * f).toFixed(d)} ${unitLabel(u)}`;
}

export async function createShell(): Promise<Shell> {
  installTextGrowth();
  // Fonts first: the included catalogue, the installed fonts through the
  // Host, and the default face, so that the first texts measure right.
  await fonts.loadIncludedFonts();
  if (fonts.isDesktop()) {
    try {
      await fonts.loadDesktopFonts();
    } catch (err) {
      console.warn('fuentes del sistema', err);
    }
  }
  try {
    await fonts.ensureFontLoaded('Roboto');
  } catch {
    // the fallback face serves until the file can be loaded
  }
  const ed = new Editor($('c') as HTMLCanvasElement, $('stage'));
  stopGrowingOnResize(ed.canvas);
  const history = new History(ed);
  history.prepareFonts = (canvas) => fonts.prepareFonts(canvas);
  ed.fontHooks = {
    ensureLoaded: (family, weight, italic) => fonts.ensureFontLoaded(family, weight, italic),
    toEmbed: (canvas) => fonts.fontsToEmbed(fonts.fontUsesOfCanvas(canvas)),
    loadEmbedded: (list) => fonts.loadEmbeddedFonts(list as Partial<fonts.EmbeddedFont>[]),
    prepare: (canvas) => fonts.prepareFonts(canvas),
  };
  // The guide layer gives the Document its guide list before the first snapshot.
  const guides = createGuideLayer(ed, $('stage'));
  history.reset();
  const nodeEditor = createNodeEditor(ed, history);
  // The perspective tool is loaded and set up the first time it is asked for.
  let perspective: PerspectiveTool | null = null;
  let perspectiveLoading: Promise<PerspectiveTool> | null = null;
  const perspectiveTool = (): Promise<PerspectiveTool> =>
    (perspectiveLoading ??= import('../image/perspective').then((m) => (perspective = m.createPerspectiveTool(ed))));
  let dirty = false;
  const undoBtn = $<HTMLButtonElement>('btn-undo');
  const redoBtn = $<HTMLButtonElement>('btn-redo');
  const refreshUndo = () => {
    undoBtn.disabled = !history.canUndo();
    redoBtn.disabled = !history.canRedo();
  };
  ed.on('history', () => {
    dirty = true;
    refreshUndo();
  });
  refreshUndo();

  wireTabs();
  createTextBar(ed, $('textbar'));

  let baseName = 'diseño';
  const openText = async (text: string) => {
    await openProjectText(ed, history, text);
    dirty = false;
    $('st-doc').textContent = pageSizeText(ed.doc.widthMm, ed.doc.heightMm);
  };
  const handlers: ImportHandlers = {
    openProjectText: openText,
    addFontFile: async (bytes, name) => {
      const family = await fonts.addUserFont(bytes, 'usuario', name);
      toast(`Fuente cargada: ${family}`);
    },
    addFontZip: async (bytes, name) => {
      await fonts.addFontZip(bytes, name);
    },
    reportError: (message, durationMs) => toast(message, 'error', durationMs),
    reportNote: (message) => toast(message, 'info'),
  };
  const saveProject = async () => {
    const text = await buildProjectText(ed);
    const where = await saveFile(text, `${baseName}.trazalia`, 'application/json');
    if (where === null) {
      toast('No se guardó el proyecto (cancelado).');
      return;
    }
    const last = where.split(/[\\/]/).pop() ?? '';
    const name = last.replace(/\.trazalia$/i, '');
    if (name) baseName = name;
    dirty = false;
    toast(`Proyecto guardado en: ${where}`, 'info', 6000);
  };
  const openProject = async () => {
    const [file] = await pickFiles('.trazalia,application/json');
    if (!file) return;
    baseName = file.name.replace(/\.trazalia$/i, '');
    try {
      await openText(await readFile(file));
      toast(`Abierto: ${file.name}`);
    } catch (err) {
      toast(failureMessage(err, 'proyecto'), 'error', 6000);
    }
  };

  const openMarks = async (): Promise<void> => {
    const [{ marksDialog }, plotters, { plottersDialog }] = await Promise.all([
      import('../cut/marks-dialog'),
      import('../cut/plotters'),
      import('../cut/plotters-dialog'),
    ]);
    const p = plotters.currentProfile();
    marksDialog(
      ed,
      p.marks,
      (m) => {
        plotters.saveProfile({ ...p, marks: m });
        plotters.setCurrentProfile(p.id);
      },
      { name: p.name, change: () => plottersDialog(() => void openMarks()) },
    );
  };

  const preview = createPrintPreview(ed);
  const imagePanel = createImagePanel(ed, $('tab-image'));
  // The "Vectorizar" tab is built the first time it is shown (or asked for).
  let tracePanelMade: TracePanel | undefined;
  const tracePanel = (): TracePanel => (tracePanelMade ??= createTracePanel(ed, $('tab-trace')));
  document.querySelector<HTMLButtonElement>('#tabs .tab[data-tab="trace"]')?.addEventListener('click', () => tracePanel());
  const resizeBrush = (larger: boolean) => {
    imagePanel.brush.size = nextBrushSize(imagePanel.brush.size, larger);
    imagePanel.refresh();
    ed.canvas.requestRenderAll();
  };
  const zoomBy = (f: number) => ed.setZoom(ed.zoom * f);
  const shapeOp = async (op: import('../geometry/boolean-ops').BooleanOpName) =>
    (await import('../geometry/boolean-ops')).booleanOp(ed, op);
  const actions: ActionTable = {
    // Archivo
    newDocument: {
      label: 'Nuevo documento…',
      shortcut: 'Ctrl+N',
      perform: () =>
        documentSetupDialog(ed, (w, h) => newDocument(w, h), {
          // Unsaved work is never dropped without asking.
          confirmDiscard: async () => !(dirty && ed.canvas.getObjects().length > 0) || confirmDiscardDialog(),
        }),
    },
    openProject: { label: 'Abrir proyecto…', shortcut: 'Ctrl+O', perform: openProject },
    saveProject: { label: 'Guardar proyecto', shortcut: 'Ctrl+S', perform: saveProject },
    importImage: {
      label: 'Importar imagen o SVG…',
      shortcut: 'Ctrl+I',
      perform: async () => importFiles(ed, await pickFiles('image/*,.svg,.dxf,.pdf,.ai', true), handlers),
    },
    export: {
      label: 'Exportar…',
      shortcut: 'Ctrl+E',
      perform: async () => (await import('../export/export-dialog')).exportDialog(ed),
    },
    cutDialog: {
      label: 'Cortar / enviar al plotter…',
      shortcut: 'Ctrl+Mayús+E',
      perform: async () => (await import('../cut/cut-dialog')).cutDialog(ed),
    },
    plotters: {
      label: 'Configurar plotters…',
      perform: async () => (await import('../cut/plotters-dialog')).plottersDialog(),
    },
    loadFonts: {
      label: 'Cargar fuentes (TTF / OTF)…',
      perform: async () => importFiles(ed, await pickFiles('.ttf,.otf,.woff,.woff2,.zip', true), handlers),
    },
    systemFonts: { label: 'Usar fuentes de Windows', perform: () => fonts.useInstalledFonts() },
    // Editar
    // A retouch in progress is finished first, so undo takes back what the user sees.
    undo: { label: 'Deshacer', shortcut: 'Ctrl+Z', perform: async () => (await imagePanel.brush.stop(), history.undo()) },
    redo: { label: 'Rehacer', shortcut: 'Ctrl+Y', perform: async () => (await imagePanel.brush.stop(), history.redo()) },
    cut: {
      label: 'Cortar',
      shortcut: 'Ctrl+X',
      perform: async () => {
        await ed.copy();
        ed.deleteSelected();
      },
    },
    copy: { label: 'Copiar', shortcut: 'Ctrl+C', perform: () => ed.copy() },
    paste: { label: 'Pegar', shortcut: 'Ctrl+V', perform: () => ed.paste() },
    duplicate: { label: 'Duplicar', shortcut: 'Ctrl+D', perform: () => ed.duplicate() },
    delete: { label: 'Eliminar', shortcut: 'Supr', perform: () => ed.deleteSelected() },
    selectAll: { label: 'Seleccionar todo', shortcut: 'Ctrl+A', perform: () => ed.selectAll() },
    // Objeto
    group: { label: 'Agrupar', shortcut: 'Ctrl+G', perform: () => ed.group() },
    ungroup: { label: 'Desagrupar', shortcut: 'Ctrl+Mayús+G', perform: () => ed.ungroup() },
    toCurves: {
      label: 'Convertir a curvas',
      shortcut: 'Ctrl+Q',
      perform: async () => {
        const { toCurves } = await import('../text/text-to-curves');
        await toCurves(ed, await curveConversion(), toast);
      },
    },
    nodes: { label: 'Editar nodos', shortcut: 'N / F10', perform: () => nodeEditor.enter() },
    reduceNodes: {
      label: 'Reducir nodos…',
      perform: async () => (await import('../geometry/simplify')).simplifyDialog(ed),
    },
    perspective: {
      label: 'Perspectiva (4 esquinas)',
      shortcut: 'Ctrl+Mayús+P',
      perform: async () => (await perspectiveTool()).enter(),
    },
    silhouette: { label: 'Silueta…', perform: async () => (await import('../geometry/effects')).silhouetteDialog(ed) },
    shadow: { label: 'Sombra…', perform: async () => (await import('../geometry/effects')).shadowDialog(ed) },
    weld: { label: 'Soldar', perform: () => shapeOp('weld') },
    trim: { label: 'Recortar', perform: () => shapeOp('trim') },
    intersect: { label: 'Intersección', perform: () => shapeOp('intersect') },
    exclude: { label: 'Excluir', perform: () => shapeOp('exclude') },
    frontMinusBack: { label: 'Delante menos detrás', perform: () => shapeOp('frontMinusBack') },
    combine: {
      label: 'Combinar',
      shortcut: 'Ctrl+L',
      perform: async () => (await import('../geometry/boolean-ops')).combine(ed),
    },
    breakApart: {
      label: 'Separar partes',
      shortcut: 'Ctrl+K',
      perform: async () => (await import('../geometry/boolean-ops')).breakApart(ed),
    },
    cutContour: {
      label: 'Contorno de corte…',
      shortcut: 'Ctrl+F9',
      perform: async () => (await import('../cut/contour-dialog')).contourDialog(ed),
    },
    regMarks: { label: 'Marcas de registro…', perform: () => openMarks() },
    front: { label: 'Traer al frente', perform: () => ed.order('front') },
    up: { label: 'Subir un nivel', perform: () => ed.order('up') },
    down: { label: 'Bajar un nivel', perform: () => ed.order('down') },
    back: { label: 'Enviar al fondo', perform: () => ed.order('back') },
    flipX: { label: 'Reflejar horizontal', perform: () => ed.flip('x') },
    flipY: { label: 'Reflejar vertical', perform: () => ed.flip('y') },
    centerOnPage: {
      label: 'Centrar en la página',
      perform: () => {
        ed.align('hcenter');
        ed.align('vcenter');
      },
    },
    traceTab: { label: 'Vectorizar imagen…', perform: () => (tracePanel(), showTab('trace')) },
    // Ver
    fitPage: { label: 'Ajustar página', shortcut: 'Ctrl+0', perform: () => ed.fitPage() },
    actualSize: { label: 'Tamaño real (aprox.)', shortcut: 'Ctrl+1', perform: () => ed.zoomActualSize() },
    zoomIn: { label: 'Acercar', shortcut: '+', perform: () => zoomBy(1.25) },
    zoomOut: { label: 'Alejar', shortcut: '−', perform: () => zoomBy(1 / 1.25) },
    toggleRulers: { label: 'Mostrar u ocultar reglas', shortcut: 'Ctrl+R', perform: () => guides.toggle('rulers') },
    toggleGuides: { label: 'Mostrar u ocultar guías', shortcut: 'Ctrl+Mayús+R', perform: () => guides.toggle('guides') },
    toggleSnap: { label: 'Ajustar (imán) a guías y página', shortcut: 'Ctrl+Mayús+M', perform: () => guides.toggle('snap') },
    addGuide: { label: 'Agregar guía…', perform: () => guides.addDialog() },
    pageGuides: { label: 'Guías en bordes y centro de la página', perform: () => guides.pageGuides() },
    clearGuides: { label: 'Borrar todas las guías', perform: () => guides.clear() },
    proof: { label: 'Vista de impresión (simular CMYK)', shortcut: 'Ctrl+Mayús+Y', perform: () => preview.toggle() },
    plateC: { label: 'Ver plancha Cian', shortcut: 'Alt+1', perform: () => preview.showPlate(0) },
    plateM: { label: 'Ver plancha Magenta', shortcut: 'Alt+2', perform: () => preview.showPlate(1) },
    plateY: { label: 'Ver plancha Amarillo', shortcut: 'Alt+3', perform: () => preview.showPlate(2) },
    plateK: { label: 'Ver plancha Negro', shortcut: 'Alt+4', perform: () => preview.showPlate(3) },
    plateAll: { label: 'Ver todas las tintas', shortcut: 'Alt+0', perform: () => preview.showPlate(null) },
    // Ayuda
    shortcutsDialog: { label: 'Atajos de teclado', perform: () => shortcutsDialog() },
    licencesDialog: { label: 'Componentes y licencias', perform: () => licencesDialog() },
    // Keys without a menu item
    escape: {
      label: 'Seleccionar',
      perform: () => {
        ed.canvas.discardActiveObject();
        ed.canvas.requestRenderAll();
        ed.setTool('select');
      },
    },
    brushSmaller: { label: 'Pincel más pequeño', shortcut: '[', perform: () => resizeBrush(false) },
    brushLarger: { label: 'Pincel más grande', shortcut: ']', perform: () => resizeBrush(true) },
  };

  buildToolbar(ed, actions);
  const propsPanel = createPropertiesPanel(ed, $('tab-props'), { act: (name) => run(actions, name), showTab });
  const layersPanel = createLayersPanel(ed, $('tab-layers'));
  undoBtn.innerHTML = icons.undo ?? '';
  redoBtn.innerHTML = icons.redo ?? '';
  undoBtn.addEventListener('click', () => run(actions, 'undo'));
  redoBtn.addEventListener('click', () => run(actions, 'redo'));
  $('btn-export').addEventListener('click', () => run(actions, 'export'));
  $('btn-cut').addEventListener('click', () => run(actions, 'cutDialog'));

  document.addEventListener('trazalia:proof', () => run(actions, 'proof'));
  document.addEventListener('trazalia:nodes', () => run(actions, 'nodes'));
  document.addEventListener('trazalia:cargar-fuentes', () => run(actions, 'loadFonts'));
  document.addEventListener('trazalia:fuentes-windows', () => run(actions, 'systemFonts'));

  buildMenus(actions);
  buildStatusBar(ed);
  installKeyboard(ed, actions, nodeEditor, () => perspective);

  installDropHandling(ed, $('stage'), handlers);
  installPasteHandling(ed, handlers, isModalOpen);

  const newDocument = (widthMm: number, heightMm: number) => {
    const c = ed.canvas;
    c.discardActiveObject();
    ed.suspendHistory++;
    try {
      c.remove(...c.getObjects());
    } finally {
      ed.suspendHistory--;
    }
    ed.doc = { widthMm: clampDocMm(widthMm), heightMm: clampDocMm(heightMm), background: '#ffffff' };
    ed.fitPage();
    ed.emit('doc-loaded');
    ed.emit('changed');
    history.reset();
    dirty = false;
    $('st-doc').textContent = pageSizeText(ed.doc.widthMm, ed.doc.heightMm);
  };

  window.addEventListener('beforeunload', (e) => {
    if (dirty && ed.canvas.getObjects().length > 0) {
      e.preventDefault();
      e.returnValue = '';
    }
  });

  return {
    ed,
    history,
    actions,
    nodeEditor,
    get perspective() {
      return perspective;
    },
    imagePanel,
    propsPanel,
    layersPanel,
    guides,
    preview,
    get tracePanel() {
      return tracePanel();
    },
    newDocument,
    buildProjectText: () => buildProjectText(ed),
    openProjectText: openText,
    get dirty() {
      return dirty;
    },
  };
}

/** Texts and basic shapes to paths: texts by their glyph outlines, shapes by their geometry. */
async function curveConversion(): Promise<import('../text/text-to-curves').CurveConversion> {
  const { isCurvable, convertToCurves } = await import('../geometry/shapes-to-curves');
  return { isCurvable, convertToCurves };
}

function showTab(name: string): void {
  document.querySelectorAll<HTMLButtonElement>('#tabs .tab').forEach((b) => {
    b.classList.toggle('active', b.dataset.tab === name);
  });
  document.querySelectorAll<HTMLElement>('#side .tab-body').forEach((s) => {
    s.classList.toggle('active', s.id === `tab-${name}`);
  });
}

function wireTabs(): void {
  document.querySelectorAll<HTMLButtonElement>('#tabs .tab').forEach((b) => {
    b.addEventListener('click', () => {
      if (b.dataset.tab) showTab(b.dataset.tab);
    });
  });
}

// ------------------------------------------------------------------ toolbar

const TOOLBAR: (readonly [string, string] | '|')[] = [
  ['select', 'Seleccionar (V)'],
  ['nodes', 'Editar nodos (N o F10)'],
  ['pan', 'Mover vista (H)'],
  '|',
  ['rect', 'Rectángulo (R)'],
  ['ellipse', 'Elipse (E)'],
  ['polygon', 'Polígono (G)'],
  ['star', 'Estrella (S)'],
  ['line', 'Línea (L)'],
  ['pencil', 'Lápiz a mano alzada (P)'],
  ['text', 'Texto (T)'],
  '|',
  ['perspective', 'Perspectiva: arrastra 4 esquinas (Ctrl+Mayús+P)'],
  ['image', 'Importar imagen (Ctrl+I)'],
];

const ACTION_TOOLS: Record<string, string> = { nodes: 'nodes', perspective: 'perspective', image: 'importImage' };

function buildToolbar(ed: Editor, actions: ActionTable): void {
  const bar = $('toolbar');
  const tip = el('div', { class: 'tooltip' });
  document.body.append(tip);
  for (const item of TOOLBAR) {
    if (item === '|') {
      bar.append(el('div', { class: 'tool-sep' }));
      continue;
    }
    const [key, title] = item;
    const b = el('button', { class: 'tool', 'data-tool': key, 'aria-label': title, html: icons[key] ?? key }) as HTMLButtonElement;
    b.addEventListener('click', () => {
      if (ACTION_TOOLS[key]) run(actions, ACTION_TOOLS[key]);
      else ed.setTool(key as ToolKey);
    });
    b.addEventListener('mouseenter', () => {
      const r = b.getBoundingClientRect();
      tip.textContent = title;
      tip.style.left = `${r.right + 8}px`;
      tip.style.top = `${r.top + r.height / 2 - 12}px`;
      tip.classList.add('show');
    });
    b.addEventListener('mouseleave', () => tip.classList.remove('show'));
    bar.append(b);
  }
  const mark = () =>
    bar.querySelectorAll<HTMLButtonElement>('.tool').forEach((b) => b.classList.toggle('active', b.dataset.tool === ed.tool));
  ed.on('tool', mark);
  mark();
}

// -------------------------------------------------------------------- menus

const MENUS: [string, (string | '—')[]][] = [
  ['Archivo', ['newDocument', 'openProject', 'saveProject', '—', 'importImage', 'export', 'cutDialog', 'plotters', '—', 'loadFonts', 'systemFonts']],
  ['Editar', ['undo', 'redo', '—', 'cut', 'copy', 'paste', 'duplicate', 'delete', '—', 'selectAll']],
  [
    'Objeto',
    [
      'group', 'ungroup', 'toCurves', 'nodes', 'reduceNodes', 'perspective', 'silhouette', 'shadow', '—',
      'weld', 'trim', 'intersect', 'exclude', 'frontMinusBack', 'combine', 'breakApart', 'cutContour', 'regMarks', '—',
      'front', 'up', 'down', 'back', '—', 'flipX', 'flipY', '—', 'centerOnPage', 'traceTab',
    ],
  ],
  [
    'Ver',
    [
      'fitPage', 'actualSize', 'zoomIn', 'zoomOut', '—', 'toggleRulers', 'toggleGuides', 'toggleSnap', 'addGuide',
      'pageGuides', 'clearGuides', '—', 'proof', 'plateC', 'plateM', 'plateY', 'plateK', 'plateAll',
    ],
  ],
  ['Ayuda', ['shortcutsDialog', 'licencesDialog']],
];

function buildMenus(actions: ActionTable): void {
  const bar = $('menus');
  let open: HTMLElement | null = null;
  const close = () => {
    open?.classList.remove('open');
    open = null;
  };
  const openMenu = (m: HTMLElement) => {
    if (open !== m) close();
    m.classList.add('open');
    open = m;
  };
  for (const [title, items] of MENUS) {
    const menu = el('div', { class: 'menu' });
    const head = el('button', { class: 'menu-title', type: 'button' }, title);
    const panel = el('div', { class: 'menu-panel', role: 'menu' });
    for (const name of items) {
      if (name === '—') {
        panel.append(el('div', { class: 'menu-sep' }));
        continue;
      }
      const a = actions[name];
      const item = el(
        'button',
        { class: 'menu-item', type: 'button', role: 'menuitem', 'data-action': name },
        el('span', {}, a.label),
        a.shortcut ? el('span', { class: 'kbd' }, a.shortcut) : null,
      );
      item.addEventListener('click', () => {
        close();
        run(actions, name);
      });
      panel.append(item);
    }
    head.addEventListener('click', () => (open === menu ? close() : openMenu(menu)));
    head.addEventListener('mouseenter', () => {
      if (open && open !== menu) openMenu(menu);
    });
    menu.append(head, panel);
    bar.append(menu);
  }
  document.addEventListener(
    'pointerdown',
    (e) => {
      if (open && !open.contains(e.target as Node)) close();
    },
    true,
  );
}

// --------------------------------------------------------------- status bar

function buildStatusBar(ed: Editor): void {
  const pos = $('st-pos'), docEl = $('st-doc'), zoomEl = $('st-zoom');
  const select = el('select', { id: 'st-unit', title: 'Unidad de medida de todo el programa' }) as HTMLSelectElement;
  for (const k of unitKeys) select.append(el('option', { value: k }, units[k].name));
  select.value = currentUnit();
  docEl.after(select);

  const refreshDoc = () => (docEl.textContent = pageSizeText(ed.doc.widthMm, ed.doc.heightMm));
  const refreshZoom = () => (zoomEl.textContent = zoomText(ed.zoom));
  ed.on('pointer', (p) => {
    const { x, y } = p as { x: number; y: number };
    pos.textContent = positionText(x, y);
  });
  ed.on('doc', refreshDoc);
  ed.on('doc-loaded', refreshDoc);
  ed.on('zoom', refreshZoom);
  refreshDoc();
  refreshZoom();

  $('z-in').addEventListener('click', () => ed.setZoom(ed.zoom * 1.25));
  $('z-out').addEventListener('click', () => ed.setZoom(ed.zoom / 1.25));
  $('z-fit').addEventListener('click', () => ed.fitPage());

  select.addEventListener('change', () => {
    const u = select.value as UnitKey;
    if (u !== 'px') setUnit(u);
    else pixelsDialog(() => (select.value = currentUnit()));
  });
  onUnitChange(() => {
    select.value = currentUnit();
    refreshDoc();
    ed.emit('doc');
    const u = currentUnit();
    toast(`Medidas en ${units[u].name.toLowerCase()}${u === 'px' ? ` a ${currentDpi()} dpi` : ''}`);
  });
}

function pixelsDialog(onDismiss: () => void): void {
  const field = el('input', { type: 'number', min: 1, step: 1, value: currentDpi(), class: 'field-input' }) as HTMLInputElement;
  field.addEventListener('keydown', (e) => e.stopPropagation());
  const presets = el(
    'div',
    { class: 'btn-row' },
    ...[72, 150, 300].map((v) =>
      el('button', { class: 'ghost small', type: 'button', onclick: () => (field.value = String(v)) }, `${v} dpi`),
    ),
  );
  let used = false;
  const body = el(
    'div',
    {},
    el('p', { class: 'hint' }, 'Un píxel mide distinto según la resolución. Elige con cuántos píxeles por pulgada (dpi) se cuentan:'),
    presets,
    el('p', { class: 'hint' }, '72 = web y pantallas · 150 = gigantografía · 300 = imprenta'),
    el('div', { class: 'row' }, el('label', {}, 'Resolución'), el('div', { class: 'field' }, field, el('span', {}, 'dpi'))),
  );
  const handle = modal('Medir en píxeles', body, [
    { label: 'Cancelar', onClick: () => true },
    {
      label: 'Usar píxeles',
      primary: true,
      onClick: () => {
        used = true;
        const dpi = Number(field.value.replace(',', '.'));
        setUnit('px', dpi > 0 ? dpi : currentDpi());
        return true;
      },
    },
  ]);
  // However the dialog closes without "Usar píxeles", the selector goes back.
  const root = $('modal-root');
  const watch = new MutationObserver(() => {
    if (!root.contains(body)) {
      watch.disconnect();
      if (!used) onDismiss();
    }
  });
  watch.observe(root, { childList: true, subtree: true });
  void handle;
}

// ---------------------------------------------------------------- keyboard

function installKeyboard(ed: Editor, actions: ActionTable, nodeEditor: NodeEditor, perspective: () => PerspectiveTool | null): void {
  window.addEventListener('keydown', (e) => {
    if (isModalOpen()) return;
    // Nothing starts while a long operation works under its overlay.
    if (isBusy()) {
      if (!ed.isTyping(e)) e.preventDefault();
      return;
    }
    const ctrl = e.ctrlKey || e.metaKey;
    const fromControl = e.target instanceof HTMLInputElement && reachesShell(e.target.type, e.key);
    if (ed.isTyping(e) && !fromControl) {
      if (ctrl && !e.shiftKey && !e.altKey && e.key.toLowerCase() === 's') {
        e.preventDefault();
        run(actions, 'saveProject');
      }
      return;
    }
    // The node editor and the perspective tool are offered the key first.
    if (nodeEditor.handleKey(e) || perspective()?.onKey(e)) {
      e.preventDefault();
      return;
    }
    const out = resolveKey(
      { key: e.key, code: e.code, ctrl, shift: e.shiftKey, alt: e.altKey },
      ed.tool === 'brush',
    );
    switch (out.kind) {
      case 'plate':
        e.preventDefault();
        run(actions, ['plateC', 'plateM', 'plateY', 'plateK'][out.plate] ?? 'plateAll');
        break;
      case 'action':
        if (out.prevent) e.preventDefault();
        run(actions, out.action);
        break;
      case 'nudge':
        e.preventDefault();
        ed.nudge(out.dx, out.dy);
        break;
      case 'tool':
        e.preventDefault();
        ed.setTool(out.tool as ToolKey);
        break;
      case 'none':
        break;
    }
  });
}

// ----------------------------------------------------------------- dialogs

const SHORTCUTS: [string, string][] = [
  ['V / Esc', 'Seleccionar'],
  ['H o barra espaciadora', 'Mover la vista'],
  ['R', 'Rectángulo'],
  ['E', 'Elipse'],
  ['L', 'Línea'],
  ['G', 'Polígono'],
  ['S', 'Estrella'],
  ['P', 'Lápiz'],
  ['T', 'Texto'],
  ['Mayús al dibujar', 'Cuadrado / círculo / ángulos de 15°'],
  ['Flechas', 'Mover 1 mm (Mayús: 10 mm)'],
  ['Ctrl+Z / Ctrl+Y', 'Deshacer / rehacer'],
  ['Ctrl+C / Ctrl+V / Ctrl+D', 'Copiar / pegar / duplicar'],
  ['Supr', 'Eliminar'],
  ['Ctrl+A', 'Seleccionar todo'],
  ['Ctrl+G / Ctrl+Mayús+G', 'Agrupar / desagrupar'],
  ['Ctrl+Q', 'Texto a curvas'],
  ['Ctrl+0', 'Ajustar página'],
  ['Rueda del ratón', 'Zoom'],
  ['Mayús+rueda', 'Desplazar horizontal'],
  ['Ctrl+R', 'Mostrar u ocultar reglas'],
  ['Ctrl+Mayús+R', 'Mostrar u ocultar guías'],
  ['Ctrl+Mayús+M', 'Imán a guías y página'],
  ['Arrastrar desde una regla', 'Crear guía (con Ctrl: mm exactos)'],
  ['Guía soltada en la regla', 'Borrar guía'],
  ['Doble clic en una guía', 'Posición exacta'],
  ['Ctrl+S / Ctrl+O', 'Guardar / abrir proyecto'],
  ['Ctrl+E', 'Exportar'],
  ['Ctrl+I', 'Importar imagen'],
];

function table(rows: [string, string][]): HTMLElement {
  return el(
    'table',
    { class: 'kbd-table' },
    el('tbody', {}, ...rows.map(([a, b]) => el('tr', {}, el('td', {}, a), el('td', {}, b)))),
  );
}

function shortcutsDialog(): void {
  modal('Atajos de teclado', table(SHORTCUTS), [{ label: 'Cerrar', primary: true, onClick: () => true }]);
}

/** Components this build contains, with their licence and role. */
const LICENCES: [string, string][] = [
  ['Fabric.js 7.4.0', 'MIT — motor del lienzo'],
  ['opentype.js 1.3.4', 'MIT — texto a curvas'],
  ['fflate 0.8.2 (lector de ZIP)', 'MIT — fuentes en archivos ZIP'],
  ['jsPDF 4.2.1 y svg2pdf.js 2.8.1', 'MIT — exportación a PDF y AI'],
  ['Paper.js 0.17.0', 'MIT — soldar, recortar, intersecar y separar formas'],
  ['ONNX Runtime Web 1.31.1', 'MIT — ejecuta los modelos de IA locales (ampliar, quitar fondo)'],
  [
    'ESRGAN slim ×4 (@upscalerjs/esrgan-slim 1.0.0, © 2022 Kevin Scott), convertido a ONNX como esrgan-slim-x4.onnx',
    'MIT — modelo de ampliación ×4 incluido; texto completo en models/LICENCIAS-modelos.txt',
  ],
  [
    'Roboto, Open Sans, Montserrat, Oswald, Bebas Neue, Anton, Lobster, Pacifico, Playfair Display, Dancing Script, Great Vibes, Bangers, Righteous, Orbitron',
    'SIL Open Font License 1.1 — se pueden usar y distribuir en productos comerciales',
  ],
  ['Permanent Marker', 'Apache-2.0 — se puede usar y distribuir en productos comerciales'],
  ['Little CMS 2.14 (fuente del paquete lcms2 de Debian)', 'MIT — gestión de color: RGB ↔ CMYK, vista de impresión y planchas'],
  ['zlib 1.2.13 (fuente del paquete zlib de Debian)', 'zlib — compresión de los PDF y TIFF de imprenta y de los fotolitos'],
  [
    'Perfiles ICC: sRGB (icc-profiles-free) y «FOGRA39L Coated», hecho con ArgyllCMS a partir de los datos FOGRA39L',
    'zlib — se distribuyen con el programa; texto completo en icc/LICENCIAS-perfiles.txt',
  ],
  ['Emscripten (biblioteca de ejecución del motor)', 'MIT / Apache-2.0 — herramientas de desarrollo'],
  ['esbuild, TypeScript', 'MIT / Apache-2.0 — herramientas de desarrollo'],
];

function licencesDialog(): void {
  modal(
    'Trazalia — componentes y licencias',
    el('div', {}, el('p', { class: 'hint' }, ''), table(LICENCES)),
    [{ label: 'Cerrar', primary: true, onClick: () => true }],
  );
}
