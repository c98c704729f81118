// The Editor: the drawing surface, the Document, the viewport, the tools, the
// drawing style, automatic names, the internal clipboard, the basic object
// operations and the event bus every other part listens to.
import './group-bounds';
import type { SerialObject } from './history';
import {
  ActiveSelection,
  cache,
  Canvas,
  Ellipse,
  FabricImage,
  FabricObject,
  Group,
  InteractiveFabricObject,
  IText,
  Line,
  PencilBrush,
  Point,
  Polygon,
  Rect,
  Textbox,
  type TPointerEventInfo,
} from 'fabric';
import { fitScales } from './bounds-fit';
import { clampDocMm, clampZoom, defaultEnd, fitZoom, shapeGeometry, type Pt, type ShapeTool } from './shapes';
import { mmToPx, pxPerPt, toMm } from './units';

/** Object properties that travel with every clone, copy, undo record and project. */
export const persistedProperties = [
  'name', 'origSrc', 'vOrigCrop', 'vPerspSrc', 'vPersp', 'vRole', 'vRegOrigin', 'vCmyk', 'vGrow',
  'selectable', 'evented', 'vLocked', 'hasControls',
  'lockMovementX', 'lockMovementY', 'lockScalingX', 'lockScalingY', 'lockRotation',
];

export const typeLabels: Record<string, string> = {
  rect: 'Rectángulo',
  ellipse: 'Elipse',
  circle: 'Círculo',
  line: 'Línea',
  polygon: 'Polígono',
  polyline: 'Polilínea',
  path: 'Curva',
  textbox: 'Texto',
  'i-text': 'Texto',
  text: 'Texto',
  image: 'Imagen',
  group: 'Grupo',
};

export const maxDocMm = 50000;
/** The smallest width or height an object can be given, in millimetres. */
export const MIN_SIDE_MM = 0.01;

export interface Guide {
  axis: 'x' | 'y';
  pos: number;
}

export interface DocColor {
  mode: string;
  profile: string;
  intent: string;
  bpc: boolean;
  pureBlack: boolean;
}

export interface DocRecord {
  widthMm: number;
  heightMm: number;
  /** Page colour; empty for a transparent page. */
  background: string;
  color?: DocColor;
  guides?: Guide[];
}

export interface DrawingStyle {
  fill: string;
  stroke: string;
  strokeWidthMm: number;
  polygonSides: number;
  starPoints: number;
  fontFamily: string;
  fontSizePt: number;
}

export type ToolKey =
  | 'select' | 'pan' | 'rect' | 'ellipse' | 'line' | 'polygon' | 'star'
  | 'pencil' | 'text' | 'nodes' | 'perspective' | 'brush';

export type EditorEvent =
  | 'selection' | 'modified' | 'changed' | 'commit' | 'doc' | 'doc-loaded'
  | 'zoom' | 'tool' | 'pointer' | 'history' | 'color' | 'proof';

export type AlignKey = 'left' | 'right' | 'hcenter' | 'top' | 'bottom' | 'vcenter';

/** Custom properties the program keeps on canvas objects. */
export interface ObjectExtras {
  name?: string;
  origSrc?: string;
  vPerspSrc?: unknown;
  vPersp?: unknown;
  vRole?: string;
  vRegOrigin?: { x: number; y: number; corner?: string };
  vCmyk?: unknown;
  vLocked?: boolean;
  /** A text that widens to its longest line while typed, until it is given a width. */
  vGrow?: boolean;
}

export type EdObject = FabricObject & ObjectExtras;

export interface BoundsMm {
  x: number;
  y: number;
  w: number;
  h: number;
}

const SHAPE_TOOLS = new Set<ToolKey>(['rect', 'ellipse', 'line', 'polygon', 'star']);
const PAGE_SHADOW = 'rgba(0,0,0,0.45)';
const STAGE_COLOR = '#2a2d32';

