// Readers of outside files run in workers: a damaged or hostile file can make
// a reader work for minutes, and on the page's thread that would freeze the
// editor with the user's work in it. A request to the worker shows a corner
// panel after a second (message, bar, "Cancelar"); cancelling or running past
// the request's time budget ends the worker at once, whatever it was doing,
// and the request fails with a Spanish message. Nothing on the page is
// touched until a complete answer has arrived.
import { UserError } from '../core/failures';
import { taskProgress } from '../ui/toolkit';

/** The user stopped the import: nothing was added, and nothing needs saying beyond that. */
export class ImportCancelled extends UserError {
  constructor() {
    super('Importación cancelada: el diseño queda como estaba.');
    this.name = 'ImportCancelled';
  }
}

/** What a worker of this kind posts: progress (0…1) any number of times, then one answer or one error. */
export type WorkerReply<T> = { progress: number } | { result: T } | { error: string };

export interface WorkerRun {
  /** The panel's message. */
  label: string;
  /** Longest the request may take, in milliseconds. */
  budgetMs: number;
  /** The message when it takes longer. */
  timeoutMessage: string;
}

/** One reader worker, made on first use and kept for the requests of one import. */
export class ReaderWorker {
  private worker: Worker | null = null;

  constructor(private readonly make: () => Worker) {}

  /** Sends a request and waits for its answer, with the panel, the budget and the cancel. */
  run<T>(request: unknown, transfer: Transferable[], o: WorkerRun): Promise<T> {
    const worker = (this.worker ??= this.make());
    return new Promise<T>((resolve, reject) => {
      let done = false;
      const finish = (end: () => void, kill: boolean): void => {
        if (done) return;
        done = true;
        clearTimeout(timer);
        panel.close();
        worker.removeEventListener('message', onMessage);
        worker.removeEventListener('error', onError);
        if (kill) this.end();
        end();
      };
      const panel = taskProgress(o.label, () => finish(() => reject(new ImportCancelled()), true));
      const timer = setTimeout(() => finish(() => reject(new UserError(o.timeoutMessage)), true), o.budgetMs);
      const onMessage = (e: MessageEvent): void => {
        const m = e.data as WorkerReply<T>;
        if ('progress' in m) panel.set(o.label, m.progress);
        else if ('result' in m) finish(() => resolve(m.result), false);
        else finish(() => reject(new UserError(m.error)), true);
      };
      const onError = (e: ErrorEvent): void => {
        e.preventDefault();
        finish(() => reject(new Error(e.message || 'el lector se detuvo')), true);
      };
      worker.addEventListener('message', onMessage);
      worker.addEventListener('error', onError);
      worker.postMessage(request, transfer);
    });
  }

  /** Ends the worker (the next request makes a new one). */
  end(): void {
    this.worker?.terminate();
    this.worker = null;
  }
}
