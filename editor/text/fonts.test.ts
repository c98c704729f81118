import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { zipSync, strToU8 } from 'fflate';
// @ts-ignore the parser ships without type declarations
import opentype from 'opentype.js';

vi.mock('../ui/toolkit', () => ({ toast: vi.fn() }));

import { toast } from '../ui/toolkit';
import {
  addFontZip,
  addUserFont,
  describeFont,
  ensureFontLoaded,
  familyWeights,
  fontFamilies,
  fontsToEmbed,
  fontUsesOfCanvas,
  getFamily,
  getOpenTypeFont,
  loadDesktopFonts,
  loadEmbeddedFonts,
  loadIncludedFonts,
  normWeight,
  onFontsChanged,
  pickSource,
  prepareFonts,
  resetFontLibraryForTest,
  useInstalledFonts,
  weightFromWords,
  ZIP_MAX_ENTRIES,
  type FontFamilyRecord,
  type FontSource,
  type ParsedFont,
} from './fonts';

// ---------------------------------------------------------------------------
// Fixtures

interface FontRecipe {
  family: string;
  style?: string;
  weightClass?: number;
  fsSelection?: number;
}

/** A real, small OpenType file with one glyph. */
function makeFont({ family, style = 'Regular', weightClass = 400, fsSelection = 64 }: FontRecipe): ArrayBuffer {
  const square = new opentype.Path();
  square.moveTo(100, 0);
  square.lineTo(500, 0);
  square.lineTo(500, 600);
  square.lineTo(100, 600);
  square.close();
  const font = new opentype.Font({
    familyName: family,
    styleName: style,
    unitsPerEm: 1000,
    ascender: 800,
    descender: -200,
    weightClass,
    fsSelection,
    glyphs: [
      new opentype.Glyph({ name: '.notdef', unicode: 0, advanceWidth: 500, path: new opentype.Path() }),
      new opentype.Glyph({ name: 'A', unicode: 65, advanceWidth: 600, path: square }),
    ],
  });
  return font.toArrayBuffer() as ArrayBuffer;
}

const WOFF2_BYTES = new Uint8Array([119, 79, 70, 50, 0, 1, 0, 0, 1, 2, 3, 4]);

const CATALOGUE = [
  { family: 'Roboto', slug: 'roboto', weights: [400, 700] },
  { family: 'Lobster', slug: 'lobster', weights: 400 },
];

function stubCatalogue(): void {
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url: string) =>
      url === '/fonts/fonts.json'
        ? new Response(JSON.stringify(CATALOGUE), { status: 200 })
        : new Response('', { status: 404 }),
    ),
  );
}

function family(name: string, keys: string[], origin: FontFamilyRecord['origin'] = 'usuario'): FontFamilyRecord {
  return { family: name, origin, sources: new Map(keys.map((k): [string, FontSource] => [k, { url: k }])) };
}

/** The page's font registration, recorded. */
function stubPageFonts(failing = false) {
  const made: Array<{ family: string; src: unknown; desc: FontFaceDescriptors }> = [];
  class FakeFace {
    constructor(
      public family: string,
      public src: unknown,
      public desc: FontFaceDescriptors,
    ) {
      made.push({ family, src, desc });
    }
    load() {
      return failing ? Promise.reject(new Error('no carga')) : Promise.resolve(this);
    }
  }
  const fonts = { add: vi.fn(), delete: vi.fn() };
  vi.stubGlobal('FontFace', FakeFace);
  vi.stubGlobal('document', { fonts });
  return { made, fonts };
}

function stubHost(invoke: (command: string, args?: unknown) => Promise<unknown>) {
  const fn = vi.fn(invoke);
  vi.stubGlobal('window', { trazaliaHost: { invoke: fn } });
  return fn;
}

/** Sets the uncompressed size the central directory declares for every entry. */
function declareSize(zip: Uint8Array, size: number): Uint8Array {
  const v = new DataView(zip.buffer, zip.byteOffset, zip.byteLength);
  for (let i = 0; i + 46 <= zip.length; i++) {
    if (v.getUint32(i, true) === 0x02014b50) v.setUint32(i + 24, size, true);
  }
  return zip;
}

