// The perspective tool as a sign maker uses it: an image and a text group are
// warped by dragging the four corners with the mouse, "Cancelar" and Escape
// leave everything as it was, a warped image is warped again from its
// unwarped pixels, a save taken while the tool is open keeps every object
// visible, and bad corners (crossed, on a line, thrown far away) give a
// message or a clamped result. The two image paths are compared with each
// other in Chromium (WebGL2 on its software renderer against the engine).
import { expect, test, type Page } from '@playwright/test';
import { menu, openEditor, screenAt, settle } from './app';
import { writePng } from './fixtures';

// eslint-disable-next-line @typescript-eslint/no-explicit-any
type Any = any;
type Pt = { x: number; y: number };

const PX_PER_MM = 96 / 25.4;

/** Four quadrants in red, green, blue and yellow, with a black cross in the middle. */
const quadrants = (w: number, h: number): Buffer =>
  writePng(w, h, 4, (x, y) => {
    if (Math.abs(x - w / 2) < 2 || Math.abs(y - h / 2) < 2) return [0, 0, 0, 255];
    const right = x >= w / 2, low = y >= h / 2;
    return low ? (right ? [255, 255, 0, 255] : [0, 0, 255, 255]) : right ? [0, 200, 0, 255] : [255, 0, 0, 255];
  });

async function place(page: Page, png: Buffer, name: string, widthMm: number, centreMm: [number, number]): Promise<void> {
  await page.evaluate(
    async ({ url, name, widthMm, centreMm, pxPerMm }) => {
      const ed = window.trazalia!.ed as Any;
      const img = await ed.addImage(url, name);
      const s = (widthMm * pxPerMm) / img.width;
      img.set({ scaleX: s, scaleY: s });
      img.setPositionByOrigin({ x: centreMm[0] * pxPerMm, y: centreMm[1] * pxPerMm }, 'center', 'center');
      img.setCoords();
      ed.canvas.setActiveObject(img);
      ed.canvas.requestRenderAll();
      ed.emit('selection');
      ed.emit('commit');
    },
    { url: `data:image/png;base64,${png.toString('base64')}`, name, widthMm, centreMm, pxPerMm: PX_PER_MM },
  );
  await settle(page);
}

const tool = (page: Page) => page.evaluate(() => (window.trazalia!.ed as Any).tool as string);
const corners = (page: Page): Promise<Pt[]> => page.evaluate(() => (window.trazalia!.persp as Any).corners);
const undoDepth = (page: Page): Promise<number> => page.evaluate(() => (window.trazalia!.history as Any).idx);

/** Drags a corner handle (0…3) or the inside (4, from the quad's centre) by a page offset in mm. */
async function dragHandle(page: Page, handle: number, dxMm: number, dyMm: number): Promise<void> {
  const q = await corners(page);
  const p = handle === 4 ? { x: (q[0].x + q[2].x) / 2, y: (q[0].y + q[2].y) / 2 } : q[handle];
  const a = await screenAt(page, p.x / PX_PER_MM, p.y / PX_PER_MM);
  const b = await screenAt(page, p.x / PX_PER_MM + dxMm, p.y / PX_PER_MM + dyMm);
  await page.mouse.move(a.x, a.y);
  await page.mouse.down();
  await page.mouse.move((a.x + b.x) / 2, (a.y + b.y) / 2, { steps: 3 });
  await page.mouse.move(b.x, b.y, { steps: 3 });
  await page.mouse.up();
}

async function startTool(page: Page): Promise<void> {
  await page.locator('#toolbar .tool[data-tool=perspective]').click();
  await expect(page.locator('#persp-bar')).toHaveClass(/show/);
  await expect(page.locator('.busy')).toHaveCount(0);
  await expect.poll(() => page.evaluate(() => !!(window.trazalia!.persp as Any)?.active)).toBe(true);
}

const bar = (page: Page, name: string) => page.locator('#persp-bar').getByRole('button', { name, exact: true });
const toastText = (page: Page) => page.locator('#toast');

