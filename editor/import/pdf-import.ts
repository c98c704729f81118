// Vector artwork from PDF and PDF-compatible ".ai" files (being built).
import type { Editor } from '../core/editor';

/** Adds the first page's artwork of a PDF or ".ai" file as one group named `name`. */
export async function importPdf(ed: Editor, bytes: Uint8Array, name: string, ext: string): Promise<void> {
  void ed;
  void bytes;
  void name;
  void ext;
  throw new Error('La importación de PDF todavía no está disponible en esta versión.');
}
