// The loading state of each careers view as a small store with an injected
// call, so the order rules (a reload keeps the old reply, a late reply of an
// earlier request is dropped) are tested without a browser.
import { failureText } from '../transport';
import { createStateStore } from '../state-store';
import { createRequestGate, type Dict } from './read';

export type Call = (action: string, request: Dict) => Promise<unknown>;

export interface LoadState {
  data: Dict | null;
  error: string | null;
  loading: boolean;
}

const asDict = (value: unknown): Dict => (typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Dict) : {});

// Keep-old loading: the list of saves and the European places. A reply
// replaces the data; a failure sets the error and keeps the data.
export function createKeepingLoader(call: Call, action: string) {
  const store = createStateStore<LoadState>({ data: null, error: null, loading: true });
  const gate = createRequestGate();
  return {
    ...store,
    async load() {
      const current = gate.begin();
      store.set({ loading: true, error: null });
      try {
        const reply = await call(action, {});
        if (current()) store.set({ data: asDict(reply) });
      } catch (failure) {
        if (current()) store.set({ error: failureText(failure) });
      } finally {
        if (current()) store.set({ loading: false });
      }
    },
    close: () => gate.close(),
  };
}

// Fresh loading: one career or one journal season. Each send clears the
// data and the error; only the latest send's reply or failure is kept.
export function createFreshLoader(call: Call, action: string) {
  const store = createStateStore<LoadState>({ data: null, error: null, loading: false });
  const gate = createRequestGate();
  return {
    ...store,
    async load(request: Dict) {
      const current = gate.begin();
      store.set({ data: null, error: null, loading: true });
      try {
        const reply = await call(action, request);
        if (current()) store.set({ data: asDict(reply), loading: false });
      } catch (failure) {
        if (current()) store.set({ error: failureText(failure), loading: false });
      }
    },
    close: () => gate.close(),
  };
}
