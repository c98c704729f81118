// Resampling an image through a projective map. The graphics card does it
// when the view offers WebGL2: the source is uploaded once as premultiplied
// RGBA with mipmaps (so strong reductions do not alias), and each output tile
// is one triangle whose fragment program maps its pixel back into the source.
// Otherwise the engine does it on the processor, bilinear on premultiplied
// RGBA, band by band. Both give a surface of the output size holding the
// warped source, transparent outside it.
import type { Engine, Warper } from '../engine';
import { mulMat, type Mat3 } from '../geometry/projective';
import { newSurface, context, type Surface } from './surfaces';

export interface Box {
  x: number;
  y: number;
  w: number;
  h: number;
}

/** The matrix failure of a degenerate quad or selection box. */
export const INVALID_SHAPE = 'La forma de la perspectiva no es válida.';

/** Rows the processor path renders per engine call (a 16000-pixel-wide band is 16 MB). */
const BAND_ROWS = 256;

const VERTEX = `#version 300 es
void main() {
  // One triangle that covers the whole viewport.
  vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
  gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}`;

const FRAGMENT = `#version 300 es
precision highp float;
uniform sampler2D src;
uniform mat3 toSource;   // output pixel → source unit coordinates
uniform vec2 tileOrigin; // the tile's top-left output pixel
uniform float tileHeight;
out vec4 colour;
void main() {
  vec2 p = vec2(tileOrigin.x + gl_FragCoord.x, tileOrigin.y + tileHeight - gl_FragCoord.y);
  vec3 q = toSource * vec3(p, 1.0);
  vec2 uv = q.xy / q.z;
  // Sampled for every pixel so neighbours keep consistent derivatives for the mipmap choice.
  vec4 s = texture(src, uv);
  vec2 width = max(fwidth(uv), vec2(1e-7));
  vec2 cover = clamp(min(uv, 1.0 - uv) / width + 0.5, 0.0, 1.0);
  float a = q.z > 0.0 ? cover.x * cover.y : 0.0;
  colour = s * a;
}`;

/** The 3 × 3 inverse, or a failure with the degenerate-shape message. */
export function invertOrFail(engine: Engine, m: Mat3): Float64Array {
  const inv = engine.invert3(m);
  if (!inv) throw new Error(INVALID_SHAPE);
  return inv;
}

/**
 * Output pixels → source unit coordinates for a source-to-scene map H, a box
 * and a density. The whole pixels of the output cover the box exactly (each
 * axis scaled by box size ÷ pixel count), so an image placed over the box
 * shows every point where the map puts it.
 */
export function outputToSource(engine: Engine, H: Mat3, box: Box, density: number): number[] {
  const { w, h } = outputSize(box, density);
  const sx = box.w > 0 ? box.w / w : 1 / density, sy = box.h > 0 ? box.h / h : 1 / density;
  const pixelToScene = [sx, 0, box.x, 0, sy, box.y, 0, 0, 1];
  return mulMat(invertOrFail(engine, H), pixelToScene);
}

/** Output size in pixels of a box at a density. */
export function outputSize(box: Box, density: number): { w: number; h: number } {
  return { w: Math.max(1, Math.round(box.w * density)), h: Math.max(1, Math.round(box.h * density)) };
}

interface Gpu {
  gl: WebGL2RenderingContext;
  /** Drawn by a software renderer (SwiftShader, llvmpipe) rather than a graphics card. */
  software: boolean;
  program: WebGLProgram;
  texture: WebGLTexture;
  maxTile: number;
}

export class PerspectiveRenderer {
  private gpu: Gpu | null = null;
  private warper: Warper | null = null;

  private constructor(
    private readonly engine: Engine,
    private readonly source: CanvasImageSource,
    readonly width: number,
    readonly height: number,
  ) {}

  /**
   * A renderer for a source of its natural size; the graphics card is tried
   * first unless `cpuOnly`, and any failure there leaves the processor path.
   */
  static create(engine: Engine, source: CanvasImageSource, width: number, height: number, cpuOnly = false): PerspectiveRenderer {
    const r = new PerspectiveRenderer(engine, source, width, height);
    if (!cpuOnly) {
      try {
        r.gpu = setupGpu(source, width, height);
      } catch (err) {
        console.warn('Perspectiva sin tarjeta gráfica:', err);
        r.gpu = null;
      }
    }
    return r;
  }

  get usesGPU(): boolean {
    return !!this.gpu;
  }

