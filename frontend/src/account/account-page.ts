// The account page's working half as a plain store: its own status copy
// (loaded through the shared account-status call), the busy guard around
// every button, the sign-in poll, and the view rules. The transport, the
// clock and the timers are injected.
import { withoutBidiControls } from '../bidi-text';
import { createBusyGuard, createLatestRequest } from '../request-guards';
import type { TextPair } from '../texts';
import { createStateStore } from '../state-store';
import { readAccountStatus, type AccessEntry, type AccountStatusReply } from './account-reply';

export type PageMessage = string | TextPair;

export type { AccessEntry, AccountInfo, AccountStatusReply } from './account-reply';

export interface AccountState {
  status: AccountStatusReply | null;
  error: PageMessage | null;
  busy: boolean;
  pendingExpiry: number | null;
}

export interface AccountDeps {
  call: (action: string, request: Record<string, unknown>) => Promise<unknown>;
  loadAccountStatus: () => Promise<unknown>;
  // The last status the window holds (accountStore), shown when the page's own load fails.
  lastStatus: () => unknown;
  signOutAccount: () => Promise<unknown>;
  startCheckout: (option: string) => Promise<unknown>;
  failureText: (failure: unknown) => string;
  setTimeout: (fn: () => void, ms: number) => unknown;
  clearTimeout: (handle: unknown) => void;
  now: () => number;
  onCatalogChange: () => void;
}

export const SIGN_IN_POLL_MS = 3000;
// A failure raised by the page, in its text form.
export const SIGN_IN_EXPIRED: TextPair = [
  'Error: Время входа истекло. Нажмите «Войти через Patreon» ещё раз.',
  'Error: Sign-in expired. Choose Sign in with Patreon to try again.',
];

function field(value: unknown, key: string): unknown {
  return typeof value === 'object' && value !== null ? (value as Record<string, unknown>)[key] : undefined;
}

export function createAccountPage(deps: AccountDeps) {
  const store = createStateStore<AccountState>({ status: null, error: null, busy: false, pendingExpiry: null });
  let mounted = false;
  let pollTimer: unknown = null;
  // Each pending sign-in has its own poll; a new one (or none) ends the last.
  const signInPoll = createLatestRequest();

  const set = (patch: Partial<AccountState>) => {
    if (!mounted) return;
    store.set(patch);
  };

  async function refreshStatus() {
    const status = readAccountStatus(await deps.loadAccountStatus());
    set({ status });
  }

  // A new expiry (or none) ends the poll of the previous one.
  function setPending(expiry: number | null) {
    const current = signInPoll.next();
    if (pollTimer !== null) deps.clearTimeout(pollTimer);
    pollTimer = null;
    set({ pendingExpiry: expiry });
    if (expiry !== null && mounted) armPoll(current);
  }

  function armPoll(current: () => boolean) {
    pollTimer = deps.setTimeout(() => {
      pollTimer = null;
      void pollOnce(current);
    }, SIGN_IN_POLL_MS);
  }

  async function pollOnce(current: () => boolean) {
    const expiry = store.getState().pendingExpiry;
    if (!mounted || !current() || expiry === null) return;
    if (deps.now() / 1000 >= expiry) {
      setPending(null);
      set({ error: SIGN_IN_EXPIRED });
      return;
    }
    try {
      const reply = await deps.call('account-poll', {});
      if (!mounted || !current()) return;
      if (field(reply, 'signedIn') === true) {
        setPending(null);
        try {
          await refreshStatus();
          if (mounted) deps.onCatalogChange();
        } catch (e) {
          set({ error: deps.failureText(e) });
        }
        return;
      }
      armPoll(current);
    } catch (e) {
      if (!mounted || !current()) return;
      setPending(null);
      set({ error: deps.failureText(e) });
    }
  }

  // Every button: one action at a time; each clears the error line first.
  const busy = createBusyGuard((b) => set({ busy: b }));
  async function guarded(work: () => Promise<void>) {
    await busy.run(async () => {
      set({ error: null });
      try {
        await work();
      } catch (e) {
        set({ error: deps.failureText(e) });
      }
    });
  }

  return {
    getState: store.getState,
    subscribe: store.subscribe,
    start() {
      mounted = true;
      // A failed load (the service down) keeps the account the window last
      // knew, so a signed-in player still sees the signed-in view with the failure.
      deps.loadAccountStatus().then(
        (status) => set({ status: readAccountStatus(status) }),
        (e) => {
          const last = deps.lastStatus();
          set({ error: deps.failureText(e), status: store.getState().status ?? (last === null || last === undefined ? null : readAccountStatus(last)) });
        },
      );
    },
    dispose() {
      mounted = false;
      signInPoll.cancel();
      if (pollTimer !== null) deps.clearTimeout(pollTimer);
      pollTimer = null;
    },
    signIn: () =>
      guarded(async () => {
        const reply = await deps.call('account-login', {});
        const expiresAt = field(reply, 'expiresAt');
        setPending(typeof expiresAt === 'number' ? expiresAt : 0);
      }),
    cancelSignIn: () =>
      guarded(async () => {
        await deps.call('account-cancel', {});
        setPending(null);
      }),
    connectCloud: () =>
      guarded(async () => {
        await deps.call('account-cloud', {});
        deps.onCatalogChange();
        await refreshStatus();
      }),
    signOut: () =>
      guarded(async () => {
        const reply = await deps.signOutAccount();
        await refreshStatus();
        deps.onCatalogChange();
        const warning = field(reply, 'warning');
        if (typeof warning === 'string' && warning !== '') set({ error: warning });
      }),
    refreshAccess: () =>
      guarded(async () => {
        await refreshStatus();
        deps.onCatalogChange();
      }),
    // The purchase history saw a change: not a button, so not guarded.
    async ordersChanged() {
      try {
        await refreshStatus();
        if (mounted) deps.onCatalogChange();
      } catch (e) {
        set({ error: deps.failureText(e) });
      }
    },
    subscribeOnPatreon: () =>
      guarded(async () => {
        await deps.startCheckout('subscription');
      }),
  };
}

