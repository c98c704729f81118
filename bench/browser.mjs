// Debian's Chromium for the benchmarks, with the flags this machine needs
// (no sandbox as root, no GPU, no background network traffic).
import { chromium } from '@playwright/test';

export function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.CHROMIUM_PATH ?? '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
}

/**
 * The web edition served by `trazalia --web 0` and opened in Chromium until
 * "Listo"; `close` stops both.
 */
export async function openEditorPage() {
  const { startWebEdition } = await import('../scripts/web-edition.mjs');
  const { url, stop } = await startWebEdition();
  const browser = await launchBrowser();
  const page = await browser.newPage({ viewport: { width: 1440, height: 900 } });
  await page.goto(url);
  await page.waitForFunction(() => document.getElementById('st-msg')?.textContent === 'Listo');
  return {
    page,
    async close() {
      await browser.close();
      stop();
    },
  };
}
