// The Windows program under Wine, driven from Debian's Chromium on this side:
// `trazalia.exe --web PORT` serves the editor, and the packaged program,
// finding no WebView2 runtime (Wine has none), opens the editor in the
// default browser with the Host's commands for that browser. Saving a
// project there goes through the Host's real save dialog (Wine's, on a
// virtual display, answered as a person would: the path pasted into the
// file name box and Enter) into a folder whose name has "ñ" and "€".
import { expect, request, test, type Page } from '@playwright/test';
import { spawn, spawnSync, type ChildProcess } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync, chmodSync, mkdirSync } from 'node:fs';
import { tmpdir, userInfo } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { dragMm, menu, objects } from './app';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const wineRun = join(root, 'scripts/wine-run.sh');
const zip = join(root, 'build/windows/Trazalia-windows-x64.zip');

test.describe.configure({ mode: 'serial' });

/** Resolves with the first match of `re` in what the process prints. */
function waitForOutput(child: ChildProcess, re: RegExp, timeoutMs = 60_000): Promise<RegExpExecArray> {
  return new Promise((ok, fail) => {
    let out = '';
    const timer = setTimeout(() => fail(new Error(`sin respuesta del programa: ${out}`)), timeoutMs);
    const look = (d: Buffer) => {
      out += String(d);
      const m = re.exec(out);
      if (m) {
        clearTimeout(timer);
        ok(m);
      }
    };
    child.stdout?.on('data', look);
    child.stderr?.on('data', (d) => (out += String(d)));
    child.once('exit', (code) => fail(new Error(`el programa terminó (${code}): ${out}`)));
  });
}

async function waitFor<T>(what: () => T | undefined, timeoutMs: number, label: string): Promise<T> {
  const until = Date.now() + timeoutMs;
  for (;;) {
    const v = what();
    if (v !== undefined) return v;
    if (Date.now() > until) throw new Error(`tiempo agotado: ${label}`);
    await new Promise((r) => setTimeout(r, 200));
  }
}

/**
 * Ends the Wine session. Wine's desktop process starts with the first window
 * of a session and keeps the display it found (none, or a virtual display
 * that a test then stops): a test that shows windows starts a session of
 * its own and ends it afterwards.
 */
function endWineSession(): void {
  const prefix = process.env.WINEPREFIX ?? join(root, 'build/wine');
  spawnSync('wineserver', ['-k'], { env: { ...process.env, WINEPREFIX: prefix } });
  spawnSync('wineserver', ['-w'], { env: { ...process.env, WINEPREFIX: prefix }, timeout: 20_000 });
}

function stop(child: ChildProcess | undefined): void {
  if (child && child.exitCode === null) child.kill('SIGKILL');
}

