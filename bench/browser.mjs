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
