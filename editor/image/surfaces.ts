// Pixels of image objects: off-screen surfaces, the image's pixels at their
// natural size, encoding a surface into a new image element, and putting a
// new element into an image object without moving it on the page. The first
// pixel edit of an image keeps its earlier pixels as `origSrc`, and the part
// of those original pixels the image shows as `vOrigCrop`.
import type { FabricImage } from 'fabric';
import type { EdObject, Editor } from '../core/editor';
import { MAX_PIXELS } from '../core/image-size';

/** The part of the original pixels an edited image shows: a rectangle in the original's pixels. */
export interface OrigCrop {
  x: number;
  y: number;
  w: number;
  h: number;
}

export type ImageObject = FabricImage & EdObject & { vOrigCrop?: OrigCrop };

export const pixelMessages = {
  noMemory: 'No hay memoria suficiente para esta imagen.',
  tooLarge: (mp: number) => `La imagen es demasiado grande para procesarla (${mp} megapíxeles; el máximo son 150).`,
} as const;

/** The largest image the pixel operations take, in pixels (the same limit as imported pictures). */
export { MAX_PIXELS };

export type Surface = HTMLCanvasElement;

/** An off-screen 2D surface; fails with a message when the view cannot make one that large. */
export function newSurface(w: number, h: number): Surface {
  const width = Math.max(1, Math.round(w)), height = Math.max(1, Math.round(h));
  if (width * height > MAX_PIXELS) throw new Error(pixelMessages.tooLarge(Math.round((width * height) / 1e6)));
  const c = document.createElement('canvas');
  c.width = width;
  c.height = height;
  if (c.width !== width || c.height !== height || !c.getContext('2d', { willReadFrequently: true })) {
    throw new Error(pixelMessages.noMemory);
  }
  return c;
}

/** The 2D context of a surface (surfaces read back pixel by pixel are made for frequent reading). */
export function context(s: Surface): CanvasRenderingContext2D {
  return s.getContext('2d', { willReadFrequently: true })!;
}

/** The element an image object draws, and its natural size. */
export function elementOf(img: FabricImage): { el: CanvasImageSource; w: number; h: number } {
  const el = img.getElement() as HTMLImageElement | HTMLCanvasElement;
  const w = (el as HTMLImageElement).naturalWidth || el.width;
  const h = (el as HTMLImageElement).naturalHeight || el.height;
  return { el, w, h };
}

/** A new surface of the image's natural size with its pixels drawn 1:1. */
export function imageToSurface(img: FabricImage): Surface {
  const { el, w, h } = elementOf(img);
  const s = newSurface(w, h);
  context(s).drawImage(el, 0, 0);
  return s;
}

/**
 * The surface as PNG bytes. Chromium encodes a page canvas's `toBlob` in the
 * page's idle time and, while the page keeps drawing, only after a 5-second
 * wait; a copy in an off-screen canvas is encoded at once.
 */
async function encodePng(s: Surface): Promise<Blob | null> {
  try {
    if (typeof OffscreenCanvas !== 'undefined') {
      const off = new OffscreenCanvas(s.width, s.height);
      const ctx = off.getContext('2d');
      if (ctx) {
        ctx.drawImage(s, 0, 0);
        return await off.convertToBlob({ type: 'image/png' });
      }
    }
  } catch {
    // fall back to the page canvas's own encoder
  }
  return new Promise<Blob | null>((resolve) => {
    try {
      s.toBlob(resolve, 'image/png');
    } catch {
      resolve(null);
    }
  });
}

/** A surface as a new image element (PNG, by an object address); fails when encoding gives nothing. */
export async function canvasToImageElement(s: Surface): Promise<HTMLImageElement> {
  const blob = await encodePng(s);
  if (!blob || !blob.size) throw new Error(pixelMessages.noMemory);
  const img = new Image();
  img.src = URL.createObjectURL(blob);
  try {
    await img.decode();
  } catch {
    throw new Error(pixelMessages.noMemory);
  }
  return img;
}

/** An element decoded from a source address. */
export async function loadElement(src: string): Promise<HTMLImageElement> {
  const img = new Image();
  img.crossOrigin = 'anonymous';
  img.src = src;
  await img.decode();
  return img;
}

/**
 * Puts a new element into the image without changing its displayed size or
 * centre. With `recordOriginal`, the first edit keeps the image's current
 * source as `origSrc` (and the whole of it as the part shown). The image
 * forgets the source and corners of an earlier perspective warp.
 */
export function swapImageElement(img: ImageObject, element: HTMLImageElement | HTMLCanvasElement, recordOriginal = true): void {
  const shownW = img.width * img.scaleX, shownH = img.height * img.scaleY;
  const centre = img.getRelativeCenterPoint();
  if (recordOriginal && !img.origSrc) {
    const { w, h } = elementOf(img);
    img.origSrc = img.getSrc();
    img.vOrigCrop = { x: 0, y: 0, w, h };
  }
  img.setElement(element);
  // A warped image remembers its unwarped source to warp again from it; once
  // its pixels change, warping from that source would throw the change away.
  img.vPerspSrc = undefined;
  img.vPersp = undefined;
  const w = (element as HTMLImageElement).naturalWidth || element.width;
  const h = (element as HTMLImageElement).naturalHeight || element.height;
  img.set({
    scaleX: shownW ? shownW / w : 1,
    scaleY: shownH ? shownH / h : 1,
    cropX: 0,
    cropY: 0,
  });
  img.setPositionByOrigin(centre, 'center', 'center');
  img.setCoords();
  img.dirty = true;
}

/** Replaces the image's pixels by a surface or element (recording the original), one undo step when `commit`. */
export async function replaceImage(ed: Editor, img: ImageObject, pixels: Surface | HTMLImageElement, commit = true): Promise<void> {
  const element = pixels instanceof HTMLCanvasElement ? await canvasToImageElement(pixels) : pixels;
  swapImageElement(img, element, true);
  ed.canvas.requestRenderAll();
  if (commit) {
    ed.emit('commit');
    ed.emit('selection');
  }
}

/** True while the image is still part of the page (an undo, an opened project or a new document replaces the objects). */
export function stillOnPage(ed: Editor, img: FabricImage): boolean {
  const within = (list: readonly unknown[]): boolean =>
    list.some((o) => o === img || (!!o && typeof (o as { getObjects?: unknown }).getObjects === 'function' && within((o as { getObjects(): unknown[] }).getObjects())));
  return within(ed.canvas.getObjects());
}
