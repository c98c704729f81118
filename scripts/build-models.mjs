// Builds the AI model files the editor serves from /models/, and the small
// models the tests use in place of the large downloaded ones.
//
// esrgan-slim-x4.onnx is the ×4 network of @upscalerjs/esrgan-slim (a slim
// ESRGAN-family RDN, TensorFlow.js layers format) converted to ONNX here:
// NHWC layers become NCHW nodes, and the network's 0…255 value range is
// wrapped so the file takes planar RGB in 0…1 and gives 0…1.
//
//   import { buildModels, buildTestModels } from './build-models.mjs';
//   await buildModels();             // build/web/models
//   await buildTestModels();         // build/test-models
//   node scripts/build-models.mjs    // the same as buildModels()
//
// Each output is written only when it is missing or older than one of its
// inputs (the package's files and these scripts).

import { mkdir, readFile, stat, writeFile } from 'node:fs/promises';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { attr, encodeModel, floatTensor, node, tensorInfo } from './onnx-writer.mjs';

const scriptsDir = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(scriptsDir, '..');
const thisScript = fileURLToPath(import.meta.url);
const writerScript = path.join(scriptsDir, 'onnx-writer.mjs');
const esrganDir = path.join(root, 'node_modules', '@upscalerjs', 'esrgan-slim');

export const ESRGAN_X4_FILE = 'esrgan-slim-x4.onnx';
export const LICENCE_FILE = 'LICENCIAS-modelos.txt';

/** Dynamic spatial dimensions of the enlargement model's input and output. */
const H = 'height';
const W = 'width';

// ---------------------------------------------------------------------------
// TensorFlow.js layers model → ONNX graph

/** Reads the float32 weights of a layers model, by weight name, in the shards' order. */
function readWeights(modelJson, shardBytes) {
  const weights = new Map();
  let offset = 0;
  const bytes = Buffer.concat(shardBytes);
  for (const group of modelJson.weightsManifest) {
    for (const entry of group.weights) {
      if (entry.dtype !== 'float32' || entry.quantization) {
        throw new Error(`weight ${entry.name}: only unquantised float32 weights are converted`);
      }
      const count = entry.shape.reduce((a, d) => a * d, 1);
      const values = new Float32Array(count);
      const view = new DataView(bytes.buffer, bytes.byteOffset + offset, count * 4);
      for (let i = 0; i < count; i++) values[i] = view.getFloat32(i * 4, true);
      weights.set(entry.name, { shape: entry.shape, values });
      offset += count * 4;
    }
  }
  if (offset !== bytes.length) throw new Error(`weight shards hold ${bytes.length} bytes, the manifest ${offset}`);
  return weights;
}

/** Keras Conv2D kernel [kh, kw, in, out] → ONNX Conv weight [out, in, kh, kw]. */
function hwioToOihw({ shape: [kh, kw, ci, co], values }) {
  const out = new Float32Array(values.length);
  for (let y = 0; y < kh; y++)
    for (let x = 0; x < kw; x++)
      for (let i = 0; i < ci; i++)
        for (let o = 0; o < co; o++)
          out[((o * ci + i) * kh + y) * kw + x] = values[((y * kw + x) * ci + i) * co + o];
  return { dims: [co, ci, kh, kw], values: out };
}

/** Explicit ONNX pads [top, left, bottom, right] for Keras padding at stride 1. */
function convPads(padding, [kh, kw]) {
  if (padding === 'valid') return [0, 0, 0, 0];
  if (padding !== 'same') throw new Error(`padding ${padding} is not converted`);
  // TensorFlow puts the odd extra pixel of "same" padding after the data.
  const before = (k) => Math.floor((k - 1) / 2);
  const after = (k) => k - 1 - before(k);
  return [before(kh), before(kw), after(kh), after(kw)];
}

/** Names of the tensors feeding a layer (single call, first output of each). */
function inboundNames(layer) {
  const nodes = layer.inbound_nodes ?? [];
  if (nodes.length !== 1) throw new Error(`layer ${layer.name} is called ${nodes.length} times`);
  return nodes[0].map(([name, nodeIndex, tensorIndex]) => {
    if (nodeIndex !== 0 || tensorIndex !== 0) throw new Error(`layer ${layer.name}: shared layers are not converted`);
    return name;
  });
}

