// Text to curves: a text object becomes a path whose outlines are the glyph
// outlines of the very font file it is drawn with, laid out by the drawing
// surface's own text metrics and placed exactly where the text is drawn.
import { Path, type FabricObject, type Group, type Textbox } from 'fabric';
import { adoptTransform } from '../geometry/shapes-to-curves';
import type { EdObject } from '../core/editor';
import { getOpenTypeFont, normWeight } from './fonts';

/** Line box of the drawing surface: 1.13 × the font size. */
export const LINE_BOX = 1.13;
/** Where the baseline sits in the line box, from its bottom. */
export const FONT_SIZE_FRACTION = 0.222;
export const SYNTH_SLANT_DEG = 12;
const UNDERLINE_TOP = 0.1;
const STRIKE_TOP = -0.28;
const BAR_THICKNESS = 0.06;

/** A command of a glyph outline (y grows downwards). */
export interface OutlineCommand {
  type: 'M' | 'L' | 'C' | 'Q' | 'Z';
  x?: number;
  y?: number;
  x1?: number;
  y1?: number;
  x2?: number;
  y2?: number;
}

/** What the layout needs of a parsed font. */
export interface GlyphFont {
  unitsPerEm: number;
  charToGlyph(ch: string): GlyphLike;
  getKerningValue(left: GlyphLike, right: GlyphLike): number;
}

export interface GlyphLike {
  advanceWidth?: number;
  getPath(x: number, y: number, size: number): { commands: OutlineCommand[] };
}

/** Three decimals, shortest form. */
export function num3(v: number): string {
  const r = Math.round(v * 1000) / 1000;
  return String(Object.is(r, -0) ? 0 : r);
}

/** Outline data: commands concatenated, numbers rounded to three decimals. */
export function outlineData(commands: readonly OutlineCommand[]): string {
  let d = '';
  for (const c of commands) {
    switch (c.type) {
      case 'M':
      case 'L':
        d += `${c.type}${num3(c.x!)} ${num3(c.y!)}`;
        break;
      case 'C':
        d += `C${num3(c.x1!)} ${num3(c.y1!)} ${num3(c.x2!)} ${num3(c.y2!)} ${num3(c.x!)} ${num3(c.y!)}`;
        break;
      case 'Q':
        d += `Q${num3(c.x1!)} ${num3(c.y1!)} ${num3(c.x!)} ${num3(c.y!)}`;
        break;
      case 'Z':
        d += 'Z';
        break;
    }
  }
  return d;
}

/**
 * Lays out one line glyph by glyph: kerning from the second character on,
 * advances, and `spacing` (charSpacing / 1000) × size after every character.
 */
export function layoutLine(
  font: GlyphFont,
  text: string,
  x: number,
  y: number,
  size: number,
  spacing: number,
): { commands: OutlineCommand[]; width: number } {
  const scale = size / font.unitsPerEm;
  let pen = x;
  let prev: GlyphLike | null = null;
  const commands: OutlineCommand[] = [];
  for (const ch of Array.from(text)) {
    const glyph = font.charToGlyph(ch);
    if (prev) {
      try {
        pen += (font.getKerningValue(prev, glyph) || 0) * scale;
      } catch {
        // a failing kerning lookup adds nothing
      }
    }
    commands.push(...glyph.getPath(pen, y, size).commands);
    pen += (glyph.advanceWidth || 0) * scale + spacing * size;
    prev = glyph;
  }
  return { commands, width: pen - x };
}

/** Leans every point of a line right by 12° about its baseline. */
export function slant(commands: OutlineCommand[], baseline: number): OutlineCommand[] {
  const t = Math.tan((SYNTH_SLANT_DEG * Math.PI) / 180);
  return commands.map((c) => {
    const o = { ...c };
    if (o.x !== undefined) o.x -= (o.y! - baseline) * t;
    if (o.x1 !== undefined) o.x1 -= (o.y1! - baseline) * t;
    if (o.x2 !== undefined) o.x2 -= (o.y2! - baseline) * t;
    return o;
  });
}

function bar(left: number, right: number, top: number, thickness: number): string {
  return `M${left} ${top}L${right} ${top}L${right} ${top + thickness}L${left} ${top + thickness}Z `;
}

function isText(o: FabricObject): o is Textbox {
  return o.type === 'textbox' || o.type === 'i-text' || o.type === 'text';
}