async function clearToast(page: Page): Promise<void> {
  await page.evaluate(() => (document.getElementById('toast')!.textContent = ''));
}

async function applyAndWait(page: Page): Promise<void> {
  await bar(page, 'Aplicar').click();
  await expect(page.locator('#persp-bar')).not.toHaveClass(/show/);
  await expect(page.locator('.busy')).toHaveCount(0);
  await settle(page);
}

/** Colour of the selected image's own pixel at a page point (mm), read from its element. */
function imageColourAt(page: Page, xMm: number, yMm: number): Promise<number[]> {
  return page.evaluate(
    ({ x, y }) => {
      const ed = window.trazalia!.ed as Any;
      const img = ed.selected()[0];
      const m = img.calcTransformMatrix();
      const det = m[0] * m[3] - m[1] * m[2];
      const dx = x - m[4], dy = y - m[5];
      const u = (m[3] * dx - m[2] * dy) / det + img.width / 2;
      const v = (-m[1] * dx + m[0] * dy) / det + img.height / 2;
      const el = img.getElement();
      const c = document.createElement('canvas');
      c.width = el.naturalWidth || el.width;
      c.height = el.naturalHeight || el.height;
      const ctx = c.getContext('2d')!;
      ctx.drawImage(el, 0, 0);
      return [...ctx.getImageData(Math.floor(u), Math.floor(v), 1, 1).data];
    },
    { x: xMm * PX_PER_MM, y: yMm * PX_PER_MM },
  );
}

test.beforeEach(async ({ page }) => {
  await openEditor(page);
});

