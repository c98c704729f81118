// Starts `trazalia --web 0` for the benchmarks and resolves with its address.
import { spawn } from 'node:child_process';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

export async function startWebEdition() {
  const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
  const server = spawn(resolve(root, 'build/native/host/trazalia'), ['--web', '0'], { stdio: ['ignore', 'pipe', 'inherit'] });
  const url = await new Promise((ok, fail) => {
    let out = '';
    server.stdout.on('data', (d) => {
      out += String(d);
      const m = /http:\/\/127\.0\.0\.1:\d+\//.exec(out);
      if (m) ok(m[0]);
    });
    server.once('exit', (code) => fail(new Error(`trazalia --web terminó (${code})`)));
  });
  return { url, stop: () => server.kill() };
}
