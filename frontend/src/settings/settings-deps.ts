// The settings page's real transport, timers and the shell's folder dialog.
import { pickText } from '../language';
import { isInsideShell, windowCommands } from '../shell';
import { callCatalogAction, failureText } from '../transport';
import type { SettingsDeps } from './settings-page';

export function settingsDeps(): SettingsDeps {
  return {
    call: (action, request) => callCatalogAction(action, request),
    failureText,
    setTimeout: (fn, ms) => window.setTimeout(fn, ms),
    clearTimeout: (h) => window.clearTimeout(h as number),
    isInsideShell,
    pickFolder: (title, defaultPath) => windowCommands.pickFolder(title, defaultPath),
    pickText,
  };
}
