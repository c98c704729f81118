// The font picker: the one control that chooses a font family anywhere in the
// editor. A button shows the current family in its own face; pressing it opens
// a searchable list of every registered family grouped by origin, with buttons
// to load font files, to read the computer's installed fonts and to open a
// short guide to font sites on the internet.

import { hostInvoke } from '../core/host';
import { el, modal, toast } from '../ui/toolkit';
import { ensureFontLoaded, fontFamilies, type FontFamilyRecord, type FontOrigin } from './fonts';

/** At most this many families are listed at a time. */
export const MAX_LISTED_FAMILIES = 400;
/** Width of the list panel in pixels; its height is capped in the style sheet at 440. */
export const POP_WIDTH = 300;

/** The heading above each origin's families, in list order. */
export const ORIGIN_HEADINGS: Readonly<Record<FontOrigin, string>> = Object.freeze({
  incluida: 'Incluidas (libres para uso comercial)',
  usuario: 'Mis fuentes',
  sistema: 'Instaladas en este equipo',
});

export interface FontSite {
  name: string;
  url: string;
  description: string;
}

/** The sites of the guide; their addresses are the ones the Host agrees to open. */
export const FONT_SITES: readonly FontSite[] = Object.freeze([
  {
    name: 'Google Fonts',
    url: 'https://fonts.google.com/',
    description: 'Más de 1.700 familias. Todas gratis, también para uso comercial (licencia OFL).',
  },
  {
    name: 'Fontshare',
    url: 'https://www.fontshare.com/',
    description: 'Fuentes profesionales gratis para uso comercial.',
  },
  {
    name: 'Font Squirrel',
    url: 'https://www.fontsquirrel.com/',
    description: 'Solo fuentes gratis para uso comercial.',
  },
  {
    name: 'DaFont',
    url: 'https://www.dafont.com/',
    description:
      'Muy variadas (decorativas, graffiti, caligrafía). Ojo: muchas son solo para uso personal; revisa la licencia antes de vender un trabajo.',
  },
]);

const SITES_HINT =
  'Cuando descargues una fuente (archivo TTF, OTF o ZIP), arrástrala al lienzo o usa «+ Cargar fuente…». ' +
  'Queda en «Mis fuentes» y se guarda dentro del proyecto. Si además la instalas en el equipo ' +
  '(doble clic en el archivo → Instalar), aparecerá siempre en la lista.';

/**
 * The families a search lists: every registered family (included, then user,
 * then installed, each by name) whose lower-case name contains the trimmed,
 * lower-case query, stopping at the limit.
 */
export function matchingFamilies(query: string, limit = MAX_LISTED_FAMILIES): FontFamilyRecord[] {
  const q = query.trim().toLowerCase();
  const out: FontFamilyRecord[] = [];
  for (const rec of fontFamilies()) {
    if (out.length >= limit) break;
    if (q && !rec.family.toLowerCase().includes(q)) continue;
    out.push(rec);
  }
  return out;
}

/** The text at the right of a row: the style count when a family has more than one style. */
export function styleCountLabel(rec: FontFamilyRecord): string {
  const n = rec.sources.size;
  return n > 1 ? `${n} estilos` : '';
}

/** A CSS font-family value that draws a family by its own name, falling back to the interface face. */
export function familyCss(family: string): string {
  return `"${family.replace(/["\\]/g, '\\$&')}", system-ui, sans-serif`;
}

function quietly(work: Promise<unknown>): void {
  work.catch(() => undefined);
}

function raise(name: string): void {
  document.dispatchEvent(new CustomEvent(name));
}

/** The panel of the picker that is open, so a second picker's panel replaces it. */
let openPanel: { close(): void } | undefined;

/**
 * The picker button for `current`. Choosing a family shows it on the button
 * and calls `onPick` with its name. Callers add their own classes and sizes.
 */
export function fontPicker(current: string, onPick: (family: string) => void): HTMLElement {
  let family = current;
  const name = el('span', { class: 'font-name' });
  const button = el(
    'button',
    { type: 'button', class: 'font-btn', title: 'Elegir fuente' },
    name,
    el('span', { class: 'font-caret' }, '▾'),
  );

  const showFamily = (): void => {
    name.textContent = family;
    name.style.fontFamily = familyCss(family);
    // The button draws the name in its own face.
    quietly(ensureFontLoaded(family));
  };
  showFamily();

  let panel: { close(): void } | undefined;

  const choose = (picked: string): void => {
    panel?.close();
    family = picked;
    showFamily();
    onPick(picked);
  };

  button.addEventListener('click', () => {
    if (panel) {
      panel.close();
      return;
    }
    openPanel?.close();
    panel = openList(button, family, choose, () => {
      panel = undefined;
    });
    openPanel = panel;
  });

  return button;
}

