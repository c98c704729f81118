// @vitest-environment jsdom
// Plotter profiles in storage, the "Plotters" dialog and the serial transport
// driven through a port double.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { markSettingsBlock, plottersDialog } from './plotters-dialog';
import {
  builtinProfiles,
  chunkPauseMs,
  currentProfile,
  deleteProfile,
  forgetPort,
  loadStoredProfiles,
  plotterProfiles,
  profileProblem,
  saveProfile,
  sendFailureMessage,
  sendToPlotter,
  serialSupported,
  setCurrentProfile,
  setSerialInterface,
  type PlotterProfile,
  type SerialLike,
  type SerialOpenOptions,
  type SerialPortLike,
} from './plotters';

const BUILTIN_IDS = ['generic', 'graphtec', 'roland', 'summa', 'mimaki', 'china', 'silhouette', 'laser'];

const flush = () => new Promise((r) => setTimeout(r, 0));
const ids = (list: PlotterProfile[]) => list.map((p) => p.id);
const builtin = (id: string) => builtinProfiles().find((p) => p.id === id)!;

beforeEach(() => {
  localStorage.clear();
  document.body.innerHTML = '<div id="modal-root"></div><div id="toast"></div>';
});

afterEach(() => {
  vi.useRealTimers();
  setSerialInterface(undefined);
});

// ---------------------------------------------------------------------------
describe('profiles in storage', () => {
  it('with nothing stored lists the eight built-ins in order and "Genérico HP-GL" is current', () => {
    expect(ids(plotterProfiles())).toEqual(BUILTIN_IDS);
    expect(currentProfile().name).toBe('Genérico HP-GL');
    // Callers get their own records: changing one leaves the factory data alone.
    currentProfile().marks.corners.length = 0;
    expect(currentProfile().marks.corners).toEqual(['tl', 'tr', 'br', 'bl']);
  });

  it('a changed built-in is listed after the others until deleting its record restores the factory values', () => {
    saveProfile({ ...builtin('summa'), speedCmS: 30 });
    const list = plotterProfiles();
    expect(ids(list)).toEqual([...BUILTIN_IDS.filter((id) => id !== 'summa'), 'summa']);
    expect(list[7]).toMatchObject({ speedCmS: 30, builtin: false, name: 'Summa (HP-GL, marcas OPOS)' });

    deleteProfile('summa');
    expect(ids(plotterProfiles())).toEqual(BUILTIN_IDS);
    expect(plotterProfiles()[3]).toMatchObject({ speedCmS: 0, builtin: true });
  });

  it('saving an id again replaces its record and moves it to the end', () => {
    const a = { ...builtin('generic'), id: 'pa', name: 'A' };
    const b = { ...builtin('generic'), id: 'pb', name: 'B' };
    saveProfile(a);
    saveProfile(b);
    saveProfile({ ...a, name: 'A2' });
    expect(loadStoredProfiles().map((p) => p.name)).toEqual(['B', 'A2']);
  });

  it.each([
    ['text that is not JSON', '[{"id":'],
    ['a JSON object', '{"id":"summa"}'],
    ['JSON null', 'null'],
    ['an array of junk', '[1, "generic", null, [], {"name":"sin id"}, {"id":""}]'],
  ])('ignores %s and keeps every built-in', (_case, raw) => {
    localStorage.setItem('trazalia.plotters', raw);
    expect(loadStoredProfiles()).toEqual([]);
    expect(ids(plotterProfiles())).toEqual(BUILTIN_IDS);
  });

  it('fills the gaps of a stored record with factory values', () => {
    localStorage.setItem(
      'trazalia.plotters',
      JSON.stringify([
        { id: 'p1', name: 'Viejo', builtin: true, unitsPerMm: '40', separator: 'tab', marks: { shape: 'hexágono', corners: ['tl', 'xx', 'tl'] } },
      ]),
    );
    const [p] = loadStoredProfiles();
    expect(p).toMatchObject({
      id: 'p1',
      name: 'Viejo',
      builtin: false,
      unitsPerMm: 40,
      separator: 'lf',
      init: 'IN;',
      baudRate: 9600,
      marks: { shape: 'L', corners: ['tl'], sizeMm: 15, originCorner: 'bl' },
    });
  });

  it('keeps the cutting aids off unless a profile says otherwise, and reads them back', () => {
    for (const p of builtinProfiles()) expect(p).toMatchObject({ bladeOffsetMm: 0, mediaWidthMm: 0 });
    localStorage.setItem(
      'trazalia.plotters',
      JSON.stringify([
        { id: 'p1', bladeOffsetMm: 0.3, bladeAngleDeg: 40, mediaWidthMm: 610, overlapMm: 15 },
        { id: 'p2', bladeOffsetMm: '0,3', mediaWidthMm: null },
      ]),
    );
    const [a, b] = loadStoredProfiles();
    expect(a).toMatchObject({ bladeOffsetMm: 0.3, bladeAngleDeg: 40, mediaWidthMm: 610, overlapMm: 15 });
    expect(b).toMatchObject({ bladeOffsetMm: 0, bladeAngleDeg: 30, mediaWidthMm: 0, overlapMm: 10 });
  });

  it.each([
    [{}, null],
    [{ bladeOffsetMm: 0.45, mediaWidthMm: 600, overlapMm: 0 }, null],
    [{ bladeOffsetMm: -1 }, 'La compensación de cuchilla debe ser un número entre 0 y 2 mm.'],
    [{ bladeOffsetMm: Infinity }, 'La compensación de cuchilla debe ser un número entre 0 y 2 mm.'],
    [{ bladeOffsetMm: NaN }, 'La compensación de cuchilla debe ser un número entre 0 y 2 mm.'],
    [{ bladeAngleDeg: 180 }, 'El ángulo de esquina debe ser un número de 0 a menos de 180 grados.'],
    [{ mediaWidthMm: -600 }, 'El ancho del material debe ser un número de 0 mm o más (0 = sin límite).'],
    [{ overlapMm: -1 }, 'El solape debe ser un número de 0 mm o más.'],
    [{ mediaWidthMm: 10, overlapMm: 10 }, 'El solape debe ser menor que el ancho del material.'],
    [{ mediaWidthMm: 0, overlapMm: 50 }, null],
  ])('cutting aids %o: %s', (changes, message) => {
    expect(profileProblem({ ...builtin('generic'), ...changes })).toBe(message);
  });

  it.each([
    ['nothing chosen', () => {}, 'generic'],
    ['a built-in chosen', () => setCurrentProfile('summa'), 'summa'],
    ['an unknown id', () => setCurrentProfile('p-perdido'), 'generic'],
    [
      'the current user profile deleted',
      () => {
        saveProfile({ ...builtin('roland'), id: 'pmio', name: 'Mío' });
        setCurrentProfile('pmio');
        deleteProfile('pmio');
      },
      'generic',
    ],
  ])('current profile with %s', (_case, setup, expected) => {
    setup();
    expect(currentProfile().id).toBe(expected);
  });

  it('falls back to the user’s own version of the first built-in', () => {
    saveProfile({ ...builtin('generic'), forceG: 80 });
    setCurrentProfile('p-perdido');
    expect(currentProfile()).toMatchObject({ id: 'generic', forceG: 80 });
  });
});