// Every object created from now on: blue selection frame, white square handles.
//
// And objects draw straight onto the surface instead of through a bitmap
// cache of their own. A cache canvas costs a fresh 2D context per object on
// its first draw (about 1.5 ms each in a web view without GPU), and every
// undo, redo and project open replaces all objects: 1,000 objects took
// 1.5–2 s to show after a restore. Drawn directly the same page takes about
// 20 ms a frame, less than drawing it from the caches. Objects that cannot
// draw without a cache (clip paths, stroke painted first under a shadow)
// still get one.
InteractiveFabricObject.ownDefaults = {
  ...InteractiveFabricObject.ownDefaults,
  objectCaching: false,
  borderColor: '#1e88e5',
  cornerColor: '#ffffff',
  cornerStrokeColor: '#1e88e5',
  cornerSize: 9,
  transparentCorners: false,
  cornerStyle: 'rect',
};
FabricObject.ownDefaults = { ...FabricObject.ownDefaults, strokeUniform: true };

function isText(o: FabricObject | undefined | null): o is Textbox {
  return !!o && (o.type === 'textbox' || o.type === 'i-text' || o.type === 'text');
}

/**
 * What the core needs from the font library. The font library registers it
 * at start-up (the core imports no feature folder); without it text uses
 * the faces the page already has and projects carry no fonts.
 */
export interface FontHooks {
  /** Loads a face so text is measured with it. */
  ensureLoaded(family: string, weight: number, italic: boolean): Promise<void>;
  /** The font files a serialised page uses that a project must carry. */
  toEmbed(canvas: { objects?: SerialObject[] }): Promise<unknown[]>;
  /** Registers the fonts a project carries. */
  loadEmbedded(fonts: unknown[]): Promise<void>;
  /** Loads every face a serialised page uses, before it is built. */
  prepare(canvas: { objects?: SerialObject[] }): Promise<void>;
}

export class Editor {
  readonly container: HTMLElement;
  readonly canvas: Canvas;
  doc: DocRecord = { widthMm: 300, heightMm: 100, background: '#ffffff' };
  tool: ToolKey = 'select';
  style: DrawingStyle = {
    fill: '#1e88e5',
    stroke: '#111111',
    strokeWidthMm: 0.3,
    polygonSides: 6,
    starPoints: 5,
    fontFamily: 'Roboto',
    fontSizePt: 72,
  };
  exportMode: { background: string } | undefined;
  fontHooks: FontHooks | undefined;
  suspendHistory = 0;
  drawing: { start: Pt; preview: FabricObject | null } | undefined;
  panning: { x: number; y: number } | undefined;
  spaceDown = false;
  counters: Record<string, number> = {};
  clipboard: FabricObject | undefined;
  autoFit = true;

  private readonly listeners = new Map<string, ((payload?: unknown) => void)[]>();

  constructor(canvasEl: HTMLCanvasElement, container: HTMLElement) {
    this.container = container;
    this.canvas = new Canvas(canvasEl, {
      preserveObjectStacking: true,
      stopContextMenu: true,
      fireMiddleClick: true,
      selectionColor: 'rgba(30,136,229,0.10)',
      selectionBorderColor: '#1e88e5',
      selectionLineWidth: 1,
      uniformScaling: true,
      uniScaleKey: 'shiftKey',
      targetFindTolerance: 4,
    });
    this.installPageDrawing();
    this.resize();
    new ResizeObserver(() => this.resize()).observe(container);
    this.bindPointer();
    this.bindKeys();
    this.bindSurfaceEvents();
    this.fitPage();
  }

  // ------------------------------------------------------------------ events

  emit(name: EditorEvent, payload?: unknown): void {
    for (const fn of this.listeners.get(name) ?? []) fn(payload);
  }

  on(name: EditorEvent, fn: (payload?: unknown) => void): void {
    const list = this.listeners.get(name) ?? [];
    list.push(fn);
    this.listeners.set(name, list);
  }

  get pageW(): number {
    return mmToPx(this.doc.widthMm);
  }

  get pageH(): number {
    return mmToPx(this.doc.heightMm);
  }

  get isPanning(): boolean {
    return !!this.panning;
  }

  // ---------------------------------------------------------------- viewport

  resize(): void {
    const w = this.container.clientWidth, h = this.container.clientHeight;
    if (w < 10 || h < 10) return;
    this.canvas.setDimensions({ width: w, height: h });
    if (this.autoFit) this.fitPage();
    this.canvas.requestRenderAll();
  }