beforeEach(() => {
  resetFontLibraryForTest();
  vi.mocked(toast).mockClear();
});

afterEach(() => {
  vi.unstubAllGlobals();
});

// ---------------------------------------------------------------------------

describe('weights', () => {
  it.each([
    ['bold', 700],
    ['bolder', 700],
    ['normal', 400],
    ['', 400],
    [undefined, 400],
    [450, 500],
    [449, 400],
    ['600', 600],
    [1000, 900],
    [50, 100],
    ['lighter', 400],
    ['heavy', 400],
  ])('normWeight(%j) is %i', (value, weight) => {
    expect(normWeight(value)).toBe(weight);
  });

  it.each([
    ['SemiBold', 600],
    ['Demi Bold', 600],
    ['ExtraLight', 200],
    ['Ultra Bold Italic', 800],
    ['Hairline', 100],
    ['Heavy', 900],
    ['Bold', 700],
    ['Book', 400],
    ['Italic', undefined],
  ])('the words %j name weight %s', (text, weight) => {
    expect(weightFromWords(text)).toBe(weight);
  });

  it('lists 400 and 700 for an unknown family and the sorted weights of a known one', async () => {
    expect(familyWeights('Nadie')).toEqual([400, 700]);
    await addUserFont(makeFont({ family: 'Acme', style: 'Bold', weightClass: 700 }));
    await addUserFont(makeFont({ family: 'Acme', style: 'Light', weightClass: 300 }));
    await addUserFont(makeFont({ family: 'Acme', style: 'Light Italic', weightClass: 300, fsSelection: 1 }));
    expect(familyWeights('Acme')).toEqual([300, 700]);
  });
});

describe('closest style', () => {
  it.each([
    { keys: ['400|0', '900|0'], want: [700, false], pick: '900|0' },
    { keys: ['400|0', '800|0'], want: [600, false], pick: '400|0' },
    { keys: ['800|0', '400|0'], want: [600, false], pick: '800|0' },
    // a style of the right slant beats every style of the wrong one
    { keys: ['400|0', '700|1'], want: [400, true], pick: '700|1' },
    { keys: ['700|1', '100|0'], want: [900, false], pick: '100|0' },
    // no italic at all: the nearest upright style
    { keys: ['300|0', '700|0'], want: [600, true], pick: '700|0' },
  ])('$keys for $want picks $pick', ({ keys, want, pick }) => {
    const picked = pickSource(family('F', keys), want[0] as number, want[1] as boolean);
    expect(picked?.key).toBe(pick);
    expect(picked?.italicReal).toBe(pick.endsWith('|1'));
  });

  it('finds nothing in a family without styles', () => {
    expect(pickSource(family('F', []), 400, false)).toBeNull();
  });

  it('reports a synthesised italic only when the chosen style is upright', async () => {
    await addUserFont(makeFont({ family: 'Recta' }));
    await addUserFont(makeFont({ family: 'Curva' }));
    await addUserFont(makeFont({ family: 'Curva', style: 'Italic', fsSelection: 1 }));
    expect((await getOpenTypeFont('Recta', 400, true))?.synthItalic).toBe(true);
    expect((await getOpenTypeFont('Recta', true, false))?.synthItalic).toBe(false);
    expect((await getOpenTypeFont('Curva', 400, true))?.synthItalic).toBe(false);
    expect(await getOpenTypeFont('Nadie')).toBeNull();
  });
});

