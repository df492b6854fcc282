// The settings page's working half as a plain store: the three mount
// requests, edits, the debounced folder check passes, save, the library's
// move back and open, the folder dialog and find-games. The transport,
// timers and the shell's folder dialog are injected; the view rules below
// are plain functions of the state.
import { createLatestRequest } from '../request-guards';
import type { TextPair } from '../texts';
import { checkMessagePair, DIALOG_TITLE, MOVED_BACK, PASTE_PATH, SAVED } from './settings-texts';
import { createStateStore } from '../state-store';

export const EDITIONS = [
  { code: 'ZARO27', field: 'zaro27InstallPath' },
  { code: 'ZARO26', field: 'zaro26InstallPath' },
  { code: 'ZARO25', field: 'zaro25InstallPath' },
  { code: 'ZARO24', field: 'zaro24InstallPath' },
] as const;
export type EditionCode = (typeof EDITIONS)[number]['code'];
export type GameField = (typeof EDITIONS)[number]['field'];
export type FolderField = GameField | 'modsLibraryPath';
export const FOLDER_FIELDS: readonly FolderField[] = [...EDITIONS.map((e) => e.field), 'modsLibraryPath'];

export interface LauncherSettings {
  schemaVersion: number;
  zaro27InstallPath: string | null;
  zaro26InstallPath: string | null;
  zaro25InstallPath: string | null;
  zaro24InstallPath: string | null;
  modsLibraryPath: string | null;
  showLiveEditorDisclaimer: boolean;
  [key: string]: unknown;
}

export const DEFAULT_SETTINGS: LauncherSettings = {
  schemaVersion: 2,
  zaro27InstallPath: null,
  zaro26InstallPath: null,
  zaro25InstallPath: null,
  zaro24InstallPath: null,
  modsLibraryPath: null,
  showLiveEditorDisclaimer: false,
};

export interface GameVersionInfo {
  titleUpdate?: string | null;
  olvoBuildVersion?: string | null;
  steamBuildId?: string | null;
  [key: string]: unknown;
}
export interface GameCandidate {
  game: string;
  path: string;
  gameVersion?: GameVersionInfo | null;
  [key: string]: unknown;
}
export interface GamePathCheck {
  valid: boolean;
  message: string;
  gameVersion?: GameVersionInfo | null;
}
export interface ModsPathCheck {
  valid: boolean;
  message: string;
}
export interface LibraryLocation {
  directory: string;
  defaultDirectory: string;
}

// A failure's text, or a pair of the page's own chosen at display time.
export type PageMessage = string | TextPair;

export interface SettingsState {
  settings: LauncherSettings;
  loaded: boolean;
  candidates: GameCandidate[];
  finding: boolean;
  gameChecks: Partial<Record<EditionCode, GamePathCheck>>;
  modsCheck: ModsPathCheck | null;
  checking: boolean;
  saving: boolean;
  error: PageMessage | null;
  success: TextPair | null;
  location: LibraryLocation | null;
}

export interface SettingsDeps {
  call: (action: string, request: Record<string, unknown>) => Promise<unknown>;
  failureText: (failure: unknown) => string;
  setTimeout: (fn: () => void, ms: number) => unknown;
  clearTimeout: (handle: unknown) => void;
  isInsideShell: () => boolean;
  // The shell's folder dialog: the chosen folder, or null when cancelled.
  pickFolder: (title: string, defaultPath?: string) => Promise<string | null>;
  pickText: (ru: string, en: string) => string;
}

export const CHECK_DELAY_MS = 300;

export function fieldText(settings: LauncherSettings, field: FolderField): string {
  const value = settings[field];
  return typeof value === 'string' ? value : '';
}

const blank = (text: string) => text.trim() === '';

function asObject(value: unknown): Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
}

function candidatesOf(reply: unknown): GameCandidate[] {
  const list = asObject(reply).candidates;
  return Array.isArray(list) ? (list as GameCandidate[]) : [];
}

