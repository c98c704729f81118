// Bundles the editor's TypeScript into build/web (ES modules, split chunks).
import { build } from 'esbuild';
import { cpSync, mkdirSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { basename, dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { buildFonts } from './build-fonts.mjs';
import { buildModels } from './build-models.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');

// The PDF reader's worker, bundled from the pinned pdf.js with three small
// changes made here so that importing a file stays safe and exact:
// - colours set in CMYK (DeviceCMYK or a four-channel ICC space) keep their
//   four operands after the RGB the library computes, so the importer can
//   keep the file's own CMYK values;
// - the operator list stops growing after 1,000,000 operators, and no more
//   than 50,000 forms are drawn (a file of nested forms can otherwise
//   multiply them without end, and each form costs far more than an
//   operator); the worker says so to the page;
// - no decoded stream may grow past 256 MB, whichever decompressor inflates
//   it (a compressed "bomb" would otherwise fill the memory), and the worker
//   says so too.
// Each change must apply exactly where expected, or the build stops.
const PDF_WORKER = /pdfjs-dist[\\/]legacy[\\/]build[\\/]pdf\.worker\.mjs$/;
const pdfWorkerPatch = {
  name: 'pdf-worker-patch',
  setup(b) {
    b.onLoad({ filter: PDF_WORKER }, ({ path }) => {
      let code = readFileSync(path, 'utf8');
      const swap = (re, to, count) => {
        const found = code.match(re)?.length ?? 0;
        if (found !== count) throw new Error(`pdf.worker.mjs: ${re} aparece ${found} veces, se esperaban ${count}`);
        code = code.replace(re, to);
      };
      swap(/args = \[(cs|ColorSpaceUtils\.cmyk)\.getRgbHex\(args, 0\)\];/g, 'args = [$1.getRgbHex(args, 0), ...trazaliaCmyk($1, args)];', 6);
      swap(/\n  addOp\(fn, args\) \{\n    this\.optimizer\.push\(fn, args\);/g,
        '\n  addOp(fn, args) {\n    if (++trazaliaOps > 1000000) { trazaliaLimit("operadores"); return; }\n    this.optimizer.push(fn, args);', 1);
      swap(/\n  ensureBuffer\(requested\) \{\n    const buffer = this\.buffer;/g,
        '\n  ensureBuffer(requested) {\n    if (requested > 268435456) { trazaliaLimit("flujo"); throw new Error("stream too large"); }\n    const buffer = this.buffer;', 1);
      swap(/\n  async buildFormXObject\(resources, xobj, smask, operatorList, task, initialState, localColorSpaceCache, seenRefs\) \{\n/g,
        '\n  async buildFormXObject(resources, xobj, smask, operatorList, task, initialState, localColorSpaceCache, seenRefs) {\n    if (++trazaliaForms > 50000) { trazaliaLimit("formas"); throw new Error("too many forms"); }\n', 1);
      // The worker serves one import after another: the counts start again with each document.
      swap(/\n  static createDocumentHandler\(docParams, port\) \{\n/g,
        '\n  static createDocumentHandler(docParams, port) {\n    trazaliaOps = 0;\n    trazaliaForms = 0;\n    trazaliaLimitSent = false;\n', 1);
      // Streams inflated by the platform's decompressor grow chunk by chunk: the same bound.
      swap(/\n        totalLength \+= chunk\.byteLength;\n/g,
        '\n        totalLength += chunk.byteLength;\n        if (totalLength > 268435456) { trazaliaLimit("flujo"); throw new Error("stream too large"); }\n', 1);
      code += `
function trazaliaCmyk(cs, args) {
  return cs && cs.numComps === 4 && (cs.name === "DeviceCMYK" || cs.name === "ICCBased") && args.length === 4 ? Array.from(args) : [];
}
let trazaliaOps = 0;
let trazaliaForms = 0;
let trazaliaLimitSent = false;
function trazaliaLimit(kind) {
  if (trazaliaLimitSent) return;
  trazaliaLimitSent = true;
  self.postMessage({ trazaliaLimite: kind });
}
`;
      return { contents: code, loader: 'js' };
    });
  },
};
const out = resolve(root, 'build/web');
mkdirSync(out, { recursive: true });

const result = await build({
  absWorkingDir: root,
  entryPoints: {
    app: 'editor/main.ts',
    engine: 'editor/engine.ts',
    'ai-worker': 'editor/image/ai-worker.ts',
    'trace-worker': 'editor/image/trace-worker.ts',
    'dxf-worker': 'editor/import/dxf-worker.ts',
    'pdf-worker': 'node_modules/pdfjs-dist/legacy/build/pdf.worker.mjs',
  },
  plugins: [pdfWorkerPatch],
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

// The PDF reader's data, served from the packaged files (never fetched from
// outside): the 14 standard fonts, for the outlines of texts in files that do
// not embed them, and its WebAssembly decoders (JPEG 2000 and JBIG2 images,
// ICC colour spaces). Copied only when stale.
const pdfjsDir = resolve(root, 'node_modules/pdfjs-dist');
const pdfjsOut = resolve(out, 'pdfjs');
const pdfjsFiles = [
  ...readdirSync(resolve(pdfjsDir, 'standard_fonts')).map((f) => `standard_fonts/${f}`),
  ...['openjpeg.wasm', 'jbig2.wasm', 'qcms_bg.wasm', 'LICENSE_OPENJPEG', 'LICENSE_JBIG2', 'LICENSE_QCMS'].map((f) => `wasm/${f}`),
];
for (const f of pdfjsFiles) {
  const from = resolve(pdfjsDir, f);
  const to = resolve(pdfjsOut, f);
  let stale = true;
  try {
    stale = statSync(to).mtimeMs < statSync(from).mtimeMs || statSync(to).size !== statSync(from).size;
  } catch {
    // not there yet
  }
  if (stale) {
    mkdirSync(dirname(to), { recursive: true });
    cpSync(from, to);
  }
}