  /** The processor path's engine state, the source read once. */
  private cpu(): Warper {
    if (this.warper) return this.warper;
    const s = newSurface(this.width, this.height);
    const ctx = context(s);
    ctx.drawImage(this.source, 0, 0);
    const pixels = ctx.getImageData(0, 0, this.width, this.height).data;
    const w = this.engine.warper();
    if (!w.setSource(pixels, this.width, this.height)) {
      w.dispose();
      throw new Error('No hay memoria suficiente para esta imagen.');
    }
    // The surface is not needed any more; shrinking it frees its pixels now.
    s.width = s.height = 1;
    this.warper = w;
    return w;
  }

  private target(box: Box, density: number, reuse?: Surface | null): { out: Surface; w: number; h: number } {
    const { w, h } = outputSize(box, density);
    let out: Surface;
    if (reuse && reuse.width === w && reuse.height === h) {
      out = reuse;
      context(out).clearRect(0, 0, w, h);
    } else {
      out = newSurface(w, h);
    }
    return { out, w, h };
  }

  /** The source warped by H (source unit square → scene) over the box at a density, in one go. */
  render(H: Mat3, box: Box, density: number, reuse?: Surface | null): Surface {
    const M = outputToSource(this.engine, H, box, density);
    const { out, w, h } = this.target(box, density, reuse);
    if (this.gpu) drawGpu(this.gpu, M, out, w, h);
    else {
      const ctx = context(out);
      const band = new ImageData(w, Math.min(BAND_ROWS, h));
      for (let y0 = 0; y0 < h; y0 += BAND_ROWS) this.renderBand(ctx, band, M, w, h, y0);
    }
    return out;
  }

  /** True when the view's WebGL2 is drawn by a software renderer, not a graphics card. */
  get softwareGl(): boolean {
    return !!this.gpu?.software;
  }

  /**
   * As `render`, for the full-size result, giving the interface a turn
   * between bands on the processor path. A WebGL2 drawn in software is
   * slower than the engine for this (20 megapixels: about 2.7 s against
   * 0.6 s, most of it copying the drawing out of WebGL), so the engine does
   * the full-size image then unless `path` asks for one.
   */
  async renderLarge(H: Mat3, box: Box, density: number, path?: 'gpu' | 'cpu'): Promise<Surface> {
    const M = outputToSource(this.engine, H, box, density);
    const { out, w, h } = this.target(box, density);
    const gpu = path === 'cpu' ? false : path === 'gpu' || !this.gpu?.software;
    if (this.gpu && gpu) {
      drawGpu(this.gpu, M, out, w, h);
      return out;
    }
    const ctx = context(out);
    const band = new ImageData(w, Math.min(BAND_ROWS, h));
    for (let y0 = 0; y0 < h; y0 += BAND_ROWS) {
      this.renderBand(ctx, band, M, w, h, y0);
      await new Promise((r) => setTimeout(r, 0));
    }
    return out;
  }

  private renderBand(ctx: CanvasRenderingContext2D, band: ImageData, M: Mat3, w: number, h: number, y0: number): void {
    const y1 = Math.min(h, y0 + band.height);
    const rows = y1 - y0;
    const warper = this.cpu();
    const target = rows === band.height ? band : new ImageData(w, rows);
    warper.renderInto(M, w, h, y0, y1, target.data);
    ctx.putImageData(target, 0, y0);
  }

  dispose(): void {
    if (this.gpu) {
      const { gl, program, texture } = this.gpu;
      gl.deleteTexture(texture);
      gl.deleteProgram(program);
      gl.getExtension('WEBGL_lose_context')?.loseContext();
      this.gpu = null;
    }
    this.warper?.dispose();
    this.warper = null;
  }
}

function compile(gl: WebGL2RenderingContext, type: number, text: string): WebGLShader {
  const s = gl.createShader(type);
  if (!s) throw new Error('shader');
  gl.shaderSource(s, text);
  gl.compileShader(s);
  if (!gl.getShaderParameter(s, gl.COMPILE_STATUS)) {
    const log = gl.getShaderInfoLog(s) || 'shader';
    gl.deleteShader(s);
    throw new Error(log);
  }
  return s;
}