  private fitValue(): number {
    return fitZoom(this.canvas.getWidth(), this.canvas.getHeight(), this.pageW, this.pageH);
  }

  fitPage(): void {
    this.autoFit = true;
    const z = this.fitValue();
    const w = this.canvas.getWidth(), h = this.canvas.getHeight();
    this.canvas.setViewportTransform([z, 0, 0, z, (w - this.pageW * z) / 2, (h - this.pageH * z) / 2]);
    this.canvas.requestRenderAll();
    this.emit('zoom');
  }

  setZoom(z: number, anchor?: Pt): void {
    const zoom = clampZoom(z, this.fitValue());
    this.autoFit = false;
    const at = anchor ?? { x: this.canvas.getWidth() / 2, y: this.canvas.getHeight() / 2 };
    this.canvas.zoomToPoint(new Point(at.x, at.y), zoom);
    this.canvas.requestRenderAll();
    this.emit('zoom');
  }

  zoomActualSize(): void {
    this.setZoom(1);
  }

  get zoom(): number {
    return this.canvas.getZoom();
  }

  setDocSize(widthMm: number, heightMm: number): void {
    this.doc.widthMm = clampDocMm(widthMm);
    this.doc.heightMm = clampDocMm(heightMm);
    this.fitPage();
    this.canvas.requestRenderAll();
    this.emit('doc');
  }

  // ------------------------------------------------------------------- tools

  setTool(tool: ToolKey): void {
    this.tool = tool;
    const c = this.canvas;
    c.isDrawingMode = tool === 'pencil';
    if (tool === 'pencil') this.configureBrush();
    c.selection = tool === 'select';
    c.skipTargetFind = tool !== 'select';
    c.defaultCursor = this.toolCursor();
    if (tool !== 'select') c.discardActiveObject();
    c.requestRenderAll();
    this.emit('tool');
  }

  private toolCursor(): string {
    return this.tool === 'pan' ? 'grab' : this.tool === 'select' ? 'default' : 'crosshair';
  }

  private configureBrush(): void {
    const brush = new PencilBrush(this.canvas);
    brush.color = this.style.stroke || '#000000';
    brush.width = Math.max(0.5, mmToPx(this.style.strokeWidthMm || 0.3));
    brush.decimate = 2; // points closer than 2 screen pixels are dropped
    brush.strokeLineCap = 'round';
    brush.strokeLineJoin = 'round';
    this.canvas.freeDrawingBrush = brush;
  }

  isTyping(e?: Event): boolean {
    const t = (e?.target as HTMLElement | null) ?? (document.activeElement as HTMLElement | null);
    if (t && t instanceof HTMLElement) {
      const tag = t.tagName;
      if (tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT' || t.isContentEditable) {
        // The hidden text area of a text being edited on the surface counts too.
        return true;
      }
    }
    const active = this.canvas.getActiveObject();
    return isText(active) && !!(active as Textbox).isEditing;
  }

  baseStyle(): Partial<FabricObject> {
    const s = this.style;
    return {
      fill: s.fill || null,
      stroke: s.stroke || null,
      strokeWidth: s.stroke ? mmToPx(s.strokeWidthMm) : 0,
      strokeUniform: true,
    } as Partial<FabricObject>;
  }

  // ------------------------------------------------------------------ naming

  nameObject(o: EdObject): void {
    if (o.name) return;
    const label = typeLabels[o.type] ?? 'Objeto';
    this.counters[label] = (this.counters[label] ?? 0) + 1;
    o.name = `${label} ${this.counters[label]}`;
  }

  // ------------------------------------------------------------- placement

