// The image panel in Debian's Chromium, driven through its buttons:
// - "Escalar con IA" ×4 of a 512 × 512 photograph with the shipped model on
//   the processor engine: time per 160-pixel tile (from the overlay's
//   progress), the whole run, and the longest task the page's main thread ran
//   meanwhile (long-task observer; the page must stay responsive);
// - on a 6000 × 4000 photograph: "Aplicar" with all six adjustments moved,
//   "Auto niveles" and "Quitar color", each until its overlay closes, with the
//   browser's peak memory (sum of its processes' proportional set sizes);
// - the live preview of that photograph while a slider moves (the 1400-pixel
//   preview with all six adjustments, and the page drawn with it).
// Prints medians.
//
//   node bench/image-bench.mjs        (after ./test.sh or scripts/build.sh)
import { readFileSync } from 'node:fs';
import { openEditorPage } from './browser.mjs';
import { figure, median } from './figures.mjs';
import { peakMemoryDuring } from './memory.mjs';

const RUNS = 3;
const PHOTO = '/usr/lib/python3/dist-packages/skimage/data';
const dataUrl = (file) => `data:image/png;base64,${readFileSync(`${PHOTO}/${file}`).toString('base64')}`;

const { page, close } = await openEditorPage();
try {
  // ------------------------------------------------------------------ AI ×4
  await page.evaluate(async (src) => {
    const { ed } = window.trazalia;
    const img = await ed.addImage(src, 'astronauta');
    ed.canvas.setActiveObject(img);
    ed.emit('selection');
  }, dataUrl('astronaut.png'));
  await page.click('.tab[data-tab=image]');
  await page.evaluate(() => {
    window.__bench = { progress: [], longest: 0, longCount: 0 };
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) {
        window.__bench.longest = Math.max(window.__bench.longest, e.duration);
        window.__bench.longCount++;
      }
    }).observe({ type: 'longtask' });
    let last = '';
    new MutationObserver(() => {
      const t = document.querySelector('.busy .busy-msg')?.textContent ?? '';
      const pct = /(\d+) %$/.exec(t);
      if (pct && t !== last) window.__bench.progress.push([performance.now(), Number(pct[1])]);
      last = t;
    }).observe(document.body, { subtree: true, childList: true, characterData: true });
    window.__bench.start = performance.now();
  });
  await page.getByRole('button', { name: 'Escalar con IA' }).click();
  await page.waitForFunction(() => /Escalada|No se pudo/.test(document.getElementById('toast')?.textContent ?? ''), null, { timeout: 600_000 });
  await page.waitForFunction(() => !document.querySelector('.busy'));
  const ai = await page.evaluate(() => {
    const b = window.__bench;
    const ticks = b.progress.map((p) => p[0]);
    const tiles = ticks.slice(1).map((t, i) => t - ticks[i]);
    return { tiles, first: ticks[0] - b.start, whole: performance.now() - b.start, longest: b.longest, longCount: b.longCount, toast: document.getElementById('toast')?.textContent ?? '' };
  });
  if (!/Escalada/.test(ai.toast)) throw new Error(`la ampliación falló: ${ai.toast}`);
  const tile = median(ai.tiles);
  console.log(`IA ×4 de 512 × 512 px (16 teselas, procesador): ${(ai.whole / 1000).toFixed(1)} s en total; ` +
    `${tile.toFixed(0)} ms por tesela (mediana de ${ai.tiles.length}); primera tesela con la carga del modelo ${ai.first.toFixed(0)} ms`);
  console.log(`  tarea más larga del hilo principal: ${ai.longest ? `${ai.longest.toFixed(0)} ms (${ai.longCount} de más de 50 ms)` : 'ninguna de más de 50 ms'}; ${ai.toast}`);
  figure('imagen.ia.tesela', tile, ai.tiles.length);
  figure('imagen.ia.tarea_larga', ai.longest, 1);

  // ------------------------------------------------------- 6000 × 4000 photo
  await page.evaluate(async (src) => {
    const { ed } = window.trazalia;
    ed.canvas.remove(...ed.canvas.getObjects());
    const small = new Image();
    small.src = src;
    await small.decode();
    // A real photograph enlarged to 24 megapixels, with fine noise so the
    // encoders and kernels see photographic detail, not flat areas.
    const c = document.createElement('canvas');
    c.width = 6000;
    c.height = 4000;
    const g = c.getContext('2d');
    g.imageSmoothingQuality = 'high';
    g.drawImage(small, 0, 0, 6000, 4000);
    const d = g.getImageData(0, 0, 6000, 4000);
    let s = 7;
    for (let i = 0; i < d.data.length; i += 4) {
      s = (Math.imul(s, 1664525) + 1013904223) >>> 0;
      const n = ((s >>> 24) & 15) - 8;
      d.data[i] = Math.max(0, Math.min(255, d.data[i] + n));
      d.data[i + 1] = Math.max(0, Math.min(255, d.data[i + 1] + n));
      d.data[i + 2] = Math.max(0, Math.min(255, d.data[i + 2] + n));
    }
    g.putImageData(d, 0, 0);
    const blob = await new Promise((r) => c.toBlob(r, 'image/jpeg', 0.92));
    const url = await new Promise((r) => {
      const fr = new FileReader();
      fr.onload = () => r(fr.result);
      fr.readAsDataURL(blob);
    });
    const img = await ed.addImage(url, 'foto grande');
    ed.canvas.setActiveObject(img);
    ed.emit('selection');
  }, dataUrl('coffee.png'));
  await page.waitForFunction(() => document.querySelector('#tab-image')?.textContent?.includes('6000'));

  const setSliders = (values) =>
    page.evaluate((values) => {
      for (const [label, v] of Object.entries(values)) {
        const input = document.querySelector(`#tab-image input[aria-label="${label}"]`);
        input.value = String(v);
        input.dispatchEvent(new Event('input', { bubbles: true }));
      }
    }, values);
  const SIX = { Brillo: 10, Contraste: 15, Saturación: 20, Tono: 8, Temperatura: 25, Nitidez: 40 };

  // Live preview through the sliders: from the end of the 30 ms pause after a
  // move (the panel marks it) to the page drawn with the new preview. The first move also makes
  // the preview-sized copy of the photograph; later moves reuse it.
  const preview = await page.evaluate(async (RUNS) => {
    const { ed, imagePanel } = window.trazalia;
    const input = document.querySelector('#tab-image input[aria-label="Brillo"]');
    const others = { Contraste: 15, Saturación: 20, Tono: 8, Temperatura: 25, Nitidez: 40 };
    for (const [label, v] of Object.entries(others)) {
      const o = document.querySelector(`#tab-image input[aria-label="${label}"]`);
      o.value = String(v);
      o.dispatchEvent(new Event('input', { bubbles: true }));
    }
    const times = [];
    for (let run = 0; run <= RUNS * 3; run++) {
      performance.clearMarks('trazalia:vista-previa');
      input.value = String(5 + run);
      input.dispatchEvent(new Event('input', { bubbles: true }));
      // The update runs without yielding to drawing, so the first page drawn
      // after its mark shows it.
      await new Promise((resolve) => {
        const check = () => {
          if (imagePanel.state.preview && performance.getEntriesByName('trazalia:vista-previa', 'mark').length) {
            ed.canvas.off('after:render', check);
            resolve();
          }
        };
        ed.canvas.on('after:render', check);
      });
      const [start] = performance.getEntriesByName('trazalia:vista-previa', 'mark');
      times.push(performance.now() - start.startTime);
    }
    return times;
  }, RUNS);
  const previewFirst = preview.shift();
  const previewMs = median(preview);
  console.log(`Vista previa en vivo de 6000 × 4000 px (seis ajustes a 1400 px y la página dibujada): ${previewMs.toFixed(0)} ms por movimiento ` +
    `(mediana de ${preview.length}; el primero, que prepara la copia reducida: ${previewFirst.toFixed(0)} ms)`);
  figure('imagen.vista_previa', previewMs, preview.length);
  await page.getByRole('button', { name: 'Restablecer', exact: true }).click();

  const timed = async (label, prepare) => {
    await prepare?.();
    const t = Date.now();
    await page.getByRole('button', { name: label, exact: true }).click();
    await page.waitForFunction(() => !document.querySelector('.busy'), null, { timeout: 300_000 });
    const ms = Date.now() - t;
    const err = await page.evaluate(() => document.querySelector('#toast.error, #toast .error')?.textContent ?? '');
    if (err) throw new Error(`${label}: ${err}`);
    return ms;
  };
  const apply = [], levels = [], removal = [];
  const { before, peak } = await peakMemoryDuring(async () => {
    for (let run = 0; run < RUNS; run++) {
      apply.push(await timed('Aplicar', () => setSliders(SIX)));
      levels.push(await timed('Auto niveles'));
      removal.push(await timed('Quitar color', async () => {
        await page.getByRole('button', { name: 'Auto', exact: true }).click();
        await setSliders({ Tolerancia: 20 });
      }));
    }
  });
  const s = (v) => `${(median(v) / 1000).toFixed(1)} s`;
  console.log(`6000 × 4000 px: «Aplicar» con los seis ajustes ${s(apply)} · «Auto niveles» ${s(levels)} · «Quitar color» ${s(removal)} (medianas de ${RUNS}, hasta cerrar el aviso de espera)`);
  console.log(`  memoria del navegador ${(before / 2 ** 20).toFixed(0)} MB → pico ${(peak / 2 ** 20).toFixed(0)} MB (+${((peak - before) / 2 ** 20).toFixed(0)} MB)`);
  figure('imagen.aplicar.6000x4000', median(apply), RUNS);
  figure('imagen.niveles.6000x4000', median(levels), RUNS);
  figure('imagen.quitar_color.6000x4000', median(removal), RUNS);
  figure('imagen.memoria', (peak - before) / 2 ** 20, RUNS);
} finally {
  await close();
}
