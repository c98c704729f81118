// Undo and redo over whole-document snapshots. A burst of changes settles for
// 120 ms and becomes one snapshot; snapshots are texts compared as texts, so a
// change that changes nothing adds no step. Image texts longer than 512
// characters are interned, so fifty snapshots of a page with photographs hold
// each photograph once.
import type { Editor, DocRecord } from './editor';
import { persistedProperties } from './editor';

export const MAX_SNAPSHOTS = 50;
export const RECORD_DELAY_MS = 120;
export const INTERN_MIN_LENGTH = 512;

const IMAGE_FIELDS = ['src', 'origSrc', 'vPerspSrc'] as const;

/** A serialised object as the canvas library writes it. */
export interface SerialObject {
  type?: string;
  objects?: SerialObject[];
  clipPath?: SerialObject;
  [key: string]: unknown;
}

/**
 * Calls visit for each object of the list, then walks its group members
 * recursively, then visits its clip path (one level: the clip path's own
 * members are not walked).
 */
export function walkObjects(list: SerialObject[] | undefined, visit: (o: SerialObject) => void): void {
  for (const o of list ?? []) {
    visit(o);
    if (Array.isArray(o.objects)) walkObjects(o.objects, visit);
    if (o.clipPath && typeof o.clipPath === 'object') visit(o.clipPath);
  }
}

interface Snapshot {
  doc: DocRecord;
  canvas: { objects?: SerialObject[]; [key: string]: unknown };
}

export class History {
  stack: string[] = [];
  idx = -1;
  restoring = false;
  timer: ReturnType<typeof setTimeout> | undefined;
  readonly images = new Map<string, string>();
  readonly imageKeys = new Map<string, string>();
  /** Loads the font faces a snapshot's texts use before it is shown; set by the font library. */
  prepareFonts: ((canvasJson: Snapshot['canvas']) => Promise<void>) | undefined;

  constructor(private readonly ed: Editor) {
    const c = ed.canvas;
    const schedule = () => this.schedule();
    c.on('object:modified', schedule);
    c.on('object:added', () => {
      if (ed.suspendHistory === 0) this.schedule();
    });
    c.on('object:removed', () => {
      if (ed.suspendHistory === 0) this.schedule();
    });
    c.on('text:editing:exited', schedule);
    c.on('path:created', schedule);
    ed.on('commit', schedule);
    ed.on('doc', schedule);
  }

  canUndo(): boolean {
    return this.idx > 0;
  }

  canRedo(): boolean {
    return this.idx < this.stack.length - 1;
  }

  schedule(): void {
    if (this.restoring) return;
    clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      this.timer = undefined;
      this.record();
    }, RECORD_DELAY_MS);
  }

  private cancelPending(): void {
    clearTimeout(this.timer);
    this.timer = undefined;
  }

  /** The current state as a snapshot text. */
  snapshot(): string {
    const canvas = this.ed.canvas.toObject(persistedProperties) as Snapshot['canvas'];
    walkObjects(canvas.objects, (o) => {
      for (const f of IMAGE_FIELDS) {
        const v = o[f];
        if (typeof v === 'string' && v.length > INTERN_MIN_LENGTH) o[f] = this.intern(v);
      }
    });
    return JSON.stringify({ doc: this.ed.doc, canvas });
  }

  private intern(text: string): string {
    let key = this.imageKeys.get(text);
    if (key === undefined) {
      key = `@img${this.imageKeys.size}`;
      this.imageKeys.set(text, key);
      this.images.set(key, text);
    }
    return key;
  }

  record(): void {
    if (this.restoring || this.ed.suspendHistory > 0) return;
    const snap = this.snapshot();
    if (this.idx >= 0 && this.stack[this.idx] === snap) return;
    this.stack.length = this.idx + 1;
    this.stack.push(snap);
    if (this.stack.length > MAX_SNAPSHOTS) this.stack.shift();
    this.idx = this.stack.length - 1;
    this.ed.emit('history');
  }

  reset(): void {
    this.cancelPending();
    this.stack = [];
    this.idx = -1;
    this.record();
  }

  async undo(): Promise<void> {
    this.cancelPending();
    if (!this.canUndo()) return;
    this.idx--;
    await this.restore(this.stack[this.idx]);
  }

  async redo(): Promise<void> {
    if (!this.canRedo()) return;
    this.idx++;
    await this.restore(this.stack[this.idx]);
  }

  async restore(text: string): Promise<void> {
    const ed = this.ed;
    this.restoring = true;
    try {
      const snap = JSON.parse(text) as Snapshot;
      walkObjects(snap.canvas.objects, (o) => {
        for (const f of IMAGE_FIELDS) {
          const v = o[f];
          if (typeof v === 'string' && v.startsWith('@img')) o[f] = this.images.get(v) ?? v;
        }
      });
      const sizeChanged = snap.doc.widthMm !== ed.doc.widthMm || snap.doc.heightMm !== ed.doc.heightMm;
      ed.doc = structuredClone(snap.doc);
      if (this.prepareFonts) {
        try {
          await this.prepareFonts(snap.canvas);
        } catch {
          // faces that cannot be loaded show in a fallback face
        }
      }
      ed.canvas.discardActiveObject();
      ed.suspendHistory++;
      try {
        await ed.canvas.loadFromJSON(snap.canvas);
      } finally {
        ed.suspendHistory--;
      }
      if (sizeChanged) ed.fitPage();
      ed.canvas.requestRenderAll();
      ed.emit('changed');
      ed.emit('selection');
      ed.emit('doc-loaded');
    } finally {
      this.restoring = false;
      ed.emit('history');
    }
  }
}
