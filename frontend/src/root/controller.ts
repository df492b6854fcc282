// The root screen's working half as a plain store: the state fields, the
// loads and their timers, the one operation slot with its two polls, and
// the notice. React only renders getState(); every timer, the transport,
// the clock and the document's visibility are injected, so the tables of
// this module are tested with fake timers.
import { classifyLaunchError, DOWNLOAD_CUT_OFF, isCutOffTransfer, type InstallProgress, type LaunchSessionStatus } from '../progress';
import { createBusyGuard } from '../request-guards';
import { withoutBidiControls } from '../bidi-text';
import type { TextPair } from '../texts';
import { normalizeProductName } from './view';
import { createStateStore } from '../state-store';
import { readCatalogState, type LeftOut } from './catalog-reply';
import type { CatalogState, InstalledEntry, Release } from './catalog-types';
import { keepUnchanged } from '../keep-unchanged';

export type { CatalogState, InstalledEntry, Release } from './catalog-types';

export type PageId = 'home' | 'library' | 'careers' | 'account' | 'settings';

export interface OperationSlot {
  id: string;
  action: 'install' | 'launch' | 'uninstall';
}

export interface AppNotice {
  message: string | TextPair;
  success: boolean;
  details?: string;
}

export interface RootState {
  page: PageId;
  search: string;
  gameFilter: string;
  selectedCareer: string | null;
  changesTarget: Release | null;
  helpTarget: { title: string; check: unknown } | null;
  removeTarget: InstalledEntry | null;
  publisherSource: string;
  publisherKey: string;
  catalog: CatalogState | null;
  catalogLoading: boolean;
  // No load has given a catalog yet, and the last one failed.
  catalogNotLoaded: boolean;
  // What the last catalog reply held that the screen cannot draw.
  catalogLeftOut: LeftOut[];
  games: unknown[];
  findingGames: boolean;
  gamesError: string | null;
  accountChecked: boolean;
  operation: OperationSlot | null;
  installProgress: InstallProgress | null;
  launchStatus: LaunchSessionStatus | null;
  notice: AppNotice | null;
  connecting: boolean;
}

export interface RootDeps {
  call: (action: string, request?: Record<string, unknown>) => Promise<unknown>;
  loadCatalogState: () => Promise<unknown>;
  loadAccountStatus: () => Promise<unknown>;
  failureText: (failure: unknown) => string;
  setTimeout: (fn: () => void, ms: number) => unknown;
  clearTimeout: (handle: unknown) => void;
  setInterval: (fn: () => void, ms: number) => unknown;
  clearInterval: (handle: unknown) => void;
  isVisible: () => boolean;
  // Registers a window focus listener; returns its removal.
  onFocus: (fn: () => void) => () => void;
}

export const STATE_TICK_MS = 15_000;
export const ACCOUNT_TICK_MS = 10_000;
export const PROGRESS_DELAY_MS = 650;
export const LAUNCH_STATUS_DELAY_MS = 1_000;
export const LAUNCH_ENDED_FALLBACK = 'Launch process ended unexpectedly.';

export function initialRootState(): RootState {
  return {
    page: 'home', search: '', gameFilter: 'all', selectedCareer: null,
    changesTarget: null, helpTarget: null, removeTarget: null,
    publisherSource: '', publisherKey: '',
    catalog: null, catalogLoading: true, catalogNotLoaded: false, catalogLeftOut: [],
    games: [], findingGames: false, gamesError: null,
    accountChecked: false,
    operation: null, installProgress: null, launchStatus: null, notice: null, connecting: false,
  };
}

// A failure notice: the failure's text as it came, except the network
// library's words for a download that broke off, which read in the page's
// language with the raw text as the details.
export function failureNotice(text: string): AppNotice {
  if (isCutOffTransfer(text)) return { message: DOWNLOAD_CUT_OFF, success: false, details: text };
  return { message: text, success: false };
}

const titleOf = (release: Release) => normalizeProductName(withoutBidiControls(release.title));
const connectionKey = (c: CatalogState['connection'] | undefined) => (c ? JSON.stringify([c.source, c.publicKey]) : 'none');

