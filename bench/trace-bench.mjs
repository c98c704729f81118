// "Vectorizar" in Debian's Chromium, driven through the tab as a user does:
// a 2000 × 2000 px logo (seven flat colours in rings and bars, anti-aliased
// edges) with the preset "Logo", from the click to the group on the page
// (tracing in the worker, loading the shapes, placing them, node reduction).
// Prints the median of three clicks and the shapes made.
//
//   node bench/trace-bench.mjs        (after ./test.sh or scripts/build.sh)
import { openEditorPage } from './browser.mjs';
import { figure, median } from './figures.mjs';
import { paintLogo } from './logo.mjs';

const RUNS = 3;
const { page, close } = await openEditorPage();
try {
  await page.evaluate(paintLogo);
  await page.evaluate(async () => {
    const { ed } = window.trazalia;
    const c = window.benchLogo;
    const img = await ed.addImage(c.toDataURL('image/png'), 'logo 2000');
    ed.canvas.setActiveObject(img);
    ed.emit('selection');
    ed.emit('commit');
  });
  await page.waitForTimeout(500);
  await page.click('.tab[data-tab=trace]');
  await page.locator('#tab-trace').getByRole('button', { name: /^Logo/ }).click();
  const times = [];
  let shapes = '';
  for (let run = 0; run < RUNS; run++) {
    // Each run traces the original again: undo the previous group, select the image.
    if (run) {
      await page.keyboard.press('Control+z');
      await page.waitForFunction(() => {
        const objects = window.trazalia.ed.canvas.getObjects();
        return objects.length === 1 && objects[0].type === 'image' && objects[0].visible;
      });
      await page.waitForTimeout(300);
      await page.evaluate(() => {
        const { ed } = window.trazalia;
        const img = ed.canvas.getObjects().find((o) => o.type === 'image');
        ed.canvas.setActiveObject(img);
        ed.emit('selection');
      });
    }
    const t = Date.now();
    await page.locator('#tab-trace').getByRole('button', { name: 'Vectorizar', exact: true }).click();
    await page.waitForFunction(() => /^Listo: /.test(document.getElementById('toast')?.textContent ?? '') && !document.querySelector('.busy'), null, { timeout: 120_000 });
    times.push(Date.now() - t);
    shapes = await page.locator('#toast').textContent();
    await page.evaluate(() => (document.getElementById('toast').textContent = ''));
    await page.waitForTimeout(400); // the history records the group a moment after it lands
  }
  console.log(`«Vectorizar» de un logo de 2000 × 2000 px con «Logo»: ${median(times)} ms del clic al grupo en la página (mediana de ${RUNS}; ${shapes})`);
  figure('trazo.logo.clic', median(times), RUNS);
} finally {
  await close();
}
