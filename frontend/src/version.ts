// The running launcher's version, from one source: inside the shell the
// native "app version" command, in a plain browser the dev server's
// "/__launcher/version", which reads the same build setting. The page
// keeps no copy of its own.
import { invoke, isInsideShell } from './shell';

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
