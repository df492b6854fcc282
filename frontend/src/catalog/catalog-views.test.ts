import { describe, expect, it } from 'vitest';
import type { InstalledEntry, Release } from '../root/controller';
import {
  cardBadge, cardDetails, cardShowsTitleUpdateBadge, carouselIndex, carouselStep, coverSource, editionOptions,
  featuredReleases, featuredSummary, featuredText, featuredTitle, featuredTitleUpdate, gameButtonView, isPurchased,
  libraryCount, matchesLibraryFilter, purchasedLines, purchasedNotInstalled, sidebarPlayView,
} from './catalog-views';

const rel = (id: string, extra: Partial<Release> = {}): Release => ({ id, projectId: `p-${id}`, buildId: `b-${id}`, game: 'ZARO26', ...extra });
const entry = (release: Release): InstalledEntry => ({ release, directory: `/mods/${release.id}` });
const access = (...entries: { modId: string; source: string }[]) => ({ account: { displayName: 'x', access: entries.map((e) => ({ title: e.modId, ...e })) } });

describe('featured releases', () => {
  it('featured exactly true, by sortOrder then id: b,c,a with 2,1,1 give a,c,b', () => {
    const list = featuredReleases([
      rel('b', { featured: true, sortOrder: 2 }),
      rel('c', { featured: true, sortOrder: 1 }),
      rel('x', { featured: 'true', sortOrder: 0 }),
      rel('a', { featured: true, sortOrder: 1 }),
      rel('y', { sortOrder: 0 }),
    ]);
    expect(list.map((r) => r.id)).toEqual(['a', 'c', 'b']);
    // "Previous" on the first wraps to the last: b, at 3 / 3.
    const at = carouselStep(list.length, carouselIndex(list, null), -1);
    expect([list[at].id, `${at + 1} / ${list.length}`]).toEqual(['b', '3 / 3']);
    expect(carouselStep(3, 2, 1)).toBe(0);
  });

  it('a selected release that left the list gives the first', () => {
    const list = [rel('a'), rel('b')];
    expect(carouselIndex(list, 'b')).toBe(1);
    expect(carouselIndex(list, 'gone')).toBe(0);
  });

  it('titles: a title without a letter names the edition; the former name reads KORVANE', () => {
    expect(featuredTitle(rel('t', { title: '26', game: 'ZARO26' }))).toBe('ZARO 26 · 26');
    expect(featuredTitle(rel('t', { title: 'Лига', game: 'ZARO26' }))).toBe('Лига');
    expect(featuredTitle(rel('t', { title: ' vantrel ', game: 'ZARO27' }))).toBe('KORVANE');
    expect(featuredTitle(null)).toBe('');
  });

  it('the summary when the description is empty: "Мод для ZARO 26 · 1536 МБ · Live Editor v24.1.1"', () => {
    const r = rel('s', { description: '  ', archiveBytes: 1_610_612_736, liveEditorVersion: 'V24.1.1 ' });
    expect(featuredText(r)).toBe('Мод для ZARO 26 · 1536 МБ · Live Editor v24.1.1');
    expect(featuredSummary(r, 'en')).toBe('Mod for ZARO 26 · 1536 MB · Live Editor v24.1.1');
    expect(featuredSummary(rel('s', { liveEditorVersion: ' v ' }))).toBe('Мод для ZARO 26');
    expect(featuredText(rel('d', { description: ' Своя лига. ' }))).toBe('Своя лига.');
  });

  it('"TU" above the title drops one leading lower-case "v"', () => {
    expect(featuredTitleUpdate(rel('t', { titleUpdate: 'v1.6.6' }))).toBe('TU 1.6.6');
    expect(featuredTitleUpdate(rel('t', { titleUpdate: 'V1.6' }))).toBe('TU V1.6');
    expect(featuredTitleUpdate(rel('t', { titleUpdate: '' }))).toBeNull();
    expect(featuredTitleUpdate(rel('t', { titleUpdate: null }))).toBeNull();
  });
});

describe('purchases and the library count', () => {
  const bought = rel('m', { modId: 'mod-1' });
  const catalog = [bought, rel('n', { modId: 'mod-2' })];

  it('a purchase matches by modId; an installed release without one takes its project\'s', () => {
    const snapshot = access({ modId: 'mod-1', source: 'purchase' }, { modId: 'mod-2', source: 'subscription' });
    expect(isPurchased(bought, catalog, snapshot)).toBe(true);
    expect(isPurchased(catalog[1], catalog, snapshot)).toBe(false);
    const installedCopy = { id: 'm-old', projectId: 'p-m', buildId: 'older' };
    expect(isPurchased(installedCopy, catalog, snapshot)).toBe(true);
    expect(isPurchased(bought, catalog, null)).toBe(false);
    // Neither side has a modId: never a purchase.
    expect(isPurchased(rel('q'), [rel('q')], { account: { access: [{ source: 'purchase' }] } })).toBe(false);
  });

  it('a purchased release installed counts once; of another build, twice', () => {
    const snapshot = access({ modId: 'mod-1', source: 'purchase' });
    expect(libraryCount(catalog, [entry(bought)], snapshot)).toBe(1);
    const otherBuild = entry({ ...bought, id: 'm-old', buildId: 'older' });
    expect(libraryCount(catalog, [otherBuild], snapshot)).toBe(2);
    expect(purchasedNotInstalled(catalog, [otherBuild], snapshot).map((r) => r.id)).toEqual(['m']);
    expect(libraryCount(catalog, [], null)).toBe(0);
  });
});

