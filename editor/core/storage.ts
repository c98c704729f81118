// The page's persistent key-value storage, where settings outlive a run.

/** The storage, or null where there is none (Node, storage disabled). */
export function storage(): Storage | null {
  try {
    const s = (globalThis as { localStorage?: Storage }).localStorage;
    return s && typeof s.getItem === 'function' ? s : null;
  } catch {
    return null;
  }
}
