// The running launcher's version. The page is built with the version of
// the build it belongs to (`launcherVersion`, from the project's one
// version setting) and shows it until the shell answers; inside the shell
// the answer is the native "app version" command, in a plain browser the
// dev server's "/__launcher/version", which reads the same setting.
import { invoke, isInsideShell } from './shell';

declare const __KVN_LAUNCHER_VERSION__: string;

export const launcherVersion: string = __KVN_LAUNCHER_VERSION__;

let pending: Promise<string> | null = null;

async function ask(): Promise<string> {
  if (isInsideShell()) return invoke<string>('plugin:app|version');
  const response = await fetch('/__launcher/version', { cache: 'no-store' });
  const body = (await response.json()) as { version?: unknown };
  if (!response.ok || typeof body.version !== 'string') throw new Error('The launcher version is not available.');
  return body.version;
}

// Asked once; a failed answer is asked again on the next call.
export function loadLauncherVersion(): Promise<string> {
  if (!pending) {
    const call = ask();
    pending = call;
    call.catch(() => {
      if (pending === call) pending = null;
    });
  }
  return pending;
}

// The running version as far as it is known: the answer, else the built-in one.
export function runningVersion(): Promise<string> {
  return loadLauncherVersion().then(
    (v) => (typeof v === 'string' && v !== '' ? v : launcherVersion),
    () => launcherVersion,
  );
}
