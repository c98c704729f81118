// PDF import in Debian's Chromium, through the real drop route: a page of
// 200 objects (curved shapes filled and outlined in RGB and CMYK, dashed
// lines, a form drawn twice) and a heavy page of 20,000 such objects, each
// from the drop until the group is on the page. Reports the browser's peak
// memory during the heavy import. Prints medians.
//
//   node bench/pdf-bench.mjs        (after ./test.sh or scripts/build.sh)
import { openEditorPage } from './browser.mjs';
import { figure } from './figures.mjs';
import { peakMemoryDuring } from './memory.mjs';

const RUNS = 5;
const HEAVY_RUNS = 3;

/** A PDF whose page draws `count` objects: blobs of 8 curves, a tenth of them dashed lines, and a form used twice. */
function makePdf(count) {
  let s = 7;
  const rnd = () => ((s = (Math.imul(s, 1664525) + 1013904223) >>> 0) / 2 ** 32);
  const f = (v) => v.toFixed(2);
  const ops = [];
  for (let i = 0; i < count - 2; i++) {
    const cx = 40 + rnd() * 760, cy = 40 + rnd() * 520, r = 5 + rnd() * 25;
    if (i % 10 === 9) {
      ops.push(`q ${f(0.5 + rnd() * 2)} w [${f(2 + rnd() * 4)} 2] 0 d ${f(rnd())} 0 0 RG ${f(cx)} ${f(cy)} m ${f(cx + r * 3)} ${f(cy + r)} l S Q`);
      continue;
    }
    const pts = [];
    for (let k = 0; k < 8; k++) {
      const a = (2 * Math.PI * k) / 8, rr = r * (0.7 + 0.3 * rnd());
      pts.push([cx + rr * Math.cos(a), cy + rr * Math.sin(a)]);
    }
    let d = `${f(pts[0][0])} ${f(pts[0][1])} m`;
    for (let k = 0; k < 8; k++) {
      const p = pts[k], q = pts[(k + 1) % 8];
      d += ` ${f(p[0] + (q[1] - p[1]) * 0.3)} ${f(p[1] - (q[0] - p[0]) * 0.3)} ${f(q[0] - (q[1] - p[1]) * 0.3)} ${f(q[1] + (q[0] - p[0]) * 0.3)} ${f(q[0])} ${f(q[1])} c`;
    }
    const paint = i % 3 === 0 ? `${f(rnd())} ${f(rnd())} ${f(rnd())} ${f(rnd() * 0.3)} k` : `${f(rnd())} ${f(rnd())} ${f(rnd())} rg`;
    ops.push(`q ${paint} 0.8 w 0 0 0 RG ${d} h B Q`);
  }
  ops.push('q 1 0 0 1 100 100 cm /Fm Do Q', 'q 0.5 0 0 0.5 500 300 cm /Fm Do Q');
  const content = ops.join('\n');
  const form = '0 0.5 1 rg 0 0 m 50 0 l 50 50 l 0 50 l h f';
  const objs = [
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 842 595] /Contents 4 0 R /Resources << /XObject << /Fm 5 0 R >> >> >>',
    `<< /Length ${content.length} >>\nstream\n${content}\nendstream`,
    `<< /Type /XObject /Subtype /Form /BBox [0 0 50 50] /Length ${form.length} >>\nstream\n${form}\nendstream`,
  ];
  let out = '%PDF-1.7\n';
  const offsets = [];
  objs.forEach((body, i) => {
    offsets.push(out.length);
    out += `${i + 1} 0 obj\n${body}\nendobj\n`;
  });
  const xref = out.length;
  out += `xref\n0 ${objs.length + 1}\n0000000000 65535 f \n${offsets.map((o) => `${String(o).padStart(10, '0')} 00000 n \n`).join('')}`;
  out += `trailer\n<< /Size ${objs.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return out;
}

const { page, close } = await openEditorPage();
try {
  /** Drops the file on the stage `runs` times (the page emptied before each); the median time until the group is there. */
  const importRuns = (text, runs) =>
    page.evaluate(
      async ({ text, runs }) => {
        const { ed } = window.trazalia;
        const bytes = Uint8Array.from(text, (c) => c.charCodeAt(0));
        const times = [];
        let children = 0;
        for (let run = 0; run < runs; run++) {
          ed.canvas.remove(...ed.canvas.getObjects());
          const added = new Promise((resolve) => ed.canvas.once('object:added', ({ target }) => resolve(target)));
          const dt = new DataTransfer();
          dt.items.add(new File([bytes], 'plano.pdf', { type: 'application/pdf' }));
          const t = performance.now();
          document.getElementById('stage').dispatchEvent(new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: dt }));
          const group = await added;
          times.push(performance.now() - t);
          children = group.getObjects().length;
          await new Promise((r) => setTimeout(r, 300));
        }
        const sorted = [...times].sort((a, b) => a - b);
        return { ms: sorted[Math.floor(sorted.length / 2)], children };
      },
      { text, runs },
    );

  // The first import also loads the reader's code: warm it before timing.
  await importRuns(makePdf(200), 1);
  const small = await importRuns(makePdf(200), RUNS);
  const heavyPdf = makePdf(20000);
  const { result: heavy, before, peak } = await peakMemoryDuring(() => importRuns(heavyPdf, HEAVY_RUNS));
  const ms = (v) => `${v.toFixed(0)} ms`;
  console.log(`Importar un PDF de 200 objetos (${small.children} en el grupo): ${ms(small.ms)} (mediana de ${RUNS})`);
  console.log(`Importar un PDF de 20.000 objetos (${(heavyPdf.length / 2 ** 20).toFixed(1)} MB, ${heavy.children} en el grupo): ${ms(heavy.ms)} (mediana de ${HEAVY_RUNS})`);
  console.log(`  memoria del navegador ${(before / 2 ** 20).toFixed(0)} MB → pico ${(peak / 2 ** 20).toFixed(0)} MB (+${((peak - before) / 2 ** 20).toFixed(0)} MB)`);
  figure('pdf.importar.200', small.ms, RUNS);
  figure('pdf.importar.20000', heavy.ms, HEAVY_RUNS);
  figure('pdf.memoria.20000', (peak - before) / 2 ** 20, HEAVY_RUNS);
} finally {
  await close();
}
