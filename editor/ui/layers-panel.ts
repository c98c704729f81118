// The "Capas" tab: every object of the page, topmost first, one row each with
// its visibility and lock buttons, a colour thumbnail and its name. Rows
// select objects (several with Ctrl or Shift), names are edited in place by a
// double click, rows are dragged to restack, groups open to show their
// members, and a row of buttons restacks, duplicates, groups and deletes.
//
// The list follows the surface: a change of objects, names or paints updates
// it once per burst (after the code that made the change has run), a change
// of selection only re-marks the rows whose state changed, and while the tab
// is hidden nothing is built until it is shown again.
import { ActiveSelection, Group, type FabricObject } from 'fabric';
import type { EdObject, Editor } from '../core/editor';
import { icons } from './icons';
import { el, iconButton, toast } from './toolkit';

export interface LayersPanel {
  /** Builds or updates the list now. */
  render(): void;
  /** True while a name is being edited; the list is then left alone. */
  readonly renaming: boolean;
}

/** The longest name kept, in characters (a character being a whole code point). */
export const MAX_NAME_CHARS = 200;

/** A typed name as it is stored: trimmed and cut to 200 characters; null when nothing is left. */
export function cleanName(typed: string): { name: string; clipped: boolean } | null {
  const t = typed.replace(/[\u0000-\u001f\u007f]/g, ' ').trim();
  if (!t) return null;
  const chars = Array.from(t);
  if (chars.length <= MAX_NAME_CHARS) return { name: t, clipped: false };
  return { name: chars.slice(0, MAX_NAME_CHARS).join('').trimEnd(), clipped: true };
}

/** The thumbnail paint of an object: a gradient for images, stripes for groups, else its fill or outline colour. */
export function thumbPaint(o: { type?: string; fill?: unknown; stroke?: unknown }): string {
  if (o.type === 'image') return 'linear-gradient(135deg, #22d3ee, #6366f1)';
  if (o.type === 'group') return 'repeating-linear-gradient(45deg, #555 0 3px, #777 3px 6px)';
  if (typeof o.fill === 'string' && o.fill) return o.fill;
  if (typeof o.stroke === 'string' && o.stroke) return o.stroke;
  return '#888';
}

/** The name a row shows: the object's name, or its type in lower case. */
export function rowName(o: { name?: unknown; type?: string }): string {
  return typeof o.name === 'string' && o.name ? o.name : String(o.type ?? '').toLowerCase();
}

interface Entry {
  obj: EdObject;
  /** The top-level object the row belongs to (itself for top-level rows). */
  top: EdObject;
  depth: number;
  row: HTMLElement;
  /** What the row shows, to update only what changed. */
  shown: { name: string; paint: string; visible: boolean; locked: boolean; open: boolean };
}

const iconCache = new Map<string, HTMLTemplateElement>();
function icon(key: string): Node {
  let t = iconCache.get(key);
  if (!t) {
    t = document.createElement('template');
    t.innerHTML = icons[key] ?? key;
    iconCache.set(key, t);
  }
  return t.content.cloneNode(true);
}

const members = (o: FabricObject): EdObject[] => (o instanceof Group ? (o.getObjects() as EdObject[]) : []);