test('an image warped by dragging its four corners; one undo step; warping again starts from the unwarped pixels', async ({ page }) => {
  const errors: string[] = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await place(page, quadrants(200, 100), 'Foto', 100, [120, 60]);
  const src = await page.evaluate(() => (window.trazalia!.ed as Any).selected()[0].getSrc());
  const before = await undoDepth(page);
  await startTool(page);
  // The quad starts on the image's corners: (70,35) (170,35) (170,85) (70,85) mm.
  const start = (await corners(page)).map((p) => ({ x: p.x / PX_PER_MM, y: p.y / PX_PER_MM }));
  expect(start[0].x).toBeCloseTo(70, 1);
  expect(start[2].y).toBeCloseTo(85, 1);
  await dragHandle(page, 0, 10, 8);
  await dragHandle(page, 1, -15, -5);
  await dragHandle(page, 2, 5, 10);
  await dragHandle(page, 3, 0, -6);
  const dragged = (await corners(page)).map((p) => ({ x: p.x / PX_PER_MM, y: p.y / PX_PER_MM }));
  const want = [
    { x: 80, y: 43 },
    { x: 155, y: 30 },
    { x: 175, y: 95 },
    { x: 70, y: 79 },
  ];
  dragged.forEach((p, i) => {
    expect(Math.abs(p.x - want[i].x)).toBeLessThan(0.5);
    expect(Math.abs(p.y - want[i].y)).toBeLessThan(0.5);
  });
  // While the tool is open the image is still on the page, visible, untouched.
  expect(await page.evaluate(() => (window.trazalia!.ed as Any).canvas.getObjects().map((o: Any) => o.visible))).toEqual([true]);
  expect(await undoDepth(page)).toBe(before);

  await applyAndWait(page);
  await expect(toastText(page)).toHaveText('Perspectiva aplicada. Para ajustarla otra vez, vuelve a usar la herramienta (Ctrl+Z deshace).');
  expect(await tool(page)).toBe('select');
  expect(await undoDepth(page)).toBe(before + 1);
  const warped = await page.evaluate(() => {
    const o = (window.trazalia!.ed as Any).selected()[0];
    const r = o.getBoundingRect();
    return { type: o.type, name: o.name, vPerspSrc: o.vPerspSrc, vPersp: o.vPersp, r, count: (window.trazalia!.ed as Any).canvas.getObjects().length };
  });
  expect(warped).toMatchObject({ type: 'image', name: 'Foto', vPerspSrc: src, count: 1 });
  // The box around the dragged corners: x 70…175, y 30…95 mm.
  expect(warped.r.left / PX_PER_MM).toBeCloseTo(70, 0);
  expect((warped.r.left + warped.r.width) / PX_PER_MM).toBeCloseTo(175, 0);
  expect(warped.r.top / PX_PER_MM).toBeCloseTo(30, 0);
  expect((warped.r.top + warped.r.height) / PX_PER_MM).toBeCloseTo(95, 0);
  expect(warped.vPersp.d).toBeCloseTo(200 / (100 * PX_PER_MM), 6);
  // Each quadrant's colour lies near its own dragged corner; outside the quad is transparent.
  const inward = (p: Pt, f = 0.15): [number, number] => {
    const cx = (want[0].x + want[2].x) / 2, cy = (want[0].y + want[2].y) / 2;
    return [p.x + (cx - p.x) * f, p.y + (cy - p.y) * f];
  };
  expect(await imageColourAt(page, ...inward(want[0]))).toEqual([255, 0, 0, 255]);
  expect(await imageColourAt(page, ...inward(want[1]))).toEqual([0, 200, 0, 255]);
  expect(await imageColourAt(page, ...inward(want[2]))).toEqual([255, 255, 0, 255]);
  expect(await imageColourAt(page, ...inward(want[3]))).toEqual([0, 0, 255, 255]);
  expect((await imageColourAt(page, 72, 32))[3]).toBe(0);

  // Entering again on the warped image starts from the stored corners and the unwarped source.
  await startTool(page);
  const again = (await corners(page)).map((p) => ({ x: p.x / PX_PER_MM, y: p.y / PX_PER_MM }));
  again.forEach((p, i) => {
    expect(Math.abs(p.x - want[i].x)).toBeLessThan(0.3);
    expect(Math.abs(p.y - want[i].y)).toBeLessThan(0.3);
  });
  await dragHandle(page, 2, -10, 0);
  await applyAndWait(page);
  const twice = await page.evaluate(() => {
    const o = (window.trazalia!.ed as Any).selected()[0];
    return { vPerspSrc: o.vPerspSrc, d: o.vPersp.d };
  });
  expect(twice.vPerspSrc).toBe(src);
  expect(twice.d).toBeCloseTo(warped.vPersp.d, 9);

  // Two undo steps give the original image back, at its place.
  await page.keyboard.press('Control+z');
  await page.keyboard.press('Control+z');
  await settle(page);
  const back = await page.evaluate(() => {
    const o = (window.trazalia!.ed as Any).canvas.getObjects()[0];
    return { src: o.getSrc(), persp: o.vPersp ?? null, w: o.getScaledWidth() };
  });
  expect(back).toEqual({ src, persp: null, w: expect.closeTo(100 * PX_PER_MM, 1) });
  expect(errors).toEqual([]);
});

