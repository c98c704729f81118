// What the user reads when a file cannot be opened or imported. Failures the
// program itself detects are thrown as plain `Error`s (or `UserError`s, which
// also carry the failure behind them) with a message written for the user;
// anything else — the runtime's SyntaxError or TypeError, a library's own
// error class, a decoder's DOMException — is kept for the log (the console,
// which the desktop Host writes to its output) and replaced by a Spanish
// sentence about the kind of file, so the program's insides never reach the
// toast.

/** A failure whose message is written for the user: Spanish, in the user's terms, saying what to do. */
export class UserError extends Error {
  constructor(message: string, options?: { cause?: unknown }) {
    super(message, options);
    this.name = 'UserError';
  }
}

export type FileKind = 'proyecto' | 'imagen' | 'fuente' | 'zip' | 'svg' | 'dxf' | 'pdf' | 'archivo';

/** The sentence for a failure the program did not foresee, by kind of file. */
const UNFORESEEN: Record<FileKind, string> = {
  proyecto: 'El proyecto está dañado o no es un proyecto de Trazalia.',
  imagen: 'La imagen está dañada o no es una imagen.',
  fuente: 'No se pudo leer la fuente: el archivo está dañado o no es una fuente (TTF, OTF o WOFF).',
  zip: 'el archivo no es un ZIP válido',
  svg: 'El SVG está dañado: ábrelo en el programa que lo hizo y guárdalo de nuevo.',
  dxf: 'El DXF está dañado o no se puede leer: guárdalo de nuevo desde el programa que lo hizo.',
  pdf: 'El PDF está dañado o no se puede leer: guárdalo de nuevo desde el programa que lo hizo.',
  archivo: 'El archivo está dañado o no se puede leer.',
};

export const projectMessages = {
  cutOff: 'El proyecto está incompleto o dañado (se cortó al guardarlo o al copiarlo).',
  notProject: 'No es un proyecto de Trazalia',
} as const;

/** The kind of file an extension names, for the messages. */
export function kindOfExtension(ext: string): FileKind {
  switch (ext) {
    case 'trazalia':
      return 'proyecto';
    case 'ttf':
    case 'otf':
    case 'woff':
    case 'woff2':
      return 'fuente';
    case 'zip':
      return 'zip';
    case 'svg':
      return 'svg';
    case 'dxf':
      return 'dxf';
    case 'pdf':
    case 'ai':
      return 'pdf';
    default:
      return 'imagen';
  }
}

/**
 * The message for the user about a failure with a file of a kind; the
 * failure itself goes to the log.
 */
export function failureMessage(err: unknown, kind: FileKind): string {
  if (err instanceof Error && (err instanceof UserError || err.constructor === Error) && err.message) {
    if (err.cause !== undefined) console.warn(`No se pudo abrir un archivo (${kind}):`, err.cause);
    return err.message;
  }
  console.warn(`No se pudo abrir un archivo (${kind}):`, err);
  if (kind === 'proyecto' && err instanceof SyntaxError) return projectMessages.cutOff;
  return UNFORESEEN[kind];
}