export function createLayersPanel(ed: Editor, tab: HTMLElement): LayersPanel {
  const c = ed.canvas;
  let renaming = false;
  let pending = false;
  let stale = true;
  const open = new WeakSet<FabricObject>();
  let entries: Entry[] = [];
  const entryOf = new Map<HTMLElement, Entry>();
  let marked = new Set<FabricObject>();

  const list = el('div', { class: 'layers-list', role: 'list' });
  const empty = el('p', { class: 'hint layers-empty' }, 'Aún no hay objetos. Dibuja con las herramientas de la izquierda o importa una imagen.');
  const actions = el(
    'div',
    { class: 'layers-actions' },
    iconButton('up', 'Subir', () => ed.order('up')),
    iconButton('down', 'Bajar', () => ed.order('down')),
    iconButton('copy', 'Duplicar', () => void ed.duplicate()),
    iconButton('group', 'Agrupar / desagrupar', () => {
      if (c.getActiveObject() instanceof ActiveSelection) ed.group();
      else ed.ungroup();
    }),
    iconButton('trash', 'Eliminar', () => ed.deleteSelected()),
  );
  const hint = el('p', { class: 'hint' }, 'Ctrl+clic para seleccionar varios. Los objetos ocultos no se exportan.');
  tab.replaceChildren(empty, list, actions, hint);

  const visible = () => tab.classList.contains('active');

  // ---------------------------------------------------------------- rows

  const buildRow = (e: Omit<Entry, 'row' | 'shown'>): Entry => {
    const o = e.obj;
    const isGroup = o instanceof Group;
    const row = el('div', { class: 'layer-row', role: 'listitem' });
    row.style.paddingLeft = `${4 + e.depth * 14}px`;
    const twisty = el('span', { class: isGroup ? 'layer-twisty' : 'layer-twisty none' });
    const eye = el('button', { type: 'button', class: 'icon-btn layer-eye' });
    const lock = el('button', { type: 'button', class: 'icon-btn layer-lock' });
    if (e.depth > 0) lock.style.visibility = 'hidden';
    const thumb = el('span', { class: 'layer-thumb' });
    const name = el('span', { class: 'layer-name', title: 'Doble clic para renombrar' });
    row.append(twisty, eye, lock, thumb, name);
    const entry: Entry = { ...e, row, shown: { name: '', paint: '', visible: true, locked: false, open: false } };
    update(entry, true);
    return entry;
  };

  const update = (e: Entry, fresh = false) => {
    const o = e.obj;
    const [twisty, eye, lock, thumb, name] = Array.from(e.row.children) as HTMLElement[];
    const now = {
      name: rowName(o),
      paint: thumbPaint(o),
      visible: o.visible !== false,
      locked: !!o.vLocked,
      open: open.has(o),
    };
    const was = e.shown;
    if (fresh || now.name !== was.name) name.textContent = now.name;
    if (fresh || now.paint !== was.paint) thumb.style.background = now.paint;
    if (fresh || now.visible !== was.visible) {
      eye.replaceChildren(icon(now.visible ? 'eye' : 'eyeOff'));
      eye.title = now.visible ? 'Ocultar' : 'Mostrar';
      e.row.classList.toggle('hidden-obj', !now.visible);
    }
    if (fresh || now.locked !== was.locked) {
      lock.replaceChildren(icon(now.locked ? 'lock' : 'unlock'));
      lock.title = now.locked ? 'Desbloquear' : 'Bloquear';
      e.row.classList.toggle('locked', now.locked);
    }
    if (o instanceof Group && (fresh || now.open !== was.open)) {
      twisty.textContent = now.open ? '▾' : '▸';
      twisty.title = now.open ? 'Cerrar grupo' : 'Abrir grupo';
    }
    e.shown = now;
  };

  /** Rows in display order: top-level objects topmost first, the members of open groups under their group. */
  const wanted = (): Omit<Entry, 'row' | 'shown'>[] => {
    const out: Omit<Entry, 'row' | 'shown'>[] = [];
    const walk = (objs: EdObject[], depth: number, topOf: EdObject | null) => {
      for (let i = objs.length - 1; i >= 0; i--) {
        const o = objs[i];
        if (depth === 0 && o.name === 'temporal' && ed.drawing) continue;
        const top = topOf ?? o;
        out.push({ obj: o, top, depth });
        if (open.has(o)) walk(members(o), depth + 1, top);
      }
    };
    walk(c.getObjects() as EdObject[], 0, null);
    return out;
  };

  const render = () => {
    pending = false;
    if (renaming) return;
    stale = false;
    const want = wanted();
    const same = want.length === entries.length && want.every((w, i) => w.obj === entries[i].obj && w.depth === entries[i].depth);
    if (same) {
      for (const e of entries) update(e);
    } else {
      const old = new Map(entries.map((e) => [e.obj, e]));
      const next: Entry[] = [];
      for (const w of want) {
        const prev = old.get(w.obj);
        if (prev && prev.depth === w.depth) {
          prev.top = w.top;
          update(prev);
          next.push(prev);
        } else next.push(buildRow(w));
      }
      entries = next;
      entryOf.clear();
      for (const e of entries) entryOf.set(e.row, e);
      list.replaceChildren(...entries.map((e) => e.row));
    }
    empty.style.display = entries.length ? 'none' : '';
    marked = new Set();
    markSelection();
  };

  /** Marks the rows of selected objects; only rows whose mark changes are touched. */
  const markSelection = () => {
    if (stale || renaming) return;
    const now = new Set<FabricObject>(ed.selected());
    for (const e of entries) {
      if (e.depth > 0) continue;
      const on = now.has(e.obj);
      if (on !== marked.has(e.obj)) e.row.classList.toggle('selected', on);
    }
    marked = now;
  };

  const schedule = () => {
    stale = true;
    if (pending || !visible()) return;
    pending = true;
    queueMicrotask(render);
  };

  ed.on('changed', schedule);
  ed.on('doc-loaded', schedule);
  ed.on('commit', schedule);
  ed.on('selection', () => {
    if (stale) schedule();
    else markSelection();
  });
  // Built when the tab is shown, if anything changed meanwhile.
  new MutationObserver(() => {
    if (visible() && stale) schedule();
  }).observe(tab, { attributes: true, attributeFilter: ['class'] });

  // ------------------------------------------------------------- actions

  const commitAndRender = () => {
    c.requestRenderAll();
    ed.emit('commit');
    render();
  };

  const toggleVisible = (o: EdObject, top: EdObject) => {
    const hide = o.visible !== false;
    o.set('visible', !hide);
    if (o !== top) top.set('dirty', true);
    if (hide && ed.selected().includes(top) && o === top) c.discardActiveObject();
    commitAndRender();
  };

  const rowClick = (e: Entry, ev: MouseEvent) => {
    const o = e.top;
    if (o.visible === false || o.vLocked) return;
    if (ev.ctrlKey || ev.metaKey || ev.shiftKey) {
      const sel = ed.selected();
      const next = sel.includes(o) ? sel.filter((x) => x !== o) : [...sel, o];
      const all = c.getObjects();
      ed.select(next.sort((a, b) => all.indexOf(a) - all.indexOf(b)));
    } else {
      ed.select([o]);
    }
  };

  const startRename = (e: Entry) => {
    const nameEl = e.row.querySelector('.layer-name') as HTMLElement;
    renaming = true;
    const before = e.obj.name;
    const input = el('input', { type: 'text', class: 'layer-rename', value: before ?? '', spellcheck: 'false', autocomplete: 'off' }) as HTMLInputElement;
    let cancelled = false;
    for (const t of ['keydown', 'keyup', 'keypress']) input.addEventListener(t, (k) => k.stopPropagation());
    input.addEventListener('keydown', (k) => {
      if (k.key === 'Enter') input.blur();
      else if (k.key === 'Escape') {
        cancelled = true;
        input.blur();
      }
    });
    input.addEventListener('blur', () => {
      renaming = false;
      const cleaned = cancelled ? null : cleanName(input.value);
      if (cleaned) {
        e.obj.name = cleaned.name;
        if (cleaned.clipped) toast(`El nombre es demasiado largo: se guardó con sus primeros ${MAX_NAME_CHARS} caracteres.`, 'info', 5000);
      }
      input.replaceWith(nameEl);
      e.shown.name = '';
      ed.emit('commit');
      render();
    });
    nameEl.replaceWith(input);
    input.focus();
    input.select();
  };

  // One listener each for the whole list.
  const entryAt = (target: EventTarget | null): Entry | undefined => {
    const row = (target as HTMLElement | null)?.closest?.('.layer-row') as HTMLElement | null;
    return row ? entryOf.get(row) : undefined;
  };

  let dragged: { entry: Entry; x: number; y: number; moving: boolean } | null = null;
  let justDragged = false;

  list.addEventListener('click', (ev) => {
    if (justDragged) {
      justDragged = false;
      return;
    }
    const e = entryAt(ev.target);
    if (!e || renaming) return;
    const btn = (ev.target as HTMLElement).closest('button, .layer-twisty') as HTMLElement | null;
    if (btn?.classList.contains('layer-eye')) toggleVisible(e.obj, e.top);
    else if (btn?.classList.contains('layer-lock')) {
      if (e.depth === 0) ed.setLocked(e.obj, !e.obj.vLocked);
    } else if (btn?.classList.contains('layer-twisty')) {
      if (!(e.obj instanceof Group)) return;
      if (open.has(e.obj)) open.delete(e.obj);
      else open.add(e.obj);
      render();
    } else rowClick(e, ev);
  });
  list.addEventListener('dblclick', (ev) => {
    const e = entryAt(ev.target);
    if (!e || renaming || !(ev.target as HTMLElement).closest('.layer-name')) return;
    startRename(e);
  });

  // Restacking by dragging a row onto another: above its upper half, below its lower half.
  const dropMark = el('div', { class: 'layer-drop' });
  const dropTarget = (ev: PointerEvent): { entry: Entry; above: boolean } | null => {
    const hit = document.elementFromPoint(ev.clientX, ev.clientY);
    const e = entryAt(hit);
    if (!e) return null;
    const r = e.row.getBoundingClientRect();
    return { entry: e, above: ev.clientY < r.top + r.height / 2 };
  };
  list.addEventListener('pointerdown', (ev) => {
    if (ev.button !== 0 || renaming) return;
    if ((ev.target as HTMLElement).closest('button, input, .layer-twisty')) return;
    const e = entryAt(ev.target);
    if (!e || e.depth > 0) return;
    dragged = { entry: e, x: ev.clientX, y: ev.clientY, moving: false };
  });
  window.addEventListener('pointermove', (ev) => {
    if (!dragged) return;
    if (!dragged.moving && Math.hypot(ev.clientX - dragged.x, ev.clientY - dragged.y) < 5) return;
    dragged.moving = true;
    list.classList.add('dragging');
    const t = dropTarget(ev);
    if (!t) {
      dropMark.remove();
      return;
    }
    const r = t.entry.row.getBoundingClientRect(), lr = list.getBoundingClientRect();
    dropMark.style.top = `${(t.above ? r.top : r.bottom) - lr.top + list.scrollTop - 1}px`;
    if (!dropMark.isConnected) list.append(dropMark);
  });
  window.addEventListener('pointerup', (ev) => {
    const d = dragged;
    dragged = null;
    dropMark.remove();
    list.classList.remove('dragging');
    if (!d?.moving) return;
    justDragged = true;
    setTimeout(() => (justDragged = false), 0);
    const t = dropTarget(ev);
    if (!t) return;
    const moving = d.entry.obj;
    const onto = t.entry.top;
    if (onto === moving) return;
    const rest = c.getObjects().filter((o) => o !== moving);
    const j = rest.indexOf(onto);
    if (j < 0) return;
    // Rows run topmost first: above a row is higher in the stacking order.
    const to = t.above ? j + 1 : j;
    if (c.getObjects().indexOf(moving) === to) return;
    c.moveObjectTo(moving, to);
    c.requestRenderAll();
    ed.emit('commit');
    ed.emit('changed');
  });

  if (visible()) render();

  return {
    render,
    get renaming() {
      return renaming;
    },
  };
}