describe('describing a parsed font', () => {
  const font = (names: Record<string, unknown>, os2?: Record<string, number>, macStyle = 0): ParsedFont => ({
    names,
    tables: { os2, head: { macStyle } },
  });
  const en = (text: string) => ({ en: text });

  it.each([
    ['class 250, no weight words', font({ fontFamily: en('A'), fontSubfamily: en('Regular') }, { usWeightClass: 250 }), 100],
    ['class 275', font({ fontFamily: en('A'), fontSubfamily: en('Regular') }, { usWeightClass: 275 }), 200],
    ['class 200', font({ fontFamily: en('A'), fontSubfamily: en('Regular') }, { usWeightClass: 200 }), 100],
    ['class 350', font({ fontFamily: en('A'), fontSubfamily: en('Regular') }, { usWeightClass: 350 }), 400],
    ['SemiBold over class 400', font({ fontFamily: en('A'), fontSubfamily: en('SemiBold') }, { usWeightClass: 400 }), 600],
    ['word in the full name', font({ fontFamily: en('A'), fontSubfamily: en('Regular'), fullName: en('A Black') }, { usWeightClass: 400 }), 900],
    ['no class, no words', font({ fontFamily: en('A'), fontSubfamily: en('Italic') }), 400],
    ['no class, Light', font({ fontFamily: en('A'), fontSubfamily: en('Light') }), 300],
  ])('%s', (_label, parsed, weight) => {
    expect(describeFont(parsed).weight).toBe(weight);
  });

  it.each([
    ['the typographic family', font({ fontFamily: en('Acme SemiBold'), preferredFamily: en('Acme') }), 'Acme'],
    ['style words removed', font({ fontFamily: en('Acme  Extra Bold Condensed') }), 'Acme'],
    ['nothing left keeps the name', font({ fontFamily: en('Black') }), 'Black'],
    ['no name at all', font({}), 'Fuente'],
    ['the windows records first', font({ windows: { fontFamily: en('Win') }, macintosh: { fontFamily: en('Mac') } }), 'Win'],
    ['else the first text of a record', font({ macintosh: { fontFamily: { de: 'Schrift' } } }), 'Schrift'],
    ['bold inside a word is kept', font({ fontFamily: en('Boldface Sans') }), 'Boldface Sans'],
  ])('family: %s', (_label, parsed, name) => {
    expect(describeFont(parsed).family).toBe(name);
  });

  it.each([
    ['fsSelection bit 0', font({ fontFamily: en('A') }, { fsSelection: 1 }), true],
    ['macStyle bit 1', font({ fontFamily: en('A') }, undefined, 2), true],
    ['Oblique in the subfamily', font({ fontFamily: en('A'), fontSubfamily: en('Bold Oblique') }), true],
    ['cursiva in the full name', font({ fontFamily: en('A'), fullName: en('A Cursiva') }), true],
    ['upright', font({ fontFamily: en('A'), fontSubfamily: en('Regular') }, { fsSelection: 64 }, 1), false],
  ])('italic: %s', (_label, parsed, italic) => {
    expect(describeFont(parsed).italic).toBe(italic);
  });
});