/** Opens the list under the button. `onClosed` runs once when it closes, however that happens. */
function openList(
  button: HTMLElement,
  current: string,
  choose: (family: string) => void,
  onClosed: () => void,
): { close(): void } {
  const search = el('input', {
    type: 'text',
    class: 'font-search',
    placeholder: 'Buscar fuente…',
    autocomplete: 'off',
    spellcheck: 'false',
    'aria-label': 'Buscar fuente',
  });
  const list = el('div', { class: 'font-list', role: 'listbox' });
  let listed: FontFamilyRecord[] = [];

  const fill = (): void => {
    listed = matchingFamilies(search.value);
    list.replaceChildren();
    let origin: FontOrigin | undefined;
    for (const rec of listed) {
      if (rec.origin !== origin) {
        origin = rec.origin;
        list.appendChild(el('div', { class: 'font-group' }, ORIGIN_HEADINGS[rec.origin]));
      }
      // Included families are registered with the page only once they are
      // listed, so each name can be drawn in its own face.
      if (rec.origin === 'incluida') quietly(ensureFontLoaded(rec.family));
      const count = styleCountLabel(rec);
      list.appendChild(
        el(
          'button',
          {
            type: 'button',
            class: rec.family === current ? 'font-item on' : 'font-item',
            role: 'option',
            'aria-selected': rec.family === current ? 'true' : 'false',
            onclick: () => choose(rec.family),
          },
          el('span', { class: 'font-item-name', style: { fontFamily: familyCss(rec.family) } }, rec.family),
          count ? el('span', { class: 'font-count' }, count) : null,
        ),
      );
    }
    if (!listed.length) list.appendChild(el('div', { class: 'font-empty hint' }, 'No hay fuentes con ese nombre.'));
  };

  const desktop = !!hostInvoke();
  const actions = el(
    'div',
    { class: 'font-actions' },
    el(
      'button',
      {
        type: 'button',
        class: 'small',
        onclick: () => {
          close();
          raise('trazalia:cargar-fuentes');
        },
      },
      '+ Cargar fuente…',
    ),
    el(
      'button',
      {
        type: 'button',
        class: 'small',
        title: desktop
          ? 'Vuelve a leer las fuentes instaladas (si instalaste una nueva)'
          : 'Usar las fuentes instaladas en el equipo',
        onclick: () => {
          close();
          raise('trazalia:fuentes-windows');
        },
      },
      desktop ? '↻ Actualizar' : 'Fuentes del equipo',
    ),
    el(
      'button',
      {
        type: 'button',
        class: 'small',
        onclick: () => {
          close();
          fontSitesDialog();
        },
      },
      '🔎 Buscar en internet…',
    ),
  );

  const pop = el('div', { class: 'font-pop' }, search, list, actions);
  const r = button.getBoundingClientRect();
  const left = Math.max(8, Math.min(r.left, window.innerWidth - (POP_WIDTH + 8)));
  pop.style.left = `${left}px`;
  pop.style.top = `${r.bottom + 4}px`;

  let closed = false;
  const onOutside = (e: Event): void => {
    const target = e.target as Node | null;
    if (target && (pop.contains(target) || button.contains(target))) return;
    close();
  };
  // The press that opened the list is still travelling; watch from the next one.
  const watch = setTimeout(() => document.addEventListener('pointerdown', onOutside, true), 0);

  function close(): void {
    if (closed) return;
    closed = true;
    clearTimeout(watch);
    document.removeEventListener('pointerdown', onOutside, true);
    pop.remove();
    onClosed();
  }

  search.addEventListener('input', fill);
  search.addEventListener('keydown', (e) => {
    e.stopPropagation();
    if (e.key === 'Escape') {
      e.preventDefault();
      close();
    } else if (e.key === 'Enter') {
      e.preventDefault();
      if (listed.length) choose(listed[0].family);
    }
  });
  search.addEventListener('keyup', (e) => e.stopPropagation());
  search.addEventListener('keypress', (e) => e.stopPropagation());

  fill();
  document.body.appendChild(pop);
  search.focus();
  list.querySelector('.font-item.on')?.scrollIntoView?.({ block: 'nearest' });
  return { close };
}

async function openSite(site: FontSite): Promise<void> {
  const invoke = hostInvoke();
  if (invoke) {
    try {
      await invoke('abrir_enlace', { url: site.url });
    } catch (err) {
      toast(typeof err === 'string' ? err : err instanceof Error ? err.message : String(err), 'error');
    }
    return;
  }
  // A new window that cannot reach back into the editor.
  window.open(site.url, '_blank', 'noopener,noreferrer');
}

/** The dialog "Buscar fuentes en internet": one box per site with a button that opens it. */
export function fontSitesDialog(): void {
  const body = el(
    'div',
    { class: 'font-sites' },
    FONT_SITES.map((site) =>
      el(
        'div',
        { class: 'font-site' },
        el(
          'div',
          { class: 'font-site-head' },
          el('b', null, site.name),
          el('button', { type: 'button', class: 'primary', onclick: () => void openSite(site) }, 'Abrir'),
        ),
        el('div', { class: 'hint' }, site.description),
      ),
    ),
    el('p', { class: 'hint font-sites-hint' }, SITES_HINT),
  );
  modal('Buscar fuentes en internet', body, [{ label: 'Cerrar' }]);
}
