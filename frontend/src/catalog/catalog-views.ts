// The rules the home page, the library page, the cards, the carousel and
// the sidebar share: featured releases and their hero texts, purchases and
// the library count, the search and edition filter with its options, a
// card's badge and details, the cover guard, and the sidebar's texts.
import { readAccount, type AccessEntry } from '../account/account-reply';
import { withoutBidiControls } from '../bidi-text';
import type { Language } from '../language';
import { editionDisplay, normalizeProductName } from '../root/view';
import type { InstalledEntry, OperationSlot, Release } from '../root/controller';
import { findInstalledBuild } from './release-actions';

const pick = (language: Language, ru: string, en: string) => (language === 'en' ? en : ru);
const text = (value: unknown) => (typeof value === 'string' ? value : '');
const compact = (value: unknown) => text(value).replace(/\s+/g, '');
// A catalog's text as the page shows it (bidi-text.ts).
const shown = withoutBidiControls;

// --- Featured

export function featuredReleases(catalog: readonly Release[]): Release[] {
  const order = (r: Release) => (typeof r.sortOrder === 'number' && !Number.isNaN(r.sortOrder) ? r.sortOrder : Number.POSITIVE_INFINITY);
  return catalog
    .filter((r) => r.featured === true)
    .sort((a, b) => {
      const x = order(a);
      const y = order(b);
      if (x !== y) return x < y ? -1 : 1;
      return a.id.localeCompare(b.id);
    });
}

export function featuredTitle(release: Release | null | undefined): string {
  if (!release) return '';
  const title = normalizeProductName(shown(release.title));
  if (/\p{L}/u.test(title)) return title;
  return `${editionDisplay(text(release.game))} · ${title}`;
}

export function mebibytes(bytes: unknown): number | null {
  return typeof bytes === 'number' && Number.isFinite(bytes) ? Math.round(bytes / 1_048_576) : null;
}

// Trimmed, one leading "v" or "V" removed.
export function liveEditorVersion(value: unknown): string {
  return shown(value).trim().replace(/^[vV]/, '');
}

export function featuredSummary(release: Release, language: Language = 'ru'): string {
  const parts: string[] = [];
  const game = compact(release.game);
  if (game !== '') parts.push(pick(language, 'Мод для ', 'Mod for ') + editionDisplay(game));
  const size = mebibytes(release.archiveBytes);
  if (size !== null) parts.push(`${size}${pick(language, ' МБ', ' MB')}`);
  const le = liveEditorVersion(release.liveEditorVersion);
  if (le !== '') parts.push(`Live Editor v${le}`);
  return parts.join(' · ');
}

// The hero's text: the description, else the summary.
export function featuredText(release: Release, language: Language = 'ru'): string {
  const description = shown(release.description).trim();
  return description !== '' ? description : featuredSummary(release, language);
}

// "TU" and the release's Title Update without one leading "v", or nothing.
export function featuredTitleUpdate(release: Release): string | null {
  const tu = shown(release.titleUpdate);
  return tu === '' ? null : `TU ${tu.replace(/^v/, '')}`;
}

// The current position: the selected id's place, or the first.
export function carouselIndex(releases: readonly Release[], selectedId: string | null): number {
  const at = selectedId === null ? -1 : releases.findIndex((r) => r.id === selectedId);
  return at < 0 ? 0 : at;
}

export function carouselStep(count: number, index: number, delta: number): number {
  return count === 0 ? 0 : (((index + delta) % count) + count) % count;
}

// --- Purchases and the library count

// The access items the account page shows: a malformed one counts for nothing.
export function accessEntries(snapshot: unknown): AccessEntry[] {
  return readAccount((snapshot as { account?: unknown } | null | undefined)?.account)?.access ?? [];
}

export function isPurchased(release: Release, catalog: readonly Release[], snapshot: unknown): boolean {
  let modId = release.modId;
  if (typeof modId !== 'string' || modId === '') modId = catalog.find((r) => r.projectId === release.projectId)?.modId;
  if (typeof modId !== 'string' || modId === '') return false;
  return accessEntries(snapshot).some((e) => e.source === 'purchase' && e.modId === modId);
}

export function purchasedNotInstalled(catalog: readonly Release[], installed: readonly InstalledEntry[], snapshot: unknown): Release[] {
  return catalog.filter((r) => isPurchased(r, catalog, snapshot) && !findInstalledBuild(r, installed));
}

export function libraryCount(catalog: readonly Release[], installed: readonly InstalledEntry[], snapshot: unknown): number {
  return installed.length + purchasedNotInstalled(catalog, installed, snapshot).length;
}

// --- Filter

// The edition filter and the search (trimmed, lower-cased by the locale's
// rules) over "<title> <author>", both as shown.
export function matchesLibraryFilter(release: Release, gameFilter: string, search: string, locale = 'ru-RU'): boolean {
  if (gameFilter !== 'all' && compact(release.game) !== gameFilter) return false;
  const needle = search.trim().toLocaleLowerCase(locale);
  if (needle === '') return true;
  const haystack = `${normalizeProductName(text(release.title))} ${normalizeProductName(text(release.author))}`.toLocaleLowerCase(locale);
  return haystack.includes(needle);
}

// Found games' codes and the catalog's, once each, newest edition first.
export function editionOptions(games: readonly unknown[], catalog: readonly Release[]): string[] {
  const codes = new Set<string>();
  for (const g of games) {
    const code = text((g as { game?: unknown } | null)?.game);
    if (code !== '') codes.add(code);
  }
  for (const r of catalog) {
    const code = compact(r.game);
    if (code !== '') codes.add(code);
  }
  return [...codes].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0)).reverse();
}

