// The global keyboard table: which key press runs which action, in the order
// the shell evaluates them. Kept as data so that two actions claiming the same
// key show up in a test instead of in a user's hands.

/** A key press reduced to what the table looks at. */
export interface KeyPress {
  key: string;
  code?: string;
  ctrl: boolean;
  shift: boolean;
  alt: boolean;
}

export interface CtrlRow {
  /** Key compared without regard to case ("z", "0", "F9"). */
  key: string;
  shift: boolean;
  action: string;
}

/** Rows with Ctrl (or Command); the first match acts. */
export const ctrlRows: CtrlRow[] = [
  { key: 'z', shift: false, action: 'undo' },
  { key: 'y', shift: true, action: 'proof' },
  { key: 'y', shift: false, action: 'redo' },
  { key: 'z', shift: true, action: 'redo' },
  { key: 'c', shift: false, action: 'copy' },
  { key: 'x', shift: false, action: 'cut' },
  { key: 'd', shift: false, action: 'duplicate' },
  { key: 'a', shift: false, action: 'selectAll' },
  { key: 'g', shift: false, action: 'group' },
  { key: 'g', shift: true, action: 'ungroup' },
  { key: 'p', shift: true, action: 'perspective' },
  { key: 'q', shift: false, action: 'toCurves' },
  { key: 'r', shift: false, action: 'toggleRulers' },
  { key: 'r', shift: true, action: 'toggleGuides' },
  { key: 'm', shift: true, action: 'toggleSnap' },
  { key: 'l', shift: false, action: 'combine' },
  { key: 'k', shift: false, action: 'breakApart' },
  { key: 'f9', shift: false, action: 'cutContour' },
  { key: '0', shift: false, action: 'fitPage' },
  { key: '1', shift: false, action: 'actualSize' },
  { key: 's', shift: false, action: 'saveProject' },
  { key: 'o', shift: false, action: 'openProject' },
  { key: 'e', shift: false, action: 'export' },
  { key: 'e', shift: true, action: 'cutDialog' },
  { key: 'i', shift: false, action: 'importImage' },
  { key: 'n', shift: false, action: 'newDocument' },
];

/** Tool letters (without Ctrl or Alt). */
export const toolKeys: Record<string, string> = {
  v: 'select',
  h: 'pan',
  r: 'rect',
  e: 'ellipse',
  l: 'line',
  g: 'polygon',
  s: 'star',
  p: 'pencil',
  t: 'text',
};

/** The key of a Ctrl row for a press: letters in lower case, digits by their key or code. */
function ctrlKey(k: KeyPress): string {
  if (/^Digit[0-9]$/.test(k.code ?? '') && !/^[0-9]$/.test(k.key)) return (k.code as string).slice(5);
  return k.key.length === 1 ? k.key.toLowerCase() : k.key.toLowerCase();
}

export type KeyOutcome =
  | { kind: 'action'; action: string; prevent: boolean }
  | { kind: 'tool'; tool: string }
  | { kind: 'plate'; plate: number }
  | { kind: 'nudge'; dx: number; dy: number }
  | { kind: 'none' };

/** Inputs that take no text: sliders, check boxes, radio buttons, colour boxes. */
const NO_TEXT_INPUTS = new Set(['range', 'checkbox', 'radio', 'color']);

/** Keys such a control answers itself while it has the focus. */
const CONTROL_KEYS = new Set(['ArrowLeft', 'ArrowRight', 'ArrowUp', 'ArrowDown', 'Home', 'End', 'PageUp', 'PageDown', ' ', 'Enter', 'Tab']);

/**
 * Whether a key pressed while an input of `inputType` has the focus still
 * goes to the shell: an input that takes no text keeps only the keys that
 * work it, so Ctrl+Z right after dragging a slider undoes, and Escape or
 * "[" and "]" still reach the brush.
 */
export function reachesShell(inputType: string, key: string): boolean {
  return NO_TEXT_INPUTS.has(inputType) && !CONTROL_KEYS.has(key);
}

/**
 * What a key press does when no dialog is open, nobody is typing and neither
 * the node editor nor the perspective tool took it. `brushTool` says whether
 * the clone brush is the current tool.
 */
export function resolveKey(k: KeyPress, brushTool = false): KeyOutcome {
  if (k.alt && !k.ctrl && /^Digit[0-4]$/.test(k.code ?? '')) {
    return { kind: 'plate', plate: Number((k.code as string).slice(5)) - 1 };
  }
  if (k.key === 'F10' || (!k.ctrl && !k.alt && k.key.toLowerCase() === 'n')) {
    return { kind: 'action', action: 'nodes', prevent: true };
  }
  if (k.ctrl) {
    if (k.alt) return { kind: 'none' };
    const key = ctrlKey(k);
    const row = ctrlRows.find((r) => r.key === key && r.shift === k.shift);
    return row ? { kind: 'action', action: row.action, prevent: true } : { kind: 'none' };
  }
  if (k.key === 'Delete' || k.key === 'Backspace') return { kind: 'action', action: 'delete', prevent: true };
  if (k.key === 'Escape') return { kind: 'action', action: 'escape', prevent: false };
  if (brushTool && (k.key === '[' || k.key === ']')) {
    return { kind: 'action', action: k.key === '[' ? 'brushSmaller' : 'brushLarger', prevent: true };
  }
  const arrows: Record<string, [number, number]> = {
    ArrowLeft: [-1, 0],
    ArrowRight: [1, 0],
    ArrowUp: [0, -1],
    ArrowDown: [0, 1],
  };
  if (arrows[k.key]) {
    const step = k.shift ? 10 : 1;
    return { kind: 'nudge', dx: arrows[k.key][0] * step, dy: arrows[k.key][1] * step };
  }
  if (k.key === '+' || k.key === '=') return { kind: 'action', action: 'zoomIn', prevent: true };
  if (k.key === '-') return { kind: 'action', action: 'zoomOut', prevent: true };
  if (!k.alt) {
    const tool = toolKeys[k.key.toLowerCase()];
    if (tool && k.key.length === 1) return { kind: 'tool', tool };
  }
  return { kind: 'none' };
}