export type AccountPageStore = ReturnType<typeof createAccountPage>;

// --- View rules

export function accountView(state: AccountState) {
  const status = state.status;
  const account = status?.account ?? null;
  const signedIn = account !== null && typeof account === 'object';
  const loginEnabled = status?.platform?.loginEnabled === true;
  const url = status?.platform?.subscription?.url;
  const hasUrl = typeof url === 'string' && url !== '';
  const statusError = typeof status?.error === 'string' && status.error !== '' ? status.error : null;
  return {
    signedIn,
    account,
    pending: state.pendingExpiry !== null,
    checking: status === null && state.error === null,
    loginUnavailable: status !== null && !loginEnabled,
    signInDisabled: state.busy || status === null || !loginEnabled,
    cloudEnabled: status?.cloudEnabled === true,
    refreshPrimary: signedIn && status?.cloudEnabled === true,
    errorLine: (state.error ?? statusError) as PageMessage | null,
    verificationWarning: signedIn && Boolean(account?.verificationWarning),
    showPlans: !(signedIn && account?.role === 'owner'),
    subscribeDisabled: state.busy || !signedIn || !hasUrl,
    subscribeLabel: (hasUrl ? ['Подписаться на Patreon', 'Subscribe on Patreon'] : ['Подписка скоро', 'Subscription coming soon']) as TextPair,
    heading: (signedIn
      ? [`Привет, ${withoutBidiControls(account?.displayName)}`, `Welcome, ${withoutBidiControls(account?.displayName)}`]
      : ['Один аккаунт для ваших модов', 'One account for your mods']) as TextPair,
  };
}

// The second line of an access item; dates in the locale of the language.
export function accessSourceLabel(entry: AccessEntry): TextPair {
  switch (entry.source) {
    case 'owner':
    case 'purchase':
      return ['Постоянный доступ', 'Permanent access'];
    case 'subscription':
      return ['Подписка Patreon подтверждена', 'Patreon subscription verified'];
    case 'owner_override': {
      const at = new Date(Number(entry.expiresAt) * 1000);
      return [`Доступ до ${at.toLocaleString('ru-RU')}`, `Access until ${at.toLocaleString('en-US')}`];
    }
    default:
      return ['Доступ подтверждён', 'Access verified'];
  }
}