// ---------------------------------------------------------------------------
describe('"Plotters" dialog', () => {
  const dialogOpen = () => document.querySelector('#modal-root .modal') !== null;
  const toastText = () => document.getElementById('toast')!.textContent;
  const button = (label: string) =>
    [...document.querySelectorAll<HTMLButtonElement>('#modal-root .modal-foot button')].find(
      (b) => b.textContent === label,
    );
  const footLabels = () =>
    [...document.querySelectorAll<HTMLButtonElement>('#modal-root .modal-foot button')].map((b) => b.textContent);

  /** The input or list of the row labelled `label` under `root`. */
  function field<T extends HTMLElement = HTMLInputElement>(label: string, root: ParentNode = document): T {
    const row = [...root.querySelectorAll('.row')].find((r) => r.querySelector('.lbl')?.textContent === label);
    if (!row) throw new Error(`no field "${label}"`);
    return row.querySelector('input, select') as T;
  }
  function type(input: HTMLInputElement, value: string): void {
    input.value = value;
    input.dispatchEvent(new Event('input', { bubbles: true }));
    input.dispatchEvent(new Event('change', { bubbles: true }));
  }
  function choose(select: HTMLSelectElement, text: string): void {
    const i = [...select.options].findIndex((o) => o.textContent === text);
    if (i < 0) throw new Error(`no choice "${text}"`);
    select.selectedIndex = i;
    select.dispatchEvent(new Event('change', { bubbles: true }));
  }
  const shownName = () => field('Nombre').value;

  it('"Usar este plotter" stores the edited built-in, and "Valores de fábrica" brings the factory record back', async () => {
    const onUse = vi.fn();
    plottersDialog(onUse);
    choose(field<HTMLSelectElement>('Perfil'), 'Summa (HP-GL, marcas OPOS)');
    type(field('Velocidad cm/s (VS, 0 = la del plotter)'), '30');
    type(field('Unidades por mm (HP-GL estándar = 40)'), '0');
    expect(field('Unidades por mm (HP-GL estándar = 40)').value).toBe('40');
    choose(field<HTMLSelectElement>('Control de flujo'), 'Ninguno');
    button('Usar este plotter')!.click();
    await flush();

    expect(dialogOpen()).toBe(false);
    expect(onUse).toHaveBeenCalledTimes(1);
    expect(toastText()).toBe('Plotter: Summa (HP-GL, marcas OPOS)');
    expect(currentProfile()).toMatchObject({ id: 'summa', speedCmS: 30, unitsPerMm: 40, flowControl: 'none' });
    expect(ids(plotterProfiles()).at(-1)).toBe('summa');

    // Opened again it shows the changed Summa, without a star, still restorable.
    plottersDialog();
    const picker = field<HTMLSelectElement>('Perfil');
    expect(picker.options[picker.selectedIndex].textContent).toBe('Summa (HP-GL, marcas OPOS)');
    expect(footLabels()).toEqual(['Valores de fábrica', 'Guardar como nuevo', 'Usar este plotter']);
    expect(field('Velocidad cm/s (VS, 0 = la del plotter)').value).toBe('30');
    button('Valores de fábrica')!.click();
    await flush();

    expect(dialogOpen()).toBe(true);
    expect(toastText()).toBe('Perfil restaurado a los valores de fábrica.');
    expect(shownName()).toBe('Summa (HP-GL, marcas OPOS)');
    expect(field('Velocidad cm/s (VS, 0 = la del plotter)').value).toBe('0');
    expect(loadStoredProfiles()).toEqual([]);
  });

  it('"Guardar como nuevo" adds a starred " (mío)" copy and makes it current; "Borrar perfil" removes it', async () => {
    plottersDialog();
    type(field('Fuerza en gramos (FS, 0 = la del plotter)'), '120');
    button('Guardar como nuevo')!.click();
    await flush();

    expect(dialogOpen()).toBe(true);
    expect(toastText()).toBe('Perfil guardado.');
    expect(shownName()).toBe('Genérico HP-GL (mío)');
    const saved = currentProfile();
    expect(saved).toMatchObject({ name: 'Genérico HP-GL (mío)', forceG: 120, builtin: false });
    expect(saved.id).toMatch(/^p[0-9a-z]+$/);
    const picker = field<HTMLSelectElement>('Perfil');
    expect(picker.options[picker.selectedIndex].textContent).toBe('Genérico HP-GL (mío) ★');
    expect(footLabels()[0]).toBe('Borrar perfil');

    button('Borrar perfil')!.click();
    await flush();
    expect(toastText()).toBe('Perfil borrado.');
    expect(shownName()).toBe('Genérico HP-GL');
    expect(footLabels()[0]).toBe('Valores de fábrica');
    expect(currentProfile().id).toBe('generic');
    expect(loadStoredProfiles()).toEqual([]);
  });

  it('closing without "Usar este plotter" keeps nothing, and typing never reaches the shortcuts', () => {
    const shortcut = vi.fn();
    window.addEventListener('keydown', shortcut);
    plottersDialog();
    const name = field('Nombre');
    type(name, 'Otro nombre');
    name.dispatchEvent(new KeyboardEvent('keydown', { key: 'Delete', bubbles: true }));
    window.removeEventListener('keydown', shortcut);
    document.querySelector<HTMLButtonElement>('#modal-root .modal-x')!.click();

    expect(shortcut).not.toHaveBeenCalled();
    expect(dialogOpen()).toBe(false);
    expect(localStorage.getItem('trazalia.plotters')).toBeNull();
    expect(currentProfile().name).toBe('Genérico HP-GL');
  });

  it('the mark settings edit the marks in place within their limits', () => {
    const marks = builtin('silhouette').marks;
    const block = markSettingsBlock(marks);
    document.body.append(block);

    choose(field<HTMLSelectElement>('Forma en la esquina sup. izq.', block), 'Igual que las demás');
    expect('tlShape' in marks).toBe(false);
    choose(field<HTMLSelectElement>('Forma', block), 'Círculo');
    expect(marks.shape).toBe('circle');
    type(field('Diámetro (mm)', block), '0.2');
    expect(marks.sizeMm).toBe(0.5);
    type(field('Grosor de línea (mm) — L y cruz', block), '');
    expect(marks.thicknessMm).toBe(0.1);
    choose(field<HTMLSelectElement>('Forma', block), 'Cuadrado');
    type(field('Lado (mm)', block), '4.5');
    expect(marks.sizeMm).toBe(4.5);
    choose(field<HTMLSelectElement>('Origen (0,0) del corte', block), 'Inf. der.');
    expect(marks.originCorner).toBe('br');

    const corner = (label: string) =>
      [...block.querySelectorAll('label.check')].find((l) => l.textContent === label)!.querySelector('input')!;
    expect(corner('Inf. der.').checked).toBe(false);
    for (const label of ['Sup. izq.', 'Inf. der.', 'Sup. izq.']) corner(label).click();
    expect(marks.corners).toEqual(['tr', 'bl', 'br', 'tl']);
  });
});