describe('user font files', () => {
  it.each([
    [{ family: 'Acme', style: 'SemiBold', weightClass: 400 }, 'Acme', '600|0'],
    [{ family: 'Acme', style: 'Regular', weightClass: 250 }, 'Acme', '100|0'],
    [{ family: 'Acme', style: 'Regular', weightClass: 700, fsSelection: 1 }, 'Acme', '700|1'],
    [{ family: 'Rótulo Sur', style: 'Regular', weightClass: 400 }, 'Rótulo Sur', '400|0'],
  ])('%j is filed as %s %s', async (recipe, name, key) => {
    expect(await addUserFont(makeFont(recipe), 'usuario', 'x.ttf')).toBe(name);
    expect([...getFamily(name)!.sources.keys()]).toEqual([key]);
  });

  it('adds the style to its family, replacing a style of the same key, and tells the listeners', async () => {
    const told = vi.fn();
    onFontsChanged(told);
    await addUserFont(makeFont({ family: 'Acme' }));
    await addUserFont(makeFont({ family: 'Acme', style: 'Bold', weightClass: 700 }));
    const again = makeFont({ family: 'Acme', style: 'Book' });
    await addUserFont(again);
    const acme = getFamily('Acme')!;
    expect([...acme.sources.keys()]).toEqual(['400|0', '700|0']);
    expect(acme.sources.get('400|0')!.buffer!.byteLength).toBe(again.byteLength);
    expect(told).toHaveBeenCalledTimes(3);
  });

  it('refuses bytes the parser cannot read', async () => {
    await expect(addUserFont(strToU8('esto no es una fuente'), 'usuario', 'roto.ttf')).rejects.toThrow(
      /^No se pudo leer la fuente: .+/,
    );
    expect(fontFamilies()).toEqual([]);
  });

  it('turns Lobster into a user family, and an embedded Lobster is not restored once it is included again', async () => {
    stubCatalogue();
    await loadIncludedFonts();
    await addUserFont(makeFont({ family: 'Lobster' }), 'usuario', 'Lobster-Regular.ttf');
    expect(getFamily('Lobster')!.origin).toBe('usuario');
    expect(fontFamilies().map((f) => [f.family, f.origin])).toEqual([
      ['Roboto', 'incluida'],
      ['Lobster', 'usuario'],
    ]);
    const embedded = await fontsToEmbed([{ family: 'Lobster', weight: 400, italic: false }]);
    expect(embedded).toHaveLength(1);

    // the next run
    resetFontLibraryForTest();
    await loadIncludedFonts();
    await loadEmbeddedFonts(embedded);
    const lobster = getFamily('Lobster')!;
    expect(lobster.origin).toBe('incluida');
    expect([...lobster.sources.values()]).toEqual([{ url: '/fonts/lobster-400.woff' }]);
  });

  it.each([
    ['my-font_700-italic.woff2', [], 'My Font', '700|1'],
    ['mclaren-latin-700-normal.woff2', ['McLaren'], 'McLaren', '700|0'],
    ['Acme-SemiBold-webfont.woff2', [], 'Acme', '600|0'],
    ['OpenSans-Light.woff2', [], 'OpenSans', '300|0'],
    ['pancarta__oblique.WOFF2', [], 'Pancarta', '400|1'],
    ['fonts/Bold.woff2', [], 'Fuente WOFF2', '700|0'],
    ['gran 1000 ext.woff2', [], 'Gran 1000', '400|0'],
  ])('a WOFF2 file %s is named from its file name', async (fileName, known, name, key) => {
    for (const k of known) await addUserFont(makeFont({ family: k }));
    expect(await addUserFont(WOFF2_BYTES, 'usuario', fileName)).toBe(name);
    const source = getFamily(name)!.sources.get(key)!;
    expect(source).toMatchObject({ woff2: true });
    expect(source.parsed).toBeUndefined();
  });

  it('refuses to convert a WOFF2 style to outlines', async () => {
    await addUserFont(WOFF2_BYTES, 'usuario', 'cartel-bold.woff2');
    await expect(getOpenTypeFont('Cartel', 700)).rejects.toThrow(
      'La fuente «Cartel» está en WOFF2, que sirve para diseñar pero no para pasar a curvas. Carga la versión TTF u OTF de la misma fuente.',
    );
  });
});

