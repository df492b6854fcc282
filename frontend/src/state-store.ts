// The observable state of a page logic module: React reads it through
// useSyncExternalStore (getState, subscribe), the module changes it by
// patches. `derive` fills fields that follow from the others.
export interface StateStore<T> {
  getState: () => T;
  subscribe: (listener: () => void) => () => void;
  set: (patch: Partial<T>) => void;
}

export function createStateStore<T extends object>(initial: T, derive?: (next: T) => T): StateStore<T> {
  let state = derive ? derive(initial) : initial;
  const listeners = new Set<() => void>();
  return {
    getState: () => state,
    subscribe(listener: () => void) {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
    set(patch: Partial<T>) {
      const next = { ...state, ...patch };
      state = derive ? derive(next) : next;
      listeners.forEach((l) => l());
    },
  };
}
