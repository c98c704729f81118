// User actions as one table: menus, shortcuts, toolbar and panel buttons call
// the same named actions, so a key and its menu item can never drift apart.
import { toast } from './toolkit';

export interface Action {
  /** Label shown in menus. */
  label: string;
  /** Shortcut text shown in menus; only a label, keys are matched by the keyboard table. */
  shortcut?: string;
  perform: () => unknown;
}

export type ActionTable = Record<string, Action>;

/** Runs an action by name; an unknown name is a programming error. */
export function run(actions: ActionTable, name: string): void {
  const a = actions[name];
  if (!a) throw new Error(`Acción desconocida: ${name}`);
  try {
    const r = a.perform();
    if (r instanceof Promise) r.catch((err) => reportFailure(err));
  } catch (err) {
    reportFailure(err);
  }
}

function reportFailure(err: unknown): void {
  console.error(err);
  toast(err instanceof Error ? err.message : String(err), 'error', 5000);
}
