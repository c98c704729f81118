// Browser benchmark: cutting order + HP-GL writing of 1,000 and 10,000 paths
// (100 points each) through the WebAssembly engine in Debian's Chromium.
// Prints the median of 7 runs per size.
//
//   node bench/cut-bench.mjs        (after ./test.sh or scripts/build.sh)
import { chromium } from '@playwright/test';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startServer } from '../scripts/serve.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const { server, url } = await startServer({
  mounts: { '/': join(root, 'build/web'), '/bench/': join(root, 'bench') },
});
const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM_PATH ?? '/usr/bin/chromium',
  args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync'],
});
try {
  const page = await browser.newPage();
  await page.goto(`${url}bench/cut-bench.html`);
  await page.waitForFunction(() => typeof window.runBench === 'function');
  const results = await page.evaluate(() => window.runBench(7));
  console.log('Chromium (WebAssembly), mediana de 7 ejecuciones:');
  for (const r of results) {
    console.log(
      `  ${String(r.n).padStart(6)} trazos: orden + HP-GL ${r.total.toFixed(1)} ms ` +
        `(orden ${r.order.toFixed(1)} ms, HP-GL ${r.write.toFixed(1)} ms), ${(r.bytes / 1e6).toFixed(1)} MB`,
    );
  }
} finally {
  await browser.close();
  server.close();
}