function setupGpu(source: CanvasImageSource, width: number, height: number): Gpu {
  const surface = document.createElement('canvas');
  surface.width = surface.height = 1;
  const gl = surface.getContext('webgl2', { premultipliedAlpha: true, preserveDrawingBuffer: true, antialias: false, alpha: true });
  if (!gl) throw new Error('sin WebGL2');
  try {
    const vs = compile(gl, gl.VERTEX_SHADER, VERTEX);
    const fs = compile(gl, gl.FRAGMENT_SHADER, FRAGMENT);
    const program = gl.createProgram();
    if (!program) throw new Error('programa');
    gl.attachShader(program, vs);
    gl.attachShader(program, fs);
    gl.linkProgram(program);
    gl.deleteShader(vs);
    gl.deleteShader(fs);
    if (!gl.getProgramParameter(program, gl.LINK_STATUS)) throw new Error(gl.getProgramInfoLog(program) || 'programa');

    // A source beyond the largest texture is drawn smaller first.
    const maxTexture = gl.getParameter(gl.MAX_TEXTURE_SIZE) as number;
    let upload: CanvasImageSource = source;
    if (Math.max(width, height) > maxTexture) {
      const k = maxTexture / Math.max(width, height);
      const small = newSurface(Math.max(1, Math.floor(width * k)), Math.max(1, Math.floor(height * k)));
      const ctx = context(small);
      ctx.imageSmoothingEnabled = true;
      ctx.imageSmoothingQuality = 'high';
      ctx.drawImage(source, 0, 0, small.width, small.height);
      upload = small;
    }
    const texture = gl.createTexture();
    if (!texture) throw new Error('textura');
    gl.bindTexture(gl.TEXTURE_2D, texture);
    gl.pixelStorei(gl.UNPACK_PREMULTIPLY_ALPHA_WEBGL, true);
    gl.pixelStorei(gl.UNPACK_COLORSPACE_CONVERSION_WEBGL, gl.NONE);
    gl.pixelStorei(gl.UNPACK_FLIP_Y_WEBGL, false);
    gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA8, gl.RGBA, gl.UNSIGNED_BYTE, upload as TexImageSource);
    if (gl.getError() !== gl.NO_ERROR) throw new Error('textura');
    gl.generateMipmap(gl.TEXTURE_2D);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.LINEAR_MIPMAP_LINEAR);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, gl.LINEAR);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE);
    const aniso = gl.getExtension('EXT_texture_filter_anisotropic');
    if (aniso) {
      const most = gl.getParameter(aniso.MAX_TEXTURE_MAX_ANISOTROPY_EXT) as number;
      gl.texParameterf(gl.TEXTURE_2D, aniso.TEXTURE_MAX_ANISOTROPY_EXT, Math.min(16, most));
    }
    const viewport = gl.getParameter(gl.MAX_VIEWPORT_DIMS) as Int32Array;
    const maxTile = Math.min(4096, viewport[0], viewport[1], gl.getParameter(gl.MAX_RENDERBUFFER_SIZE) as number);
    const info = gl.getExtension('WEBGL_debug_renderer_info');
    const renderer = info ? String(gl.getParameter(info.UNMASKED_RENDERER_WEBGL)) : '';
    const software = /swiftshader|llvmpipe|softpipe|software/i.test(renderer);
    return { gl, software, program, texture, maxTile };
  } catch (err) {
    gl.getExtension('WEBGL_lose_context')?.loseContext();
    throw err;
  }
}

function drawGpu(g: Gpu, M: Mat3, out: Surface, w: number, h: number): void {
  const { gl, program, texture, maxTile } = g;
  const ctx = context(out);
  gl.useProgram(program);
  gl.activeTexture(gl.TEXTURE0);
  gl.bindTexture(gl.TEXTURE_2D, texture);
  gl.uniform1i(gl.getUniformLocation(program, 'src'), 0);
  // GLSL matrices are column-major: the transpose of the row-order numbers.
  gl.uniformMatrix3fv(gl.getUniformLocation(program, 'toSource'), true, Float32Array.from(M as ArrayLike<number>));
  const origin = gl.getUniformLocation(program, 'tileOrigin');
  const height = gl.getUniformLocation(program, 'tileHeight');
  gl.disable(gl.BLEND);
  for (let ty = 0; ty < h; ty += maxTile) {
    for (let tx = 0; tx < w; tx += maxTile) {
      const tw = Math.min(maxTile, w - tx), th = Math.min(maxTile, h - ty);
      if (gl.canvas.width !== tw || gl.canvas.height !== th) {
        gl.canvas.width = tw;
        gl.canvas.height = th;
      }
      gl.viewport(0, 0, tw, th);
      gl.clearColor(0, 0, 0, 0);
      gl.clear(gl.COLOR_BUFFER_BIT);
      gl.uniform2f(origin, tx, ty);
      gl.uniform1f(height, th);
      gl.drawArrays(gl.TRIANGLES, 0, 3);
      ctx.drawImage(gl.canvas as HTMLCanvasElement, tx, ty);
    }
  }
}
