// The "Capas" tab: every object of the page, topmost first, one row each with
// its visibility and lock buttons, a colour thumbnail and its name. Rows
// select objects (several with Ctrl or Shift), names are edited in place by a
// double click, rows are dragged to restack, groups open to show their
// members, and a row of buttons restacks, duplicates, groups and deletes.
//
// The list follows the surface: a change of objects, names or paints updates
// it once per burst (after the code that made the change has run). Only the
// rows in view exist as elements, so a page of 10,000 objects costs the same
// few dozen rows as a small one; a change of selection redraws just those.
// While the tab is hidden nothing is built until it is shown again.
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
}

/** Height of a row, gap included, in CSS pixels. */
export const ROW_HEIGHT = 30;
/** Rows built beyond each end of the visible stretch. */
const OVERSCAN = 8;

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

  const list = el('div', { class: 'layers-list', role: 'list' });
  const spacer = el('div', { class: 'layers-spacer' });
  list.append(spacer);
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

  const buildRow = (e: Entry, index: number, selected: Set<FabricObject>): HTMLElement => {
    const o = e.obj;
    const shown = o.visible !== false, locked = !!o.vLocked;
    const row = el('div', { class: 'layer-row', role: 'listitem' });
    if (e.depth === 0 && selected.has(o)) row.classList.add('selected');
    if (!shown) row.classList.add('hidden-obj');
    if (locked) row.classList.add('locked');
    row.style.top = `${index * ROW_HEIGHT}px`;
    row.style.paddingLeft = `${4 + e.depth * 14}px`;
    const twisty = el('span', { class: o instanceof Group ? 'layer-twisty' : 'layer-twisty none' });
    if (o instanceof Group) {
      twisty.textContent = open.has(o) ? '▾' : '▸';
      twisty.title = open.has(o) ? 'Cerrar grupo' : 'Abrir grupo';
    }
    const eye = el('button', { type: 'button', class: 'icon-btn layer-eye', title: shown ? 'Ocultar' : 'Mostrar' });
    eye.append(icon(shown ? 'eye' : 'eyeOff'));
    const lock = el('button', { type: 'button', class: 'icon-btn layer-lock', title: locked ? 'Desbloquear' : 'Bloquear' });
    lock.append(icon(locked ? 'lock' : 'unlock'));
    if (e.depth > 0) lock.style.visibility = 'hidden';
    const thumb = el('span', { class: 'layer-thumb' });
    thumb.style.background = thumbPaint(o);
    const name = el('span', { class: 'layer-name', title: 'Doble clic para renombrar' }, rowName(o));
    row.append(twisty, eye, lock, thumb, name);
    return row;
  };

  /** Rows in display order: top-level objects topmost first, the members of open groups under their group. */
  const wanted = (): Entry[] => {
    const out: Entry[] = [];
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

  /** What a row shows, to rebuild only rows that changed. */
  const signature = (e: Entry, i: number) =>
    `${i}|${e.depth}|${rowName(e.obj)}|${thumbPaint(e.obj)}|${e.obj.visible !== false}|${!!e.obj.vLocked}|${open.has(e.obj)}`;
  let built = new Map<FabricObject, { row: HTMLElement; sig: string }>();
  let shownRows: HTMLElement[] = [];

  /**
   * Brings the rows in view (and a few either side) up to date: rows whose
   * object and content are unchanged are kept (so a double click lands on
   * the row it started on), their selection mark is set, others are built.
   */
  const drawWindow = () => {
    if (renaming) return;
    const sel = new Set<FabricObject>(ed.selected());
    const view = list.clientHeight || 600;
    const first = Math.max(0, Math.floor(list.scrollTop / ROW_HEIGHT) - OVERSCAN);
    const last = Math.min(entries.length, Math.ceil((list.scrollTop + view) / ROW_HEIGHT) + OVERSCAN);
    entryOf.clear();
    const next = new Map<FabricObject, { row: HTMLElement; sig: string }>();
    const rows: HTMLElement[] = [];
    for (let i = first; i < last; i++) {
      const e = entries[i];
      const sig = signature(e, i);
      const had = built.get(e.obj);
      let row: HTMLElement;
      if (had && had.sig === sig) {
        row = had.row;
        row.classList.toggle('selected', e.depth === 0 && sel.has(e.obj));
      } else row = buildRow(e, i, sel);
      next.set(e.obj, { row, sig });
      entryOf.set(row, e);
      rows.push(row);
    }
    built = next;
    if (rows.length !== shownRows.length || rows.some((r, i) => r !== shownRows[i])) spacer.replaceChildren(...rows);
    shownRows = rows;
  };

  const render = () => {
    pending = false;
    if (renaming) return;
    stale = false;
    entries = wanted();
    spacer.style.height = `${entries.length * ROW_HEIGHT}px`;
    empty.style.display = entries.length ? 'none' : '';
    list.style.display = entries.length ? '' : 'none';
    drawWindow();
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
    if (stale || !visible()) schedule();
    else drawWindow();
  });
  list.addEventListener('scroll', () => {
    if (!stale) drawWindow();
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

  const startRename = (e: Entry, row: HTMLElement) => {
    const nameEl = row.querySelector('.layer-name') as HTMLElement;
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
      ed.emit('commit');
      render();
    });
    nameEl.replaceWith(input);
    input.focus();
    input.select();
  };

  // One listener each for the whole list.
  const rowOf = (target: EventTarget | null): HTMLElement | null =>
    ((target as HTMLElement | null)?.closest?.('.layer-row') as HTMLElement | null) ?? null;
  const entryAt = (target: EventTarget | null): Entry | undefined => {
    const row = rowOf(target);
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
    startRename(e, rowOf(ev.target) as HTMLElement);
  });

  // Restacking by dragging a row onto another: above its upper half, below its lower half.
  const dropMark = el('div', { class: 'layer-drop' });
  const dropTarget = (ev: PointerEvent): { entry: Entry; row: HTMLElement; above: boolean } | null => {
    const row = rowOf(document.elementFromPoint(ev.clientX, ev.clientY));
    const e = row ? entryOf.get(row) : undefined;
    if (!row || !e) return null;
    const r = row.getBoundingClientRect();
    return { entry: e, row, above: ev.clientY < r.top + r.height / 2 };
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
    const r = t.row.getBoundingClientRect(), lr = list.getBoundingClientRect();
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
