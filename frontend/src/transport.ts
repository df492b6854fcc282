// Every catalog request of the page goes through callCatalogAction: inside
// the shell it is the application command `launcher_catalog`; in a plain
// browser (a preview of the front end) it is a JSON post to
// "/__launcher/catalog/<action>". Two calls are shared while pending
// ("state" and "account-status"), and accountStore keeps the last account
// status with a generation counter so a late reply cannot bring back an
// account after sign-out. Account actions go out one at a time: the native
// side serialises them with a lock that refuses a second one at once.
import { invoke, isInsideShell } from './shell';
import { keepUnchanged } from './keep-unchanged';
import { createRepeatReader, type RepeatReader } from './repeat-reply';

export type JsonValue = null | boolean | number | string | JsonValue[] | { [key: string]: JsonValue };
export type CatalogRequest = Record<string, unknown>;

export const CHECKOUT_REFUSAL = 'Разовые продажи отложены. Выберите подписку Patreon.';
export const SERVICE_UNAVAILABLE = 'Сервис лаунчера недоступен. Запустите приложение Windows.';
export const ACTION_FAILED = 'Не удалось выполнить действие.';

// The text form of a failure: a native rejection is its bare message, a
// failure of the page itself reads "Error: " and its message.
export function failureText(failure: unknown): string {
  if (typeof failure === 'string') return failure;
  return String(failure);
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function nonEmptyError(body: unknown): string | null {
  if (!isObject(body)) return null;
  const error = body.error;
  return typeof error === 'string' && error !== '' ? error : null;
}

// Replies whose `error` member is data for the screens, never a failure.
const ERROR_AS_DATA = new Set(['state', 'account-status']);

// The native account service's refusal while another account action holds
// its lock (another process's, since this page sends one at a time).
export const ACCOUNT_BUSY = 'Операция аккаунта уже выполняется. Повторите через несколько секунд.';
export const ACCOUNT_BUSY_RETRY_MS = 1500;

const messageOf = (failure: unknown) =>
  typeof failure === 'string' ? failure : failure instanceof Error ? failure.message : null;

// One queue for every account action of the page (the root's status poll,
// the account page, the purchase history): each is sent once the previous
// one settled, so the page never meets its own lock. A busy refusal can
// then only come from another process; it is sent again once, a moment
// later, and only a second refusal reaches the caller. The refused action
// did not run, so sending it again is safe.
export function createAccountQueue(wait: (ms: number) => Promise<void> = (ms) => new Promise((r) => setTimeout(r, ms))) {
  let tail: Promise<unknown> = Promise.resolve();
  return function enqueue<T>(send: () => Promise<T>): Promise<T> {
    const run = async () => {
      try {
        return await send();
      } catch (e) {
        if (messageOf(e) !== ACCOUNT_BUSY) throw e;
        await wait(ACCOUNT_BUSY_RETRY_MS);
        return send();
      }
    };
    const result = tail.then(run, run);
    tail = result.catch(() => undefined);
    return result;
  };
}

const accountQueue = createAccountQueue();

export async function callCatalogAction<T = unknown>(action: string, request?: unknown): Promise<T> {
  const body = request === undefined ? {} : request;
  if (action === 'account-checkout') {
    if (!isObject(request) || request.option !== 'subscription') throw new Error(CHECKOUT_REFUSAL);
  }
  if (action.startsWith('account-')) return accountQueue(() => send<T>(action, body));
  return send<T>(action, body);
}

// The polled replies are read only when their text changed (repeat-reply.ts),
// one reader per action and way (the shell's reply envelope, the preview's body).
const POLLED = ['state', 'account-status'];
const repeatReaders = new Map<string, RepeatReader>();
function repeatReader(action: string, way: 'shell' | 'preview'): RepeatReader | null {
  if (!POLLED.includes(action)) return null;
  const key = `${way}:${action}`;
  let reader = repeatReaders.get(key);
  if (!reader) repeatReaders.set(key, (reader = createRepeatReader()));
  return reader;
}

async function send<T>(action: string, body: unknown): Promise<T> {
  if (isInsideShell()) {
    const reader = repeatReader(action, 'shell');
    return invoke<T>('launcher_catalog', { action, request: body }, reader ? reader.read : undefined);
  }
  const response = await fetch(`/__launcher/catalog/${action}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
  });
  const text = await response.text();
  const reader = repeatReader(action, 'preview');
  let parsed: unknown;
  try {
    parsed = reader ? reader.read(text) : JSON.parse(text);
  } catch {
    throw new Error(SERVICE_UNAVAILABLE);
  }
  // The `error` text is the native side's own refusal, which the dev server
  // passes on: it fails as the bare message, as the shell's command does.
  // Only the page's own words for a reply without one read "Error: ".
  const error = nonEmptyError(parsed);
  if (response.status < 200 || response.status > 299) {
    if (error === null) throw new Error(ACTION_FAILED);
    throw error;
  }
  if (error !== null && !ERROR_AS_DATA.has(action)) throw error;
  return parsed as T;
}

// --- accountStore

export interface AccountStatus {
  account: unknown;
  platform: unknown;
  cloudEnabled: unknown;
  error: unknown;
  [key: string]: unknown;
}

type Listener = () => void;

export function createAccountStore() {
  let snapshot: AccountStatus | null = null;
  let generation = 0;
  const subscribers = new Set<Listener>();
  const notify = () => subscribers.forEach((l) => l());
  return {
    getSnapshot: () => snapshot,
    subscribe(listener: Listener) {
      subscribers.add(listener);
      return () => {
        subscribers.delete(listener);
      };
    },
    generation: () => generation,
    // A status equal to the last one leaves the snapshot as it is, so the
    // 10 s poll does not draw the screen again for nothing.
    accept(reply: AccountStatus, at: number) {
      if (at !== generation) return;
      const next = keepUnchanged(snapshot, reply);
      if (next === snapshot) return;
      snapshot = next;
      notify();
    },
    clear() {
      generation += 1;
      if (snapshot !== null) snapshot = { ...snapshot, account: null, error: null };
      notify();
    },
  };
}

export const accountStore = createAccountStore();

// --- Shared calls

let pendingState: Promise<unknown> | null = null;
let pendingAccountStatus: Promise<AccountStatus> | null = null;

export function loadCatalogState<T = unknown>(): Promise<T> {
  if (pendingState) return pendingState as Promise<T>;
  const call = callCatalogAction<T>('state', {});
  pendingState = call;
  const settle = () => {
    if (pendingState === call) pendingState = null;
  };
  call.then(settle, settle);
  return call;
}

export function loadAccountStatus(): Promise<AccountStatus> {
  if (pendingAccountStatus) return pendingAccountStatus;
  const at = accountStore.generation();
  const call = callCatalogAction<AccountStatus>('account-status', {}).then((reply) => {
    accountStore.accept(reply, at);
    return reply;
  });
  pendingAccountStatus = call;
  const settle = () => {
    if (pendingAccountStatus === call) pendingAccountStatus = null;
  };
  call.then(settle, settle);
  return call;
}

export async function signOutAccount<T = unknown>(): Promise<T> {
  const reply = await callCatalogAction<T>('account-logout', {});
  pendingAccountStatus = null;
  accountStore.clear();
  return reply;
}

export function startCheckout<T = unknown>(option: string, releaseId?: string): Promise<T> {
  const request: CatalogRequest = { option };
  if (releaseId !== undefined && releaseId !== '') request.releaseId = releaseId;
  return callCatalogAction<T>('account-checkout', request);
}

// --- One wrapper per action the page sends.

export const catalogActions = {
  connect: (source: string, publicKey: string) => callCatalogAction('connect', { source, publicKey }),
  install: (id: string) => callCatalogAction('install', { id }),
  uninstall: (id: string, buildId: string) => callCatalogAction('uninstall', { id, buildId, confirmed: true }),
  progress: () => callCatalogAction('progress', {}),
  launch: (id: string) => callCatalogAction('launch', { id }),
  launchStatus: () => callCatalogAction('launch-status', {}),
  games: () => callCatalogAction('games', {}),
  communityLink: (id: string) => callCatalogAction('community-link', { id }),
  accountLogin: () => callCatalogAction('account-login', {}),
  accountPoll: () => callCatalogAction('account-poll', {}),
  accountCancel: () => callCatalogAction('account-cancel', {}),
  accountCloud: () => callCatalogAction('account-cloud', {}),
  accountOrders: () => callCatalogAction('account-orders', {}),
  careers: () => callCatalogAction('careers', {}),
  career: (id: string) => callCatalogAction('career', { id }),
  careerJournal: (journal: string, season: number) => callCatalogAction('career-journal', { journal, season }),
  europeanPlaces: () => callCatalogAction('european-places', {}),
  settingsRead: () => callCatalogAction('settings-read', {}),
  settingsGame: (game: string, path: string) => callCatalogAction('settings-game', { game, path }),
  settingsMods: (path: string, gamePath: string | null) => callCatalogAction('settings-mods', { path, gamePath }),
  settingsSave: (settings: unknown) => callCatalogAction('settings-save', { settings }),
  libraryLocation: () => callCatalogAction('library-location', {}),
  libraryDefault: () => callCatalogAction('library-default', {}),
  libraryOpen: () => callCatalogAction('library-open', {}),
};