  async addText(point: Pt, text = 'Escribe aquí'): Promise<Textbox> {
    const s = this.style;
    try {
      // The box is measured with the real face, not a fallback.
      await this.fontHooks?.ensureLoaded(s.fontFamily, 400, false);
      cache.clearFontCache(s.fontFamily);
    } catch {
      // the fallback face is used when the family cannot be loaded
    }
    const t = new Textbox(text, {
      left: point.x,
      top: point.y,
      fontFamily: s.fontFamily,
      fontSize: s.fontSizePt * pxPerPt,
      fill: s.fill || '#000000',
      stroke: null,
      strokeWidth: 0,
      width: 10,
      splitByGrapheme: false,
      // Underline and strike-through bars 0.06 em thick, as text to curves draws them.
      textDecorationThickness: 60,
    });
    // It grows with what is typed (when the text module lays it out so).
    (t as EdObject).vGrow = true;
    // Measured unwrapped: the 10-pixel box would have wrapped it already.
    const measured = new IText(text, { fontFamily: s.fontFamily, fontSize: s.fontSizePt * pxPerPt }).calcTextWidth();
    t.set('width', (measured > 0 ? measured : 200) + 4);
    t.setPositionByOrigin(new Point(point.x, point.y), 'center', 'center');
    this.nameObject(t as EdObject);
    this.canvas.add(t);
    this.setTool('select');
    this.canvas.setActiveObject(t);
    t.enterEditing();
    t.selectAll();
    this.canvas.requestRenderAll();
    return t;
  }

  async addImage(url: string, name?: string): Promise<FabricImage> {
    const img = await FabricImage.fromURL(url, { crossOrigin: 'anonymous' });
    const w = img.width || 1, h = img.height || 1;
    const scale = Math.min(1, (0.9 * this.pageW) / w, (0.9 * this.pageH) / h);
    img.set({ scaleX: scale, scaleY: scale });
    img.setPositionByOrigin(new Point(this.pageW / 2, this.pageH / 2), 'center', 'center');
    if (name) (img as EdObject).name = name;
    this.canvas.add(img);
    this.canvas.setActiveObject(img);
    this.canvas.requestRenderAll();
    return img;
  }

  // ------------------------------------------------------------- selection

  selected(): EdObject[] {
    const a = this.canvas.getActiveObject();
    if (!a) return [];
    if (a instanceof ActiveSelection) return a.getObjects() as EdObject[];
    return [a as EdObject];
  }

  /** Makes the objects the selection: one object, several together, or nothing. */
  select(objects: readonly FabricObject[]): void {
    const c = this.canvas;
    c.discardActiveObject();
    if (objects.length === 1) c.setActiveObject(objects[0]);
    else if (objects.length > 1) c.setActiveObject(new ActiveSelection([...objects], { canvas: c }));
    c.requestRenderAll();
  }

  /** Surface stacking index of each object, to keep selections in page order. */
  private byStacking(list: FabricObject[]): FabricObject[] {
    const all = this.canvas.getObjects();
    return [...list].sort((a, b) => all.indexOf(a) - all.indexOf(b));
  }

  private withHistorySuspended<T>(fn: () => T): T {
    this.suspendHistory++;
    try {
      return fn();
    } finally {
      this.suspendHistory--;
    }
  }

  deleteSelected(): void {
    const sel = this.selected();
    if (!sel.length) return;
    this.canvas.discardActiveObject();
    this.withHistorySuspended(() => sel.forEach((o) => this.canvas.remove(o)));
    this.canvas.requestRenderAll();
    this.emit('changed');
    this.emit('commit');
  }

  selectAll(): void {
    const c = this.canvas;
    c.discardActiveObject();
    const objs = c.getObjects().filter((o) => o.visible && o.selectable);
    if (objs.length === 1) c.setActiveObject(objs[0]);
    else if (objs.length > 1) c.setActiveObject(new ActiveSelection(objs, { canvas: c }));
    c.requestRenderAll();
  }

  async copy(): Promise<void> {
    const a = this.canvas.getActiveObject();
    if (!a) return;
    this.clipboard = await a.clone(persistedProperties);
  }

  async paste(offsetMm = 5): Promise<void> {
    const clip = this.clipboard;
    if (!clip) return;
    const c = this.canvas;
    const clone = (await clip.clone(persistedProperties)) as FabricObject;
    c.discardActiveObject();
    const d = mmToPx(offsetMm);
    clone.set({ left: clone.left + d, top: clone.top + d, evented: true });
    clone.setCoords();
    this.withHistorySuspended(() => {
      if (clone instanceof ActiveSelection) {
        const members = clone.removeAll() as EdObject[];
        for (const m of members) {
          m.name = undefined;
          c.add(m);
        }
        c.setActiveObject(new ActiveSelection(members, { canvas: c }));
      } else {
        (clone as EdObject).name = undefined;
        c.add(clone);
        c.setActiveObject(clone);
      }
    });
    clip.set({ left: clip.left + d, top: clip.top + d });
    c.requestRenderAll();
    this.emit('commit');
  }

