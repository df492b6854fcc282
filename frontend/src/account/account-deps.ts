// The account page's and the purchase history's real transport, clock and timers.
import { accountStore, callCatalogAction, failureText, loadAccountStatus, signOutAccount, startCheckout } from '../transport';
import type { AccountDeps } from './account-page';
import type { HistoryDeps } from './purchase-history';

export function accountDeps(onCatalogChange: () => void): AccountDeps {
  return {
    call: (action, request) => callCatalogAction(action, request),
    loadAccountStatus,
    lastStatus: () => accountStore.getSnapshot(),
    signOutAccount: () => signOutAccount(),
    startCheckout: (option) => startCheckout(option),
    failureText,
    setTimeout: (fn, ms) => window.setTimeout(fn, ms),
    clearTimeout: (h) => window.clearTimeout(h as number),
    now: () => Date.now(),
    onCatalogChange,
  };
}

export function historyDeps(onChanged: () => Promise<unknown> | unknown): HistoryDeps {
  return {
    call: (action, request) => callCatalogAction(action, request),
    failureText,
    setInterval: (fn, ms) => window.setInterval(fn, ms),
    clearInterval: (h) => window.clearInterval(h as number),
    isVisible: () => document.visibilityState !== 'hidden',
    onFocus: (fn) => {
      window.addEventListener('focus', fn);
      return () => window.removeEventListener('focus', fn);
    },
    onChanged,
  };
}
