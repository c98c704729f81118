// Serves the built web edition and the test pages on a free loopback port for
// the whole run, and stops the server afterwards.
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
// @ts-expect-error: plain JavaScript module without type declarations
import { startServer } from '../../scripts/serve.mjs';

export default async function globalSetup(): Promise<() => Promise<void>> {
  const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
  const { server, url } = await startServer({
    mounts: { '/': join(root, 'build/web'), '/test/': join(root, 'tests/e2e/pages') },
  });
  process.env.TRAZALIA_URL = url;
  return async () => {
    await new Promise<void>((ok) => server.close(() => ok()));
  };
}
