import { describe, expect, it } from 'vitest';
import { gameLogoNames } from '../components/game-logo';
import {
  CATALOG_NOT_LOADED, accountText, avatarLetter, catalogNotShown, checkConnectionPage, editionDisplay, emptyNote, libraryNotKnown,
  normalizeProductName, showsCarousel, versionCaption, versionLabel, versionTooltip,
} from './view';
import { matchesLibraryFilter as matchesFilter } from '../catalog/catalog-views';
import { dedupeByProject } from '../catalog/release-actions';

const release = { currentVersion: '0.1.33', version: '0.1.34', notes: '', unsigned: false };

describe('the version button', () => {
  it.each([
    ['no updater', null, 'Проверить обновления'],
    ['busy before anything else', { phase: 'downloading', busy: true, release, error: 'x' }, 'Обновление…'],
    ['an update', { phase: 'error', busy: false, release, error: 'x' }, 'Обновить до 0.1.34'],
    ['checking', { phase: 'checking', busy: false, release: null, error: null }, 'Проверяем…'],
    ['current', { phase: 'current', busy: false, release: null, error: null }, 'Актуальная версия'],
    ['an error', { phase: 'error', busy: false, release: null, error: 'x' }, 'Повторить проверку'],
    ['idle', { phase: 'idle', busy: false, release: null, error: null }, 'Проверить обновления'],
  ] as const)('%s', (_name, updater, caption) => {
    expect(versionCaption(updater as never)[0]).toBe(caption);
  });

  it('names and tooltips', () => {
    const available = { phase: 'available', busy: false, release, error: null } as const;
    expect(versionLabel(available, '0.1.33')).toEqual(['Обновить лаунчер до 0.1.34. Текущая версия 0.1.33', 'Update launcher to 0.1.34. Current version 0.1.33']);
    expect(versionLabel(null, '0.1.33')[1]).toBe('Check launcher updates. Current version 0.1.33');
    expect(versionTooltip({ ...available, error: 'x' })[1]).toBe('Could not check updates. Click to retry.');
    expect(versionTooltip(null)[0]).toBe('Проверить обновления лаунчера');
  });
});

describe('the account button', () => {
  it('the avatar is the first letter after the blanks, the text the name unchanged', () => {
    expect(avatarLetter('  ёжик ')).toBe('Ё');
    expect(avatarLetter('   ')).toBeNull();
    expect(avatarLetter(null)).toBeNull();
    expect(accountText('  ёжик ', false)).toEqual(['  ёжик ', '  ёжик ']);
  });
  it('"Проверяем вход…" only while loading without a name', () => {
    expect(accountText(null, true)).toEqual(['Проверяем вход…', 'Checking account…']);
    expect(accountText(null, false)).toEqual(['Войти через Patreon', 'Sign in with Patreon']);
  });
});

describe('home page rules', () => {
  it('the carousel only without a typed search (blanks count) and without an edition', () => {
    expect(showsCarousel('', 'all')).toBe(true);
    expect(showsCarousel(' ', 'all')).toBe(false);
    expect(showsCarousel('', 'ZARO26')).toBe(false);
  });

  it.each([
    [true, 'x', 'ZARO26', 'main', false, 'Загружаем каталог…'],
    [false, ' ', 'all', 'main', false, 'Для этого фильтра модов пока нет.'],
    [false, '', 'ZARO27', 'addon', false, 'Для этого фильтра модов пока нет.'],
    [false, '', 'all', 'main', false, 'Новые моды появятся после публикации.'],
    [false, '', 'all', 'addon', false, 'Новые дополнения скоро появятся здесь.'],
    // No catalog has arrived and the last load failed: loading still comes first.
    [true, '', 'all', 'main', true, 'Загружаем каталог…'],
    [false, '', 'all', 'main', true, CATALOG_NOT_LOADED[0]],
    [false, 'x', 'ZARO26', 'addon', true, CATALOG_NOT_LOADED[0]],
  ] as const)('loading %s, search "%s", filter %s, %s, not loaded %s', (loading, search, filter, section, notLoaded, note) => {
    expect(emptyNote(section, loading, search, filter, notLoaded)[0]).toBe(note);
  });

  it('the sections say the catalog is not shown after a failed first load or a reply with an error and no releases', () => {
    expect(catalogNotShown(null, true)).toBe(true);
    expect(catalogNotShown(null, false)).toBe(false);
    expect(catalogNotShown({ releases: [], error: 'Сервер недоступен. Проверьте подключение к интернету.' }, false)).toBe(true);
    expect(catalogNotShown({ releases: [], error: null }, false)).toBe(false);
    expect(catalogNotShown({ releases: [], error: '' }, false)).toBe(false);
    // A damaged library row beside a catalog that loaded: its sections are the catalog's.
    expect(catalogNotShown({ releases: [{ id: 'a' }], error: 'Запись мода «a» в библиотеке повреждена' }, false)).toBe(false);
  });

  it('the library is not known until a catalog state came: loading, then the failure, never empty', () => {
    expect(libraryNotKnown(null, true, false)).toEqual(['Загружаем библиотеку…', 'Loading library…']);
    expect(libraryNotKnown(null, true, true)?.[0]).toBe('Загружаем библиотеку…');
    expect(libraryNotKnown(null, false, true)?.[0]).toBe('Не удалось загрузить библиотеку. Проверьте подключение и обновите каталог.');
    expect(libraryNotKnown({ installed: [] }, false, false)).toBeNull();
  });

  it('"check connection" leads to the account page only with the cloud catalog', () => {
    expect(checkConnectionPage(true)).toBe('account');
    expect(checkConnectionPage(false)).toBe('settings');
    expect(checkConnectionPage(undefined)).toBe('settings');
  });

  it('the former product name', () => {
    expect(normalizeProductName(' VANTREL ')).toBe('KORVANE');
    expect(normalizeProductName('Vantrel Pack')).toBe('Vantrel Pack');
    expect(normalizeProductName(' x ')).toBe(' x ');
  });

  it('one item per project, the filter over title and author', () => {
    const items = [
      { id: 'a', projectId: 'p', title: 'New', game: 'ZARO26', author: 'Vantrel' },
      { id: 'b', projectId: 'p', title: 'Old', game: 'ZARO26' },
      { id: 'c', projectId: 'q', title: 'Other', game: 'ZARO 27' },
    ];
    expect(dedupeByProject(items).map((r) => r.id)).toEqual(['a', 'c']);
    expect(matchesFilter(items[2], 'ZARO27', '')).toBe(true);
    expect(matchesFilter(items[0], 'ZARO27', '')).toBe(false);
    expect(matchesFilter(items[0], 'all', '  korvane ')).toBe(true);
    expect(matchesFilter(items[0], 'all', 'nothing')).toBe(false);
  });
});

describe('edition names', () => {
  it.each([
    ['ZARO 26', 'zaro26', 'ZARO 26'],
    ['ZARO26', 'zaro26', 'ZARO 26'],
    ['zaro28', 'zaro28', 'ZARO 28'],
    ['Other game', 'othergame', 'OTHERGAME'],
  ])('%s', (game, code, display) => {
    expect(gameLogoNames(game)).toEqual({ code, display });
  });
  it('codes with a blank after the series name', () => expect(editionDisplay('ZARO27')).toBe('ZARO 27'));
});