describe('the filter and the edition options', () => {
  it('"korvane" in any case, with blanks around it, finds the author "Vantrel"', () => {
    const r = rel('v', { title: 'Premier Season 26', author: 'Vantrel' });
    for (const search of ['korvane', '  KorVane ', 'season 26 korvane']) expect(matchesLibraryFilter(r, 'all', search)).toBe(true);
    expect(matchesLibraryFilter(r, 'all', 'vantrel')).toBe(false);
    expect(matchesLibraryFilter(r, 'all', '')).toBe(true);
  });

  it('the edition filter compares codes without blanks', () => {
    const r = rel('e', { game: 'ZARO 27' });
    expect(matchesLibraryFilter(r, 'ZARO27', '')).toBe(true);
    expect(matchesLibraryFilter(r, 'ZARO26', '')).toBe(false);
  });

  it('lower-casing follows the locale', () => {
    const r = rel('i', { title: 'İSTANBUL' });
    expect(matchesLibraryFilter(r, 'all', 'istanbul', 'tr-TR')).toBe(true);
  });

  it('found ZARO26 and ZARO27 with ZARO26 releases: "ZARO27", "ZARO26"', () => {
    const games = [{ game: 'ZARO26' }, { game: 'ZARO27' }];
    expect(editionOptions(games, [rel('a', { game: 'ZARO 26' }), rel('b', { game: 'ZARO26' })])).toEqual(['ZARO27', 'ZARO26']);
    expect(editionOptions([], [rel('a', { game: 'ZARO24' }), rel('b', { game: 'ZARO25' })])).toEqual(['ZARO25', 'ZARO24']);
  });
});

describe('cards', () => {
  it.each([
    ['purchased first', rel('a', { accessMode: 'free' }), true, true, 'Куплено'],
    ['installed', rel('a', { accessMode: 'free' }), false, true, 'Установлен'],
    ['free', rel('a', { accessMode: 'free' }), false, false, 'Бесплатно'],
    ['subscription', rel('a', { accessMode: 'subscription' }), false, false, 'Patreon'],
    ['a publisher catalog', rel('a'), false, false, 'Каталог автора'],
  ] as const)('badge: %s', (_name, release, purchased, installed, badge) => {
    expect(cardBadge(release, purchased, installed)).toBe(badge);
  });

  it('details: size, Title Update or "не указан", Live Editor and snapshot when given', () => {
    const normalize = (v: unknown) => (v === 'TU 1.6' ? '1.6' : null);
    expect(cardDetails(rel('d', { archiveBytes: 3 * 1_048_576, titleUpdate: 'TU 1.6', liveEditorVersion: ' v25.0 ', snapshot: ' 2025-01 ' }), normalize))
      .toEqual(['3 МБ', 'Title Update 1.6', 'Live Editor v25.0', 'Снапшот 2025-01']);
    expect(cardDetails(rel('d', { archiveBytes: 0, titleUpdate: 'x' }), normalize, 'en')).toEqual(['0 MB', 'Title Update not specified']);
  });

  it('the Title Update badge stays off library cards and off featured cards under the carousel', () => {
    const f = rel('f');
    expect(cardShowsTitleUpdateBadge(f, true, false, [])).toBe(false);
    expect(cardShowsTitleUpdateBadge(f, false, true, [f])).toBe(false);
    expect(cardShowsTitleUpdateBadge(f, false, false, [f])).toBe(true);
    expect(cardShowsTitleUpdateBadge(rel('g'), false, true, [f])).toBe(true);
  });

  it('purchased lines name the release\'s own edition', () => {
    expect(purchasedLines(rel('p', { game: 'ZARO 26' }), true)).toEqual(['Постоянный доступ · мод и обновления для ZARO26', 'Установлен на этом ПК']);
    expect(purchasedLines(rel('p', { game: 'ZARO27' }), false, 'en')).toEqual(['Permanent access · mod and ZARO27 updates']);
  });
});