test('corners left where they were give the same pixels, size and place, with and without WebGL2', async ({ page }) => {
  // Noise with some transparency: any resampling or colour change shows.
  let seed = 7;
  const rnd = () => ((seed = (seed * 1103515245 + 12345) >>> 0) >>> 16) & 255;
  const noise = writePng(64, 48, 4, () => [rnd(), rnd(), rnd(), 255]);
  for (const gpu of [true, false]) {
    await page.evaluate(() => {
      const ed = window.trazalia!.ed as Any;
      ed.canvas.remove(...ed.canvas.getObjects());
    });
    if (!gpu) await withoutWebGl2(page);
    await place(page, noise, 'Ruido', 40, [60, 50]);
    const before = await page.evaluate(() => {
      const o = (window.trazalia!.ed as Any).selected()[0];
      return { w: o.getScaledWidth(), h: o.getScaledHeight(), c: o.getCenterPoint(), el: [o.getElement().naturalWidth, o.getElement().naturalHeight] };
    });
    await clearToast(page);
    await startTool(page);
    expect(await page.evaluate(() => (window.trazalia!.persp as Any).usesGPU)).toEqual([gpu]);
    if (!gpu) await expect(toastText(page)).toHaveText('Tu equipo no permite usar la tarjeta gráfica aquí: la vista previa será más lenta.');
    await page.keyboard.press('Enter');
    await expect(page.locator('#persp-bar')).not.toHaveClass(/show/);
    await expect(page.locator('.busy')).toHaveCount(0);
    const after = await page.evaluate(async () => {
      const o = (window.trazalia!.ed as Any).selected()[0];
      const el = o.getElement();
      const c = document.createElement('canvas');
      c.width = el.naturalWidth;
      c.height = el.naturalHeight;
      c.getContext('2d')!.drawImage(el, 0, 0);
      const orig = new Image();
      orig.src = o.vPerspSrc;
      await orig.decode();
      const d = document.createElement('canvas');
      d.width = orig.naturalWidth;
      d.height = orig.naturalHeight;
      d.getContext('2d')!.drawImage(orig, 0, 0);
      const a = c.getContext('2d')!.getImageData(0, 0, c.width, c.height).data;
      const b = d.getContext('2d')!.getImageData(0, 0, d.width, d.height).data;
      let diff = 0;
      for (let i = 0; i < Math.min(a.length, b.length); i++) diff = Math.max(diff, Math.abs(a[i] - b[i]));
      return { w: o.getScaledWidth(), h: o.getScaledHeight(), c: o.getCenterPoint(), el: [c.width, c.height], diff };
    });
    expect(after.el).toEqual(before.el);
    expect(after.diff).toBe(0);
    expect(after.w).toBeCloseTo(before.w, 6);
    expect(after.h).toBeCloseTo(before.h, 6);
    expect(after.c.x).toBeCloseTo(before.c.x, 6);
    expect(after.c.y).toBeCloseTo(before.c.y, 6);
  }
});

/** Makes the page's view offer no WebGL2 from now on, as on a machine without a usable graphics card. */
async function withoutWebGl2(page: Page): Promise<void> {
  await page.evaluate(() => {
    const own = HTMLCanvasElement.prototype.getContext;
    HTMLCanvasElement.prototype.getContext = function (this: HTMLCanvasElement, kind: string, ...rest: unknown[]) {
      return kind === 'webgl2' ? null : (own as Any).call(this, kind, ...rest);
    } as Any;
  });
}

