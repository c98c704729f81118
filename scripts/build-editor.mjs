// Bundles the editor's TypeScript into build/web (ES modules, split chunks).
import { build } from 'esbuild';
import { cpSync, mkdirSync, readdirSync, rmSync } from 'node:fs';
import { basename, dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { buildFonts } from './build-fonts.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const out = resolve(root, 'build/web');
mkdirSync(out, { recursive: true });

const result = await build({
  absWorkingDir: root,
  entryPoints: { app: 'editor/main.ts', engine: 'editor/engine.ts' },
  outdir: out,
  bundle: true,
  format: 'esm',
  splitting: true,
  target: 'es2022',
  minify: process.env.TRAZALIA_DEBUG !== '1',
  sourcemap: true,
  logLevel: 'warning',
  metafile: true,
});

// Split chunks carry a content hash in their names: drop those an earlier
// build left behind, so that only what the page can load is served and packed.
const written = new Set(Object.keys(result.metafile.outputs).map((f) => basename(f)));
for (const name of readdirSync(out)) {
  if (/-[A-Z0-9]{8}\.js(\.map)?$/.test(name) && !written.has(name)) rmSync(resolve(out, name));
}

// The start page, style sheets and icon sit next to the bundle.
cpSync(resolve(root, 'resources'), out, { recursive: true });

// The included font families and their catalogue under fonts/.
buildFonts({ out: resolve(out, 'fonts') });