describe('font archives', () => {
  const ttf = (family: string, style = 'Regular', weightClass = 400) => new Uint8Array(makeFont({ family, style, weightClass }));

  it('prefers static faces over the variable file they come with', async () => {
    const zip = zipSync({
      'Family/Family[wght].ttf': ttf('Variable'),
      'Family/static/Family-Bold.ttf': ttf('Family', 'Bold', 700),
      'Family/OFL.txt': strToU8('licencia'),
    });
    expect(await addFontZip(zip, 'family.zip')).toEqual(['Family']);
    expect(getFamily('Variable')).toBeUndefined();
    expect([...getFamily('Family')!.sources.keys()]).toEqual(['700|0']);
    expect(toast).toHaveBeenCalledWith('Fuentes cargadas: Family (1 estilos)', 'info', 6000);
  });

  it('loads every font of a plain archive, skipping broken ones, and counts the kept entries', async () => {
    const zip = zipSync({
      'a/Uno-Regular.TTF': ttf('Uno'),
      'a/Uno-Bold.otf': ttf('Uno', 'Bold', 700),
      'Dos.ttf': ttf('Dos'),
      'roto.woff': strToU8('no es una fuente'),
    });
    expect(await addFontZip(zip, 'varias.zip')).toEqual(['Uno', 'Dos']);
    expect(toast).toHaveBeenCalledWith('Fuentes cargadas: Uno, Dos (4 estilos)', 'info', 6000);
  });

  it.each([
    ['system and hidden entries only', { '__MACOSX/x.ttf': 'x', '.hidden.ttf': 'x', 'f/.cache/y.otf': 'x', 'leeme.txt': 'x' }, 'el ZIP no tiene archivos de fuente (TTF, OTF o WOFF)'],
    ['no font at all', { 'leeme.txt': 'hola', 'carpeta/': '' }, 'el ZIP no tiene archivos de fuente (TTF, OTF o WOFF)'],
    ['fonts that cannot be read', { 'roto.ttf': 'basura', 'otro.otf': 'más basura' }, 'no se pudo leer ninguna fuente del ZIP'],
  ])('refuses an archive with %s', async (_label, files, message) => {
    const zip = zipSync(Object.fromEntries(Object.entries(files).map(([k, v]) => [k, strToU8(v)])));
    await expect(addFontZip(zip, 'x.zip')).rejects.toThrow(message);
    expect(fontFamilies()).toEqual([]);
  });

  it('refuses an archive that would expand too far, before expanding it', async () => {
    const zip = declareSize(zipSync({ 'a.ttf': ttf('A'), 'b.ttf': ttf('B') }), 150 * 1024 * 1024);
    await expect(addFontZip(zip, 'bomba.zip')).rejects.toThrow(/demasiado grande.*200 MB/);
    expect(fontFamilies()).toEqual([]);
  });

  it('refuses an archive with too many entries', async () => {
    const files: Record<string, Uint8Array> = { 'a.ttf': ttf('A') };
    for (let i = 0; i < ZIP_MAX_ENTRIES; i++) files[`relleno/${i}.txt`] = new Uint8Array(1);
    await expect(addFontZip(zipSync(files, { level: 0 }), 'muchos.zip')).rejects.toThrow(/demasiados archivos/);
    expect(fontFamilies()).toEqual([]);
  });

  it('says so when the file is not a ZIP', async () => {
    await expect(addFontZip(strToU8('PK? no'), 'falso.zip')).rejects.toThrow('el archivo no es un ZIP válido');
  });
});

