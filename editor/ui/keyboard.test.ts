import { describe, expect, it } from 'vitest';
import { ctrlRows, resolveKey, type KeyPress } from './keyboard';

const k = (key: string, mods: Partial<KeyPress> = {}): KeyPress => ({
  key, ctrl: false, shift: false, alt: false, ...mods,
});

describe('keyboard table', () => {
  it('gives every Ctrl combination to exactly one action', () => {
    const seen = new Set<string>();
    for (const r of ctrlRows) {
      const id = `${r.key}|${r.shift}`;
      expect(seen.has(id), `two actions on Ctrl+${r.shift ? 'Shift+' : ''}${r.key}`).toBe(false);
      seen.add(id);
    }
  });

  it('resolves keys in the shell’s order', () => {
    const cases: [KeyPress, unknown][] = [
      [k('z', { ctrl: true }), { kind: 'action', action: 'undo', prevent: true }],
      [k('Z', { ctrl: true, shift: true }), { kind: 'action', action: 'redo', prevent: true }],
      [k('y', { ctrl: true }), { kind: 'action', action: 'redo', prevent: true }],
      [k('Y', { ctrl: true, shift: true }), { kind: 'action', action: 'proof', prevent: true }],
      [k('n'), { kind: 'action', action: 'nodes', prevent: true }],
      [k('F10'), { kind: 'action', action: 'nodes', prevent: true }],
      [k('n', { ctrl: true }), { kind: 'action', action: 'newDocument', prevent: true }],
      [k('F9', { ctrl: true }), { kind: 'action', action: 'cutContour', prevent: true }],
      [k('0', { ctrl: true, code: 'Digit0' }), { kind: 'action', action: 'fitPage', prevent: true }],
      [k('b', { ctrl: true }), { kind: 'none' }],
      [k('2', { ctrl: true, alt: true, code: 'Digit2' }), { kind: 'none' }],
      [k('¡', { alt: true, code: 'Digit1' }), { kind: 'plate', plate: 0 }],
      [k('º', { alt: true, code: 'Digit0' }), { kind: 'plate', plate: -1 }],
      [k('Delete'), { kind: 'action', action: 'delete', prevent: true }],
      [k('Backspace'), { kind: 'action', action: 'delete', prevent: true }],
      [k('Escape'), { kind: 'action', action: 'escape', prevent: false }],
      [k('ArrowUp'), { kind: 'nudge', dx: 0, dy: -1 }],
      [k('ArrowLeft', { shift: true }), { kind: 'nudge', dx: -10, dy: 0 }],
      [k('+'), { kind: 'action', action: 'zoomIn', prevent: true }],
      [k('='), { kind: 'action', action: 'zoomIn', prevent: true }],
      [k('-'), { kind: 'action', action: 'zoomOut', prevent: true }],
      [k('R'), { kind: 'tool', tool: 'rect' }],
      [k('g'), { kind: 'tool', tool: 'polygon' }],
      [k('v'), { kind: 'tool', tool: 'select' }],
      [k('r', { alt: true }), { kind: 'none' }],
      [k('['), { kind: 'none' }],
    ];
    for (const [press, want] of cases) expect(resolveKey(press), JSON.stringify(press)).toEqual(want);
    expect(resolveKey(k('['), true)).toEqual({ kind: 'action', action: 'brushSmaller', prevent: true });
  });
});
