// The desktop Host's command bridge, when the editor runs inside it. Its
// presence is how the editor tells the desktop edition from the browser.

export type HostInvoke = (command: string, args?: unknown, options?: { headers?: Record<string, string> }) => Promise<unknown>;

declare global {
  interface Window {
    trazaliaHost?: { invoke: HostInvoke };
  }
}

/** The Host's invoke(command, args, options), or undefined in a plain browser. */
export function hostInvoke(): HostInvoke | undefined {
  return typeof window !== 'undefined' ? window.trazaliaHost?.invoke : undefined;
}

export function isDesktop(): boolean {
  return !!hostInvoke();
}