describe('installed fonts through the Host', () => {
  const record = (familia: string, peso: number, ruta: string, cursiva = false) => ({
    ruta,
    indice: 0,
    familia,
    completo: `${familia} ${peso}`,
    postscript: `${familia}-${peso}`,
    peso,
    cursiva,
  });

  it.each([
    ['380 first', [380, 400]],
    ['400 first', [400, 380]],
  ])('keeps the face nearest the round weight (%s)', async (_label, pesos) => {
    stubHost(async () => JSON.stringify(pesos.map((p) => record('Arial', p, `C:/f/arial${p}.ttf`))));
    expect(await loadDesktopFonts()).toBe(1);
    const arial = getFamily('Arial')!;
    expect([...arial.sources.keys()]).toEqual(['400|0']);
    expect(arial.sources.get('400|0')!.sys).toMatchObject({ peso: 400, ruta: 'C:/f/arial400.ttf', nombres: ['Arial 400', 'Arial-400'] });
  });

  it('keeps the first of two equally near faces, lets included families win and counts families', async () => {
    stubCatalogue();
    await loadIncludedFonts();
    stubHost(async () => [
      record('Verdana', 420, 'v420'),
      record('Verdana', 380, 'v380'),
      record('Verdana', 450, 'v450'),
      record('Verdana', 700, 'vbi', true),
      record('Roboto', 400, 'roboto-del-sistema'),
      record('Tahoma', 400, 't'),
    ]);
    expect(await loadDesktopFonts()).toBe(2);
    const verdana = getFamily('Verdana')!;
    expect([...verdana.sources.keys()]).toEqual(['400|0', '500|0', '700|1']);
    expect(verdana.sources.get('400|0')!.sys!.ruta).toBe('v420');
    expect(getFamily('Roboto')!.origin).toBe('incluida');
  });

  it('gives 0 without the Host', async () => {
    expect(await loadDesktopFonts()).toBe(0);
  });

  it('registers an installed face by its names and reads its bytes through the Host for packing', async () => {
    const bytes = new Uint8Array(makeFont({ family: 'Sistema' }));
    const invoke = stubHost(async (command) =>
      command === 'fuentes_sistema'
        ? [{ ...record('Sistema', 400, 'C:/f/s.ttf'), completo: 'Sistema "Normal"', postscript: 'Sistema\\Regular' }]
        : Array.from(bytes),
    );
    const page = stubPageFonts();
    await loadDesktopFonts();
    await ensureFontLoaded('Sistema');
    expect(page.made).toEqual([
      { family: 'Sistema', src: 'local("Sistema Normal"), local("SistemaRegular")', desc: { weight: '400', style: 'normal' } },
    ]);

    const [entry] = await fontsToEmbed([
      { family: 'Sistema', weight: 400, italic: false },
      { family: 'Sistema', weight: 700, italic: false },
    ]);
    expect(invoke).toHaveBeenCalledWith('leer_fuente_sistema', { ruta: 'C:/f/s.ttf', indice: 0 });
    expect(Uint8Array.from(atob(entry.data), (c) => c.charCodeAt(0))).toEqual(bytes);
    expect((await getOpenTypeFont('Sistema'))?.font).toBeTruthy();
    expect(invoke).toHaveBeenCalledTimes(2);
  });
});

describe('the command "Usar fuentes de Windows"', () => {
  it.each([
    {
      label: 'with the Host',
      win: { trazaliaHost: { invoke: async () => [{ ruta: 'r', indice: 0, familia: 'Arial', completo: 'Arial', postscript: 'Arial', peso: 400, cursiva: false }] } },
      says: ['1 familias de fuentes del equipo en la lista'],
    },
    {
      label: 'with a failing Host',
      win: { trazaliaHost: { invoke: async () => Promise.reject('no se pudo') } },
      says: ['0 familias de fuentes del equipo en la lista'],
    },
    {
      label: 'without local-font access',
      win: {},
      says: ['Este navegador no permite leer las fuentes instaladas. En la versión de escritorio sí estará disponible.', 'error', 6000],
    },
    {
      label: 'with local-font access',
      win: {
        queryLocalFonts: async () => [
          { family: 'Calibri', style: 'Regular', blob: async () => new Blob([]) },
          { family: 'Calibri', style: 'Bold Italic', blob: async () => new Blob([]) },
          { family: 'Calibri', style: 'Normal', blob: async () => new Blob([]) },
        ],
      },
      says: ['2 fuentes de Windows disponibles en la lista de fuentes'],
    },
    {
      label: 'when permission is refused',
      win: { queryLocalFonts: async () => Promise.reject(new DOMException('denied', 'NotAllowedError')) },
      says: ['Permiso denegado para leer las fuentes del sistema', 'error'],
    },
  ])('$label', async ({ win, says }) => {
    vi.stubGlobal('window', win);
    await useInstalledFonts();
    expect(toast).toHaveBeenCalledTimes(1);
    expect(toast).toHaveBeenCalledWith(...says);
  });
});

