import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  cardSubtitle, cardTitle, firstLeague, leagueOption, resultStat, rowNumber, seasonOfCareer, seasonOrdinal, shownChampions,
  tableNote, transferLines,
} from './career';
import { clubInitials, formatGameDate, formatSavedAt, gameDateText, goalDifference, seasonLabel } from './format';

describe('seasonLabel', () => {
  it.each([
    [2025, 3, 'ru', '2025/26'],
    [2099, null, 'en', '2099/00'],
    [null, 3, 'ru', 'Сезон 3'],
    [0, 3, 'en', 'Season 3'],
    [null, null, 'ru', '—'],
    [0, 0, 'en', '—'],
    ['2025', 'x', 'en', '—'],
  ] as const)('%s, %s (%s) gives %s', (year, n, language, expected) => {
    expect(seasonLabel(year, n, language)).toBe(expected);
  });
});

describe('formatGameDate keeps the calendar day in every time zone', () => {
  const zone = process.env.TZ;
  afterEach(() => {
    process.env.TZ = zone;
  });
  it.each(['America/Los_Angeles', 'Asia/Tokyo', 'UTC'])('%s', (tz) => {
    process.env.TZ = tz;
    expect(formatGameDate('2025-08-14', 'ru-RU')).toBe('14 августа 2025 г.');
    expect(formatGameDate('2025-08-14', 'en-US')).toBe('August 14, 2025');
    expect(formatGameDate('2026-01-01', 'en-US')).toBe('January 1, 2026');
  });
  it.each([['2025-8-14'], [null], [undefined], [20250814], ['2025-08-14T00:00'], ['2025-13-01'], ['2025-02-31'], ['']])(
    '%s gives nothing', (text) => {
      expect(formatGameDate(text, 'ru-RU')).toBeNull();
    });
});

describe('formatSavedAt writes the local time', () => {
  const zone = process.env.TZ;
  afterEach(() => {
    process.env.TZ = zone;
    vi.useRealTimers();
  });
  it('in Tokyo and in Los Angeles', () => {
    vi.useFakeTimers();
    vi.setSystemTime(new Date('2026-03-01T12:00:00Z'));
    const saved = Date.UTC(2025, 7, 14, 23, 30);
    process.env.TZ = 'Asia/Tokyo';
    expect(formatSavedAt(saved, 'en-US')).toBe('Aug 15, 2025, 8:30 AM');
    process.env.TZ = 'America/Los_Angeles';
    expect(formatSavedAt(saved, 'en-US')).toBe('Aug 14, 2025, 4:30 PM');
    expect(formatSavedAt(null, 'en-US')).toBe('—');
  });
});

describe('clubInitials', () => {
  it.each([
    ['Real Ostara CF', 'RO'],
    ['1. SV Lindau', 'LI'],
    ['Arvena', 'AR'],
    [null, '?'],
    ['FC Bellmare', 'BE'],
    ['fc  bellmare', 'BE'],
    ['Fc Porto Norte', 'PN'],
    ['VFL Wolfsgrund', 'WO'],
    ['CF FC', '?'],
    ['   ', '?'],
    ['Östra IF', 'ÖI'],
    ['x', 'X'],
  ])('%s gives %s', (name, expected) => {
    expect(clubInitials(name)).toBe(expected);
  });
});

describe('goalDifference', () => {
  it.each([[12, 12, '0'], [15, 9, '+6'], [3, 7, '-4'], [undefined, 2, '-2']])('%s:%s gives %s', (f, a, expected) => {
    expect(goalDifference({ goalsFor: f, goalsAgainst: a })).toBe(expected);
  });
});

describe('gameDateText', () => {
  it.each([
    [20260301, '2026-03-01'], [20251301, null], [0, null], [undefined, null], ['20260301', null],
    [19891231, null], [22001231, '2200-12-31'], [20250100, null], [20250132, null],
  ])('%s gives %s', (value, expected) => {
    expect(gameDateText(value)).toBe(expected);
  });
});

