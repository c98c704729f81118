// Serves the packaged editor with the real program (`trazalia --web 0`, on a
// free loopback port) for the whole run, and stops it afterwards.
// @ts-expect-error: plain JavaScript module without type declarations
import { startWebEdition } from '../../scripts/web-edition.mjs';

export default async function globalSetup(): Promise<() => Promise<void>> {
  const { url, stop } = (await startWebEdition()) as { url: string; stop: () => void };
  process.env.TRAZALIA_URL = url;
  return async () => stop();
}
