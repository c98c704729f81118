// DXF drawings from CAD and other cutter programs (being built).
import type { Editor } from '../core/editor';

/** Adds the drawing of a DXF file as one group named `name`. */
export async function importDxf(ed: Editor, bytes: Uint8Array, name: string): Promise<void> {
  void ed;
  void bytes;
  void name;
  throw new Error('La importación de DXF todavía no está disponible en esta versión.');
}
