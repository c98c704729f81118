// The desktop edition's serial ports, in the shape of the browser's Web
// Serial interface (the part the plotter sender uses), built on the Host's
// port commands. The Host shows its own port chooser and hands back an
// opaque id for the port the user picked; the page never names a device,
// and only ports picked in the chooser can be opened.
//
//   puertos_serie  {}                         → [{id, nombre, ruta}] picked before and still plugged in
//   elegir_puerto  {}                         → {id, nombre, ruta}, or null when the user chooses nothing
//   abrir_puerto   {id, baudios, control}     → null   (8N1; control "hardware" = RTS/CTS, or "none")
//   escribir_puerto  bytes, header x-puerto   → null once every byte is written
//   cerrar_puerto  {id}                       → null
//
// The Host's errors are texts; they reach the sender as Error messages.

import { hostInvoke, type HostInvoke } from '../core/host';
import type { SerialLike, SerialOpenOptions, SerialPortLike } from './plotters';

/** A port as the Host describes it. */
interface PortRecord {
  id: string;
  nombre: string;
  ruta: string;
}

function asRecord(value: unknown): PortRecord {
  const r = value as Partial<PortRecord> | null;
  if (!r || typeof r !== 'object' || typeof r.id !== 'string' || r.id === '') {
    throw new Error('Respuesta no válida del programa de escritorio.');
  }
  return { id: r.id, nombre: String(r.nombre ?? r.id), ruta: String(r.ruta ?? '') };
}

/** Runs a Host command; its error text becomes an Error with that message. */
async function run(invoke: HostInvoke, ...args: Parameters<HostInvoke>): Promise<unknown> {
  try {
    return await invoke(...args);
  } catch (err) {
    throw err instanceof Error ? err : new Error(String(err));
  }
}

/** One port the user picked, open or closed. */
export class HostSerialPort implements SerialPortLike {
  private stream: WritableStream<Uint8Array> | null = null;

  constructor(
    private readonly invoke: HostInvoke,
    readonly id: string,
    /** What the chooser called it, e.g. "FTDI FT232R USB UART (/dev/ttyUSB0)". */
    public name: string,
    /** The device it leads to, e.g. "/dev/ttyUSB0". */
    public path: string,
  ) {}

  get writable(): WritableStream<Uint8Array> | null {
    return this.stream;
  }

  async open(options: SerialOpenOptions): Promise<void> {
    if (this.stream) throw new DOMException('El puerto ya está abierto.', 'InvalidStateError');
    // The Host opens plotter ports one way only.
    if (options.dataBits !== 8 || options.stopBits !== 1 || options.parity !== 'none') {
      throw new Error('El puerto del plotter solo admite 8 bits de datos, sin paridad y 1 bit de parada.');
    }
    await run(this.invoke, 'abrir_puerto', {
      id: this.id,
      baudios: options.baudRate,
      control: options.flowControl === 'hardware' ? 'hardware' : 'none',
    });
    const invoke = this.invoke;
    const id = this.id;
    // One chunk in flight at a time: write() settles when the Host has
    // handed every byte of it to the port.
    this.stream = new WritableStream<Uint8Array>(
      {
        write: async (chunk) => {
          await run(invoke, 'escribir_puerto', chunk, { headers: { 'x-puerto': id } });
        },
      },
      new CountQueuingStrategy({ highWaterMark: 1 }),
    );
  }

  async close(): Promise<void> {
    this.stream = null;
    await run(this.invoke, 'cerrar_puerto', { id: this.id });
  }
}

/**
 * The Host's serial ports as a `SerialLike`, or null outside the desktop
 * edition. Install it with `setSerialInterface(hostSerial() ?? undefined)`.
 */
export function hostSerial(invoke: HostInvoke | undefined = hostInvoke()): SerialLike | null {
  if (!invoke) return null;
  // One object per port, so that a port handed out twice is the same port.
  const ports = new Map<string, HostSerialPort>();
  const portFor = (value: unknown): HostSerialPort => {
    const r = asRecord(value);
    let port = ports.get(r.id);
    if (!port) {
      port = new HostSerialPort(invoke, r.id, r.nombre, r.ruta);
      ports.set(r.id, port);
    } else {
      port.name = r.nombre;
      port.path = r.ruta;
    }
    return port;
  };
  return {
    async getPorts(): Promise<SerialPortLike[]> {
      const list = await run(invoke, 'puertos_serie', {});
      return Array.isArray(list) ? list.map(portFor) : [];
    },
    async requestPort(): Promise<SerialPortLike> {
      const chosen = await run(invoke, 'elegir_puerto', {});
      if (chosen === null || chosen === undefined) {
        throw new DOMException('No se eligió ningún puerto.', 'NotFoundError');
      }
      return portFor(chosen);
    },
  };
}
