// The desktop edition's serial ports driving the real plotter sender, with
// the Host's port commands answered by a double that keeps what a plotter
// would receive.
import { afterEach, describe, expect, it } from 'vitest';
import type { HostInvoke } from '../core/host';
import { hostSerial } from './host-serial';
import { forgetPort, sendFailureMessage, sendToPlotter, setSerialInterface } from './plotters';

const PORT = { id: 'puerto-5f2a', nombre: 'FTDI FT232R USB UART (/dev/ttyUSB0)', ruta: '/dev/ttyUSB0' };
const HARDWARE = { baudRate: 19200, flowControl: 'hardware' as const };

interface Call {
  command: string;
  args: unknown;
  headers?: Record<string, string>;
}

/** The Host's port commands, in memory: one port that the chooser offers. */
function fakeHost() {
  const calls: Call[] = [];
  const state = {
    choose: true,
    allowed: [] as (typeof PORT)[],
    open: false,
    received: [] as number[],
    chunks: [] as number[],
    failWrite: '' as string,
  };
  const invoke: HostInvoke = async (command, args, options) => {
    calls.push({ command, args, headers: options?.headers });
    switch (command) {
      case 'puertos_serie':
        return state.allowed;
      case 'elegir_puerto':
        if (!state.choose) return null;
        state.allowed = [PORT];
        return PORT;
      case 'abrir_puerto': {
        const a = args as { id: string };
        if (!state.allowed.some((p) => p.id === a.id)) throw 'puerto no autorizado';
        state.open = true;
        return null;
      }
      case 'escribir_puerto': {
        if (!(args instanceof Uint8Array)) throw 'datos no válidos';
        if (options?.headers?.['x-puerto'] !== PORT.id) throw 'puerto no autorizado';
        if (!state.open) throw 'el puerto no está abierto';
        if (state.failWrite) throw state.failWrite;
        state.chunks.push(args.length);
        state.received.push(...args);
        return null;
      }
      case 'cerrar_puerto':
        state.open = false;
        return null;
      default:
        throw `orden desconocida: ${command}`;
    }
  };
  return { invoke, calls, state, commands: () => calls.map((c) => c.command) };
}

afterEach(() => {
  forgetPort();
  setSerialInterface(undefined);
});

describe('serial ports of the desktop edition', () => {
  it('is absent without the Host', () => {
    expect(hostSerial(undefined)).toBeNull();
  });

  it('sends a job through the chooser, the open port and 256-byte writes, byte for byte', async () => {
    const host = fakeHost();
    setSerialInterface(hostSerial(host.invoke));
    const text = 'IN;' + 'PU0,0;PD100,100;\n'.repeat(57) + 'LBseñal;';
    const bytes = new TextEncoder().encode(text);
    const progress: number[] = [];

    await sendToPlotter(text, HARDWARE, (f) => progress.push(f));

    expect(host.commands().slice(0, 3)).toEqual(['puertos_serie', 'elegir_puerto', 'abrir_puerto']);
    expect(host.calls[2].args).toEqual({ id: PORT.id, baudios: 19200, control: 'hardware' });
    const writes = host.calls.filter((c) => c.command === 'escribir_puerto');
    expect(writes.every((c) => c.headers?.['x-puerto'] === PORT.id)).toBe(true);
    expect(host.state.chunks).toEqual([256, 256, 256, bytes.length - 768]);
    expect(Uint8Array.from(host.state.received)).toEqual(bytes);
    expect(progress.at(-1)).toBe(1);

    // The next job goes to the same open port without asking again.
    host.calls.length = 0;
    await sendToPlotter('SP0;', { baudRate: 9600, flowControl: 'hardware' });
    expect(host.commands()).toEqual(['escribir_puerto']);
  });

  it('opens without flow control when the profile has none', async () => {
    const host = fakeHost();
    setSerialInterface(hostSerial(host.invoke));
    await sendToPlotter('', { baudRate: 1200, flowControl: 'none' });
    expect(host.calls.find((c) => c.command === 'abrir_puerto')?.args).toEqual({
      id: PORT.id,
      baudios: 1200,
      control: 'none',
    });
  });

  it('a chooser closed without a choice fails as "not found"', async () => {
    const host = fakeHost();
    host.state.choose = false;
    setSerialInterface(hostSerial(host.invoke));
    const err = await sendToPlotter('IN;', HARDWARE).catch((e: unknown) => e);
    expect((err as DOMException).name).toBe('NotFoundError');
    expect(sendFailureMessage(err)).toBe('No se eligió ningún puerto.');
    expect(host.commands()).not.toContain('abrir_puerto');
  });

  it("a failed write ends the send with the Host's text, closes the port, and the next send reuses it", async () => {
    const host = fakeHost();
    setSerialInterface(hostSerial(host.invoke));
    host.state.failWrite = 'no se pudo escribir en /dev/ttyUSB0: el dispositivo se ha desconectado';
    const err = await sendToPlotter('IN;PD;', HARDWARE).catch((e: unknown) => e);
    expect(err).toBeInstanceOf(Error);
    expect(sendFailureMessage(err)).toBe(
      'No se pudo enviar: no se pudo escribir en /dev/ttyUSB0: el dispositivo se ha desconectado',
    );
    expect(host.commands().at(-1)).toBe('cerrar_puerto');
    expect(host.state.open).toBe(false);

    // The port picked before is the only one allowed: used again without the chooser.
    forgetPort();
    host.state.failWrite = '';
    host.calls.length = 0;
    await sendToPlotter('IN;', HARDWARE);
    expect(host.commands()).toEqual(['puertos_serie', 'abrir_puerto', 'escribir_puerto']);
  });

  it('hands out one object per port and refuses settings the Host cannot open', async () => {
    const host = fakeHost();
    const serial = hostSerial(host.invoke)!;
    expect(await serial.getPorts()).toEqual([]);
    const chosen = await serial.requestPort();
    const [listed] = await serial.getPorts();
    expect(listed).toBe(chosen);

    const base = { baudRate: 9600, dataBits: 8, stopBits: 1, parity: 'none', flowControl: 'none' } as const;
    for (const odd of [{ dataBits: 7 }, { stopBits: 2 }, { parity: 'even' }] as const) {
      await expect(chosen.open({ ...base, ...odd })).rejects.toThrow(
        'El puerto del plotter solo admite 8 bits de datos, sin paridad y 1 bit de parada.',
      );
    }
    expect(chosen.writable).toBeNull();
    await chosen.open(base);
    expect(chosen.writable).not.toBeNull();
    await expect(chosen.open(base)).rejects.toMatchObject({ name: 'InvalidStateError' });
    await chosen.close();
    expect(chosen.writable).toBeNull();
    await chosen.close();
    expect(host.commands().filter((c) => c === 'abrir_puerto')).toHaveLength(1);
  });
});