  async duplicate(): Promise<void> {
    await this.copy();
    await this.paste();
  }

  group(): void {
    const c = this.canvas;
    const a = c.getActiveObject();
    if (!(a instanceof ActiveSelection)) return;
    const members = this.byStacking(a.getObjects());
    c.discardActiveObject();
    const g = this.withHistorySuspended(() => {
      members.forEach((o) => c.remove(o));
      const grp = new Group(members);
      c.add(grp);
      return grp;
    });
    c.setActiveObject(g);
    c.requestRenderAll();
    this.emit('commit');
  }

  ungroup(): void {
    const c = this.canvas;
    const g = c.getActiveObject();
    if (!(g instanceof Group) || g instanceof ActiveSelection) return;
    const p = c.getObjects().indexOf(g);
    c.discardActiveObject();
    const members = this.withHistorySuspended(() => {
      const objs = g.removeAll();
      c.remove(g);
      c.insertAt(p, ...objs);
      return objs;
    });
    members.forEach((o) => o.setCoords());
    c.setActiveObject(members.length === 1 ? members[0] : new ActiveSelection(members, { canvas: c }));
    c.requestRenderAll();
    this.emit('commit');
    this.emit('changed');
  }

  order(where: 'front' | 'back' | 'up' | 'down'): void {
    const sel = this.selected();
    if (!sel.length) return;
    const c = this.canvas;
    const fwd = [...sel], rev = [...sel].reverse();
    if (where === 'front') fwd.forEach((o) => c.bringObjectToFront(o));
    else if (where === 'back') rev.forEach((o) => c.sendObjectToBack(o));
    else if (where === 'up') rev.forEach((o) => c.bringObjectForward(o));
    else fwd.forEach((o) => c.sendObjectBackwards(o));
    c.requestRenderAll();
    this.emit('commit');
    this.emit('changed');
  }

  flip(axis: 'x' | 'y'): void {
    const a = this.canvas.getActiveObject();
    if (!a) return;
    if (axis === 'x') a.set('flipX', !a.flipX);
    else a.set('flipY', !a.flipY);
    a.setCoords();
    this.canvas.requestRenderAll();
    this.emit('commit');
  }

  nudge(dxMm: number, dyMm: number): void {
    const a = this.canvas.getActiveObject();
    if (!a) return;
    a.set({ left: a.left + mmToPx(dxMm), top: a.top + mmToPx(dyMm) });
    a.setCoords();
    this.canvas.requestRenderAll();
    this.emit('modified');
    this.emit('commit');
  }

  align(how: AlignKey): void {
    const c = this.canvas;
    const a = c.getActiveObject();
    if (!a) return;
    let objs: FabricObject[];
    let ref: { left: number; top: number; width: number; height: number };
    const multi = a instanceof ActiveSelection;
    if (multi) {
      ref = a.getBoundingRect();
      objs = a.getObjects();
      c.discardActiveObject();
    } else {
      ref = { left: 0, top: 0, width: this.pageW, height: this.pageH };
      objs = [a];
    }
    for (const o of objs) {
      const b = o.getBoundingRect();
      let dx = 0, dy = 0;
      if (how === 'left') dx = ref.left - b.left;
      else if (how === 'right') dx = ref.left + ref.width - (b.left + b.width);
      else if (how === 'hcenter') dx = ref.left + ref.width / 2 - (b.left + b.width / 2);
      else if (how === 'top') dy = ref.top - b.top;
      else if (how === 'bottom') dy = ref.top + ref.height - (b.top + b.height);
      else dy = ref.top + ref.height / 2 - (b.top + b.height / 2);
      o.set({ left: o.left + dx, top: o.top + dy });
      o.setCoords();
    }
    if (multi) c.setActiveObject(new ActiveSelection(objs, { canvas: c }));
    c.requestRenderAll();
    this.emit('commit');
    this.emit('modified');
  }

  boundsMm(o: FabricObject): BoundsMm {
    const b = o.getBoundingRect();
    return { x: toMm(b.left), y: toMm(b.top), w: toMm(b.width), h: toMm(b.height) };
  }

