// Writes ONNX model files: the protobuf wire format of ModelProto and the
// messages it holds, encoded by hand so the build needs no protobuf or ONNX
// package. Only what our converted and test models use is covered: nodes with
// scalar and list attributes, float32 and int64 initializers, and tensor
// inputs and outputs whose dimensions are fixed numbers or named parameters.
//
// Usage:
//   const bytes = encodeModel({
//     graph: {
//       name: 'g',
//       inputs: [tensorInfo('x', [1, 3, 'height', 'width'])],
//       outputs: [tensorInfo('y', [1, 3, 'height', 'width'])],
//       initializers: [floatTensor('k', [1], [2])],
//       nodes: [node('Mul', ['x', 'k'], ['y'])],
//     },
//   });

/** Element types of TensorProto.DataType that this writer produces. */
export const DataType = Object.freeze({ FLOAT: 1, INT64: 7 });

/** AttributeProto.AttributeType values. */
const AttributeType = Object.freeze({ FLOAT: 1, INT: 2, STRING: 3, INTS: 7 });

// Protobuf wire types.
const VARINT = 0;
const LEN = 2;
const FIXED32 = 5;

const utf8 = new TextEncoder();

/** Collects the bytes of one message, field by field. */
class MessageWriter {
  constructor() {
    this.parts = [];
    this.length = 0;
  }

  bytes(data) {
    this.parts.push(data);
    this.length += data.length;
  }

  /** Unsigned LEB128; negative int64 values take their 64-bit two's complement (10 bytes). */
  varint(value) {
    let v = BigInt.asUintN(64, BigInt(value));
    const out = [];
    do {
      let byte = Number(v & 0x7fn);
      v >>= 7n;
      if (v !== 0n) byte |= 0x80;
      out.push(byte);
    } while (v !== 0n);
    this.bytes(Uint8Array.from(out));
  }

  tag(field, wireType) {
    this.varint((field << 3) | wireType);
  }

  int(field, value) {
    this.tag(field, VARINT);
    this.varint(value);
  }

  float(field, value) {
    this.tag(field, FIXED32);
    const b = new Uint8Array(4);
    new DataView(b.buffer).setFloat32(0, value, true);
    this.bytes(b);
  }

  blob(field, data) {
    this.tag(field, LEN);
    this.varint(data.length);
    this.bytes(data);
  }

  string(field, text) {
    this.blob(field, utf8.encode(text));
  }

  message(field, writer) {
    this.blob(field, writer.finish());
  }

  finish() {
    const out = new Uint8Array(this.length);
    let at = 0;
    for (const p of this.parts) {
      out.set(p, at);
      at += p.length;
    }
    return out;
  }
}

/** Attribute values for `node`: each says which protobuf field and type it is written as. */
export const attr = Object.freeze({
  int: (value) => ({ type: AttributeType.INT, value }),
  float: (value) => ({ type: AttributeType.FLOAT, value }),
  string: (value) => ({ type: AttributeType.STRING, value }),
  ints: (values) => ({ type: AttributeType.INTS, value: [...values] }),
});

/**
 * A graph node. `attributes` maps names to values made with `attr`.
 * An empty string in `inputs` leaves an optional input out.
 */
export function node(opType, inputs, outputs, attributes = {}, name = '') {
  for (const [key, a] of Object.entries(attributes)) {
    if (!a || !Object.values(AttributeType).includes(a.type)) {
      throw new Error(`attribute ${key} of ${opType} must be made with attr.*`);
    }
  }
  return { opType, inputs: [...inputs], outputs: [...outputs], attributes, name };
}

function checkDims(name, dims, count) {
  const expected = dims.reduce((a, d) => a * d, 1);
  if (dims.some((d) => !Number.isInteger(d) || d < 0)) throw new Error(`tensor ${name}: bad dims ${dims}`);
  if (expected !== count) throw new Error(`tensor ${name}: ${count} values for dims [${dims}]`);
}

