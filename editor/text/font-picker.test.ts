// @vitest-environment jsdom
// The font picker in a document: searching, grouping, choosing, the limit,
// the buttons under the list and the font-sites dialog.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fontPicker, fontSitesDialog, FONT_SITES } from './font-picker';
import { getFamily, loadEmbeddedFonts, loadIncludedFonts, loadSystemFonts, resetFontLibraryForTest } from './fonts';

const INCLUDED = [
  'Anton', 'Bangers', 'Bebas Neue', 'Dancing Script', 'Great Vibes', 'Lobster', 'Montserrat', 'Open Sans',
  'Orbitron', 'Oswald', 'Pacifico', 'Permanent Marker', 'Playfair Display', 'Righteous', 'Roboto',
];

async function registerIncluded(): Promise<void> {
  const catalogue = INCLUDED.map((family) => ({
    family,
    slug: family.toLowerCase().replace(/ /g, '-'),
    weights: family === 'Roboto' ? [400, 700] : [400],
  }));
  vi.stubGlobal('fetch', async () => new Response(JSON.stringify(catalogue), { status: 200 }));
  await loadIncludedFonts();
}

async function registerUser(...families: string[]): Promise<void> {
  await loadEmbeddedFonts(families.map((family) => ({ family, weight: 400, italic: false, data: btoa('fuente') })));
}

/** Installed families through the browser's local-font access, one entry per style. */
async function registerInstalled(faces: Array<[family: string, style: string]>): Promise<void> {
  const win = window as unknown as { queryLocalFonts?: unknown };
  win.queryLocalFonts = async () => faces.map(([family, style]) => ({ family, style, blob: async () => new Blob() }));
  try {
    await loadSystemFonts();
  } finally {
    delete win.queryLocalFonts;
  }
}

const flush = () => new Promise((r) => setTimeout(r, 0));
const pop = () => document.querySelector<HTMLElement>('.font-pop');
const search = () => pop()!.querySelector<HTMLInputElement>('.font-search')!;

/** The list as lines: "# heading", family names, and "family | count" when a count is shown. */
function listed(): string[] {
  return [...pop()!.querySelectorAll<HTMLElement>('.font-list > *')].map((row) => {
    if (row.classList.contains('font-group')) return `# ${row.textContent}`;
    if (!row.classList.contains('font-item')) return `! ${row.textContent}`;
    const name = row.querySelector('.font-item-name')!.textContent!;
    const count = row.querySelector('.font-count')?.textContent;
    return count ? `${name} | ${count}` : name;
  });
}

function type(text: string): void {
  search().value = text;
  search().dispatchEvent(new Event('input'));
}

function key(k: string): KeyboardEvent {
  const e = new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true });
  search().dispatchEvent(e);
  return e;
}

function openPicker(current = 'Roboto') {
  const onPick = vi.fn();
  const button = fontPicker(current, onPick);
  document.body.appendChild(button);
  button.click();
  return { button, onPick };
}

beforeEach(async () => {
  document.body.innerHTML = '<div id="modal-root"></div><div id="toast"></div>';
  resetFontLibraryForTest();
  await registerIncluded();
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  delete (window as { trazaliaHost?: unknown }).trazaliaHost;
  document.querySelector('.font-pop')?.remove();
});