test('the graphics card and the engine draw the same warp: dot centres within 0.25 px, PSNR at least 40 dB', async ({ page }) => {
  const r = await page.evaluate(async () => {
    const engine = await (window.trazalia!.engine as () => Promise<Any>)();
    const { PerspectiveRenderer } = await (window.trazalia!.warp as () => Promise<Any>)();
    // Soft round dots on white, 10 × 8, 40 px apart.
    const W = 400, H = 320;
    const src = document.createElement('canvas');
    src.width = W;
    src.height = H;
    const ctx = src.getContext('2d')!;
    ctx.fillStyle = '#ffffff';
    ctx.fillRect(0, 0, W, H);
    const img = ctx.getImageData(0, 0, W, H);
    const dots: { x: number; y: number }[] = [];
    for (let j = 0; j < 8; j++) for (let i = 0; i < 10; i++) dots.push({ x: 20 + i * 40 + (j % 3) * 0.3, y: 20 + j * 40 + (i % 4) * 0.25 });
    for (let y = 0; y < H; y++) {
      for (let x = 0; x < W; x++) {
        let ink = 0;
        for (const d of dots) {
          const r2 = (x + 0.5 - d.x) ** 2 + (y + 0.5 - d.y) ** 2;
          if (r2 < 100) ink = Math.max(ink, Math.exp(-r2 / 18));
        }
        const v = Math.round(255 * (1 - ink));
        const k = (y * W + x) * 4;
        img.data[k] = v;
        img.data[k + 1] = Math.round(v * 0.8 + 40);
        img.data[k + 2] = v;
      }
    }
    ctx.putImageData(img, 0, 0);
    // A quad a bit larger than the source, in perspective.
    const quad = [30, 40, 480, 10, 500, 420, 10, 380];
    const Hm = engine.homography(quad);
    const box = { x: 10, y: 10, w: 490, h: 410 };
    const gpu = PerspectiveRenderer.create(engine, src, W, H, false);
    const cpu = PerspectiveRenderer.create(engine, src, W, H, true);
    const a = gpu.render(Hm, box, 1);
    const b = cpu.render(Hm, box, 1);
    const pa = a.getContext('2d')!.getImageData(0, 0, a.width, a.height).data;
    const pb = b.getContext('2d')!.getImageData(0, 0, b.width, b.height).data;
    const usedGpu = gpu.usesGPU;
    // Corners left on the source's own frame give the source's pixels on both paths.
    const identity = engine.homography([0, 0, W, 0, W, H, 0, H]);
    const own = ctx.getImageData(0, 0, W, H).data;
    const identityDiff = [gpu, cpu].map((r: Any) => {
      const s = r.render(identity, { x: 0, y: 0, w: W, h: H }, 1);
      const p = s.getContext('2d')!.getImageData(0, 0, W, H).data;
      let d = 0;
      for (let i = 0; i < p.length; i++) d = Math.max(d, Math.abs(p[i] - own[i]));
      return d;
    });
    gpu.dispose();
    cpu.dispose();
    const w = a.width, h = a.height;
    // Centroid of darkness around where each dot should land.
    const at = (x: number, y: number) => {
      const ww = Hm[6] * x + Hm[7] * y + Hm[8];
      return { x: (Hm[0] * x + Hm[1] * y + Hm[2]) / ww - box.x, y: (Hm[3] * x + Hm[4] * y + Hm[5]) / ww - box.y };
    };
    const centroid = (p: Uint8ClampedArray, c: { x: number; y: number }) => {
      let sx = 0, sy = 0, s = 0;
      for (let y = Math.floor(c.y - 9); y <= Math.ceil(c.y + 9); y++) {
        for (let x = Math.floor(c.x - 9); x <= Math.ceil(c.x + 9); x++) {
          const k = (y * w + x) * 4;
          const ink = 255 - p[k];
          sx += ink * (x + 0.5);
          sy += ink * (y + 0.5);
          s += ink;
        }
      }
      return { x: sx / s, y: sy / s };
    };
    let worst = 0;
    for (const d of dots) {
      const c = at(d.x / W, d.y / H);
      const ga = centroid(pa, c), gb = centroid(pb, c);
      worst = Math.max(worst, Math.hypot(ga.x - gb.x, ga.y - gb.y));
    }
    // PSNR over the inside of the quad (pixels whose neighbours are all fully covered).
    let se = 0, n = 0;
    for (let y = 1; y < h - 1; y++) {
      for (let x = 1; x < w - 1; x++) {
        let inside = true;
        for (let dy = -1; dy <= 1 && inside; dy++) for (let dx = -1; dx <= 1; dx++) if (pb[((y + dy) * w + x + dx) * 4 + 3] < 255) inside = false;
        if (!inside) continue;
        const k = (y * w + x) * 4;
        for (let ch = 0; ch < 4; ch++) se += (pa[k + ch] - pb[k + ch]) ** 2;
        n += 4;
      }
    }
    const psnr = 10 * Math.log10((255 * 255) / (se / n));
    return { usedGpu, worst, psnr, n, identityDiff };
  });
  expect(r.usedGpu).toBe(true);
  expect(r.identityDiff).toEqual([0, 0]);
  expect(r.n).toBeGreaterThan(100_000);
  expect(r.worst).toBeLessThan(0.25);
  expect(r.psnr).toBeGreaterThanOrEqual(40);
});