// ---------------------------------------------------------------------------
// Serial transport

/** A port that records what it is given; `failWrite` makes that write (0-based) fail. */
class FakePort implements SerialPortLike {
  writable: WritableStream<Uint8Array> | null = null;
  opens: SerialOpenOptions[] = [];
  closes = 0;
  chunks: number[][] = [];
  times: number[] = [];
  failWrite = -1;
  failOpen: Error | null = null;

  async open(options: SerialOpenOptions): Promise<void> {
    if (this.failOpen) throw this.failOpen;
    if (this.writable) throw new DOMException('The port is already open.', 'InvalidStateError');
    this.opens.push(options);
    this.writable = new WritableStream<Uint8Array>({
      write: (chunk) => {
        if (this.chunks.length === this.failWrite) throw new Error('Dispositivo desconectado');
        this.chunks.push(Array.from(chunk));
        this.times.push(Date.now());
      },
    });
  }

  async close(): Promise<void> {
    if (!this.writable) throw new DOMException('The port is already closed.', 'InvalidStateError');
    // Like the real port: a stream still held by a writer cannot be closed.
    if (this.writable.locked) throw new TypeError('Cannot cancel a locked stream');
    this.writable = null;
    this.closes += 1;
  }
}

function fakeSerial(allowed: FakePort[], chooser: () => Promise<FakePort>) {
  const calls = { getPorts: 0, requestPort: 0 };
  const api: SerialLike = {
    getPorts: async () => {
      calls.getPorts += 1;
      return allowed;
    },
    requestPort: async () => {
      calls.requestPort += 1;
      return chooser();
    },
  };
  setSerialInterface(api);
  return calls;
}

