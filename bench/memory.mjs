// The browser's memory while a benchmark runs: the sum of the proportional
// set sizes of every Chromium process, sampled every 50 ms.
import { readdirSync, readFileSync } from 'node:fs';

/** Sum of the proportional set sizes of every Chromium process, in bytes. */
export function chromiumMemory() {
  let total = 0;
  for (const pid of readdirSync('/proc')) {
    if (!/^\d+$/.test(pid)) continue;
    try {
      const cmd = readFileSync(`/proc/${pid}/cmdline`, 'latin1');
      if (!cmd.includes('chromium')) continue;
      const pss = /^Pss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'latin1'));
      if (pss) total += Number(pss[1]) * 1024;
    } catch {
      // the process ended meanwhile
    }
  }
  return total;
}

/** Runs the work and gives its result with the memory before and at the peak. */
export async function peakMemoryDuring(work) {
  let peak = chromiumMemory();
  const before = peak;
  const timer = setInterval(() => (peak = Math.max(peak, chromiumMemory())), 50);
  try {
    const result = await work();
    return { result, before, peak };
  } finally {
    clearInterval(timer);
  }
}