test('a text group warped through the menu; a save while the tool is open keeps every object visible; "Cancelar" and Escape change nothing', async ({ page }) => {
  const errors: string[] = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.evaluate(async (k) => {
    const ed = window.trazalia!.ed as Any;
    const t = await ed.addText({ x: 60 * k, y: 40 * k }, 'OFERTA');
    t.exitEditing();
    t.set({ fill: '#d32f2f' });
    ed.canvas.setActiveObject(t);
    ed.emit('commit');
  }, PX_PER_MM);
  await settle(page);
  // A rectangle drawn with the tool, then both grouped.
  await page.keyboard.press('r');
  const a = await screenAt(page, 40, 70), b = await screenAt(page, 160, 90);
  await page.mouse.move(a.x, a.y);
  await page.mouse.down();
  await page.mouse.move(b.x, b.y, { steps: 4 });
  await page.mouse.up();
  await settle(page);
  await page.evaluate(() => {
    const ed = window.trazalia!.ed as Any;
    ed.setTool('select');
    ed.select(ed.canvas.getObjects());
    ed.group();
  });
  await settle(page);
  const group = await page.evaluate(() => {
    const ed = window.trazalia!.ed as Any;
    const g = ed.canvas.getObjects()[0];
    return { type: g.type, members: g.getObjects().length, rect: g.getBoundingRect() };
  });
  expect(group).toMatchObject({ type: 'group', members: 2 });
  const before = await undoDepth(page);

  // Cancelar: the group is as it was and selected again.
  await menu(page, 'Objeto', 'Perspectiva (4 esquinas)');
  await expect(page.locator('#persp-bar')).toHaveClass(/show/);
  await expect.poll(() => page.evaluate(() => !!(window.trazalia!.persp as Any)?.active)).toBe(true);
  await dragHandle(page, 1, 20, -10);
  await bar(page, 'Cancelar').click();
  expect(await tool(page)).toBe('select');
  const cancelled = await page.evaluate(() => {
    const ed = window.trazalia!.ed as Any;
    return { n: ed.canvas.getObjects().length, type: ed.canvas.getObjects()[0].type, visible: ed.canvas.getObjects()[0].visible, sel: ed.selected().length };
  });
  expect(cancelled).toEqual({ n: 1, type: 'group', visible: true, sel: 1 });
  expect(await undoDepth(page)).toBe(before);

  // Escape does the same from the keyboard.
  await page.keyboard.press('Control+Shift+P');
  await expect.poll(() => page.evaluate(() => !!(window.trazalia!.persp as Any)?.active)).toBe(true);
  await page.keyboard.press('Escape');
  expect(await tool(page)).toBe('select');

  // A real warp: the top edge narrower, as a sign seen from below.
  await startTool(page);
  const q0 = await corners(page);
  await dragHandle(page, 0, 20, 0);
  await dragHandle(page, 1, -20, 0);
  // A save now keeps the group visible, and so does the undo record.
  const saved = await page.evaluate(() => (window.trazalia!.project as Any).buildProjectText());
  const visibleFlags = JSON.stringify(JSON.parse(saved)).match(/"visible":(true|false)/g) ?? [];
  expect(visibleFlags.length).toBeGreaterThan(0);
  expect(visibleFlags.every((f) => f.endsWith('true'))).toBe(true);
  await page.keyboard.press('Enter');
  await expect(page.locator('#persp-bar')).not.toHaveClass(/show/);
  await settle(page);
  const result = await page.evaluate(() => {
    const ed = window.trazalia!.ed as Any;
    const g = ed.canvas.getObjects()[0];
    const members = g.getObjects();
    const pts = members.flatMap((m: Any) => {
      const mat = m.calcTransformMatrix();
      return m.path.filter((c: Any) => c[0] !== 'Z').map((c: Any) => {
        const x = c[c.length - 2] - m.pathOffset.x, y = c[c.length - 1] - m.pathOffset.y;
        return { x: mat[0] * x + mat[2] * y + mat[4], y: mat[1] * x + mat[3] * y + mat[5] };
      });
    });
    return { type: g.type, n: ed.canvas.getObjects().length, kinds: members.map((m: Any) => m.type), names: members.map((m: Any) => m.name), fills: members.map((m: Any) => m.fill), pts };
  });
  expect(result.type).toBe('group');
  expect(result.n).toBe(1);
  expect(result.kinds).toEqual(['path', 'path']);
  expect(result.names.every((n: string) => n.endsWith('(perspectiva)'))).toBe(true);
  expect(result.fills[0]).toBe('#d32f2f');
  // The top corners of the quad moved in by 20 mm each; no point lies outside the new quad's box.
  const xs = result.pts.map((p: Pt) => p.x), ys = result.pts.map((p: Pt) => p.y);
  expect(Math.min(...ys)).toBeGreaterThan(q0[0].y - 2);
  expect(Math.max(...ys)).toBeLessThan(q0[2].y + 2);
  expect(Math.min(...xs)).toBeGreaterThan(q0[3].x - 2);
  const topPts = result.pts.filter((p: Pt) => p.y < q0[0].y + 3);
  expect(Math.min(...topPts.map((p: Pt) => p.x))).toBeGreaterThan(q0[0].x + 20 * PX_PER_MM * 0.9);
  expect(await undoDepth(page)).toBe(before + 1);
  await page.keyboard.press('Control+z');
  await settle(page);
  expect(await page.evaluate(() => (window.trazalia!.ed as Any).canvas.getObjects()[0].getObjects().map((m: Any) => m.type))).toEqual(['textbox', 'rect']);
  expect(errors).toEqual([]);
});