  /**
   * Resizes and moves an object by its bounding box. Widths and heights are
   * kept at 0.01 mm at least and reached whatever the rotation and outline
   * (see `fitScales`); resizing keeps the top-left corner of the box where it
   * was unless x or y is given. Values that are not finite numbers are ignored.
   */
  setBoundsMm(o: FabricObject, v: Partial<BoundsMm>, keep = false): void {
    const given = (n: number | undefined) => (n !== undefined && Number.isFinite(n) ? n : undefined);
    const w = given(v.w), h = given(v.h);
    const b = this.boundsMm(o);
    if (w !== undefined || h !== undefined) {
      const signX = o.scaleX < 0 ? -1 : 1, signY = o.scaleY < 0 ? -1 : 1;
      const sx = Math.abs(o.scaleX) || 1, sy = Math.abs(o.scaleY) || 1;
      const measure = (x: number, y: number) => {
        o.set({ scaleX: signX * x, scaleY: signY * y });
        o.setCoords();
        const r = this.boundsMm(o);
        return { w: r.w, h: r.h };
      };
      const least = (side: number, scale: number) => (side > 0 ? mmToPx(MIN_SIDE_MM) / side : scale * 1e-6);
      const fit = fitScales(
        { sx, sy, measure, minSx: least(o.width, sx), minSy: least(o.height, sy) },
        {
          w: w === undefined ? undefined : Math.max(MIN_SIDE_MM, w),
          h: h === undefined ? undefined : Math.max(MIN_SIDE_MM, h),
          keep,
        },
      );
      measure(fit.sx, fit.sy);
    }
    const b2 = this.boundsMm(o);
    const x = given(v.x) ?? b.x, y = given(v.y) ?? b.y;
    o.set({ left: o.left + mmToPx(x - b2.x), top: o.top + mmToPx(y - b2.y) });
    o.setCoords();
    this.canvas.requestRenderAll();
    this.emit('commit');
  }

  setLocked(o: EdObject, locked: boolean): void {
    o.set({
      vLocked: locked,
      selectable: !locked,
      evented: !locked,
      hasControls: !locked,
      lockMovementX: locked,
      lockMovementY: locked,
      lockScalingX: locked,
      lockScalingY: locked,
      lockRotation: locked,
    } as Partial<FabricObject>);
    if (locked && this.selected().includes(o)) this.canvas.discardActiveObject();
    this.canvas.requestRenderAll();
    this.emit('commit');
    this.emit('changed');
  }

  // ---------------------------------------------------------- page drawing

  private installPageDrawing(): void {
    const c = this.canvas;
    c.on('before:render', ({ ctx }) => this.drawPage(ctx));
    c.on('after:render', ({ ctx }) => this.drawPageOutline(ctx));
  }

  private drawPage(ctx: CanvasRenderingContext2D): void {
    const v = this.canvas.viewportTransform;
    const z = v[0];
    ctx.save();
    if (this.exportMode) {
      // The export bitmap is the page: its colour fills every pixel, also
      // the last row and column that the page only partly covers.
      if (this.exportMode.background) {
        ctx.setTransform(1, 0, 0, 1, 0, 0);
        ctx.fillStyle = this.exportMode.background;
        ctx.fillRect(0, 0, ctx.canvas.width, ctx.canvas.height);
      }
      ctx.restore();
      return;
    }
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.fillStyle = STAGE_COLOR;
    ctx.fillRect(0, 0, ctx.canvas.width, ctx.canvas.height);
    ctx.restore();
    ctx.save();
    ctx.transform(v[0], v[1], v[2], v[3], v[4], v[5]);
    ctx.shadowColor = PAGE_SHADOW;
    ctx.shadowBlur = 18;
    ctx.shadowOffsetX = 3;
    ctx.shadowOffsetY = 3;
    ctx.fillStyle = this.doc.background || '#ffffff';
    ctx.fillRect(0, 0, this.pageW, this.pageH);
    ctx.shadowColor = 'transparent';
    if (!this.doc.background) {
      // Transparent page: 10 screen-pixel squares from the page's corner,
      // only those that meet the visible part of the page.
      const sq = 10 / z;
      const x0 = Math.max(0, -v[4] / z), y0 = Math.max(0, -v[5] / z);
      const x1 = Math.min(this.pageW, (this.canvas.getWidth() - v[4]) / z);
      const y1 = Math.min(this.pageH, (this.canvas.getHeight() - v[5]) / z);
      ctx.beginPath();
      ctx.rect(0, 0, this.pageW, this.pageH);
      ctx.clip();
      ctx.fillStyle = '#e3e3e3';
      for (let r = Math.floor(y0 / sq); r * sq < y1; r++)
        for (let col = Math.floor(x0 / sq); col * sq < x1; col++)
          if ((r + col) % 2 === 0) ctx.fillRect(col * sq, r * sq, sq, sq);
    }
    ctx.restore();
  }