test.describe('Windows edition under Wine', () => {
  test.setTimeout(240_000);

  test('trazalia.exe --web serves the editor: it starts and draws', async ({ page }) => {
    const server = spawn(wineRun, [join(root, 'build/windows/host/trazalia.exe'), '--web', '0'], {
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    try {
      const [address] = await waitForOutput(server, /http:\/\/127\.0\.0\.1:\d+\//);
      const errors: string[] = [];
      page.on('pageerror', (e) => errors.push(String(e)));
      await page.goto(address);
      await expect(page.locator('#st-msg')).toHaveText('Listo');
      // Without the entry address this page is a plain web page: no Host.
      expect(await page.evaluate(() => 'trazaliaHost' in window)).toBe(false);
      await page.keyboard.press('r');
      await dragMm(page, [20, 20], [80, 60]);
      const drawn = await objects(page);
      expect(drawn).toHaveLength(1);
      expect(Math.abs(drawn[0].w - 60)).toBeLessThan(1.5);
      expect(errors).toEqual([]);
    } finally {
      stop(server);
    }
  });

  test('without WebView2Loader.dll beside it the program says why and serves the browser', async () => {
    const work = mkdtempSync(join(tmpdir(), 'trazalia-wine-'));
    let program: ChildProcess | undefined;
    endWineSession();
    try {
      const calls = recordBrowserCalls(work);
      // The program as built, with no loader beside it; no display either:
      // the notice cannot be shown, and the program keeps serving.
      const env = { ...process.env };
      delete env.DISPLAY;
      program = spawn(wineRun, [join(root, 'build/windows/host/trazalia.exe')], { stdio: ['ignore', 'pipe', 'pipe'], env });
      const entry = await waitFor(
        () => (existsSync(calls) ? readFileSync(calls, 'utf8').trim() || undefined : undefined),
        60_000,
        'la dirección que abre el navegador',
      );
      expect(entry).toMatch(/^http:\/\/127\.0\.0\.1:\d+\/__entrar\/[0-9a-f]{64}$/);
      expect(readFileSync(wineLog(), 'utf8')).toContain('falta el archivo WebView2Loader.dll junto a trazalia.exe');
      const other = await request.newContext();
      expect((await other.get(entry, { maxRedirects: 0 })).status()).toBe(303);
      await new Promise((r) => setTimeout(r, 1000));
      expect(program.exitCode).toBeNull();
      await other.dispose();
    } finally {
      stop(program);
      spawnSync(wineRun, ['reg', 'delete', 'HKCU\\Software\\Wine\\WineBrowser', '/v', 'Browsers', '/f']);
      endWineSession();
      rmSync(work, { recursive: true, force: true });
    }
  });

  test('without WebView2 the packaged program opens the browser and saves through the Host', async ({ page }) => {
    const work = mkdtempSync(join(tmpdir(), 'trazalia-wine-'));
    const children: ChildProcess[] = [];
    endWineSession();
    try {
      // The package unpacked into a folder with a non-ASCII name, as a user would.
      const install = join(work, 'Programas ñ');
      mkdirSync(install);
      expect(spawnSync('unzip', ['-q', zip, '-d', install]).status).toBe(0);
      const exe = join(install, 'Trazalia', 'trazalia.exe');
      const designs = join(work, 'Diseños ñ €');
      mkdirSync(designs);

      // A display for the Host's own windows (its notice and the save dialog).
      // The session starts on it: Wine's desktop keeps the display it first
      // finds, so even the registry call below runs with it.
      const display = `:${100 + Math.floor(Math.random() * 800)}`;
      const xvfb = spawn('Xvfb', [display, '-screen', '0', '1280x800x24', '-nolisten', 'tcp'], { stdio: 'ignore' });
      children.push(xvfb);
      await waitFor(() => (existsSync(`/tmp/.X11-unix/X${display.slice(1)}`) ? true : undefined), 10_000, 'Xvfb');
      const env = { ...process.env, DISPLAY: display };
      const calls = recordBrowserCalls(work, env);

      const program = spawn(wineRun, [exe], { stdio: ['ignore', 'pipe', 'pipe'], env, cwd: work });
      children.push(program);
      const entry = await waitFor(
        () => (existsSync(calls) ? readFileSync(calls, 'utf8').trim() || undefined : undefined),
        90_000,
        'la dirección que abre el navegador',
      );
      expect(entry).toMatch(/^http:\/\/127\.0\.0\.1:\d+\/__entrar\/[0-9a-f]{64}$/);
      const origin = entry.replace(/\/__entrar\/.*$/, '');

      // The entry works once: the browser that opened it holds the session.
      await page.goto(entry);
      await expect(page.locator('#st-msg')).toHaveText('Listo');
      expect(page.url()).toBe(`${origin}/`);
      expect(await page.evaluate(() => typeof window.trazaliaHost?.invoke)).toBe('function');
      const again = await page.request.get(entry, { maxRedirects: 0 });
      expect(again.status()).toBe(403);
      // Another page without the session (or another site) reaches no command.
      const other = await request.newContext();
      const stranger = await other.post(`${origin}/__invoke/fuentes_sistema`, {
        headers: { 'content-type': 'application/json' },
        data: '{}',
      });
      expect(stranger.status()).toBe(403);
      await other.dispose();

      // The log says why there is no window of its own.
      expect(readFileSync(wineLog(), 'utf8')).toContain('no tiene instalado Microsoft Edge WebView2 Runtime');

      // Draw, then save the project through the Host.
      await page.keyboard.press('r');
      await dragMm(page, [30, 30], [90, 70]);
      expect(await objects(page)).toHaveLength(1);
      await page.keyboard.press('Control+s');

      // The Host's save dialog, answered as a person would.
      const target = `Z:${designs.replaceAll('/', '\\')}\\proyecto.trazalia`;
      const dialog = await waitFor(
        () => {
          const r = spawnSync('xdotool', ['search', '--name', 'Guardar como'], { env });
          const id = String(r.stdout).trim().split('\n')[0];
          return id ? id : undefined;
        },
        60_000,
        'el diálogo "Guardar como"',
      );
      const geometry = String(spawnSync('xdotool', ['getwindowgeometry', '--shell', dialog], { env }).stdout);
      const num = (k: string) => Number(new RegExp(`${k}=(\\d+)`).exec(geometry)![1]);
      // The path goes through the clipboard (typed keys cannot give "€" here).
      const clipboard = spawn('xclip', ['-selection', 'clipboard', '-quiet'], { stdio: ['pipe', 'ignore', 'ignore'], env });
      children.push(clipboard);
      clipboard.stdin!.end(target);
      await new Promise((r) => setTimeout(r, 500));
      // The file name box is at the foot of the dialog, left of the type list.
      const [x, y] = [num('X') + Math.round(num('WIDTH') * 0.57), num('Y') + num('HEIGHT') - 40];
      spawnSync('xdotool', ['mousemove', String(x), String(y), 'click', '1'], { env });
      spawnSync('xdotool', ['key', 'ctrl+a', 'ctrl+v', 'Return'], { env });

      const saved = join(designs, 'proyecto.trazalia');
      await expect(page.locator('#toast')).toContainText('Proyecto guardado en:', { timeout: 30_000 });
      await expect(page.locator('#toast')).toContainText('Diseños ñ €');
      const project = JSON.parse(readFileSync(saved, 'utf8'));
      expect(project.app).toBeTruthy();
      expect(project.canvas.objects).toHaveLength(1);

      // Read back: the saved project opens in a fresh page with its rectangle.
      const fresh = await page.context().newPage();
      await openEditorAt(fresh, origin);
      const chooser = fresh.waitForEvent('filechooser');
      await menu(fresh, 'Archivo', 'Abrir proyecto…');
      await (await chooser).setFiles(saved);
      await expect(fresh.locator('#toast')).toHaveText('Abierto: proyecto.trazalia');
      const back = await objects(fresh);
      expect(back).toHaveLength(1);
      expect(Math.abs(back[0].w - 60)).toBeLessThan(1.5);
      await fresh.close();
    } finally {
      for (const c of children.reverse()) stop(c);
      spawnSync(wineRun, ['reg', 'delete', 'HKCU\\Software\\Wine\\WineBrowser', '/v', 'Browsers', '/f']);
      endWineSession();
      rmSync(work, { recursive: true, force: true });
    }
  });
});

/**
 * Wine hands addresses to the program named under WineBrowser: a script that
 * only records the address stands in for the browser. Returns the file the
 * addresses are written to.
 */
function recordBrowserCalls(work: string, env: NodeJS.ProcessEnv = process.env): string {
  const recorder = join(work, 'navegador.sh');
  const calls = join(work, 'direcciones.txt');
  writeFileSync(recorder, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${calls}'\n`);
  chmodSync(recorder, 0o755);
  const added = spawnSync(wineRun, ['reg', 'add', 'HKCU\\Software\\Wine\\WineBrowser', '/v', 'Browsers', '/d', recorder, '/f'], {
    env,
  });
  expect(added.status).toBe(0);
  return calls;
}

/** The program's log in the Wine user's %APPDATA%\\Trazalia. */
function wineLog(): string {
  const users = join(process.env.WINEPREFIX ?? join(root, 'build/wine'), 'drive_c/users');
  return join(users, userInfo().username, 'AppData/Roaming/Trazalia/trazalia.log');
}

async function openEditorAt(page: Page, origin: string): Promise<void> {
  await page.goto(`${origin}/`);
  await expect(page.locator('#st-msg')).toHaveText('Listo');
}
