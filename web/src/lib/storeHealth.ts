// Whether the local store could be opened and read, for the layout's alert: an empty history that
// comes from a store nobody could read must not pass for the truth.
import { create } from "zustand";

/**
 * What was tried: opening and preparing the store, reading one of its tables, or writing it (a
 * store that can be read but not written).
 */
export type StoreUse = "open" | "backups" | "schedules" | "write";

/** How the bridge ends the failure of a store whose file was deleted or replaced while open. */
export const STORE_MOVED = "was deleted or replaced while the program was running";

interface StoreHealth {
  failures: Partial<Record<StoreUse, string>>;
}

export const useStoreHealth = create<StoreHealth>(() => ({ failures: {} }));

export function storeFailed(use: StoreUse, error: unknown) {
  const text = String(error);
  // Whatever was tried, the open file is not the store any more: said as for one that cannot be
  // opened.
  if (text.includes(STORE_MOVED)) use = "open";
  useStoreHealth.setState((state) => (state.failures[use] === text ? state : { failures: { ...state.failures, [use]: text } }));
}

export function storeWorked(use: StoreUse) {
  useStoreHealth.setState((state) => {
    if (!(use in state.failures)) return state;
    const failures = { ...state.failures };
    delete failures[use];
    return { failures };
  });
}

/** The alert's text for the first failure, opening first, writing last; null while the store works. */
export function storeTrouble(failures: StoreHealth["failures"]): string | null {
  if (failures.open !== undefined) return `The backup store (backups.db) could not be opened: ${failures.open}`;
  const read = failures.backups ?? failures.schedules;
  if (read !== undefined) return `The backup store (backups.db) could not be read: ${read}`;
  if (failures.write !== undefined)
    return `The backup store (backups.db) can be read, but changes to it cannot be stored: ${failures.write}`;
  return null;
}
