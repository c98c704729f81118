// Editing nodes as a person does: the node tool on a star and a rectangle,
// dragging nodes and bending segments with the mouse, splitting with a double
// click, deleting everything and getting it back, joining and reversing.
import { expect, test, type Page } from '@playwright/test';
import { clickMm, objects, openEditor, settle } from './app';

// eslint-disable-next-line @typescript-eslint/no-explicit-any
type Any = any;

/** Screen positions of the end points of the edited path's commands. */
function nodePoints(page: Page): Promise<{ x: number; y: number }[]> {
  return page.evaluate(() => {
    const ed = window.trazalia!.ed as Any;
    const path = ed.canvas.getObjects().find((o: Any) => o.type === 'path');
    const m = path.calcTransformMatrix();
    const v = ed.canvas.viewportTransform;
    const r = ed.canvas.upperCanvasEl.getBoundingClientRect();
    const out: { x: number; y: number }[] = [];
    for (const c of path.path) {
      if (c[0] === 'Z') continue;
      const x = c[c.length - 2] - path.pathOffset.x, y = c[c.length - 1] - path.pathOffset.y;
      const sx = m[0] * x + m[2] * y + m[4], sy = m[1] * x + m[3] * y + m[5];
      out.push({ x: r.left + v[0] * sx + v[4], y: r.top + v[3] * sy + v[5] });
    }
    return out;
  });
}

const nodeCount = async (page: Page) => (await nodePoints(page)).length;

test('a star edited node by node', async ({ page }) => {
  await openEditor(page);
  await page.keyboard.press('s');
  await clickMm(page, 150, 50);
  await page.keyboard.press('n');
  await expect(page.locator('#node-bar')).toBeVisible();
  await expect.poll(async () => (await objects(page)).map((o) => o.name)).toEqual(['Polígono 1 (curvas)']);
  const start = await nodePoints(page);
  expect(start.length).toBeGreaterThanOrEqual(10);

  // drag the top point 30 px right
  const p0 = start[0];
  await page.mouse.move(p0.x, p0.y);
  await page.mouse.down();
  await page.mouse.move(p0.x + 15, p0.y, { steps: 3 });
  await page.mouse.move(p0.x + 30, p0.y, { steps: 3 });
  await page.mouse.up();
  const moved = await nodePoints(page);
  expect(moved[0].x - p0.x).toBeCloseTo(30, 0);
  expect(moved[0].y - p0.y).toBeCloseTo(0, 0);
  expect(moved[3]).toEqual(start[3]);

  // bend the straight segment between nodes 2 and 3 by grabbing its middle:
  // the grabbed point of the curve follows the pointer
  const a = moved[2], b = moved[3];
  const mid = { x: (a.x + b.x) / 2, y: (a.y + b.y) / 2 };
  const target = { x: mid.x + 25, y: mid.y - 20 };
  await page.mouse.move(mid.x, mid.y);
  await page.mouse.down();
  await page.mouse.move(target.x, target.y, { steps: 5 });
  await page.mouse.up();
  const onCurve = await page.evaluate(({ tx, ty }) => {
    const ed = window.trazalia!.ed as Any;
    const path = ed.canvas.getObjects()[0];
    const m = path.calcTransformMatrix();
    const v = ed.canvas.viewportTransform;
    const r = ed.canvas.upperCanvasEl.getBoundingClientRect();
    let best = Infinity;
    const toScreen = (x: number, y: number) => {
      const lx = x - path.pathOffset.x, ly = y - path.pathOffset.y;
      return [r.left + v[0] * (m[0] * lx + m[2] * ly + m[4]) + v[4], r.top + v[3] * (m[1] * lx + m[3] * ly + m[5]) + v[5]];
    };
    let prev: number[] = [0, 0];
    for (const c of path.path) {
      if (c[0] === 'C') {
        for (let k = 0; k <= 200; k++) {
          const t = k / 200, s = 1 - t;
          const x = s * s * s * prev[0] + 3 * s * s * t * c[1] + 3 * s * t * t * c[3] + t * t * t * c[5];
          const y = s * s * s * prev[1] + 3 * s * s * t * c[2] + 3 * s * t * t * c[4] + t * t * t * c[6];
          const [sx, sy] = toScreen(x, y);
          best = Math.min(best, Math.hypot(sx - tx, sy - ty));
        }
      }
      if (c[0] !== 'Z') prev = [c[c.length - 2], c[c.length - 1]];
    }
    return best;
  }, { tx: target.x, ty: target.y });
  expect(onCurve).toBeLessThan(1.5);

  // split a segment with a double click on it
  const before = await nodeCount(page);
  const c4 = (await nodePoints(page))[4], c5 = (await nodePoints(page))[5];
  await page.mouse.dblclick((c4.x + c5.x) / 2, (c4.y + c5.y) / 2);
  await expect.poll(() => nodeCount(page)).toBe(before + 1);

  // reverse: the order of the nodes turns round
  await settle(page);
  const forward = await nodePoints(page);
  await page.locator('#node-bar button', { hasText: 'Invertir' }).click();
  await expect(page.locator('#toast')).toHaveText('Sentido invertido.');
  const reversed = await nodePoints(page);
  expect(reversed.length).toBe(forward.length);
  expect(new Set(reversed.map((p) => `${Math.round(p.x)},${Math.round(p.y)}`))).toEqual(
    new Set(forward.map((p) => `${Math.round(p.x)},${Math.round(p.y)}`)),
  );
  expect(reversed).not.toEqual(forward);

  // select every node and delete them: the object goes; Ctrl+Z brings it back
  await settle(page);
  await page.keyboard.press('Control+a');
  await page.keyboard.press('Delete');
  await expect(page.locator('#toast')).toHaveText('Se eliminó el objeto completo (Ctrl+Z para recuperarlo).');
  expect(await objects(page)).toEqual([]);
  await page.waitForTimeout(200);
  await page.keyboard.press('Control+z');
  await expect.poll(async () => (await objects(page)).length).toBe(1);
});

test('join two ends; a rectangle becomes "Rectángulo 1 (curvas)" at its place', async ({ page }) => {
  await openEditor(page);
  for (const x of [20, 100, 180]) {
    await page.keyboard.press('r');
    await clickMm(page, x, 20);
  }
  await page.evaluate(() => {
    const ed = window.trazalia!.ed as Any;
    ed.canvas.setActiveObject(ed.canvas.getObjects()[0]);
  });
  await page.keyboard.press('n');
  await expect.poll(async () => (await objects(page)).map((o) => o.name)).toEqual([
    'Rectángulo 1 (curvas)', 'Rectángulo 2', 'Rectángulo 3',
  ]);
  // "Separar" at a corner opens the square; "Unir" on its two ends closes it again
  const corners = await nodePoints(page);
  await page.mouse.click(corners[1].x, corners[1].y);
  await page.locator('#node-bar button', { hasText: 'Separar' }).click();
  await expect(page.locator('#toast')).toHaveText('Trazado separado: arrastra los extremos para abrirlo.');
  const open = await page.evaluate(() => (window.trazalia!.ed as Any).canvas.getObjects()[0].path.map((c: Any) => c[0]).join(''));
  expect(open).not.toContain('Z');
  await page.keyboard.press('Control+a');
  await page.locator('#node-bar button', { hasText: 'Unir' }).click();
  const closed = await page.evaluate(() => (window.trazalia!.ed as Any).canvas.getObjects()[0].path.map((c: Any) => c[0]).join(''));
  expect(closed).toContain('Z');
  await page.locator('#node-bar button', { hasText: 'Terminar' }).click();
  await expect(page.locator('#node-bar')).toBeHidden();
});