  private drawPageOutline(ctx: CanvasRenderingContext2D): void {
    if (this.exportMode) return;
    const v = this.canvas.viewportTransform;
    ctx.save();
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    const r = this.canvas.getRetinaScaling();
    ctx.scale(r, r);
    ctx.strokeStyle = 'rgba(30,136,229,0.55)';
    ctx.lineWidth = 1;
    ctx.setLineDash([4, 3]);
    const x = Math.round(v[4]) + 0.5, y = Math.round(v[5]) + 0.5;
    ctx.strokeRect(x, y, Math.round(this.pageW * v[0]), Math.round(this.pageH * v[3]));
    ctx.restore();
  }

  // --------------------------------------------------------------- pointer

  private bindPointer(): void {
    const c = this.canvas;
    c.on('mouse:down:before', (opt) => {
      const e = opt.e as MouseEvent;
      if (this.wantsPan(e)) {
        // Nothing gets picked or rubber-banded while the view is being moved.
        c.skipTargetFind = true;
        c.selection = false;
      }
    });
    c.on('mouse:down', (opt) => this.onDown(opt));
    c.on('mouse:move', (opt) => this.onMove(opt));
    c.on('mouse:up', (opt) => this.onUp(opt));
    c.on('mouse:wheel', (opt) => {
      const e = opt.e as WheelEvent;
      e.preventDefault();
      e.stopPropagation();
      if (e.shiftKey) {
        this.autoFit = false;
        const delta = e.deltaY || e.deltaX;
        c.relativePan(new Point(-delta, 0));
        c.requestRenderAll();
        this.emit('zoom');
      } else {
        const p = c.getViewportPoint(e);
        this.setZoom(this.zoom * Math.pow(0.999, e.deltaY), { x: p.x, y: p.y });
      }
    });
  }

  /** Picking, rubber-band selection and cursor as the current tool wants them. */
  private restoreToolState(): void {
    const c = this.canvas;
    c.selection = this.tool === 'select';
    c.skipTargetFind = this.tool !== 'select';
    c.defaultCursor = this.toolCursor();
    c.setCursor(c.defaultCursor);
  }

  private wantsPan(e: MouseEvent): boolean {
    return e.button === 1 || this.spaceDown || this.tool === 'pan';
  }

  private onDown(opt: TPointerEventInfo): void {
    const e = opt.e as MouseEvent;
    const c = this.canvas;
    if (this.wantsPan(e)) {
      this.panning = { x: e.clientX, y: e.clientY };
      c.setCursor('grabbing');
      c.defaultCursor = 'grabbing';
      return;
    }
    if (e.button !== 0) return;
    const p = c.getScenePoint(e);
    if (SHAPE_TOOLS.has(this.tool)) {
      this.suspendHistory++;
      this.drawing = { start: { x: p.x, y: p.y }, preview: null };
    } else if (this.tool === 'text') {
      void this.addText({ x: p.x, y: p.y });
    }
  }

