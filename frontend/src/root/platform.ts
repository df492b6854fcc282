// The page's real timers, visibility and focus events, and the launcher's
// update commands, handed to the plain stores (tests hand in fakes).
import { createChannel, invoke, isInsideShell } from '../shell';
import { failureText, loadAccountStatus, loadCatalogState, callCatalogAction } from '../transport';
import {
  checkInBrowser, DOWNLOAD_OUTSIDE_SHELL, INSTALL_OUTSIDE_SHELL, type LauncherUpdateInfo, type UpdateProgress, type UpdaterDeps,
} from '../updater';
import { runningVersion } from '../version';
import type { RootDeps } from './controller';

declare const __KVN_UPDATE_MANIFEST__: string;

const timers = {
  setTimeout: (fn: () => void, ms: number) => window.setTimeout(fn, ms),
  clearTimeout: (h: unknown) => window.clearTimeout(h as number),
  setInterval: (fn: () => void, ms: number) => window.setInterval(fn, ms),
  clearInterval: (h: unknown) => window.clearInterval(h as number),
};
const isVisible = () => document.visibilityState === 'visible';
const onFocus = (fn: () => void) => {
  window.addEventListener('focus', fn);
  return () => window.removeEventListener('focus', fn);
};

export function rootDeps(): RootDeps {
  return {
    call: (action, request) => callCatalogAction(action, request ?? {}),
    loadCatalogState,
    loadAccountStatus,
    failureText,
    ...timers,
    isVisible,
    onFocus,
  };
}

export function checkLauncherUpdate(): Promise<LauncherUpdateInfo | null> {
  if (isInsideShell()) return invoke<LauncherUpdateInfo | null>('launcher_update_check');
  return checkInBrowser({
    fetch: (input, init) => fetch(input, init),
    manifestUrl: __KVN_UPDATE_MANIFEST__,
    currentVersion: runningVersion,
    setTimeout: timers.setTimeout,
    clearTimeout: timers.clearTimeout,
  });
}

export async function downloadLauncherUpdate(version: string, onProgress: (p: UpdateProgress) => void): Promise<unknown> {
  if (!isInsideShell()) throw new Error(DOWNLOAD_OUTSIDE_SHELL);
  const channel = createChannel<UpdateProgress>(onProgress);
  try {
    return await invoke('launcher_update_download', { version, onProgress: channel });
  } finally {
    channel.close();
  }
}

export async function installLauncherUpdate(): Promise<unknown> {
  if (!isInsideShell()) throw new Error(INSTALL_OUTSIDE_SHELL);
  return invoke('launcher_update_install', { confirmed: true });
}

export function updaterDeps(): UpdaterDeps {
  return {
    check: checkLauncherUpdate,
    download: downloadLauncherUpdate,
    install: installLauncherUpdate,
    now: () => Date.now(),
    isVisible,
    setInterval: timers.setInterval,
    clearInterval: timers.clearInterval,
    onFocus,
    failureText,
  };
}