test('entering refuses what cannot be warped, with its message and the tool left', async ({ page }) => {
  await page.evaluate(() => {
    const ed = window.trazalia!.ed as Any;
    ed.canvas.discardActiveObject();
  });
  await clearToast(page);
  await page.keyboard.press('Control+Shift+P');
  await expect(toastText(page)).toHaveText('Selecciona primero la imagen, el texto o el diseño al que quieres darle perspectiva.');
  expect(await tool(page)).toBe('select');

  // A locked object, and a group holding an image.
  await place(page, quadrants(20, 20), 'Logo', 20, [30, 30]);
  await page.evaluate(() => {
    const ed = window.trazalia!.ed as Any;
    ed.setLocked(ed.selected()[0], true);
    ed.canvas.setActiveObject(ed.canvas.getObjects()[0]);
  });
  await clearToast(page);
  await page.keyboard.press('Control+Shift+P');
  await expect(toastText(page)).toHaveText('Hay objetos bloqueados en la selección.');
  await page.evaluate(() => {
    const ed = window.trazalia!.ed as Any;
    ed.setLocked(ed.canvas.getObjects()[0], false);
  });
  await page.keyboard.press('r');
  const a = await screenAt(page, 60, 20), b = await screenAt(page, 90, 40);
  await page.mouse.move(a.x, a.y);
  await page.mouse.down();
  await page.mouse.move(b.x, b.y, { steps: 3 });
  await page.mouse.up();
  await page.evaluate(() => {
    const ed = window.trazalia!.ed as Any;
    ed.setTool('select');
    ed.select(ed.canvas.getObjects());
    ed.group();
  });
  await settle(page);
  const depth = await undoDepth(page);
  await clearToast(page);
  await page.keyboard.press('Control+Shift+P');
  await expect(toastText(page)).toHaveText('Hay imágenes dentro de un grupo: desagrúpalo (Ctrl+Mayús+G) y vuelve a intentarlo.');
  expect(await tool(page)).toBe('select');
  expect(await page.evaluate(() => (window.trazalia!.ed as Any).selected().length)).toBe(1);
  expect(await undoDepth(page)).toBe(depth);

  // An image and a path selected together are warped by the same quad.
  await page.evaluate(() => {
    const ed = window.trazalia!.ed as Any;
    ed.select(ed.canvas.getObjects());
    ed.ungroup();
    ed.select(ed.canvas.getObjects());
  });
  await settle(page);
  await startTool(page);
  await dragHandle(page, 2, 10, 10);
  await applyAndWait(page);
  expect(await page.evaluate(() => (window.trazalia!.ed as Any).selected().map((o: Any) => o.type).sort())).toEqual(['image', 'path']);
});

