// The launcher's own update, page side: the update check (the shell's
// command, or in a plain browser the update manifest read directly), and
// the one state machine behind the version button and the update dialog.
// Timers, clock, visibility and the three native calls are injected.
import { createStateStore } from './state-store';
import type { TextPair } from './texts';

export interface LauncherUpdateInfo {
  currentVersion: string;
  version: string;
  notes: string;
  unsigned: boolean;
}

export interface UpdateProgress {
  received: number;
  total: number | null;
}

export type UpdatePhase = 'idle' | 'checking' | 'available' | 'current' | 'error' | 'downloading' | 'ready' | 'installing';

export const CHECK_FAILED = 'Не удалось проверить обновления. Повторите позже.';
export const MANIFEST_INCOMPLETE = 'Информация об обновлении пока недоступна.';
export const DOWNLOAD_OUTSIDE_SHELL = 'Установка обновлений доступна только в приложении Windows.';
export const INSTALL_OUTSIDE_SHELL = 'Откройте приложение Windows.';
export const MANIFEST_TIMEOUT_MS = 15_000;
export const NOTES_LIMIT = 4000;

const PART = '(0|[1-9][0-9]*)';
const VERSION = new RegExp(`^${PART}\\.${PART}\\.${PART}$`);

function versionParts(text: unknown): number[] | null {
  if (typeof text !== 'string') return null;
  const m = VERSION.exec(text);
  if (!m) return null;
  const parts = m.slice(1).map(Number);
  return parts.every(Number.isSafeInteger) ? parts : null;
}

// Strictly three plain numbers each; anything else is never newer.
export function isNewerVersion(candidate: unknown, current: unknown): boolean {
  const a = versionParts(candidate);
  const b = versionParts(current);
  if (!a || !b) return false;
  for (let i = 0; i < 3; i++) if (a[i] !== b[i]) return a[i] > b[i];
  return false;
}

export interface BrowserCheckDeps {
  fetch: typeof fetch;
  manifestUrl: string;
  currentVersion: () => Promise<string>;
  setTimeout: (fn: () => void, ms: number) => unknown;
  clearTimeout: (handle: unknown) => void;
}

// The browser preview's check: the manifest itself, without cache, aborted
// after 15 s.
export async function checkInBrowser(deps: BrowserCheckDeps): Promise<LauncherUpdateInfo | null> {
  const controller = new AbortController();
  const timer = deps.setTimeout(() => controller.abort(), MANIFEST_TIMEOUT_MS);
  let response: Response;
  let text: string;
  try {
    response = await deps.fetch(deps.manifestUrl, { cache: 'no-store', signal: controller.signal });
    if (response.status === 204) return null;
    if (response.status < 200 || response.status > 299) throw new Error(CHECK_FAILED);
    text = await response.text();
  } finally {
    deps.clearTimeout(timer);
  }
  const manifest = JSON.parse(text) as Record<string, unknown> | null;
  const platforms = manifest && typeof manifest === 'object' ? manifest.platforms : undefined;
  const windows = platforms && typeof platforms === 'object' ? (platforms as Record<string, unknown>)['windows-x86_64'] : undefined;
  const signature = windows && typeof windows === 'object' ? (windows as Record<string, unknown>).signature : undefined;
  if (!manifest || typeof manifest.version !== 'string' || typeof signature !== 'string' || signature === '')
    throw new Error(MANIFEST_INCOMPLETE);
  const current = await deps.currentVersion();
  if (!isNewerVersion(manifest.version, current)) return null;
  return {
    currentVersion: current,
    version: manifest.version,
    notes: typeof manifest.notes === 'string' ? manifest.notes.slice(0, NOTES_LIMIT) : '',
    unsigned: manifest.authenticode !== 'signed',
  };
}

export interface UpdaterState {
  phase: UpdatePhase;
  release: LauncherUpdateInfo | null;
  error: string | null;
  progress: UpdateProgress;
  open: boolean;
  busy: boolean;
}

