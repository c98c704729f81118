// Serves the packaged editor with the real program (`trazalia --web 0`, on a
// free loopback port) for the whole run, and stops it afterwards. Builds the
// small AI models the tests use first (only when stale).
// @ts-expect-error: plain JavaScript module without type declarations
import { buildTestModels } from '../../scripts/build-models.mjs';
// @ts-expect-error: plain JavaScript module without type declarations
import { startWebEdition } from '../../scripts/web-edition.mjs';

export default async function globalSetup(): Promise<() => Promise<void>> {
  await buildTestModels();
  const { url, stop } = (await startWebEdition()) as { url: string; stop: () => void };
  process.env.TRAZALIA_URL = url;
  return async () => stop();
}