export function createRootController(deps: RootDeps) {
  const store = createStateStore<RootState>(initialRootState());
  // Held while a "launch" request is pending.
  const launchStart = createBusyGuard();
  let followed: string | null = null;
  let lastConnection = connectionKey(null);
  let disposed = false;
  let started = false;
  let progressTimer: unknown = null;
  let launchTimer: unknown = null;
  const stops: (() => void)[] = [];

  // A patch that changes nothing is no new state: the screen is not drawn again.
  const set = (patch: Partial<RootState>) => {
    if (disposed) return;
    const state = store.getState();
    if ((Object.keys(patch) as (keyof RootState)[]).every((key) => Object.is(state[key], patch[key]))) return;
    store.set(patch);
  };
  const failure = (e: unknown): AppNotice => failureNotice(deps.failureText(e));

  // A new catalog state; the publisher fields follow only a new connection.
  // What equals the catalog on screen stays the same object, so a poll that
  // brings the same state changes nothing and an unchanged card is not drawn again.
  // A reply that is the very value read last (the transport gives it back
  // for a repeated text) is not read again while the catalog on screen is
  // still the one it gave.
  let lastReply: { reply: unknown; catalog: CatalogState } | null = null;
  function acceptCatalog(reply: unknown) {
    const state = store.getState();
    if (lastReply !== null && lastReply.reply === reply && lastReply.catalog === state.catalog && !state.catalogNotLoaded) return;
    const read = readCatalogState(reply);
    const catalog = keepUnchanged(store.getState().catalog, read.catalog);
    const leftOut = keepUnchanged(store.getState().catalogLeftOut, read.leftOut);
    const key = connectionKey(catalog.connection);
    const patch: Partial<RootState> = { catalog, catalogNotLoaded: false, catalogLeftOut: leftOut };
    if (key !== lastConnection) {
      lastConnection = key;
      patch.publisherSource = catalog.connection?.source ?? '';
      patch.publisherKey = catalog.connection?.publicKey ?? '';
    }
    set(patch);
    lastReply = typeof reply === 'object' && reply !== null ? { reply, catalog: store.getState().catalog! } : null;
  }

  // The reply of an install, uninstall or connect is the catalog after the
  // change. A "state" request sent before such a reply arrived may have been
  // answered before the change, so its reply is dropped; the next poll
  // brings the catalog as it is.
  let catalogChanges = 0;
  function acceptChangedCatalog(reply: unknown) {
    catalogChanges += 1;
    acceptCatalog(reply);
  }

  async function refreshCatalog(silent = false) {
    if (!silent) set({ catalogLoading: true });
    const changesAtRequest = catalogChanges;
    try {
      const reply = await deps.loadCatalogState();
      if (changesAtRequest === catalogChanges) acceptCatalog(reply);
    } catch (e) {
      if (store.getState().catalog === null) set({ catalogNotLoaded: true });
      if (!silent) set({ notice: failure(e) });
    } finally {
      set({ catalogLoading: false });
    }
  }

  async function findGames() {
    set({ findingGames: true, gamesError: null });
    try {
      const reply = (await deps.call('games', {})) as { candidates?: unknown[] } | null;
      set({ games: Array.isArray(reply?.candidates) ? reply.candidates : [] });
    } catch (e) {
      set({ gamesError: deps.failureText(e) });
    } finally {
      set({ findingGames: false });
    }
  }

  function checkAccount() {
    if (!deps.isVisible()) return;
    const settle = () => set({ accountChecked: true });
    deps.loadAccountStatus().then(settle, settle);
  }

  // "progress" at once, then 650 ms after each settle, while this install runs.
  function pollProgress(slot: OperationSlot) {
    if (disposed || store.getState().operation !== slot) return;
    const settle = (reply: unknown) => {
      const p = reply as InstallProgress | null;
      if (store.getState().operation === slot && p && typeof p === 'object' && p.releaseId === slot.id) set({ installProgress: p });
      if (!disposed && store.getState().operation === slot) progressTimer = deps.setTimeout(() => pollProgress(slot), PROGRESS_DELAY_MS);
    };
    deps.call('progress', {}).then(settle, () => settle(null));
  }

  async function installRelease(release: Release) {
    if (store.getState().operation) return;
    const slot: OperationSlot = { id: release.id, action: 'install' };
    set({ operation: slot, installProgress: null, notice: null });
    pollProgress(slot);
    try {
      acceptChangedCatalog(await deps.call('install', { id: release.id }));
      const title = titleOf(release);
      set({ notice: { message: [`«${title}» установлен. Можно играть.`, `${title} is installed. Ready to play.`], success: true } });
    } catch (e) {
      set({ notice: failure(e) });
    } finally {
      if (progressTimer !== null) deps.clearTimeout(progressTimer);
      progressTimer = null;
      if (store.getState().operation === slot) set({ operation: null });
    }
  }

  async function launchRelease(release: Release) {
    if (store.getState().operation) return;
    await launchStart.run(async () => {
      const slot: OperationSlot = { id: release.id, action: 'launch' };
      set({ operation: slot, launchStatus: null, notice: null });
      try {
        const reply = (await deps.call('launch', { id: release.id })) as { session?: unknown } | null;
        followed = typeof reply?.session === 'string' ? reply.session : null;
      } catch (e) {
        const advice = classifyLaunchError(e);
        if (store.getState().operation === slot) set({ operation: null });
        set({ notice: { message: advice.message, success: false, details: advice.details } });
      }
    });
  }

  function acceptLaunchStatus(reply: unknown) {
    const status = reply as LaunchSessionStatus | null;
    if (status && typeof status === 'object' && status.active === true) {
      followed = status.session;
      const patch: Partial<RootState> = { launchStatus: status };
      const op = store.getState().operation;
      if (!op || (op.action === 'launch' && op.id !== status.releaseId)) patch.operation = { id: status.releaseId, action: 'launch' };
      set(patch);
      return;
    }
    if (!status || typeof status !== 'object' || followed === null || status.session !== followed) return;
    followed = null;
    const patch: Partial<RootState> = { launchStatus: null };
    if (store.getState().operation?.action === 'launch') patch.operation = null;
    const message = typeof status.message === 'string' ? status.message : '';
    if (status.stage === 'failed') {
      const advice = classifyLaunchError(message !== '' ? message : LAUNCH_ENDED_FALLBACK);
      patch.notice = { message: advice.message, success: false, details: advice.details };
    } else if (message !== '') {
      patch.notice = { message, success: false };
    }
    set(patch);
  }

  // "launch-status" at start and 1 s after each settle, visible or not;
  // nothing is asked while a "launch" request is pending.
  function launchCycle() {
    if (disposed) return;
    const next = () => {
      if (!disposed) launchTimer = deps.setTimeout(launchCycle, LAUNCH_STATUS_DELAY_MS);
    };
    if (launchStart.busy) return next();
    deps.call('launch-status', {}).then(
      (reply) => {
        if (!launchStart.busy) acceptLaunchStatus(reply);
        next();
      },
      next,
    );
  }

  async function uninstallRelease() {
    const target = store.getState().removeTarget;
    if (store.getState().operation || !target) return;
    const slot: OperationSlot = { id: target.release.id, action: 'uninstall' };
    set({ operation: slot, notice: null });
    try {
      acceptChangedCatalog(await deps.call('uninstall', { id: target.release.id, buildId: target.release.buildId, confirmed: true }));
      const title = titleOf(target.release);
      set({
        removeTarget: null,
        notice: { message: [`«${title}» удалён с ПК.`, `${title} was removed from this PC.`], success: true },
      });
    } catch (e) {
      set({ notice: failure(e) });
    } finally {
      if (store.getState().operation === slot) set({ operation: null });
    }
  }

  async function connectPublisherCatalog() {
    set({ connecting: true });
    try {
      acceptChangedCatalog(await deps.call('connect', { source: store.getState().publisherSource.trim(), publicKey: store.getState().publisherKey.trim() }));
      set({ notice: { message: ['Каталог подключён, подпись издателя проверена.', 'Catalog connected. Publisher signature verified.'], success: true } });
    } catch (e) {
      set({ notice: failure(e) });
    } finally {
      set({ connecting: false });
    }
  }

  return {
    getState: store.getState,
    subscribe: store.subscribe,
    // The first loads and every timer; dispose() stops them all.
    start() {
      if (started) return;
      started = true;
      void refreshCatalog(false);
      void findGames();
      checkAccount();
      launchCycle();
      const stateTick = deps.setInterval(() => {
        if (deps.isVisible()) void refreshCatalog(true);
      }, STATE_TICK_MS);
      const accountTick = deps.setInterval(checkAccount, ACCOUNT_TICK_MS);
      stops.push(() => deps.clearInterval(stateTick), () => deps.clearInterval(accountTick), deps.onFocus(checkAccount));
    },
    dispose() {
      disposed = true;
      stops.forEach((s) => s());
      if (progressTimer !== null) deps.clearTimeout(progressTimer);
      if (launchTimer !== null) deps.clearTimeout(launchTimer);
    },
    refreshCatalog,
    findGames,
    installRelease,
    launchRelease,
    uninstallRelease,
    connectPublisherCatalog,
    setNotice: (notice: AppNotice | null) => set({ notice }),
    clearNotice: () => set({ notice: null }),
    navigate(page: PageId) {
      set(page === 'careers' ? { page, selectedCareer: null } : { page });
    },
    selectGame(code: string) {
      const gameFilter = store.getState().gameFilter === code ? 'all' : code;
      set(store.getState().page === 'home' || store.getState().page === 'library' ? { gameFilter } : { gameFilter, page: 'home' });
    },
    setSearch: (search: string) => set({ search }),
    setGameFilter: (gameFilter: string) => set({ gameFilter }),
    selectCareer: (selectedCareer: string | null) => set({ selectedCareer }),
    setChangesTarget: (changesTarget: Release | null) => set({ changesTarget }),
    setHelpTarget: (helpTarget: RootState['helpTarget']) => set({ helpTarget }),
    // Opening the remove dialog clears the notice; closing it does not.
    openRemoveDialog: (removeTarget: InstalledEntry) => set({ removeTarget, notice: null }),
    closeRemoveDialog: () => set({ removeTarget: null }),
    setPublisherSource: (publisherSource: string) => set({ publisherSource }),
    setPublisherKey: (publisherKey: string) => set({ publisherKey }),
  };
}

export type RootController = ReturnType<typeof createRootController>;