/** A float32 initializer, stored little-endian in raw_data. */
export function floatTensor(name, dims, values) {
  checkDims(name, dims, values.length);
  const raw = new Uint8Array(values.length * 4);
  const view = new DataView(raw.buffer);
  for (let i = 0; i < values.length; i++) view.setFloat32(i * 4, values[i], true);
  return { name, dims: [...dims], dataType: DataType.FLOAT, raw };
}

/** An int64 initializer (shapes, axes), stored little-endian in raw_data. */
export function int64Tensor(name, dims, values) {
  checkDims(name, dims, values.length);
  const raw = new Uint8Array(values.length * 8);
  const view = new DataView(raw.buffer);
  for (let i = 0; i < values.length; i++) view.setBigInt64(i * 8, BigInt(values[i]), true);
  return { name, dims: [...dims], dataType: DataType.INT64, raw };
}

/**
 * A graph input or output of tensor type. Each dimension is a number (fixed),
 * a string (a named parameter such as "height", fixed only when the model runs)
 * or null (unknown).
 */
export function tensorInfo(name, dims, elemType = DataType.FLOAT) {
  return { name, dims: [...dims], elemType };
}

function encodeAttribute(name, a) {
  const w = new MessageWriter();
  w.string(1, name);
  switch (a.type) {
    case AttributeType.FLOAT: w.float(2, a.value); break;
    case AttributeType.INT: w.int(3, a.value); break;
    case AttributeType.STRING: w.string(4, a.value); break;
    case AttributeType.INTS: for (const v of a.value) w.int(8, v); break;
  }
  w.int(20, a.type);
  return w;
}

function encodeNode(n) {
  const w = new MessageWriter();
  for (const i of n.inputs) w.string(1, i);
  for (const o of n.outputs) w.string(2, o);
  if (n.name) w.string(3, n.name);
  w.string(4, n.opType);
  for (const [key, a] of Object.entries(n.attributes)) w.message(5, encodeAttribute(key, a));
  return w;
}

function encodeTensor(t) {
  const w = new MessageWriter();
  for (const d of t.dims) w.int(1, d);
  w.int(2, t.dataType);
  w.string(8, t.name);
  w.blob(9, t.raw);
  return w;
}

function encodeValueInfo(v) {
  const shape = new MessageWriter();
  for (const d of v.dims) {
    const dim = new MessageWriter();
    if (typeof d === 'number') dim.int(1, d);
    else if (typeof d === 'string') dim.string(2, d);
    shape.message(1, dim);
  }
  const tensorType = new MessageWriter();
  tensorType.int(1, v.elemType);
  tensorType.message(2, shape);
  const type = new MessageWriter();
  type.message(1, tensorType);
  const w = new MessageWriter();
  w.string(1, v.name);
  w.message(2, type);
  return w;
}

function encodeGraph(g) {
  const w = new MessageWriter();
  for (const n of g.nodes) w.message(1, encodeNode(n));
  w.string(2, g.name ?? 'graph');
  for (const t of g.initializers ?? []) w.message(5, encodeTensor(t));
  if (g.docString) w.string(10, g.docString);
  for (const v of g.inputs) w.message(11, encodeValueInfo(v));
  for (const v of g.outputs) w.message(12, encodeValueInfo(v));
  return w;
}

/**
 * The bytes of a whole model file. `opset` is the version of the default
 * (ai.onnx) operator set the nodes use; `metadata` is a map of strings kept
 * in the file's metadata_props.
 */
export function encodeModel({
  graph,
  irVersion = 8,
  opset = 17,
  producerName = 'trazalia',
  producerVersion = '',
  docString = '',
  metadata = {},
}) {
  if (opset < 13) throw new Error('the default operator set must be 13 or later');
  const w = new MessageWriter();
  w.int(1, irVersion);
  w.string(2, producerName);
  if (producerVersion) w.string(3, producerVersion);
  if (docString) w.string(6, docString);
  w.message(7, encodeGraph(graph));
  const opsetId = new MessageWriter();
  opsetId.string(1, '');
  opsetId.int(2, opset);
  w.message(8, opsetId);
  for (const [key, value] of Object.entries(metadata)) {
    const entry = new MessageWriter();
    entry.string(1, key);
    entry.string(2, String(value));
    w.message(14, entry);
  }
  return w.finish();
}
