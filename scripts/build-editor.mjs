// Bundles the editor's TypeScript into build/web (ES modules, split chunks).
import { build } from 'esbuild';
import { cpSync, mkdirSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { basename, dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { buildFonts } from './build-fonts.mjs';
import { buildModels } from './build-models.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const out = resolve(root, 'build/web');
mkdirSync(out, { recursive: true });

const result = await build({
  absWorkingDir: root,
  entryPoints: { app: 'editor/main.ts', engine: 'editor/engine.ts', 'ai-worker': 'editor/image/ai-worker.ts', 'trace-worker': 'editor/image/trace-worker.ts' },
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

// The start page asks for everything start-up needs at once: the chunks the
// application imports statically (at any depth), the font catalogue and the
// default face. Without this the browser learns of each chunk only after
// parsing its importer, and of the fonts only after the scripts have run.
const outputs = result.metafile.outputs;
const appKey = Object.keys(outputs).find((f) => outputs[f].entryPoint === 'editor/main.ts');
const preload = [];
const visit = (key) => {
  for (const dep of outputs[key]?.imports ?? []) {
    if (dep.kind !== 'import-statement' || preload.includes(dep.path)) continue;
    preload.push(dep.path);
    visit(dep.path);
  }
};
visit(appKey);
const links = [
  ...preload.map((f) => `<link rel="modulepreload" href="${basename(f)}">`),
  '<link rel="preload" href="fonts/fonts.json" as="fetch" crossorigin>',
  '<link rel="preload" href="fonts/roboto-400.woff" as="font" type="font/woff" crossorigin>',
];
const page = resolve(out, 'index.html');
const html = readFileSync(page, 'utf8');
const script = '<script type="module" src="app.js"></script>';
if (!html.includes(script)) throw new Error('index.html: no se encuentra el script de la aplicación');
writeFileSync(page, html.replace(script, `${links.join('\n  ')}\n  ${script}`));

// The included font families and their catalogue under fonts/.
buildFonts({ out: resolve(out, 'fonts') });

// The AI: the inference runtime's WebAssembly (CPU and WebGPU in one file)
// under ort/, where the worker asks for it, and the shipped enlargement
// model under models/. Both are copied or converted only when stale.
const ortOut = resolve(out, 'ort');
mkdirSync(ortOut, { recursive: true });
for (const name of ['ort-wasm-simd-threaded.jsep.wasm', 'ort-wasm-simd-threaded.jsep.mjs']) {
  const from = resolve(root, 'node_modules/onnxruntime-web/dist', name);
  const to = resolve(ortOut, name);
  let stale = true;
  try {
    stale = statSync(to).mtimeMs < statSync(from).mtimeMs || statSync(to).size !== statSync(from).size;
  } catch {
    // not there yet
  }
  if (stale) cpSync(from, to);
}
await buildModels({ out: resolve(out, 'models') });