describe('fonts in project files', () => {
  it('packs only user faces, once per chosen style, with the chosen weight', async () => {
    stubCatalogue();
    await loadIncludedFonts();
    const bytes = makeFont({ family: 'Propia' });
    await addUserFont(bytes);
    const entries = await fontsToEmbed([
      { family: 'Roboto', weight: 400, italic: false },
      { family: 'Propia', weight: 700, italic: false },
      { family: 'Propia', weight: 400, italic: false },
      { family: 'Propia', weight: 400, italic: true },
      { family: 'Desconocida', weight: 400, italic: false },
    ]);
    expect(entries.map(({ data: _data, ...rest }) => rest)).toEqual([{ family: 'Propia', weight: 400, italic: false }]);
    expect(Uint8Array.from(atob(entries[0].data), (c) => c.charCodeAt(0))).toEqual(new Uint8Array(bytes));
  });

  it('restores packed faces as user fonts that draw and convert to outlines', async () => {
    await addUserFont(makeFont({ family: 'Ida', style: 'Bold', weightClass: 700 }));
    await addUserFont(WOFF2_BYTES, 'usuario', 'Vuelta-Italic.woff2');
    const entries = await fontsToEmbed([
      { family: 'Ida', weight: 700, italic: false },
      { family: 'Vuelta', weight: 400, italic: true },
    ]);
    expect(entries).toHaveLength(2);

    resetFontLibraryForTest();
    const page = stubPageFonts();
    const told = vi.fn();
    onFontsChanged(told);
    await loadEmbeddedFonts([...entries, { family: 'Rota', weight: 400, italic: false, data: '%%%' }, null as never]);
    expect(told).toHaveBeenCalledTimes(1);
    expect(getFamily('Rota')).toBeUndefined();
    expect(getFamily('Ida')!.origin).toBe('usuario');
    expect(getFamily('Vuelta')!.sources.get('400|1')).toMatchObject({ woff2: true, faceLoaded: true });
    expect(page.made.map((f) => [f.family, f.desc])).toEqual([
      ['Ida', { weight: '700', style: 'normal' }],
      ['Vuelta', { weight: '400', style: 'italic' }],
    ]);
    const parsed = await getOpenTypeFont('Ida', 700);
    expect(describeFont(parsed!.font)).toEqual({ family: 'Ida', weight: 700, italic: false });

    // a style already on the page is left alone
    await loadEmbeddedFonts([{ ...entries[0], data: btoa('otra cosa') }]);
    expect(getFamily('Ida')!.sources.get('700|0')!.parsed).toBe(parsed!.font);
  });

  it('leaves out a face whose bytes cannot be read', async () => {
    stubHost(async (command) => {
      if (command === 'fuentes_sistema') return [{ ruta: 'r', indice: 3, familia: 'Lejana', completo: 'L', postscript: 'L', peso: 400, cursiva: false }];
      throw 'fuente no encontrada';
    });
    await loadDesktopFonts();
    expect(await fontsToEmbed([{ family: 'Lejana', weight: 400, italic: false }])).toEqual([]);
    expect(await getOpenTypeFont('Lejana')).toBeNull();
  });

  it('collects the font uses of every text, its runs and nested groups', () => {
    const canvas = {
      objects: [
        { type: 'rect', fill: '#000' },
        {
          type: 'textbox',
          fontFamily: 'Acme',
          fontWeight: 'bold',
          fontStyle: 'normal',
          styles: [
            { start: 0, end: 2, style: { fontStyle: 'italic' } },
            { start: 2, end: 4, style: { fontFamily: 'Otra', fontWeight: 300 } },
            { start: 4, end: 5, style: { fill: 'red' } },
          ],
        },
        {
          type: 'group',
          objects: [
            { type: 'group', objects: [{ type: 'i-text', fontFamily: 'Honda', fontWeight: 'normal', fontStyle: 'italic' }] },
            { type: 'text', fontFamily: 'Acme', fontWeight: 700 },
          ],
          clipPath: { type: 'text', fontFamily: 'Clip', fontWeight: 550 },
        },
      ],
    };
    expect(fontUsesOfCanvas(canvas)).toEqual([
      { family: 'Acme', weight: 700, italic: false },
      { family: 'Acme', weight: 700, italic: true },
      { family: 'Otra', weight: 300, italic: false },
      { family: 'Honda', weight: 400, italic: true },
      { family: 'Clip', weight: 600, italic: false },
    ]);
    expect(fontUsesOfCanvas(undefined)).toEqual([]);
  });
});

