// Raster export: the live page drawn at the chosen resolution into an
// off-screen bitmap (no page frame, no editing overlays), encoded as PNG or
// JPEG and stamped with its resolution by the engine.
import type { FabricObject, Group } from 'fabric';
import type { EdObject, Editor } from '../core/editor';
import { getEngine } from '../engine';
import { exportMessages, rasterSizeMm, rasterTooLargeMessage, type RasterBackground, type RasterSize } from './export-formats';

export function rasterSize(ed: Editor, dpi: number): RasterSize {
  return rasterSizeMm(ed.doc.widthMm, ed.doc.heightMm, dpi);
}

/**
 * The page as a bitmap of `rasterSize` pixels at `dpi`, on `background` (or
 * transparent), leaving out the cut lines when asked. The view, the
 * selection aside, is left exactly as it was, also when drawing fails.
 */
export function renderRaster(ed: Editor, dpi: number, background: string | null, hideCutLines: boolean): HTMLCanvasElement {
  const size = rasterSize(ed, dpi);
  if (!size.ok) throw new Error(rasterTooLargeMessage(size));
  const c = ed.canvas;
  // Control drawing is the surface's own business; reached here to keep
  // handles out of the bitmap, as the surface's own snapshots do.
  const controls = c as unknown as { skipControlsDrawing: boolean };
  c.discardActiveObject();
  const saved = {
    vpt: [...c.viewportTransform] as typeof c.viewportTransform,
    width: c.width,
    height: c.height,
    retina: c.enableRetinaScaling,
    skipControls: controls.skipControlsDrawing,
  };
  const bitmap = document.createElement('canvas');
  bitmap.width = size.w;
  bitmap.height = size.h;
  const ctx = bitmap.getContext('2d');
  if (!ctx) throw new Error(exportMessages.noImage);
  const keep = (o: FabricObject) => !(hideCutLines && (o as EdObject).vRole === 'corte');
  // Cut lines inside groups are hidden for the drawing and shown again after.
  const hidden: FabricObject[] = [];
  if (hideCutLines) {
    const hide = (list: readonly FabricObject[]) => {
      for (const o of list) {
        if (o.type !== 'group') continue;
        for (const m of (o as Group).getObjects()) {
          if ((m as EdObject).vRole === 'corte' && m.visible) hidden.push(m);
        }
        hide((o as Group).getObjects());
      }
    };
    hide(c.getObjects());
  }
  const scale = dpi / 96;
  ed.exportMode = { background: background ?? '' };
  try {
    // The surface draws into the bitmap with the page's origin at its corner.
    c.enableRetinaScaling = false;
    controls.skipControlsDrawing = true;
    c.viewportTransform = [scale, 0, 0, scale, 0, 0];
    c.width = size.w;
    c.height = size.h;
    c.calcViewportBoundaries();
    for (const o of hidden) o.visible = false;
    c.renderCanvas(ctx, c.getObjects().filter(keep));
  } finally {
    for (const o of hidden) o.visible = true;
    ed.exportMode = undefined;
    c.viewportTransform = saved.vpt;
    c.width = saved.width;
    c.height = saved.height;
    c.enableRetinaScaling = saved.retina;
    controls.skipControlsDrawing = saved.skipControls;
    c.calcViewportBoundaries();
    c.requestRenderAll();
  }
  return bitmap;
}

export interface RasterOptions {
  dpi: number;
  format: 'png' | 'jpg';
  background: RasterBackground;
  quality: number;
  hideCutLines: boolean;
}

function encode(bitmap: HTMLCanvasElement, type: string, quality: number): Promise<Blob | null> {
  return new Promise((resolve) => {
    try {
      bitmap.toBlob((b) => resolve(b), type, quality);
    } catch {
      resolve(null);
    }
  });
}

/** The page as a PNG or JPEG file with its resolution stamped. */
export async function exportRaster(ed: Editor, o: RasterOptions): Promise<Uint8Array> {
  let colour: string | null =
    o.background === 'white' ? '#ffffff' : o.background === 'transparent' ? null : ed.doc.background || null;
  if (o.format === 'jpg' && !colour) colour = '#ffffff';
  const bitmap = renderRaster(ed, o.dpi, colour, o.hideCutLines);
  let blob: Blob | null;
  try {
    blob = await encode(bitmap, o.format === 'jpg' ? 'image/jpeg' : 'image/png', o.quality);
  } finally {
    // A large bitmap holds hundreds of megabytes: let it go before anything else.
    bitmap.width = 0;
    bitmap.height = 0;
  }
  if (!blob || !blob.size) throw new Error(exportMessages.noImage);
  const bytes = new Uint8Array(await blob.arrayBuffer());
  blob = null;
  const engine = await getEngine();
  return o.format === 'jpg' ? engine.stampJpeg(bytes, o.dpi) : engine.stampPng(bytes, o.dpi);
}