const hardware = { baudRate: 9600, flowControl: 'hardware' as const };
const noFlow = { baudRate: 9600, flowControl: 'none' as const };
const utf8 = (text: string) => Array.from(Buffer.from(text, 'utf8'));
const notChosen = () => Promise.reject(new DOMException('No port selected by the user.', 'NotFoundError'));

describe('serial transport', () => {
  it('writes the UTF-8 bytes in 256-byte chunks and reports progress up to 1', async () => {
    const port = new FakePort();
    fakeSerial([port], notChosen);
    const text = 'IN;SP1;' + 'PD400,0,ñ;'.repeat(90);
    const progress: number[] = [];
    await sendToPlotter(text, hardware, (f) => progress.push(f));

    const bytes = utf8(text);
    expect(port.chunks.map((c) => c.length)).toEqual([256, 256, 256, bytes.length - 768]);
    expect(port.chunks.flat()).toEqual(bytes);
    expect(progress).toEqual([256 / bytes.length, 512 / bytes.length, 768 / bytes.length, 1]);
    expect(port.writable!.locked).toBe(false);
    expect(port.closes).toBe(0); // kept open for the next job
  });

  it('at 9600 baud without flow control waits at least 267 ms after every chunk', async () => {
    vi.useFakeTimers();
    const port = new FakePort();
    fakeSerial([port], notChosen);
    const start = Date.now();
    let endedAt = -1;
    const sent = sendToPlotter('x'.repeat(1000), noFlow).then(() => (endedAt = Date.now()));
    await vi.runAllTimersAsync();
    await sent;

    expect(port.chunks).toHaveLength(4);
    const marks = [...port.times, endedAt];
    for (let i = 1; i < marks.length; i++) expect(marks[i] - marks[i - 1]).toBeGreaterThanOrEqual(267);
    expect(endedAt - start).toBeGreaterThanOrEqual(4 * 267);
  });

  it.each([
    [1200, 2134],
    [2400, 1067],
    [4800, 534],
    [9600, 267],
    [19200, 134],
    [38400, 67],
    [57600, 45],
    [115200, 23],
    [0, 267],
  ])('pauses %i baud chunks by %i ms, and not at all with hardware flow control', (baudRate, ms) => {
    expect(chunkPauseMs({ baudRate, flowControl: 'none' })).toBe(ms);
    expect(chunkPauseMs({ baudRate, flowControl: 'hardware' })).toBe(0);
  });

  it.each([
    ['takes the only allowed port without asking', 1, 0],
    ['asks when no port is allowed yet', 0, 1],
    ['asks when several ports are allowed', 2, 1],
  ])('%s, then reuses it without opening it again', async (_case, allowedCount, asks) => {
    const allowed = Array.from({ length: allowedCount }, () => new FakePort());
    const chosen = allowed[0] ?? new FakePort();
    const calls = fakeSerial(allowed, async () => chosen);
    await sendToPlotter('IN;', { baudRate: 0, flowControl: 'hardware' });
    await sendToPlotter('PU0,0;', { baudRate: 19200, flowControl: 'none' });

    expect(calls).toEqual({ getPorts: 1, requestPort: asks });
    expect(chosen.opens).toEqual([{ baudRate: 9600, dataBits: 8, stopBits: 1, parity: 'none', flowControl: 'hardware' }]);
    expect(chosen.chunks.flat()).toEqual(utf8('IN;PU0,0;'));
  });

  it('a closed chooser gives "No se eligió ningún puerto." and the next send asks again', async () => {
    const calls = fakeSerial([], notChosen);
    const err = await sendToPlotter('IN;', hardware).catch((e: unknown) => e);
    expect(sendFailureMessage(err)).toBe('No se eligió ningún puerto.');
    await sendToPlotter('IN;', hardware).catch(() => {});
    expect(calls.requestPort).toBe(2);
  });

  it.each([
    ['a write that fails mid-job', (p: FakePort) => (p.failWrite = 1), 'No se pudo enviar: Dispositivo desconectado', 1],
    [
      'a port that cannot be opened',
      (p: FakePort) => (p.failOpen = new DOMException('Failed to open serial port.', 'NetworkError')),
      'No se pudo enviar: Failed to open serial port.',
      0,
    ],
  ])('%s ends the send with its message, releases the writer and closes the port', async (_case, breakIt, message, written) => {
    const port = new FakePort();
    breakIt(port);
    const calls = fakeSerial([port], notChosen);
    const err = await sendToPlotter('x'.repeat(1000), hardware).catch((e: unknown) => e);

    expect(sendFailureMessage(err)).toBe(message);
    expect(port.chunks).toHaveLength(written);
    expect(port.writable).toBeNull(); // closed, which the port allows only once the writer is released

    // The broken port is not kept: the next send looks for one again and opens it afresh.
    port.failWrite = -1;
    port.failOpen = null;
    await sendToPlotter('IN;', hardware);
    expect(calls.getPorts).toBe(2);
    expect(port.chunks.at(-1)).toEqual(utf8('IN;'));
  });

  it('stops before the next chunk when cancelled', async () => {
    const port = new FakePort();
    fakeSerial([port], notChosen);
    const cancel = { aborted: false };
    const err = await sendToPlotter('x'.repeat(1000), hardware, () => (cancel.aborted = true), cancel).catch(
      (e: unknown) => e,
    );
    expect((err as Error).message).toBe('Envío cancelado.');
    expect(port.chunks).toHaveLength(1);
    expect(port.writable).toBeNull();
  });

  it('forgetPort closes the remembered port so that the next send chooses again', async () => {
    const first = new FakePort();
    const second = new FakePort();
    const ports = [first, second];
    const calls = fakeSerial([], async () => ports.shift()!);
    await sendToPlotter('IN;', hardware);
    forgetPort();
    await flush();
    await sendToPlotter('IN;', hardware);
    expect(first.closes).toBe(1);
    expect(second.chunks.flat()).toEqual(utf8('IN;'));
    expect(calls.requestPort).toBe(2);
  });

  it('without a serial-port interface sending fails with the explanation', async () => {
    setSerialInterface(null);
    expect(serialSupported()).toBe(false);
    await expect(sendToPlotter('IN;', hardware)).rejects.toThrow(
      'Este navegador no permite usar puertos serie. En la versión de escritorio de Trazalia sí estará disponible.',
    );

    // By default the page's own interface counts, when the browser has one.
    setSerialInterface(undefined);
    expect(serialSupported()).toBe(false);
    Object.defineProperty(navigator, 'serial', { value: { getPorts() {}, requestPort() {} }, configurable: true });
    try {
      expect(serialSupported()).toBe(true);
    } finally {
      delete (navigator as { serial?: unknown }).serial;
    }
  });
});
