// Small rules of the root screen and its title bar that the components
// only render: which empty note a section shows, where "check connection"
// leads, the version button's caption, the avatar letter, edition names.
import type { TextPair } from '../texts';
import type { UpdaterState } from '../updater';

// The product's former name reads as the current one.
export function normalizeProductName(text: string): string {
  return text.trim().toLowerCase() === 'vantrel' ? 'KORVANE' : text;
}

// "ZARO26" as "ZARO 26"; other texts unchanged apart from removed blanks.
export function editionDisplay(code: string): string {
  return code.replace(/\s+/g, '').toUpperCase().replace(/^(ZARO)(?=\d)/, '$1 ');
}

// The carousel only while nothing is typed (blanks count) and no edition is chosen.
export function showsCarousel(search: string, gameFilter: string): boolean {
  return search === '' && gameFilter === 'all';
}

export type SectionId = 'main' | 'addon';

// No load has given a catalog yet and the last one failed: the sections
// say so instead of looking like an empty catalog.
export const CATALOG_NOT_LOADED: TextPair = [
  'Не удалось загрузить каталог. Проверьте подключение и обновите каталог.',
  'The catalog could not be loaded. Check your connection and refresh the catalog.',
];

export function emptyNote(section: SectionId, loading: boolean, search: string, gameFilter: string, notLoaded = false): TextPair {
  if (loading) return ['Загружаем каталог…', 'Loading catalog…'];
  if (notLoaded) return CATALOG_NOT_LOADED;
  if (search !== '' || gameFilter !== 'all') return ['Для этого фильтра модов пока нет.', 'No mods match this filter.'];
  return section === 'main'
    ? ['Новые моды появятся после публикации.', 'New mods will appear when published.']
    : ['Новые дополнения скоро появятся здесь.', 'New add-ons will appear here.'];
}

// The sections cannot tell what the catalog holds: no load has given one
// yet and the last failed, or the reply came with an error and no releases
// (an offline first run, a dead service, no catalog connected).
export function catalogNotShown(catalog: { releases?: unknown; error?: unknown } | null, notLoaded: boolean): boolean {
  if (notLoaded) return true;
  if (catalog === null || typeof catalog.error !== 'string' || catalog.error === '') return false;
  return !Array.isArray(catalog.releases) || catalog.releases.length === 0;
}

// While no catalog state has come, the library and the sidebar's installed
// mods are not known: they say so, never that the library is empty.
export function libraryNotKnown(catalog: unknown, loading: boolean, notLoaded: boolean): TextPair | null {
  if (catalog !== null) return null;
  if (notLoaded && !loading) return ['Не удалось загрузить библиотеку. Проверьте подключение и обновите каталог.', 'The library could not be loaded. Check your connection and refresh the catalog.'];
  return ['Загружаем библиотеку…', 'Loading library…'];
}

export function checkConnectionPage(cloudEnabled: unknown): 'account' | 'settings' {
  return cloudEnabled === true ? 'account' : 'settings';
}

type UpdaterView = Pick<UpdaterState, 'release' | 'phase' | 'error' | 'busy'>;

export function versionCaption(updater: UpdaterView | null): TextPair {
  if (updater?.busy) return ['Обновление…', 'Updating…'];
  if (updater?.release) return [`Обновить до ${updater.release.version}`, `Update to ${updater.release.version}`];
  if (updater?.phase === 'checking') return ['Проверяем…', 'Checking…'];
  if (updater?.phase === 'current') return ['Актуальная версия', 'Up to date'];
  if (updater?.error) return ['Повторить проверку', 'Retry check'];
  return ['Проверить обновления', 'Check for updates'];
}

export function versionLabel(updater: UpdaterView | null, shown: string): TextPair {
  if (updater?.release) {
    const v = updater.release.version;
    return [`Обновить лаунчер до ${v}. Текущая версия ${shown}`, `Update launcher to ${v}. Current version ${shown}`];
  }
  return [`Проверить обновления лаунчера. Текущая версия ${shown}`, `Check launcher updates. Current version ${shown}`];
}

export function versionTooltip(updater: UpdaterView | null): TextPair {
  return updater?.error
    ? ['Не удалось проверить обновления. Нажмите для повторной проверки.', 'Could not check updates. Click to retry.']
    : ['Проверить обновления лаунчера', 'Check launcher updates'];
}

// The first character of the trimmed name in upper case, or none.
export function avatarLetter(name: string | null | undefined): string | null {
  const trimmed = (name ?? '').trim();
  if (trimmed === '') return null;
  return Array.from(trimmed)[0].toUpperCase();
}

export function accountText(name: string | null | undefined, loading: boolean): TextPair {
  if (name) return [name, name];
  return loading ? ['Проверяем вход…', 'Checking account…'] : ['Войти через Patreon', 'Sign in with Patreon'];
}