describe('registering styles with the page', () => {
  it('registers the packaged file of an included family once, bold meaning 700', async () => {
    stubCatalogue();
    await loadIncludedFonts();
    const page = stubPageFonts();
    await ensureFontLoaded('Roboto', true);
    await ensureFontLoaded('Roboto', 700);
    await ensureFontLoaded('Nadie');
    expect(page.made).toEqual([{ family: 'Roboto', src: 'url("/fonts/roboto-700.woff")', desc: { weight: '700', style: 'normal' } }]);
    expect(page.fonts.add).toHaveBeenCalledTimes(1);
  });

  it('prepares every face a saved surface uses before it is rebuilt', async () => {
    stubCatalogue();
    await loadIncludedFonts();
    const page = stubPageFonts();
    await prepareFonts({
      objects: [
        { type: 'textbox', fontFamily: 'Roboto', fontWeight: 'normal', styles: [{ start: 0, end: 1, style: { fontWeight: 'bold' } }] },
        { type: 'group', objects: [{ type: 'text', fontFamily: 'Lobster', fontStyle: 'italic' }, { type: 'text', fontFamily: 'Nadie' }] },
      ],
    });
    expect(page.made.map((f) => f.src).sort()).toEqual([
      'url("/fonts/lobster-400.woff")',
      'url("/fonts/roboto-400.woff")',
      'url("/fonts/roboto-700.woff")',
    ]);
  });

  it('registers each style once and measures again only the families whose faces changed', async () => {
    const { cache } = await import('fabric');
    const clear = vi.spyOn(cache, 'clearFontCache');
    stubCatalogue();
    await loadIncludedFonts();
    const page = stubPageFonts();
    const surface = { objects: [{ type: 'textbox', fontFamily: 'Roboto' }, { type: 'textbox', fontFamily: 'Lobster' }] };
    // An undo and a project open asking at once, and the text bar meanwhile.
    await Promise.all([prepareFonts(surface), prepareFonts(surface), ensureFontLoaded('Roboto')]);
    expect(page.made.map((f) => f.family).sort()).toEqual(['Lobster', 'Roboto']);
    expect(clear.mock.calls.map((c) => c[0]).sort()).toEqual(['Lobster', 'Roboto']);

    // Nothing new: every measurement is kept, nothing is loaded again.
    clear.mockClear();
    await prepareFonts(surface);
    expect(clear).not.toHaveBeenCalled();
    expect(page.made).toHaveLength(2);

    // A user file replacing a loaded style makes that family's widths stale.
    const banco = { objects: [{ type: 'textbox', fontFamily: 'Banco' }, { type: 'textbox', fontFamily: 'Roboto' }] };
    await addUserFont(makeFont({ family: 'Banco' }));
    await prepareFonts(banco);
    clear.mockClear();
    await addUserFont(makeFont({ family: 'Banco', weightClass: 400 }));
    expect(page.fonts.delete).toHaveBeenCalledTimes(1);
    await prepareFonts(banco);
    expect(clear.mock.calls.map((c) => c[0])).toEqual(['Banco']);
    clear.mockRestore();
  });

  it('does not try a face that failed again each time a document is prepared', async () => {
    stubCatalogue();
    await loadIncludedFonts();
    const page = stubPageFonts(true);
    const surface = { objects: [{ type: 'textbox', fontFamily: 'Lobster' }] };
    await prepareFonts(surface);
    await prepareFonts(surface);
    expect(page.made).toHaveLength(1);
    // Asking for it by name (choosing it in the text bar) tries again.
    await expect(ensureFontLoaded('Lobster')).rejects.toThrow('no carga');
    expect(page.made).toHaveLength(2);
  });

  it('passes a failed registration of a user file to the caller', async () => {
    stubPageFonts(true);
    await expect(addUserFont(makeFont({ family: 'Fallida' }))).rejects.toThrow('no carga');
  });

  it('fails start-up when the catalogue cannot be read', async () => {
    vi.stubGlobal('fetch', vi.fn(async () => new Response('', { status: 404 })));
    await expect(loadIncludedFonts()).rejects.toThrow(/fonts\.json/);
  });
});