/** The text as one path of glyph outlines, not yet on the page; null when impossible. */
export async function textObjectToPath(text: FabricObject): Promise<Path | null> {
  if (!isText(text)) return null;
  const t = text as Textbox & EdObject;
  let got: Awaited<ReturnType<typeof getOpenTypeFont>>;
  try {
    got = await getOpenTypeFont(t.fontFamily, normWeight(t.fontWeight), t.fontStyle === 'italic');
  } catch {
    return null;
  }
  if (!got || !got.font) return null;
  const font = got.font as unknown as GlyphFont;
  t.initDimensions();
  const lines = t.textLines;
  const s = t.fontSize;
  const spacing = (t.charSpacing || 0) / 1000;
  const heights = lines.map((_, i) => t.getHeightOfLine(i));
  const total = heights.reduce((a, h, i) => a + (i === lines.length - 1 ? h / t.lineHeight : h), 0);
  const boxW = t.width;
  let top = -total / 2;
  let d = '';
  for (let i = 0; i < lines.length; i++) {
    const lineBox = heights[i] / t.lineHeight || LINE_BOX * s;
    const baseline = top + (1 - FONT_SIZE_FRACTION) * lineBox;
    top += heights[i];
    const line = lines[i];
    if (!line.trim()) continue;
    const lineW = t.getLineWidth(i);
    const align = t.textAlign;
    const offset = align === 'center' ? (boxW - lineW) / 2 : align === 'right' ? boxW - lineW : 0;
    const start = -boxW / 2 + offset;
    const laid = layoutLine(font, line, start, baseline, s, spacing);
    const commands = got.synthItalic ? slant(laid.commands, baseline) : laid.commands;
    d += outlineData(commands) + ' ';
    if (t.underline) d += bar(start, start + laid.width, baseline + UNDERLINE_TOP * s, BAR_THICKNESS * s);
    if (t.linethrough) d += bar(start, start + laid.width, baseline + STRIKE_TOP * s, BAR_THICKNESS * s);
  }
  if (!d.trim()) return null;
  const path = new Path(d, {
    fill: t.fill,
    stroke: t.stroke,
    strokeWidth: t.strokeWidth,
    strokeUniform: t.strokeUniform,
    opacity: t.opacity,
    fillRule: 'nonzero',
  });
  adoptTransform(path, t);
  (path as EdObject).name = `${t.name || 'Texto'} (curvas)`;
  return path;
}

/**
 * Replaces every convertible text in a container (the page or a group, at
 * any depth) by its path, in place; returns each family that could not be
 * converted once, in the order first met.
 */
export async function allTextToCurves(container: {
  getObjects(): FabricObject[];
  remove(...o: FabricObject[]): unknown;
  insertAt(i: number, ...o: FabricObject[]): unknown;
}): Promise<string[]> {
  const failed: string[] = [];
  for (const o of [...container.getObjects()]) {
    if (o.type === 'group') {
      for (const f of await allTextToCurves(o as Group)) if (!failed.includes(f)) failed.push(f);
      continue;
    }
    if (!isText(o)) continue;
    const path = await textObjectToPath(o);
    if (!path) {
      const family = (o as Textbox).fontFamily;
      if (!failed.includes(family)) failed.push(family);
      continue;
    }
    const at = container.getObjects().indexOf(o);
    container.remove(o);
    container.insertAt(at, path);
  }
  return failed;
}

/** What the command needs of the shape conversion (texts go through textObjectToPath). */
export interface CurveConversion {
  isCurvable(o: FabricObject): boolean;
  convertToCurves(o: FabricObject): Promise<FabricObject | null>;
}

/**
 * The command "Convertir a curvas": the selected texts and basic shapes are
 * replaced in place by paths, as one undo step.
 */
export async function toCurves(
  ed: import('../core/editor').Editor,
  conversion: CurveConversion,
  toast: (message: string, kind?: 'info' | 'error', ms?: number) => void,
): Promise<void> {
  const targets = ed.selected().filter((o) => conversion.isCurvable(o));
  if (!targets.length) {
    toast('Selecciona un texto o una forma (rectángulo, elipse, polígono, línea).');
    return;
  }
  const c = ed.canvas;
  c.discardActiveObject();
  const results: FabricObject[] = [];
  const failed: string[] = [];
  ed.suspendHistory++;
  try {
    for (const o of targets) {
      let made: FabricObject | null = null;
      try {
        made = await conversion.convertToCurves(o);
      } catch {
        made = null;
      }
      if (!made) {
        failed.push((o as Textbox).fontFamily);
        continue;
      }
      const at = c.getObjects().indexOf(o);
      c.remove(o);
      c.insertAt(at, made);
      results.push(made);
    }
  } finally {
    ed.suspendHistory--;
  }
  if (results.length === 1) c.setActiveObject(results[0]);
  else if (results.length > 1) {
    const { ActiveSelection } = await import('fabric');
    c.setActiveObject(new ActiveSelection(results, { canvas: c }));
  }
  c.requestRenderAll();
  ed.emit('commit');
  ed.emit('changed');
  if (failed.length) {
    toast(
      `No se pudo convertir: la fuente «${failed[0]}» no tiene archivo. Usa «Fuentes de Windows» o carga el archivo TTF/OTF.`,
      'error',
      6000,
    );
  }
}