describe('the cover guard', () => {
  it.each([
    ['a PNG data address', 'data:image/png;base64,iVBORw0KGgo=', true],
    ['a WebP data address', 'data:image/webp;base64,UklGRg==', true],
    ['our own asset', '/assets/mods/launcher-stadium-hero.webp', true],
    ['an SVG data address', 'data:image/svg+xml;base64,PHN2Zz4=', false],
    ['a data address that is not base64', 'data:image/png,abc', false],
    ['a remote address', 'https://covers.example.com/a.png', false],
    ['a protocol-relative address', '//covers.example.com/assets/a.png', false],
    ['another path of the page', '/index.html', false],
    ['a way out of the assets', '/assets/../__launcher/catalog/library-open', false],
    ['a way out with escaped dots', '/assets/%2e%2e/__launcher/catalog/library-open', false],
    ['a way out with upper-case escaped dots', '/assets/%2E%2E/__launcher/catalog/library-open', false],
    ['a way out with one escaped dot', '/assets/.%2e/__launcher/catalog/library-open', false],
    ['a way out with an escaped slash', '/assets/..%2f__launcher/catalog/library-open', false],
    ['a way out with an escaped backslash', '/assets/..%5c__launcher/catalog/library-open', false],
    ['a way out with a backslash', '/assets\\..\\__launcher/catalog/library-open', false],
    ['a way out deeper down', '/assets/mods/../../__launcher/catalog/state', false],
    ['a query', '/assets/mods/vantrel-v5-cover.webp?x=1', false],
    ['a relative address', 'assets/mods/vantrel-v5-cover.webp', false],
    ['null', null, false],
  ])('%s', (_name, value, allowed) => {
    expect(coverSource(value)).toBe(allowed ? value : null);
  });

  it('a step that stays inside the assets resolves to the address the picture loads', () => {
    expect(coverSource('/assets/brand/../mods/vantrel-v5-cover.webp')).toBe('/assets/mods/vantrel-v5-cover.webp');
  });
});

describe('the sidebar', () => {
  const a = rel('a', { title: 'Vantrel' });
  it('Play buttons: only the launching release spins; all are disabled', () => {
    const op = { id: 'a', action: 'launch' as const };
    expect(sidebarPlayView(a, op, true)).toEqual({ spinner: true, tooltip: 'Игра запущена', name: 'KORVANE: игра запущена', disabled: true });
    expect(sidebarPlayView(a, op, false, 'en')).toEqual({ spinner: true, tooltip: 'Launching…', name: 'Play KORVANE', disabled: true });
    expect(sidebarPlayView(rel('b', { title: 'B' }), op, true)).toEqual({ spinner: false, tooltip: 'Играть', name: 'Играть: B', disabled: true });
    expect(sidebarPlayView(a, null, false).disabled).toBe(false);
  });

  it('game buttons: "path · build" tooltip, TU or "TU не определён", the name without an unknown TU', () => {
    const known = gameButtonView({ game: 'ZARO26', path: '/games/ZARO 26', gameVersion: { titleUpdate: '1.6.6', olvoBuildVersion: '1.0.139.20381' } });
    expect(known).toEqual({
      code: 'ZARO26', short: '26', display: 'ZARO 26', tu: 'TU 1.6.6', tooltip: '/games/ZARO 26 · 1.0.139.20381', name: 'ZARO 26, Title Update 1.6.6',
    });
    const unknown = gameButtonView({ game: 'ZARO27', path: '/g', gameVersion: { titleUpdate: null, olvoBuildVersion: null } }, 'en');
    expect([unknown.tu, unknown.tooltip, unknown.name]).toEqual(['TU unknown', '/g', 'ZARO 27']);
    expect(gameButtonView({ game: 'ZARO24', path: '/h', gameVersion: null }).tu).toBe('TU не определён');
  });
});

describe('a catalog\'s texts without bidirectional controls', () => {
  const spoof = rel('s', {
    title: '\u202eNUL title1', description: '\u2067notes\u2069', titleUpdate: 'v\u202d1.6.6', liveEditorVersion: '\u200fv24.1', snapshot: '\u202b2026-01\u202c',
  });
  it.each([
    ['the hero title', () => featuredTitle(spoof), 'NUL title1'],
    ['the hero text', () => featuredText(spoof), 'notes'],
    ['the hero summary', () => featuredSummary({ ...spoof, description: '' }), 'Мод для ZARO 26 · Live Editor v24.1'],
    ['the hero Title Update', () => featuredTitleUpdate(spoof), 'TU 1.6.6'],
    ['the card details', () => cardDetails(spoof, () => null).join(' | '), 'Title Update не указан | Live Editor v24.1 | Снапшот 2026-01'],
    ['the Play button\'s name', () => sidebarPlayView(spoof, null, false).name, 'Играть: NUL title1'],
  ])('%s', (_name, read, expected) => {
    expect(read()).toBe(expected);
  });
});