/**
 * Converts a TensorFlow.js layers model (channels-last, one image input, one
 * output) whose values run 0…`range` into an ONNX model taking and giving
 * planar RGB in 0…1: the input is multiplied by `range`, the network's output
 * divided by it and clipped to 0…1.
 *
 * Layers handled: InputLayer, Conv2D (stride 1, no dilation or groups;
 * "same"/"valid" padding; linear or ReLU activation), Activation (ReLU,
 * linear), Concatenate on the channel axis, Add, UpSampling2D (nearest).
 */
export function convertLayersModel(modelJson, shardBytes, { name: graphName, range, scale, docString, metadata }) {
  const weights = readWeights(modelJson, shardBytes);
  const config = modelJson.modelTopology.model_config ?? modelJson.modelTopology;
  const { layers, input_layers: inputLayers, output_layers: outputLayers } = config.config;
  if (inputLayers.length !== 1 || outputLayers.length !== 1) throw new Error('one input and one output expected');

  const nodes = [];
  const initializers = [];
  const known = new Set();
  const constant = (name, value) => {
    initializers.push(floatTensor(name, [], [value]));
    return name;
  };
  const use = (layer, names) => {
    for (const n of names) if (!known.has(n)) throw new Error(`layer ${layer.name} uses ${n} before it is defined`);
    return names;
  };
  const activation = (layerName, kind, input) => {
    if (kind === 'linear') return input;
    if (kind !== 'relu') throw new Error(`layer ${layerName}: activation ${kind} is not converted`);
    nodes.push(node('Relu', [input], [layerName], {}, layerName));
    return layerName;
  };

  for (const layer of layers) {
    const c = layer.config;
    const name = layer.name;
    switch (layer.class_name) {
      case 'InputLayer': {
        if (name !== inputLayers[0][0]) throw new Error(`extra input ${name}`);
        nodes.push(node('Mul', ['input', constant('input_range', range)], [name], {}, `${name}_to_range`));
        break;
      }
      case 'Conv2D': {
        const [src] = use(layer, inboundNames(layer));
        if (c.data_format !== 'channels_last') throw new Error(`layer ${name}: ${c.data_format}`);
        if (c.strides.some((s) => s !== 1) || c.dilation_rate.some((d) => d !== 1) || (c.groups ?? 1) !== 1) {
          throw new Error(`layer ${name}: only stride 1, no dilation, one group are converted`);
        }
        const kernel = weights.get(`${name}/kernel`);
        if (!kernel) throw new Error(`layer ${name}: no kernel weights`);
        const w = hwioToOihw(kernel);
        initializers.push(floatTensor(`${name}/weight`, w.dims, w.values));
        const inputs = [src, `${name}/weight`];
        if (c.use_bias) {
          const bias = weights.get(`${name}/bias`);
          initializers.push(floatTensor(`${name}/bias`, bias.shape, bias.values));
          inputs.push(`${name}/bias`);
        }
        const convOut = c.activation === 'linear' ? name : `${name}_conv`;
        nodes.push(node('Conv', inputs, [convOut], {
          kernel_shape: attr.ints(c.kernel_size),
          pads: attr.ints(convPads(c.padding, c.kernel_size)),
          strides: attr.ints([1, 1]),
        }, convOut));
        activation(name, c.activation, convOut);
        break;
      }
      case 'Activation': {
        const [src] = use(layer, inboundNames(layer));
        if (c.activation === 'linear') nodes.push(node('Identity', [src], [name], {}, name));
        else activation(name, c.activation, src);
        break;
      }
      case 'Concatenate': {
        const srcs = use(layer, inboundNames(layer));
        // Channels-last axis 3 (or −1) is the channel axis 1 of NCHW.
        if (c.axis !== 3 && c.axis !== -1) throw new Error(`layer ${name}: concatenation on axis ${c.axis}`);
        nodes.push(node('Concat', srcs, [name], { axis: attr.int(1) }, name));
        break;
      }
      case 'Add': {
        const srcs = use(layer, inboundNames(layer));
        let sum = srcs[0];
        for (let i = 1; i < srcs.length; i++) {
          const out = i === srcs.length - 1 ? name : `${name}_${i}`;
          nodes.push(node('Add', [sum, srcs[i]], [out], {}, out));
          sum = out;
        }
        break;
      }
      case 'UpSampling2D': {
        const [src] = use(layer, inboundNames(layer));
        if (c.interpolation !== 'nearest') throw new Error(`layer ${name}: ${c.interpolation} upsampling`);
        const [sy, sx] = c.size;
        initializers.push(floatTensor(`${name}/scales`, [4], [1, 1, sy, sx]));
        // Asymmetric coordinates with floor: output pixel y takes input floor(y / sy),
        // exactly Keras's nearest-neighbour repetition.
        nodes.push(node('Resize', [src, '', `${name}/scales`], [name], {
          mode: attr.string('nearest'),
          coordinate_transformation_mode: attr.string('asymmetric'),
          nearest_mode: attr.string('floor'),
        }, name));
        break;
      }
      default:
        throw new Error(`layer ${name}: ${layer.class_name} is not converted`);
    }
    known.add(name);
  }

  const last = outputLayers[0][0];
  if (!known.has(last)) throw new Error(`output layer ${last} not found`);
  nodes.push(node('Div', [last, constant('output_range', range)], ['output_unclipped'], {}, 'output_to_unit'));
  nodes.push(node('Clip', ['output_unclipped', constant('zero', 0), constant('one', 1)], ['output'], {}, 'output_clip'));

  return encodeModel({
    graph: {
      name: graphName,
      nodes,
      initializers,
      inputs: [tensorInfo('input', [1, 3, H, W])],
      outputs: [tensorInfo('output', [1, 3, `${H}*${scale}`, `${W}*${scale}`])],
    },
    producerName: 'trazalia build-models',
    docString,
    metadata,
  });
}