test('bad corners: crossed or on a line refuse "Aplicar" with a message; a corner thrown far away is held near the page', async ({ page }) => {
  const errors: string[] = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await place(page, quadrants(64, 64), 'Logo', 50, [100, 50]);
  await startTool(page);
  const depth = await undoDepth(page);
  // Corner 0 dragged past the opposite edge: crossed.
  await dragHandle(page, 0, 70, 70);
  await clearToast(page);
  await bar(page, 'Aplicar').click();
  await expect(toastText(page)).toHaveText('Las esquinas se cruzan: acomódalas para que formen una figura de 4 lados.');
  expect(await tool(page)).toBe('perspective');
  // "Restablecer" puts the corners back; then three corners on a line.
  await bar(page, 'Restablecer').click();
  const q = await corners(page);
  const mid = { x: (q[0].x + q[2].x) / 2 / PX_PER_MM, y: (q[0].y + q[2].y) / 2 / PX_PER_MM };
  await dragHandle(page, 1, mid.x - q[1].x / PX_PER_MM, mid.y - q[1].y / PX_PER_MM);
  await clearToast(page);
  await page.keyboard.press('Enter');
  await expect(toastText(page)).toHaveText('Las esquinas se cruzan: acomódalas para que formen una figura de 4 lados.');
  expect(await undoDepth(page)).toBe(depth);

  // A corner dragged far beyond the window stays within reach of the page.
  await bar(page, 'Restablecer').click();
  const c2 = (await corners(page))[2];
  const s = await screenAt(page, c2.x / PX_PER_MM, c2.y / PX_PER_MM);
  await page.mouse.move(s.x, s.y);
  await page.mouse.down();
  await page.mouse.move(s.x + 200, s.y + 100, { steps: 2 });
  await page.evaluate(() => {
    // The pointer carried a kilometre away (at this zoom) in one move.
    const ed = window.trazalia!.ed as Any;
    const el = ed.canvas.upperCanvasEl;
    const r = el.getBoundingClientRect();
    const k = ed.canvas.viewportTransform[0];
    const far = (1e6 * 96) / 25.4 * k;
    for (const target of [el, document]) target.dispatchEvent(new MouseEvent('mousemove', { clientX: r.left + far, clientY: r.top + far, bubbles: true, buttons: 1 }));
  });
  await page.mouse.up();
  const far = (await corners(page))[2];
  const page_ = await page.evaluate(() => ({ w: (window.trazalia!.ed as Any).pageW, h: (window.trazalia!.ed as Any).pageH }));
  expect(far.x).toBeGreaterThan(page_.w);
  expect(far.x).toBeLessThanOrEqual(page_.w + 4 * Math.max(page_.w, page_.h) + 1e-6);
  expect(far.y).toBeLessThanOrEqual(page_.h + 4 * Math.max(page_.w, page_.h) + 1e-6);
  await applyAndWait(page);
  const made = await page.evaluate(() => {
    const o = (window.trazalia!.ed as Any).selected()[0];
    return { w: o.getElement().naturalWidth, h: o.getElement().naturalHeight };
  });
  expect(made.w * made.h).toBeLessThanOrEqual(150_000_000);
  expect(made.w).toBeLessThanOrEqual(16000);
  expect(errors).toEqual([]);
});