export function createSettingsPage(deps: SettingsDeps) {
  const store = createStateStore<SettingsState>({
    settings: { ...DEFAULT_SETTINGS }, loaded: false, candidates: [], finding: false, gameChecks: {}, modsCheck: null,
    checking: false, saving: false, error: null, success: null, location: null,
  });
  let disposed = false;
  let timer: unknown = null;
  // A new check pass supersedes every earlier one, armed or answering.
  const passes = createLatestRequest();
  // Each start is one mounted life; replies of an earlier life are dropped.
  const lives = createLatestRequest();

  const set = (patch: Partial<SettingsState>) => {
    if (disposed) return;
    store.set(patch);
  };

  function scheduleCheck() {
    if (disposed) return;
    const current = passes.next();
    if (timer !== null) deps.clearTimeout(timer);
    set({ checking: true });
    timer = deps.setTimeout(() => {
      timer = null;
      void runPass(current);
    }, CHECK_DELAY_MS);
  }

  async function runPass(current: () => boolean) {
    const settings = store.getState().settings;
    const games = EDITIONS.filter((e) => !blank(fieldText(settings, e.field)));
    const library = fieldText(settings, 'modsLibraryPath');
    const gameCalls = games.map((e) => deps.call('settings-game', { game: e.code, path: fieldText(settings, e.field) }) as Promise<GamePathCheck>);
    const modsCalls = blank(library) ? [] : [null, ...games.map((e) => fieldText(settings, e.field))].map(
      (gamePath) => deps.call('settings-mods', { path: library, gamePath }) as Promise<ModsPathCheck>);
    try {
      const [gameReplies, modsReplies] = await Promise.all([Promise.all(gameCalls), Promise.all(modsCalls)]);
      if (disposed || !current()) return;
      const gameChecks: SettingsState['gameChecks'] = {};
      games.forEach((e, i) => (gameChecks[e.code] = gameReplies[i]));
      const modsCheck = modsReplies.length === 0 ? null : (modsReplies.find((r) => r?.valid === false) ?? modsReplies[0]);
      set({ gameChecks, modsCheck, checking: false });
    } catch (e) {
      if (disposed || !current()) return;
      set({ gameChecks: {}, modsCheck: null, error: deps.failureText(e), checking: false });
    }
  }

  // Lays new settings in and starts a pass when any folder changed.
  function replaceSettings(next: LauncherSettings) {
    const changed = FOLDER_FIELDS.some((f) => fieldText(next, f) !== fieldText(store.getState().settings, f));
    set({ settings: next });
    if (changed && store.getState().loaded) scheduleCheck();
  }

  function edit(field: FolderField | 'showLiveEditorDisclaimer', value: string | boolean) {
    if (field === 'showLiveEditorDisclaimer') {
      set({ settings: { ...store.getState().settings, showLiveEditorDisclaimer: value === true }, success: null, error: null });
      return;
    }
    const text = String(value);
    set({ success: null, error: null });
    if (fieldText(store.getState().settings, field) === text) return;
    replaceSettings({ ...store.getState().settings, [field]: text });
  }

  async function findGames() {
    set({ finding: true, error: null });
    try {
      set({ candidates: candidatesOf(await deps.call('games', {})) });
    } catch (e) {
      set({ error: deps.failureText(e) });
    } finally {
      set({ finding: false });
    }
  }

  return {
    getState: store.getState,
    subscribe: store.subscribe,
    start() {
      disposed = false;
      const current = lives.next();
      deps.call('settings-read', {}).then(
        (reply) => {
          if (!current()) return;
          set({ settings: { ...DEFAULT_SETTINGS, ...asObject(reply) } as LauncherSettings, loaded: true });
          scheduleCheck();
        },
        (e) => current() && set({ error: deps.failureText(e) }),
      );
      deps.call('library-location', {}).then(
        (reply) => current() && set({ location: reply as LibraryLocation }),
        (e) => current() && set({ error: deps.failureText(e) }),
      );
      void findGames();
    },
    dispose() {
      disposed = true;
      lives.cancel();
      passes.cancel();
      if (timer !== null) deps.clearTimeout(timer);
      timer = null;
    },
    edit,
    findGames,
    async save() {
      set({ saving: true, error: null, success: null });
      try {
        const saved = await deps.call('settings-save', { settings: { ...store.getState().settings, schemaVersion: 2 } });
        replaceSettings({ ...DEFAULT_SETTINGS, ...asObject(saved) } as LauncherSettings);
        set({ location: (await deps.call('library-location', {})) as LibraryLocation, success: SAVED });
      } catch (e) {
        set({ error: deps.failureText(e) });
      } finally {
        set({ saving: false });
      }
    },
    async moveLibraryBack() {
      set({ saving: true, error: null, success: null });
      try {
        const location = (await deps.call('library-default', {})) as LibraryLocation;
        set({ location });
        if (typeof location?.directory === 'string') replaceSettings({ ...store.getState().settings, modsLibraryPath: location.directory });
        set({ success: MOVED_BACK });
      } catch (e) {
        set({ error: deps.failureText(e) });
      } finally {
        set({ saving: false });
      }
    },
    async openLibrary() {
      try {
        await deps.call('library-open', {});
      } catch (e) {
        set({ error: deps.failureText(e) });
      }
    },
    async browse(field: FolderField) {
      if (!deps.isInsideShell()) {
        set({ error: PASTE_PATH });
        return;
      }
      const current = fieldText(store.getState().settings, field);
      try {
        const chosen = await deps.pickFolder(deps.pickText(...DIALOG_TITLE), current === '' ? undefined : current);
        if (typeof chosen === 'string') edit(field, chosen);
      } catch (e) {
        set({ error: deps.failureText(e) });
      }
    },
  };
}