// ---------------------------------------------------------------------------
// Files

async function mtime(file) {
  try {
    return (await stat(file)).mtimeMs;
  } catch {
    return null;
  }
}

/** True when `output` is missing or older than any of `inputs`. */
async function stale(output, inputs) {
  const outTime = await mtime(output);
  if (outTime === null) return true;
  for (const input of inputs) {
    const t = await mtime(input);
    if (t === null) throw new Error(`missing input ${input}`);
    if (t > outTime) return true;
  }
  return false;
}

/**
 * The package's own definition of its ×`scale` model: where the layers model
 * lies and the value ranges it takes and gives (0…255 for its RDN networks).
 */
function esrganDefinition(scale) {
  const definition = createRequire(import.meta.url)(`@upscalerjs/esrgan-slim/${scale}x`);
  const [inMin, inMax] = definition.inputRange;
  const [outMin, outMax] = definition.outputRange;
  if (definition.scale !== scale || inMin !== 0 || outMin !== 0 || inMax !== outMax) {
    throw new Error(`unexpected ESRGAN slim ×${scale} definition: ${JSON.stringify(definition)}`);
  }
  return { path: definition._internals.path, range: inMax, meta: definition.meta };
}

async function esrganSources(scale) {
  const definition = esrganDefinition(scale);
  const modelFile = path.join(esrganDir, definition.path);
  const modelJson = JSON.parse(await readFile(modelFile, 'utf8'));
  const shardFiles = modelJson.weightsManifest.flatMap((g) => g.paths.map((p) => path.join(path.dirname(modelFile), p)));
  return { definition, modelFile, modelJson, shardFiles };
}

async function packageInfo() {
  return JSON.parse(await readFile(path.join(esrganDir, 'package.json'), 'utf8'));
}

/** The ×4 ESRGAN slim network as ONNX bytes. */
async function convertEsrganX4() {
  const { definition, modelJson, shardFiles } = await esrganSources(4);
  const pkg = await packageInfo();
  const shards = await Promise.all(shardFiles.map((f) => readFile(f)));
  const { C, D, G, G0, T } = definition.meta;
  return convertLayersModel(modelJson, shards, {
    name: 'esrgan_slim_x4',
    range: definition.range,
    scale: 4,
    docString: `ESRGAN slim ×4 (RDN C${C} D${D} G${G} G0 ${G0} T${T}), converted from ${pkg.name} ${pkg.version}. `
      + 'Input: planar RGB in 0…1, [1, 3, h, w]. Output: planar RGB in 0…1, [1, 3, 4h, 4w].',
    metadata: { source: `${pkg.name}@${pkg.version}`, licence: pkg.license, scale: 4 },
  });
}