export interface UpdaterDeps {
  check: () => Promise<LauncherUpdateInfo | null>;
  download: (version: string, onProgress: (p: UpdateProgress) => void) => Promise<unknown>;
  install: () => Promise<unknown>;
  now: () => number;
  isVisible: () => boolean;
  setInterval: (fn: () => void, ms: number) => unknown;
  clearInterval: (handle: unknown) => void;
  // Registers a window focus listener; returns its removal.
  onFocus: (fn: () => void) => () => void;
  failureText: (failure: unknown) => string;
}

export const UPDATE_TICK_MS = 60_000;
export const UPDATE_MIN_GAP_MS = 900_000;

export function createUpdater(deps: UpdaterDeps) {
  // Busy follows the phase.
  const store = createStateStore<UpdaterState>(
    { phase: 'idle', release: null, error: null, progress: { received: 0, total: null }, open: false, busy: false },
    (next) => ({ ...next, busy: next.phase === 'downloading' || next.phase === 'installing' }),
  );
  let inFlight = false;
  let lastCheck = 0;
  let downloaded = false;
  let mounted = true;
  const set = (patch: Partial<UpdaterState>) => {
    if (mounted) store.set(patch);
  };

  async function check() {
    if (inFlight || downloaded) return;
    inFlight = true;
    lastCheck = deps.now();
    set({ phase: 'checking', error: null });
    try {
      const found = await deps.check();
      set({ release: found ?? null, phase: found ? 'available' : 'current' });
    } catch (e) {
      set({ error: deps.failureText(e), phase: 'error' });
    } finally {
      inFlight = false;
    }
  }

  async function download() {
    const release = store.getState().release;
    if (inFlight || !release) return;
    inFlight = true;
    set({ phase: 'downloading', error: null, progress: { received: 0, total: null } });
    try {
      await deps.download(release.version, (progress) => set({ progress }));
      downloaded = true;
      set({ phase: 'ready' });
    } catch (e) {
      downloaded = false;
      set({ error: deps.failureText(e), phase: 'error' });
    } finally {
      inFlight = false;
    }
  }

  async function install() {
    if (inFlight || store.getState().phase !== 'ready') return;
    inFlight = true;
    set({ phase: 'installing', error: null });
    try {
      await deps.install();
    } catch (e) {
      // The native side gave up the downloaded installer: a new download is needed.
      downloaded = false;
      set({ error: deps.failureText(e), phase: 'error' });
    } finally {
      inFlight = false;
    }
  }

  const timedCheck = () => {
    if (deps.isVisible() && deps.now() - lastCheck > UPDATE_MIN_GAP_MS) void check();
  };
  void check();
  const tick = deps.setInterval(timedCheck, UPDATE_TICK_MS);
  const stopFocus = deps.onFocus(timedCheck);

  return {
    getState: store.getState,
    subscribe: store.subscribe,
    setOpen: (open: boolean) => set({ open }),
    check,
    download,
    install,
    dispose() {
      mounted = false;
      deps.clearInterval(tick);
      stopFocus();
    },
  };
}

export type Updater = ReturnType<typeof createUpdater>;

// The dialog's percent: rounded, at most 100, none while the size is unknown.
export function updatePercent(progress: UpdateProgress): number | null {
  if (progress.total === null || progress.total === 0 || !Number.isFinite(progress.total)) return null;
  return Math.min(100, Math.round((progress.received / progress.total) * 100));
}

// The download line: the words, a blank, then the percent or, while the
// size is unknown, the mebibytes received.
export function downloadProgressText(progress: UpdateProgress): TextPair {
  const percent = updatePercent(progress);
  const amount = (unit: string) => (percent !== null ? `${percent}%` : `${(progress.received / 1048576).toFixed(1)} ${unit}`);
  return [`Скачиваем и проверяем подпись… ${amount('МБ')}`, `Downloading and verifying signature… ${amount('MB')}`];
}