describe('searching the list', () => {
  it('groups matches by origin under their headings, any case, and Enter picks the first', async () => {
    await registerUser('Globo Sans', 'Arial Rounded');
    await registerInstalled([
      ['Lobby Script', 'Regular'],
      ['BLOBBY', 'Regular'],
      ['BLOBBY', 'Bold'],
      ['Verdana', 'Regular'],
    ]);
    const { button, onPick } = openPicker();
    expect(document.activeElement).toBe(search());
    type('  LOB ');
    expect(listed()).toEqual([
      '# Incluidas (libres para uso comercial)',
      'Lobster',
      '# Mis fuentes',
      'Globo Sans',
      '# Instaladas en este equipo',
      'BLOBBY | 2 estilos',
      'Lobby Script',
    ]);
    key('Enter');
    expect(onPick).toHaveBeenCalledExactlyOnceWith('Lobster');
    expect(pop()).toBeNull();
    const name = button.querySelector<HTMLElement>('.font-name')!;
    expect(name.textContent).toBe('Lobster');
    expect(name.style.fontFamily).toContain('Lobster');
  });

  it.each([
    ['ro', ['Orbitron', 'Roboto | 2 estilos'], 'Orbitron'],
    ['RIGHT', ['Righteous'], 'Righteous'],
  ])('typing %s lists the matches in name order', (query, families, first) => {
    const { onPick } = openPicker();
    type(query);
    expect(listed()).toEqual(['# Incluidas (libres para uso comercial)', ...families]);
    key('Enter');
    expect(onPick).toHaveBeenCalledWith(first);
  });

  it('says so when nothing matches, and Enter then does nothing', () => {
    const { onPick } = openPicker();
    type('zzz');
    expect(listed()).toEqual(['! No hay fuentes con ese nombre.']);
    key('Enter');
    expect(onPick).not.toHaveBeenCalled();
    expect(pop()).not.toBeNull();
  });

  it('lists at most 400 families; typing reaches the ones past the limit', async () => {
    await registerUser('Mi Fuente');
    const names = Array.from({ length: 500 }, (_, i) => `Sys ${String(i).padStart(3, '0')}`);
    await registerInstalled(names.map((n): [string, string] => [n, 'Regular']));
    openPicker();
    const all = listed().filter((l) => !l.startsWith('#'));
    expect(all).toHaveLength(400);
    expect(all.slice(0, 16)).toEqual([...INCLUDED.map((f) => (f === 'Roboto' ? 'Roboto | 2 estilos' : f)), 'Mi Fuente']);
    expect(all.at(-1)).toBe('Sys 383');
    type('sys 45');
    expect(listed()).toEqual(['# Instaladas en este equipo', ...names.slice(450, 460)]);
  });

  it('marks the current family and reads fonts loaded while the list is open', async () => {
    openPicker('Oswald');
    expect([...pop()!.querySelectorAll('.font-item.on')].map((r) => r.textContent)).toEqual(['Oswald']);
    await registerUser('Nueva Oswald');
    type('osw');
    expect(listed()).toEqual(['# Incluidas (libres para uso comercial)', 'Oswald', '# Mis fuentes', 'Nueva Oswald']);
  });

  it('registers included families with the page only when they are listed', async () => {
    await registerInstalled([['Arial', 'Regular']]);
    const faces: string[] = [];
    vi.stubGlobal(
      'FontFace',
      class {
        constructor(public family: string) {
          faces.push(family);
        }
        load() {
          return Promise.resolve(this);
        }
      },
    );
    Object.defineProperty(document, 'fonts', { value: { add() {}, delete() {} }, configurable: true });
    try {
      const button = fontPicker('Pacifico', vi.fn());
      document.body.appendChild(button);
      await flush();
      expect(faces).toEqual(['Pacifico']);
      button.click();
      await flush();
      expect(new Set(faces)).toEqual(new Set(INCLUDED));
      expect([...getFamily('Arial')!.sources.values()][0].faceLoaded).toBeFalsy();
    } finally {
      delete (document as { fonts?: unknown }).fonts;
    }
  });
});

describe('opening and closing', () => {
  it('the button toggles the list; a press outside closes it without choosing, one inside does not', async () => {
    const { button, onPick } = openPicker();
    expect(pop()).not.toBeNull();
    button.click();
    expect(pop()).toBeNull();

    button.click();
    await flush();
    search().dispatchEvent(new Event('pointerdown', { bubbles: true }));
    expect(pop()).not.toBeNull();
    document.body.dispatchEvent(new Event('pointerdown', { bubbles: true }));
    expect(pop()).toBeNull();
    expect(onPick).not.toHaveBeenCalled();
    button.click();
    expect(pop()).not.toBeNull();
  });

  it('Escape closes the list and no key reaches the shortcuts', () => {
    openPicker();
    const shortcuts = vi.fn();
    window.addEventListener('keydown', shortcuts);
    try {
      key('v');
      expect(shortcuts).not.toHaveBeenCalled();
      key('Escape');
      expect(pop()).toBeNull();
      expect(shortcuts).not.toHaveBeenCalled();
    } finally {
      window.removeEventListener('keydown', shortcuts);
    }
  });

  it('clicking a row chooses that family', () => {
    const { onPick } = openPicker();
    const row = [...pop()!.querySelectorAll<HTMLElement>('.font-item')].find((r) => r.textContent === 'Bangers')!;
    row.click();
    expect(onPick).toHaveBeenCalledExactlyOnceWith('Bangers');
    expect(pop()).toBeNull();
  });

  it.each([
    [2, 8],
    [300, 300],
    [1000, 1024 - 308],
  ])('a button at x = %i puts the list at x = %i', (left, expected) => {
    const button = fontPicker('Roboto', vi.fn());
    document.body.appendChild(button);
    vi.spyOn(button, 'getBoundingClientRect').mockReturnValue({ left, top: 10, bottom: 40, right: left + 200 } as DOMRect);
    button.click();
    expect(pop()!.style.left).toBe(`${expected}px`);
    expect(pop()!.style.top).toBe('44px');
  });
});