export type SettingsPageStore = ReturnType<typeof createSettingsPage>;

// --- View rules

export function editionTitle(code: string): string {
  return code.replace('ZARO', 'OLVO ZARO ');
}

export function folderLabel(code: string): TextPair {
  return [`Папка игры · ${code}.exe`, `Game folder · ${code}.exe`];
}

function editionCandidates(state: SettingsState, code: string): GameCandidate[] {
  return state.candidates.filter((c) => c?.game === code);
}

export function placeholder(state: SettingsState, code: string): string {
  return editionCandidates(state, code)[0]?.path ?? `D:\\Games\\${code}`;
}

export const LOOKING_FOR_GAME: TextPair = ['Ищем игру на компьютере…', 'Looking for the game on this PC…'];

export function gameStatus(state: SettingsState, edition: (typeof EDITIONS)[number]): TextPair {
  if (!blank(fieldText(state.settings, edition.field))) {
    if (state.checking) return ['Проверяем папку…', 'Checking folder…'];
    const check = state.gameChecks[edition.code];
    if (check && typeof check.message === 'string' && check.message !== '') return checkMessagePair(check.message);
    return ['Путь не подтверждён', 'Folder not verified'];
  }
  if (editionCandidates(state, edition.code).length > 0) return ['Найдена на компьютере', 'Found on this PC'];
  // Until the saved folders and the discovery have answered, "not found" would be a guess.
  if (!state.loaded || state.finding) return LOOKING_FOR_GAME;
  return ['Игра не найдена. Можно указать папку вручную.', 'Game not found. You can choose its folder manually.'];
}

export function shownVersion(state: SettingsState, edition: (typeof EDITIONS)[number]): GameVersionInfo | null {
  const info = !blank(fieldText(state.settings, edition.field))
    ? state.gameChecks[edition.code]?.gameVersion
    : editionCandidates(state, edition.code)[0]?.gameVersion;
  return info && typeof info === 'object' ? info : null;
}

const present = (v: unknown): v is string => typeof v === 'string' && v !== '';

export function titleUpdateBadge(info: GameVersionInfo | null): string | null {
  return info && present(info.titleUpdate) ? `Title Update ${info.titleUpdate.replace(/^v/, '')}` : null;
}

export function versionLine(info: GameVersionInfo | null): TextPair | null {
  if (!info) return null;
  const parts: string[] = [];
  if (present(info.olvoBuildVersion)) parts.push(`Olvo ${info.olvoBuildVersion}`);
  if (present(info.steamBuildId)) parts.push(`Steam build ${info.steamBuildId}`);
  const known = parts.join(' · ');
  if (present(info.titleUpdate)) return known === '' ? null : [known, known];
  const join = (unknown: string) => (known === '' ? unknown : `${known} · ${unknown}`);
  return [join('Title Update не определён'), join('Title Update unknown')];
}

export function folderInvalid(state: SettingsState, edition: (typeof EDITIONS)[number]): boolean {
  return !blank(fieldText(state.settings, edition.field)) && !state.checking && state.gameChecks[edition.code]?.valid === false;
}

// Shown when discovery found more than one installation, or one elsewhere
// than the field's folder.
export function candidateButtons(state: SettingsState, edition: (typeof EDITIONS)[number]) {
  const found = editionCandidates(state, edition.code);
  const text = fieldText(state.settings, edition.field);
  if (found.length === 0 || (found.length === 1 && found[0].path === text)) return [];
  return found.map((c) => ({ path: c.path, selected: c.path === text }));
}

export function canSave(state: SettingsState): boolean {
  if (!state.loaded || state.checking || state.saving) return false;
  const gamesOk = EDITIONS.every((e) => blank(fieldText(state.settings, e.field)) || state.gameChecks[e.code]?.valid === true);
  const libraryOk = blank(fieldText(state.settings, 'modsLibraryPath')) || state.modsCheck?.valid === true;
  return gamesOk && libraryOk;
}

export function showsMoveBack(location: LibraryLocation | null): boolean {
  return location !== null && location.directory !== location.defaultDirectory;
}

export function saveBarLine(state: SettingsState): TextPair {
  if (state.success) return state.success;
  if (!state.loaded) return ['Загружаем настройки…', 'Loading settings…'];
  if (state.checking) return ['Проверяем пути…', 'Checking paths…'];
  return ['Пути сохраняются только на этом компьютере.', 'Paths are saved only on this PC.'];
}

export function messageText(message: PageMessage, t: (ru: string, en: string) => string): string {
  return typeof message === 'string' ? message : t(...message);
}
