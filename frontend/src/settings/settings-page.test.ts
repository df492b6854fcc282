// The settings page's store under fake timers with a scripted transport:
// mount, the debounced check passes and how their answers are applied,
// save, move back, the folder dialog, and the view rules.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { scriptedCalls } from '../test-support/scripted-calls';
import {
  canSave, candidateButtons, createSettingsPage, EDITIONS, folderInvalid, gameStatus, placeholder, saveBarLine,
  LOOKING_FOR_GAME, shownVersion, titleUpdateBadge, versionLine, type SettingsDeps,
} from './settings-page';
import { checkMessagePair } from './settings-texts';

const ZARO26 = EDITIONS[1];
const ZARO27 = EDITIONS[0];

function harness(options: { shell?: boolean; picked?: () => Promise<string | null> } = {}) {
  const t = scriptedCalls();
  const picks: [string, string | undefined][] = [];
  const deps: SettingsDeps = {
    call: t.call,
    failureText: (e) => (typeof e === 'string' ? e : String(e)),
    setTimeout: (fn, ms) => setTimeout(fn, ms),
    clearTimeout: (h) => clearTimeout(h as number),
    isInsideShell: () => options.shell ?? false,
    pickFolder: (title, defaultPath) => {
      picks.push([title, defaultPath]);
      return options.picked ? options.picked() : Promise.resolve(null);
    },
    pickText: (ru) => ru,
  };
  const page = createSettingsPage(deps);
  const s = () => page.getState();
  // Mounts and answers the three mount requests.
  const mount = async (settings: Record<string, unknown>, location = { directory: '/l/Mods', defaultDirectory: '/l/Mods' }, candidates: unknown[] = []) => {
    page.start();
    await t.reply('settings-read', settings);
    await t.reply('library-location', location);
    await t.reply('games', { candidates });
  };
  return { ...t, page, s, mount, picks };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('mount', () => {
  it('starts three requests at once and keeps everything disabled while the read fails', async () => {
    const h = harness();
    h.page.start();
    expect(h.calls.map((c) => c.action)).toEqual(['settings-read', 'library-location', 'games']);
    expect(h.s().finding).toBe(true);
    await h.refuse('settings-read', 'Не удалось прочитать настройки.');
    await h.reply('games', { candidates: [] });
    await h.reply('library-location', { directory: '/a', defaultDirectory: '/a' });
    expect(h.s()).toMatchObject({ loaded: false, finding: false, error: 'Не удалось прочитать настройки.', location: { directory: '/a' } });
    await vi.advanceTimersByTimeAsync(1000);
    expect(h.s().checking).toBe(false);
    expect(h.count('settings-game') + h.count('settings-mods')).toBe(0);
    expect(saveBarLine(h.s())[1]).toBe('Loading settings…');
    expect(canSave(h.s())).toBe(false);
  });

  it('with every folder blank sends no check and allows saving 300 ms after loading', async () => {
    const h = harness();
    await h.mount({ schemaVersion: 1, showLiveEditorDisclaimer: false });
    expect(h.s().checking).toBe(true);
    expect(canSave(h.s())).toBe(false);
    await vi.advanceTimersByTimeAsync(299);
    expect(canSave(h.s())).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(h.count('settings-game') + h.count('settings-mods')).toBe(0);
    expect(canSave(h.s())).toBe(true);
  });

  it('a second mount (as in strict mode) drops the first one\'s replies and works', async () => {
    const h = harness();
    h.page.start();
    h.page.dispose();
    h.page.start();
    await h.reply('settings-read', { zaro26InstallPath: '/first' });
    expect(h.s().loaded).toBe(false);
    await h.reply('settings-read', { zaro26InstallPath: '/second' });
    expect(h.s()).toMatchObject({ loaded: true, settings: { zaro26InstallPath: '/second' } });
    await vi.advanceTimersByTimeAsync(300);
    expect(h.of('settings-game').map((c) => c.request.path)).toEqual(['/second']);
  });

  it('drops replies that arrive after unmounting', async () => {
    const h = harness();
    h.page.start();
    h.page.dispose();
    await h.reply('settings-read', { zaro26InstallPath: '/g/26' });
    expect(h.s().loaded).toBe(false);
    await vi.advanceTimersByTimeAsync(1000);
    expect(h.count('settings-game')).toBe(0);
  });
});

describe('folder check passes', () => {
  it('sends one pass for fast keystrokes, with the final untrimmed text', async () => {
    const h = harness();
    await h.mount({});
    await vi.advanceTimersByTimeAsync(300);
    for (const text of ['/', '/g', '/g/2', '/g/26 ']) {
      h.page.edit('zaro26InstallPath', text);
      await vi.advanceTimersByTimeAsync(200);
    }
    expect(h.count('settings-game')).toBe(0);
    await vi.advanceTimersByTimeAsync(100);
    expect(h.of('settings-game').map((c) => c.request)).toEqual([{ game: 'ZARO26', path: '/g/26 ' }]);
  });

  it('drops a superseded pass and applies only the newest', async () => {
    const h = harness();
    await h.mount({ zaro26InstallPath: '/old' });
    await vi.advanceTimersByTimeAsync(300);
    h.page.edit('zaro26InstallPath', '/new');
    await vi.advanceTimersByTimeAsync(300);
    await h.reply('settings-game', { valid: false, message: 'Папка не существует или сейчас недоступна.' }, (r) => r.path === '/old');
    expect(h.s().checking).toBe(true);
    expect(h.s().gameChecks.ZARO26).toBeUndefined();
    await h.reply('settings-game', { valid: true, message: 'Установка OLVO ZARO 26 подтверждена.' }, (r) => r.path === '/new');
    expect(h.s().gameChecks.ZARO26?.valid).toBe(true);
    expect(canSave(h.s())).toBe(true);
  });

  it('checks the library alone and against each game folder; the first invalid wins', async () => {
    const h = harness();
    await h.mount({ zaro26InstallPath: '/g/26', zaro27InstallPath: '/g/27', modsLibraryPath: '/g/26' });
    await vi.advanceTimersByTimeAsync(300);
    expect(h.of('settings-game').map((c) => c.request.game)).toEqual(['ZARO27', 'ZARO26']);
    expect(h.of('settings-mods').map((c) => c.request)).toEqual([
      { path: '/g/26', gamePath: null }, { path: '/g/26', gamePath: '/g/27' }, { path: '/g/26', gamePath: '/g/26' },
    ]);
    await h.reply('settings-mods', { valid: true, message: 'Папка существует и доступна для записи.' });
    await h.reply('settings-mods', { valid: true, message: 'Папка существует и доступна для записи.' });
    await h.reply('settings-mods', { valid: false, message: 'Хранилище модов должно находиться вне папки игры.' });
    await h.reply('settings-game', { valid: true, message: 'Установка OLVO ZARO 27 подтверждена.' });
    expect(h.s().checking).toBe(true); // applied only when every request answered
    await h.reply('settings-game', { valid: true, message: 'Установка OLVO ZARO 26 подтверждена.' });
    expect(h.s().modsCheck).toEqual({ valid: false, message: 'Хранилище модов должно находиться вне папки игры.' });
    expect(checkMessagePair(h.s().modsCheck!.message)[1]).toBe('Mod storage must be outside the game folder.');
    expect(canSave(h.s())).toBe(false);
  });

  it('clears every result when one request fails, and names the failure', async () => {
    const h = harness();
    await h.mount({ zaro26InstallPath: '/g/26', modsLibraryPath: '/m' });
    await vi.advanceTimersByTimeAsync(300);
    await h.reply('settings-game', { valid: true, message: 'ok' });
    await h.reply('settings-mods', { valid: true, message: 'ok' });
    await h.refuse('settings-mods', 'Операция уже выполняется.');
    expect(h.s()).toMatchObject({ gameChecks: {}, modsCheck: null, error: 'Операция уже выполняется.', checking: false });
    expect(canSave(h.s())).toBe(false);
  });

  it('a blank library gets no mods check; the candidate already selected starts no pass', async () => {
    const h = harness();
    const candidates = [{ game: 'ZARO26', path: '/g/26' }, { game: 'ZARO26', path: '/steam/26' }];
    await h.mount({ zaro26InstallPath: '/g/26', modsLibraryPath: '   ' }, undefined, candidates);
    await vi.advanceTimersByTimeAsync(300);
    expect(h.count('settings-mods')).toBe(0);
    await h.reply('settings-game', { valid: true, message: 'Установка OLVO ZARO 26 подтверждена.' });
    expect(candidateButtons(h.s(), ZARO26)).toEqual([{ path: '/g/26', selected: true }, { path: '/steam/26', selected: false }]);
    h.page.edit('zaro26InstallPath', '/g/26');
    expect(h.s().checking).toBe(false);
    await vi.advanceTimersByTimeAsync(1000);
    expect(h.count('settings-game')).toBe(1);
    expect(canSave(h.s())).toBe(true);
    // The disclaimer switch clears messages but checks nothing.
    h.page.edit('showLiveEditorDisclaimer', true);
    expect(h.s()).toMatchObject({ checking: false, settings: { showLiveEditorDisclaimer: true } });
  });
});

describe('save and move back', () => {
  it('saves with schema 2, takes the reply, reloads the location, then says so', async () => {
    const h = harness();
    await h.mount({ schemaVersion: 1, modsLibraryPath: null });
    await vi.advanceTimersByTimeAsync(300);
    h.page.edit('showLiveEditorDisclaimer', true);
    const saving = h.page.save();
    expect(h.s().saving).toBe(true);
    expect(h.of('settings-save')[0].request).toEqual({
      settings: { schemaVersion: 2, zaro27InstallPath: null, zaro26InstallPath: null, zaro25InstallPath: null, zaro24InstallPath: null, modsLibraryPath: null, showLiveEditorDisclaimer: true },
    });
    await h.reply('settings-save', { schemaVersion: 2, zaro26InstallPath: '/resolved/26', modsLibraryPath: null, showLiveEditorDisclaimer: true });
    expect(h.s().settings.zaro26InstallPath).toBe('/resolved/26');
    expect(h.s().checking).toBe(true); // the resolved folder is checked again
    expect(h.count('library-location')).toBe(2);
    await h.reply('library-location', { directory: '/l/Mods', defaultDirectory: '/l/Mods' });
    await saving;
    expect(h.s().saving).toBe(false);
    expect(saveBarLine(h.s())[0]).toMatch(/^Настройки сохранены\./);
  });

  it('a refused save keeps the form and shows the refusal without success', async () => {
    const h = harness();
    await h.mount({});
    await vi.advanceTimersByTimeAsync(300);
    const saving = h.page.save();
    await h.refuse('settings-save', 'Wait for the current operation to finish.');
    await saving;
    expect(h.s()).toMatchObject({ error: 'Wait for the current operation to finish.', success: null, saving: false });
    expect(h.count('library-location')).toBe(1);
  });

  it('move back sets the library field to the default folder and checks it, without saving', async () => {
    const h = harness();
    await h.mount({ modsLibraryPath: '/elsewhere' }, { directory: '/elsewhere', defaultDirectory: '/l/Mods' });
    await vi.advanceTimersByTimeAsync(300);
    await h.reply('settings-mods', { valid: true, message: 'ok' });
    const moving = h.page.moveLibraryBack();
    await h.reply('library-default', { directory: '/l/Mods', defaultDirectory: '/l/Mods' });
    await moving;
    expect(h.s().settings.modsLibraryPath).toBe('/l/Mods');
    expect(h.s().success?.[1]).toBe('The library is now in the launcher folder. Original files were kept as a backup.');
    expect(h.count('settings-save')).toBe(0);
    await vi.advanceTimersByTimeAsync(300);
    expect(h.of('settings-mods').at(-1)?.request).toEqual({ path: '/l/Mods', gamePath: null });
  });
});

describe('folder dialog', () => {
  it('fails with the paste message in a browser', async () => {
    const h = harness({ shell: false });
    await h.mount({});
    await h.page.browse('zaro26InstallPath');
    expect(h.s().error).toEqual([
      'Error: В браузере вставьте путь вручную. Выбор папки доступен в приложении Windows.',
      'Error: Paste the path manually in the browser. Folder selection is available in the Windows app.',
    ]);
    expect(h.picks).toEqual([]);
  });

  it('in the shell starts at the field, applies a chosen folder and ignores a cancel', async () => {
    let answer: string | null = null;
    const h = harness({ shell: true, picked: () => Promise.resolve(answer) });
    await h.mount({ zaro26InstallPath: '/g/26' });
    await vi.advanceTimersByTimeAsync(300);
    await h.reply('settings-game', { valid: true, message: 'ok' });
    await h.page.browse('zaro26InstallPath');
    await h.page.browse('zaro27InstallPath');
    expect(h.picks).toEqual([['Выберите папку', '/g/26'], ['Выберите папку', undefined]]);
    expect(h.s().checking).toBe(false);
    answer = '/chosen';
    await h.page.browse('zaro27InstallPath');
    expect(h.s().settings.zaro27InstallPath).toBe('/chosen');
    expect(h.s().checking).toBe(true);
  });
});

describe('view rules', () => {
  const base = () => {
    const h = harness();
    return h.s();
  };

  it('status line, version line, badge, placeholder and invalid mark', () => {
    const s = { ...base(), loaded: true };
    const found = { ...s, candidates: [{ game: 'ZARO26', path: 'C:\\Steam\\ZARO 26', gameVersion: { titleUpdate: 'v1.6.6', olvoBuildVersion: '1.0.139.20381', steamBuildId: null } }] };
    expect(gameStatus(found, ZARO26)[1]).toBe('Found on this PC');
    expect(gameStatus(found, ZARO27)[0]).toBe('Игра не найдена. Можно указать папку вручную.');
    // A blank folder before the saved settings or the discovery answered is still being looked for.
    expect(gameStatus({ ...s, loaded: false }, ZARO27)).toEqual(LOOKING_FOR_GAME);
    expect(gameStatus({ ...s, finding: true }, ZARO27)).toEqual(LOOKING_FOR_GAME);
    expect(gameStatus({ ...found, finding: true }, ZARO26)[1]).toBe('Found on this PC');
    expect(placeholder(found, 'ZARO26')).toBe('C:\\Steam\\ZARO 26');
    expect(placeholder(found, 'ZARO27')).toBe('D:\\Games\\ZARO27');
    expect(titleUpdateBadge(shownVersion(found, ZARO26))).toBe('Title Update 1.6.6');
    expect(versionLine(shownVersion(found, ZARO26))).toEqual(['Olvo 1.0.139.20381', 'Olvo 1.0.139.20381']);
    expect(versionLine({ olvoBuildVersion: '1.0', steamBuildId: '42', titleUpdate: null })).toEqual([
      'Olvo 1.0 · Steam build 42 · Title Update не определён', 'Olvo 1.0 · Steam build 42 · Title Update unknown']);

    const typed = { ...found, settings: { ...found.settings, zaro26InstallPath: '/x' } };
    expect(gameStatus(typed, ZARO26)[1]).toBe('Folder not verified');
    expect(gameStatus({ ...typed, checking: true }, ZARO26)[1]).toBe('Checking folder…');
    expect(shownVersion(typed, ZARO26)).toBeNull(); // a typed folder shows only its own check's version
    const bad = { ...typed, gameChecks: { ZARO26: { valid: false, message: 'В выбранной папке не найден ZARO26.exe.' } } };
    expect(folderInvalid(bad, ZARO26)).toBe(true);
    expect(folderInvalid({ ...bad, checking: true }, ZARO26)).toBe(false);
    expect(gameStatus(bad, ZARO26)[1]).toBe('ZARO26.exe was not found in the selected folder.');
    expect(candidateButtons(bad, ZARO26)).toEqual([{ path: 'C:\\Steam\\ZARO 26', selected: false }]);
    expect(candidateButtons({ ...bad, settings: { ...bad.settings, zaro26InstallPath: 'C:\\Steam\\ZARO 26' } }, ZARO26)).toEqual([]);
  });

  it('save bar: success, then loading, then checking, then the plain line', () => {
    const s = base();
    expect(saveBarLine(s)[0]).toBe('Загружаем настройки…');
    expect(saveBarLine({ ...s, loaded: true, checking: true })[1]).toBe('Checking paths…');
    expect(saveBarLine({ ...s, loaded: true })[1]).toBe('Paths are saved only on this PC.');
    expect(saveBarLine({ ...s, loaded: false, success: ['a', 'b'] })).toEqual(['a', 'b']);
  });

  it('translates every check message of the table by its whole text, others as they are', () => {
    const rows: [string, string][] = [
      ['Выбранный путь не является папкой.', 'The selected path is not a folder.'],
      ['Папка не существует или сейчас недоступна.', 'The folder does not exist or is unavailable.'],
      ['В выбранной папке не найден ZARO26.exe.', 'ZARO26.exe was not found in the selected folder.'],
      ['ZARO26.exe найден, но структура игры выглядит неполной или повреждённой.', 'ZARO26.exe was found, but game data is incomplete or damaged.'],
      ['Укажите отдельную папку для хранения модов.', 'Choose a separate mod storage folder.'],
      ['Путь для модов должен указывать на папку.', 'The mod path must point to a folder.'],
      ['Папка для модов не существует или сейчас недоступна.', 'The mod folder does not exist or is unavailable.'],
      ['Хранилище модов должно находиться вне папки игры.', 'Mod storage must be outside the game folder.'],
      ['Папка существует и доступна для записи.', 'The folder is writable.'],
      ['Нет доступа на запись в выбранную папку.', 'The selected folder is not writable.'],
      ['Установка OLVO ZARO 26 подтверждена.', 'OLVO ZARO 26 installation verified.'],
      ['Olvo app / реестр', 'Olvo app / registry'],
      ['Типовая папка', 'Standard folder'],
      ['Текущая настройка', 'Saved path'],
      ['Глубокий поиск', 'Drive scan'],
      // The other editions' forms of the three edition messages, built the same way.
      ['В выбранной папке не найден ZARO27.exe.', 'ZARO27.exe was not found in the selected folder.'],
      ['ZARO25.exe найден, но структура игры выглядит неполной или повреждённой.', 'ZARO25.exe was found, but game data is incomplete or damaged.'],
      ['Установка OLVO ZARO 27 подтверждена.', 'OLVO ZARO 27 installation verified.'],
      ['Установка OLVO ZARO 24 подтверждена.', 'OLVO ZARO 24 installation verified.'],
      ['В выбранной папке не найден ZARO24.exe.', 'ZARO24.exe was not found in the selected folder.'],
      // Texts the table does not hold stay Russian in both languages.
      ['Установка OLVO ZARO 26 подтверждена', 'Установка OLVO ZARO 26 подтверждена'],
      ['В выбранной папке не найден ZARO28.exe.', 'В выбранной папке не найден ZARO28.exe.'],
      ['toString', 'toString'],
    ];
    for (const [ru, en] of rows) expect(checkMessagePair(ru)).toEqual([ru, en]);
  });
});
