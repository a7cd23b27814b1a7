// Whether the local store could be opened and read, for the layout's alert: an empty history that
// comes from a store nobody could read must not pass for the truth.
import { create } from "zustand";

/** What was tried: opening and preparing the store, or reading one of its tables. */
export type StoreUse = "open" | "backups" | "schedules";

interface StoreHealth {
  failures: Partial<Record<StoreUse, string>>;
}

export const useStoreHealth = create<StoreHealth>(() => ({ failures: {} }));

export function storeFailed(use: StoreUse, error: unknown) {
  const text = String(error);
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

/** The alert's text for the first failure, opening first; null while the store works. */
export function storeTrouble(failures: StoreHealth["failures"]): string | null {
  if (failures.open !== undefined) return `The backup store (backups.db) could not be opened: ${failures.open}`;
  const read = failures.backups ?? failures.schedules;
  return read === undefined ? null : `The backup store (backups.db) could not be read: ${read}`;
}