async function writeOut(file, data, written) {
  await mkdir(path.dirname(file), { recursive: true });
  await writeFile(file, data);
  written.push(file);
}

function resolveOut(out, fallback) {
  return out ? path.resolve(out) : path.join(root, fallback);
}

/**
 * Writes the editor's model files into `out` (default build/web/models):
 * esrgan-slim-x4.onnx and the licence note LICENCIAS-modelos.txt.
 * Returns the paths written (none when everything was up to date).
 */
export async function buildModels({ out } = {}) {
  const dir = resolveOut(out, 'build/web/models');
  const written = [];
  const { modelFile, shardFiles } = await esrganSources(4);

  const modelOut = path.join(dir, ESRGAN_X4_FILE);
  if (await stale(modelOut, [modelFile, ...shardFiles, thisScript, writerScript])) {
    await writeOut(modelOut, await convertEsrganX4(), written);
  }

  const licenceOut = path.join(dir, LICENCE_FILE);
  const licenceIn = path.join(esrganDir, 'LICENSE');
  if (await stale(licenceOut, [licenceIn, path.join(esrganDir, 'package.json'), thisScript])) {
    const pkg = await packageInfo();
    const text = `El modelo ${ESRGAN_X4_FILE} (ESRGAN slim, ×4) se obtiene de ${pkg.name} ${pkg.version} `
      + `y se distribuye con esta licencia:\n\n${await readFile(licenceIn, 'utf8')}`;
    await writeOut(licenceOut, text, written);
  }
  return written;
}

/**
 * A stand-in for the background-removal model with the same contract:
 * [1, 3, 1024, 1024] in, [1, 1, 1024, 1024] out. A 1 × 1 convolution
 * 0.5 − (R + G + B) / 3 is high on dark pixels and low on light ones.
 */
function matteTestModel() {
  return encodeModel({
    graph: {
      name: 'matte_test',
      nodes: [node('Conv', ['input', 'weight', 'bias'], ['mask'], { kernel_shape: attr.ints([1, 1]) }, 'darkness')],
      initializers: [floatTensor('weight', [1, 3, 1, 1], [-1 / 3, -1 / 3, -1 / 3]), floatTensor('bias', [1], [0.5])],
      inputs: [tensorInfo('input', [1, 3, 1024, 1024])],
      outputs: [tensorInfo('mask', [1, 1, 1024, 1024])],
    },
    producerName: 'trazalia build-models',
    docString: 'Test stand-in for background removal: higher on dark pixels.',
  });
}

/** A valid model that answers an enlargement request with an image of the same size. */
function sameSizeModel() {
  return encodeModel({
    graph: {
      name: 'same_size',
      nodes: [node('Identity', ['input'], ['output'], {}, 'same')],
      inputs: [tensorInfo('input', [1, 3, H, W])],
      outputs: [tensorInfo('output', [1, 3, H, W])],
    },
    producerName: 'trazalia build-models',
    docString: 'Test model whose output is not 4× its input.',
  });
}

/**
 * Writes the test models into `out` (default build/test-models):
 * isnet-general-use.onnx (a tiny model with the background-removal contract),
 * broken.onnx (the first 200 bytes of the ×4 model: a truncated file) and
 * wrong-shape.onnx (output the size of the input, not 4×).
 * Returns the paths written.
 */
export async function buildTestModels({ out } = {}) {
  const dir = resolveOut(out, 'build/test-models');
  const written = [];
  const scripts = [thisScript, writerScript];

  const matteOut = path.join(dir, 'isnet-general-use.onnx');
  if (await stale(matteOut, scripts)) await writeOut(matteOut, matteTestModel(), written);

  const { modelFile, shardFiles } = await esrganSources(4);
  const brokenOut = path.join(dir, 'broken.onnx');
  if (await stale(brokenOut, [modelFile, ...shardFiles, ...scripts])) {
    await writeOut(brokenOut, (await convertEsrganX4()).subarray(0, 200), written);
  }

  const wrongOut = path.join(dir, 'wrong-shape.onnx');
  if (await stale(wrongOut, scripts)) await writeOut(wrongOut, sameSizeModel(), written);
  return written;
}

if (process.argv[1] && import.meta.url === pathToFileURL(path.resolve(process.argv[1])).href) {
  const written = await buildModels();
  for (const f of written) console.log(`modelo: ${path.relative(process.cwd(), f)}`);
}
