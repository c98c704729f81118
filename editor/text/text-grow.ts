// Texts that grow while they are typed. A new text box takes the width of its
// longest line and wraps only at the user's own line breaks, for as long as it
// carries `vGrow`; dragging a side handle gives it a width of its own and it
// wraps there from then on, as a text box does.
import { type Canvas, Textbox, type TOriginX } from 'fabric';

export interface Growing {
  vGrow?: boolean;
}

/** Room after the longest line, in page pixels, so that rounding never wraps it. */
export const GROW_SLACK = 4;

/** Where a growing text stays put: its start for left-aligned text, its end or centre for the others. */
function anchorOf(t: Textbox): TOriginX {
  const align = String(t.textAlign);
  if (align === 'right' || align === 'justify-right') return 'right';
  if (align === 'center' || align === 'justify-center') return 'center';
  return 'left';
}

let installed = false;

/**
 * Makes every text box with `vGrow` fit its longest line whenever it is laid
 * out (typing, font and size changes, undo). Installed once.
 */
export function installTextGrowth(): void {
  if (installed) return;
  installed = true;
  const layOut = Textbox.prototype.initDimensions;
  Textbox.prototype.initDimensions = function (this: Textbox & Growing): void {
    if (!this.vGrow || !this.initialized) {
      layOut.call(this);
      return;
    }
    const before = this.width;
    const side = anchorOf(this);
    const fixed = this.canvas ? this.translateToOriginPoint(this.getCenterPoint(), side, 'center') : null;
    // Laid out without a limit, the lines are the user's own.
    this._set('width', Number.MAX_SAFE_INTEGER);
    layOut.call(this);
    const width = Math.max(this.calcTextWidth(), 0) + GROW_SLACK;
    this._set('width', width);
    if (fixed && Math.abs(width - before) > 1e-9) {
      this.setPositionByOrigin(fixed, side, 'center');
      this.setCoords();
    }
  };
}

/** A side handle dragged on a growing text gives it a fixed width from then on. */
export function stopGrowingOnResize(canvas: Canvas): void {
  canvas.on('before:transform', ({ transform }) => {
    if (transform.action === 'resizing' && transform.target instanceof Textbox) (transform.target as Growing).vGrow = false;
  });
}