// --- Cards

export function cardBadge(release: Release, purchased: boolean, installed: boolean, language: Language = 'ru'): string {
  if (purchased) return pick(language, 'Куплено', 'Purchased');
  if (installed) return pick(language, 'Установлен', 'Installed');
  if (release.accessMode === 'free') return pick(language, 'Бесплатно', 'Free');
  if (release.accessMode === 'subscription') return 'Patreon';
  return pick(language, 'Каталог автора', 'Publisher catalog');
}

// The card's details: size, Title Update, Live Editor, snapshot.
export function cardDetails(release: Release, normalizeTitleUpdate: (value: unknown) => string | null, language: Language = 'ru'): string[] {
  const parts: string[] = [];
  const size = mebibytes(release.archiveBytes);
  if (size !== null) parts.push(`${size}${pick(language, ' МБ', ' MB')}`);
  parts.push(`Title Update ${normalizeTitleUpdate(release.titleUpdate) ?? pick(language, 'не указан', 'not specified')}`);
  const le = liveEditorVersion(release.liveEditorVersion);
  if (le !== '') parts.push(`Live Editor v${le}`);
  const snapshot = shown(release.snapshot).trim();
  if (snapshot !== '') parts.push(`${pick(language, 'Снапшот', 'Snapshot')} ${snapshot}`);
  return parts;
}

// A card leaves its Title Update badge to the carousel when the carousel
// shows (home, nothing typed, every edition) and the release is featured.
export function cardShowsTitleUpdateBadge(
  release: Release, libraryMode: boolean, carouselShown: boolean, featured: readonly Release[],
): boolean {
  if (libraryMode) return false;
  return !(carouselShown && featured.some((r) => r.id === release.id));
}

export function purchasedLines(release: Release, installed: boolean, language: Language = 'ru'): string[] {
  const code = shown(compact(release.game));
  const lines = [pick(language, `Постоянный доступ · мод и обновления для ${code}`, `Permanent access · mod and ${code} updates`)];
  if (installed) lines.push(pick(language, 'Установлен на этом ПК', 'Installed on this PC'));
  return lines;
}

// Pictures come only from an image data address or the page's own assets;
// anything else would be a request off the machine, so the drawn cover
// stands in.
const DATA_IMAGE = /^data:image\/(png|jpeg|webp|gif);base64,[A-Za-z0-9+/=\s]*$/;
// Addresses are resolved against a fixed origin of a special scheme: the
// path comes out as the page's own request would have it (inside the shell
// the page's origin is "kvn://app", whose scheme is not special, so that
// origin is not used), and only the path is handed on.
const RESOLVE_BASE = new URL('http://page.invalid/');

// The address is resolved first and judged after: "/assets/../x" and its
// escaped forms are requests for "/x". An escaped dot, slash or backslash
// left in the resolved path could still step out of the folder where a
// server decodes the path once more.
export function coverSource(value: unknown): string | null {
  if (typeof value !== 'string') return null;
  if (DATA_IMAGE.test(value)) return value;
  if (!value.startsWith('/') || value.includes('\\') || /[?#]/.test(value)) return null;
  let url: URL;
  try {
    url = new URL(value, RESOLVE_BASE);
  } catch {
    return null;
  }
  if (url.origin !== RESOLVE_BASE.origin || url.search !== '' || url.hash !== '') return null;
  if (!url.pathname.startsWith('/assets/') || /%(2e|2f|5c)/i.test(url.pathname)) return null;
  return url.pathname;
}

// --- Sidebar

export function editionShortCode(code: string): string {
  return compact(code).replace(/^ZARO/i, '');
}

export interface SidebarPlayView {
  spinner: boolean;
  tooltip: string;
  name: string;
  disabled: boolean;
}

export function sidebarPlayView(release: Release, operation: OperationSlot | null, launchRunning: boolean, language: Language = 'ru'): SidebarPlayView {
  const title = normalizeProductName(shown(release.title));
  const launching = operation?.action === 'launch' && operation.id === release.id;
  const running = launching && launchRunning;
  return {
    spinner: launching,
    tooltip: launching
      ? (launchRunning ? pick(language, 'Игра запущена', 'Game running') : pick(language, 'Запускаем…', 'Launching…'))
      : pick(language, 'Играть', 'Play'),
    name: running ? pick(language, `${title}: игра запущена`, `${title}: game running`) : pick(language, `Играть: ${title}`, `Play ${title}`),
    disabled: operation !== null,
  };
}

export interface GameButtonView {
  code: string;
  short: string;
  display: string;
  tu: string;
  tooltip: string;
  name: string;
}

export function gameButtonView(candidate: unknown, language: Language = 'ru'): GameButtonView {
  const g = (candidate ?? {}) as { game?: unknown; path?: unknown; gameVersion?: { titleUpdate?: unknown; olvoBuildVersion?: unknown } | null };
  const code = compact(g.game);
  const display = editionDisplay(code);
  const tu = text(g.gameVersion?.titleUpdate).trim();
  const build = text(g.gameVersion?.olvoBuildVersion).trim();
  return {
    code,
    short: editionShortCode(code),
    display,
    tu: tu !== '' ? `TU ${tu}` : pick(language, 'TU не определён', 'TU unknown'),
    tooltip: build !== '' ? `${text(g.path)} · ${build}` : text(g.path),
    name: tu !== '' ? `${display}, Title Update ${tu}` : display,
  };
}