describe('career cards and details', () => {
  it('an error item shows its file name as title and subtitle', () => {
    const item = { id: 'CmMgrC1', name: 'CmMgrC1', modifiedAt: 1, sizeBytes: 2, error: 'Файл не является сохранением карьеры.' };
    expect(cardTitle(item)).toBe('CmMgrC1');
    expect(cardSubtitle(item)).toBe('CmMgrC1');
  });
  it('a career item shows the club, else the name, and league · manager', () => {
    expect(cardTitle({ club: 'Ardmore', name: 'Career' })).toBe('Ardmore');
    expect(cardTitle({ club: null, name: 'Career' })).toBe('Career');
    expect(cardSubtitle({ league: 'Premier League', manager: 'Elric Marwood' })).toBe('Premier League · Elric Marwood');
    expect(cardSubtitle({ league: '', manager: 'Elric Marwood' })).toBe('Elric Marwood');
  });
  it.each([
    [{ seasonStartYear: 2025, seasonNumber: 3 }, ' · 3-й в карьере', ' · #3 of the career', '3-й сезон карьеры', 'Season 3 of the career'],
    [{ seasonStartYear: null, seasonNumber: 3 }, null, null, null, null],
    [{ seasonStartYear: 2025, seasonNumber: 0 }, null, null, null, null],
  ])('season ordinals of %j', (item, ru, en, chipRu, chipEn) => {
    expect(seasonOrdinal(item, 'ru')).toBe(ru);
    expect(seasonOrdinal(item, 'en')).toBe(en);
    expect(seasonOfCareer(item, 'ru')).toBe(chipRu);
    expect(seasonOfCareer(item, 'en')).toBe(chipEn);
  });
  it.each([
    [{ scored: 5, conceded: 0, opponent: 'Lakeport', opponentId: 9, date: '2025-09-20' }, 'ru', '5:0', 'против Lakeport · 20 сентября 2025 г.'],
    [{ scored: 0, conceded: 4, opponent: null, opponentId: 30, date: null }, 'en', '0:4', 'vs #30'],
    [null, 'en', '—', null],
    [undefined, 'ru', '—', null],
  ])('result tile %j', (result, language, main, line) => {
    expect(resultStat(result, language as 'ru' | 'en', language === 'ru' ? 'ru-RU' : 'en-US')).toEqual({ main, line });
  });
  it('the league choice starts at the first table and marks the user\'s league', () => {
    expect(firstLeague({ tables: [{ leagueId: 14 }, { leagueId: 13 }] })).toBe(14);
    expect(firstLeague({ tables: [] })).toBeNull();
    expect(leagueOption({ name: 'Premier League', user: true }, 'ru')).toBe('Premier League — ваша лига');
    expect(leagueOption({ name: 'Premier League', user: true }, 'en')).toBe('Premier League — your league');
    expect(leagueOption({ name: 'LaLiga', user: false }, 'en')).toBe('LaLiga');
  });
  it('rows are numbered by position only in a started table', () => {
    const rows = [{ position: 3 }, { position: 0 }, { position: 1 }];
    expect(rows.map((r, i) => rowNumber({ started: true }, r, i))).toEqual([3, 2, 1]);
    expect(rows.map((r, i) => rowNumber({ started: false }, r, i))).toEqual([1, 2, 3]);
  });
  it.each([
    [{ source: 'journal', recorded: '2026-03-01', started: true }, 'en',
      "This season's table from the career journal (recorded to March 1, 2026): the save keeps it as it was before the season."],
    [{ source: 'journal', recorded: null, started: true }, 'ru',
      'Таблица идущего сезона из дневника карьеры: сохранение хранит её такой, какой она была до сезона.'],
    [{ started: false }, 'ru', 'Сохранение не хранит таблицу идущего сезона: клубы стоят по итогам прошлого сезона. Таблицу вашей лиги по ходу сезона покажет дневник карьеры.'],
    [{ started: true }, 'ru', null],
  ])('table note of %j', (table, language, expected) => {
    expect(tableNote(table, language as 'ru' | 'en', language === 'ru' ? 'ru-RU' : 'en-US')).toBe(expected);
  });
  it('transfer lines', () => {
    const season = { bigBuy: { player: 'Declan Rice', fee: 105000000 }, bigSell: { player: 'Corwin Ashby', fee: 0 } };
    expect(transferLines(season, 'en', 'en-US')).toEqual(['Bought: Declan Rice · 105,000,000', 'Sold: Corwin Ashby']);
    expect(transferLines({ bigBuy: null }, 'ru', 'ru-RU')).toEqual([]);
  });
  it('a free transfer shows no fee: the save stores nothing as -1', () => {
    const season = { bigBuy: { player: 'Ilkay Gundogan', fee: -1 }, bigSell: { player: 'Sergio Busquets', fee: -1 } };
    expect(transferLines(season, 'ru', 'ru-RU')).toEqual(['Покупка: Ilkay Gundogan', 'Продажа: Sergio Busquets']);
  });
});

describe('reigning champions', () => {
  const champions = [
    { competitionId: 226, kind: 'uefa', teamId: 40 },
    { competitionId: 53, kind: 'league', teamId: 31 },
    { competitionId: 13, kind: 'league', teamId: 1 },
    { competitionId: 14, kind: 'league', teamId: 77 },
  ];
  it.each([
    ['top leagues', [{ leagueId: 13, level: 1 }, { leagueId: 14, level: 2 }, { leagueId: 53, level: 0 }], false, [226, 53, 13]],
    ['only second-level tables', [{ leagueId: 14, level: 2 }], false, [226]],
    ['no tables', [], false, [226]],
    ['every league', [{ leagueId: 14, level: 2 }], true, [226, 53, 13, 14]],
  ])('%s', (_, tables, all, expected) => {
    expect(shownChampions({ champions, tables }, all).map((c) => c.competitionId)).toEqual(expected);
  });
});