  private onMove(opt: TPointerEventInfo): void {
    const e = opt.e as MouseEvent;
    const c = this.canvas;
    const p = c.getScenePoint(e);
    this.emit('pointer', { x: toMm(p.x), y: toMm(p.y) });
    if (this.panning) {
      this.autoFit = false;
      c.relativePan(new Point(e.clientX - this.panning.x, e.clientY - this.panning.y));
      this.panning = { x: e.clientX, y: e.clientY };
      c.requestRenderAll();
      this.emit('zoom');
      return;
    }
    if (this.drawing) {
      if (this.drawing.preview) c.remove(this.drawing.preview);
      const preview = this.buildShape(this.tool as ShapeTool, this.drawing.start, p, e.shiftKey);
      preview.set({ selectable: false, evented: false, objectCaching: false });
      (preview as EdObject).name = 'temporal';
      this.drawing.preview = preview;
      c.add(preview);
      c.requestRenderAll();
    }
  }

  private onUp(opt: TPointerEventInfo): void {
    const e = opt.e as MouseEvent;
    const c = this.canvas;
    if (this.panning) {
      this.panning = undefined;
      if (this.spaceDown) {
        c.defaultCursor = 'grab';
        c.setCursor('grab');
      } else {
        this.restoreToolState();
      }
      return;
    }
    if (!this.drawing) return;
    const { start, preview } = this.drawing;
    this.drawing = undefined;
    if (preview) c.remove(preview);
    let end: Pt = c.getScenePoint(e);
    const z = this.zoom;
    if (Math.hypot(end.x - start.x, end.y - start.y) < 3 / z) end = defaultEnd(this.tool as ShapeTool, start, mmToPx(40));
    const shape = this.buildShape(this.tool as ShapeTool, start, end, e.shiftKey);
    this.suspendHistory--;
    this.nameObject(shape as EdObject);
    c.add(shape);
    this.setTool('select');
    c.setActiveObject(shape);
    c.requestRenderAll();
  }

  private buildShape(tool: ShapeTool, s: Pt, e: Pt, shift: boolean): FabricObject {
    const g = shapeGeometry(tool, s, e, shift, this.style);
    const base = this.baseStyle();
    switch (g.kind) {
      case 'rect':
        return new Rect({ ...base, left: g.cx, top: g.cy, width: g.width, height: g.height });
      case 'ellipse':
        return new Ellipse({ ...base, left: g.cx, top: g.cy, rx: g.rx, ry: g.ry });
      case 'line': {
        const line = new Line([g.x1, g.y1, g.x2, g.y2], {
          stroke: this.style.stroke || '#000',
          strokeWidth: mmToPx(this.style.strokeWidthMm || 0.3),
          strokeUniform: true,
          fill: null,
        });
        return line;
      }
      case 'polygon':
        return new Polygon(g.points, base);
    }
  }

  // ------------------------------------------------------------------ keys

  private bindKeys(): void {
    window.addEventListener('keydown', (e) => {
      if (e.code !== 'Space' || this.isTyping(e)) return;
      e.preventDefault();
      if (!this.spaceDown) {
        this.spaceDown = true;
        // Nothing is picked or rubber-banded while the space bar is held:
        // a press now starts panning.
        this.canvas.skipTargetFind = true;
        this.canvas.selection = false;
        this.canvas.defaultCursor = 'grab';
        this.canvas.setCursor('grab');
      }
    });
    window.addEventListener('keyup', (e) => {
      if (e.code !== 'Space' || !this.spaceDown) return;
      this.spaceDown = false;
      if (!this.panning) this.restoreToolState();
    });
  }

  // -------------------------------------------------------- surface events

  private bindSurfaceEvents(): void {
    const c = this.canvas;
    const sel = () => this.emit('selection');
    c.on('selection:created', sel);
    c.on('selection:updated', sel);
    c.on('selection:cleared', sel);
    const mod = () => this.emit('modified');
    c.on('object:moving', mod);
    c.on('object:scaling', mod);
    c.on('object:rotating', mod);
    c.on('object:modified', mod);
    c.on('text:changed', mod);
    c.on('object:added', ({ target }) => {
      if ((target as EdObject).name === 'temporal' && this.drawing) return;
      this.nameObject(target as EdObject);
      this.emit('changed');
    });
    c.on('object:removed', ({ target }) => {
      if ((target as EdObject).name === 'temporal') return;
      this.emit('changed');
    });
    c.on('path:created', ({ path }) => {
      path.set({ fill: null, strokeLineCap: 'round', strokeLineJoin: 'round', strokeUniform: true });
      this.nameObject(path as EdObject);
      this.emit('changed');
    });
  }
}