describe('the buttons under the list', () => {
  function buttons(): HTMLButtonElement[] {
    return [...pop()!.querySelectorAll<HTMLButtonElement>('.font-actions button')];
  }

  it.each([
    [false, 'Fuentes del equipo', 'Usar las fuentes instaladas en el equipo'],
    [true, '↻ Actualizar', 'Vuelve a leer las fuentes instaladas (si instalaste una nueva)'],
  ])('with the Host %s, the installed-fonts button reads its label and raises its event', (desktop, label, tip) => {
    if (desktop) (window as { trazaliaHost?: unknown }).trazaliaHost = { invoke: vi.fn() };
    const raised: string[] = [];
    const listen = (e: Event) => raised.push(e.type);
    document.addEventListener('trazalia:cargar-fuentes', listen);
    document.addEventListener('trazalia:fuentes-windows', listen);
    try {
      openPicker();
      expect(buttons().map((b) => b.textContent)).toEqual(['+ Cargar fuente…', label, '🔎 Buscar en internet…']);
      expect(buttons()[1].title).toBe(tip);
      buttons()[1].click();
      expect(pop()).toBeNull();
      openPicker();
      buttons()[0].click();
      expect(pop()).toBeNull();
      expect(raised).toEqual(['trazalia:fuentes-windows', 'trazalia:cargar-fuentes']);
    } finally {
      document.removeEventListener('trazalia:cargar-fuentes', listen);
      document.removeEventListener('trazalia:fuentes-windows', listen);
    }
  });

  it('"Buscar en internet" closes the list and opens the sites dialog', () => {
    openPicker();
    buttons()[2].click();
    expect(pop()).toBeNull();
    expect(document.querySelector('.modal-title')?.textContent).toBe('Buscar fuentes en internet');
  });
});

describe('the font-sites dialog', () => {
  function openButtons(): HTMLButtonElement[] {
    return [...document.querySelectorAll<HTMLButtonElement>('.font-site button')];
  }

  it('lists the four sites in order with a single "Cerrar" button', () => {
    fontSitesDialog();
    const sites = [...document.querySelectorAll('.font-site')].map((s) => [
      s.querySelector('b')!.textContent,
      s.querySelector('.hint')!.textContent,
    ]);
    expect(sites).toEqual(FONT_SITES.map((s) => [s.name, s.description]));
    expect([...document.querySelectorAll('.modal-foot button')].map((b) => b.textContent)).toEqual(['Cerrar']);
  });

  it('without the Host opens the site in a window with no way back, and stays open', () => {
    const open = vi.fn(() => null);
    vi.stubGlobal('open', open);
    fontSitesDialog();
    openButtons()[3].click();
    expect(open).toHaveBeenCalledOnce();
    const [url, target, features] = open.mock.calls[0] as unknown as [string, string, string];
    expect([url, target]).toEqual(['https://www.dafont.com/', '_blank']);
    expect(features).toContain('noopener');
    expect(document.querySelector('.font-sites')).not.toBeNull();
  });

  it('with the Host asks it to open the link and shows its refusal as an error', async () => {
    const invoke = vi.fn(async () => undefined);
    (window as { trazaliaHost?: unknown }).trazaliaHost = { invoke };
    const open = vi.fn();
    vi.stubGlobal('open', open);
    fontSitesDialog();
    openButtons()[0].click();
    await flush();
    expect(invoke).toHaveBeenCalledWith('abrir_enlace', { url: 'https://fonts.google.com/' });
    expect(open).not.toHaveBeenCalled();

    invoke.mockRejectedValueOnce('Enlace no permitido');
    openButtons()[1].click();
    await flush();
    const toast = document.getElementById('toast')!;
    expect(toast.textContent).toBe('Enlace no permitido');
    expect(toast.classList.contains('error')).toBe(true);
    expect(document.querySelector('.font-sites')).not.toBeNull();
  });
});
