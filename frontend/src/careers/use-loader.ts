// The careers views' loaders as React state, and the call they send through.
import { useSyncExternalStore } from 'react';
import { callCatalogAction } from '../transport';
import type { Call, LoadState } from './loaders';

export const careersCall: Call = (action, request) => callCatalogAction(action, request);

export function useLoader(store: { getState: () => LoadState; subscribe: (l: () => void) => () => void }): LoadState {
  return useSyncExternalStore(store.subscribe, store.getState, store.getState);
}
