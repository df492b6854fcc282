import { describe, expect, it } from 'vitest';
import {
  competitionChoices, filteredFixtures, fixtureDays, formatRating, initialSeason, journalTables, kickoff, moreCount,
  PAGE_SIZE, playerRows, stageLabels, stageText, standings, type JournalFilter,
} from './journal';

const all: JournalFilter = { competition: null, myClubOnly: false, club: 1 };

describe('initial season', () => {
  it.each([
    ['2026-03-10', [2024, 2025], 2025],
    ['2026-08-01', [2024, 2025], 2025],
    ['2024-09-01', [2025, 2024], 2024],
    [null, [2023, 2025, 2024], 2025],
    ['garbage', [2024], 2024],
    ['2025-06-30', [2024, 2025], 2024],
    [null, [], null],
  ])('date %s, seasons %j → %s', (date, seasons, expected) => {
    expect(initialSeason(seasons, date)).toBe(expected);
  });
});

describe('stage labels', () => {
  it.each([
    ['group_c', 'Группа C', 'Group C'],
    ['round_3', 'Раунд 3', 'Round 3'],
    ['ZAROE_LAST_EIGHT', 'LAST EIGHT', 'LAST EIGHT'],
    ['UEFA_ROUND_OF_16', '1/8 финала', 'Round of 16'],
    ['cup_promotion_playoff_final', 'Финал стыков', 'Promotion play-off final'],
    ['Final', 'Финал', 'Final'],
    ['cup_final', 'Финал', 'Final'],
    ['semifinal', 'semifinal', 'semifinal'],
    ['  league_stage ', 'Общий этап', 'League phase'],
    ['', null, null],
    ['Super Cup', null, null],
  ])('%j gives %s / %s', (stage, ru, en) => {
    expect(stageText(stage, 'Super Cup', 'ru')).toBe(ru);
    expect(stageText(stage, 'Super Cup', 'en')).toBe(en);
  });

  it('entries of one root and label are numbered by distinct order: 1, 1, 2', () => {
    const doc = {
      competitions: {
        '40': { name: 'Cup' },
        '41': { name: 'A', root: 40, stage: 'group_stage', order: 1 },
        '42': { name: 'B', root: 40, stage: 'group_stage', order: 1 },
        '43': { name: 'C', root: 40, stage: 'group_stage', order: 2 },
        '44': { name: 'Final', root: 40, stage: 'final', order: 9 },
        '50': { name: 'Other', root: 49, stage: 'group_stage', order: 5 },
        '60': { name: 'No root', stage: 'group_stage' },
      },
    };
    const labels = stageLabels(doc, 'ru');
    expect([41, 42, 43, 44, 50, 60].map((id) => labels.get(id))).toEqual(
      ['Групповой этап 1', 'Групповой этап 1', 'Групповой этап 2', 'Финал', 'Групповой этап', undefined]);
  });
});

describe('competition choices', () => {
  it('name clashes carry the code; fixtures first, then statistics; sorted', () => {
    const doc = {
      competitions: {
        '13': { name: 'Premier League', code: 13 },
        '14': { name: 'Premier League', code: '14' },
        '40': { name: 'Champions Cup' },
        '41': { name: 'Stage', root: 40, stage: 'league_stage' },
      },
      fixtures: [{ c: 14 }, { c: 13 }, { c: 14 }],
      stats: [{ c: 41 }, { c: 13 }, { c: 99 }],
    };
    expect(competitionChoices(doc, 'en-US')).toEqual([
      { id: 99, label: '#99' }, { id: 40, label: 'Champions Cup' },
      { id: 13, label: 'Premier League (13)' }, { id: 14, label: 'Premier League (14)' },
    ]);
  });
});

describe('fixtures', () => {
  const doc = {
    competitions: { '13': { name: 'Premier League' }, '40': { name: 'Cup' }, '41': { name: 'Cup', root: 40, stage: 'round_of_16' } },
    teams: { '1': 'Ardmore', '9': 'Lakeport', '5': '' },
    fixtures: [
      { c: 13, d: 20250816, t: 1500, h: 1, a: 9, f: 1, hs: 1, as: 1, hp: 4, ap: 3 },
      { c: 41, g: 41, d: 20250816, t: 905, h: 9, a: 1, f: 0 },
      { c: 13, d: 20250901, t: 0, h: 5, a: 0, f: 0 },
    ],
  };
  it('grouped by day with scores, pens, kick-off and names', () => {
    const days = fixtureDays(doc, filteredFixtures(doc, all), PAGE_SIZE, 1, 'ru', 'ru-RU');
    expect(days.map((d) => d.day)).toEqual(['16 августа 2025 г.', '1 сентября 2025 г.']);
    expect(days[0].rows[0]).toMatchObject({ score: '1:1', pens: 'пен. 4:3', home: 'Ardmore', mine: true, stage: null });
    expect(days[0].rows[1]).toMatchObject({ score: '09:05', pens: null, competition: 'Cup', stage: '1/8 финала' });
    expect(days[1].rows[0]).toMatchObject({ score: '—', home: '#5', away: 'Определится', mine: false });
    expect(fixtureDays(doc, filteredFixtures(doc, all), PAGE_SIZE, 1, 'en', 'en-US')[0].rows[0].pens).toBe('pens 4:3');
  });
  it.each([[905, '09:05'], [0, '—'], [2130, '21:30'], [undefined, '—'], [-5, '—']])('kick-off %s → %s', (t, expected) => {
    expect(kickoff(t)).toBe(expected);
  });
  it('the club switch and the competition narrow the list; without a club nothing is filtered', () => {
    expect(filteredFixtures(doc, { competition: null, myClubOnly: true, club: 1 })).toHaveLength(2);
    expect(filteredFixtures(doc, { competition: 13, myClubOnly: true, club: 1 })).toHaveLength(1);
    expect(filteredFixtures(doc, { competition: null, myClubOnly: true, club: null })).toHaveLength(3);
    expect(filteredFixtures(doc, { competition: null, myClubOnly: true, club: 0 })).toHaveLength(3);
    expect(filteredFixtures(doc, { competition: 77, myClubOnly: false, club: 1 })).toHaveLength(0);
  });
  it('650 fixtures page by 300', () => {
    let shown = PAGE_SIZE;
    const counts: (number | null)[] = [];
    for (let press = 0; press < 3; press++) {
      counts.push(moreCount(650, shown));
      shown += PAGE_SIZE;
    }
    expect(counts).toEqual([350, 50, null]);
    const many = { fixtures: Array.from({ length: 650 }, (_, i) => ({ c: 13, d: 20250801 + (i % 20), h: 1, a: 2 })) };
    const days = fixtureDays(many, filteredFixtures(many, all), 300, 1, 'en', 'en-US');
    expect(days.reduce((n, d) => n + d.rows.length, 0)).toBe(300);
  });
});

describe('tables', () => {
  const row = (i: number, p: number, gf: number, ga: number, t = i) => ({ i, t, w: 1, d: 1, l: 1, gf, ga, p });
  it('standings: points, difference, goals for, then i; equal rows keep their order', () => {
    const rows = [row(4, 10, 5, 5), row(3, 10, 6, 4), row(2, 10, 8, 6), row(1, 12, 0, 9), { t: 8, p: 10, gf: 5, ga: 5 }, row(5, 10, 5, 5)];
    expect(standings(rows).map((r) => r.t)).toEqual([1, 2, 3, 8, 4, 5]);
  });
  it('kept tables have more than two rows, are ordered by root, order and id, and headed by the root and stage', () => {
    const three = [row(1, 3, 1, 0), row(2, 1, 0, 0), row(3, 0, 0, 1)];
    const doc = {
      competitions: {
        '13': { name: 'League' }, '40': { name: 'Cup' },
        '42': { name: 'B', root: 40, stage: 'group_b', order: 1 }, '41': { name: 'A', root: 40, stage: 'group_a', order: 2 },
      },
      teams: { '1': 'Ardmore' },
      tables: { '41': three, '42': three, '13': three, '20': three.slice(0, 2) },
    };
    const tables = journalTables(doc, all, 'en');
    expect(tables.map((t) => [t.id, t.heading])).toEqual([[13, 'League'], [42, 'Cup · Group B'], [41, 'Cup · Group A']]);
    expect(tables[0].rows[0]).toMatchObject({ place: 1, team: 'Ardmore', played: 3, difference: '+1', mine: true });
    expect(journalTables(doc, { ...all, competition: 40 }, 'en').map((t) => t.id)).toEqual([42, 41]);
    expect(journalTables(doc, { competition: null, myClubOnly: true, club: 7 }, 'en')).toEqual([]);
  });
});

describe('players', () => {
  const doc = {
    competitions: { '13': { name: 'League' }, '41': { name: 'Stage', root: 40 } },
    players: { '1001': 'R. Stellan' },
    teams: { '1': 'Ardmore', '5': 'Claymoor' },
    stats: [
      { c: 13, p: 1001, t: 1, app: 6, g: 2, a: 1, avg: 420 },
      { c: 41, p: 1001, t: 0, app: 4, g: 1, a: 0, avg: 300 },
      { c: 13, p: 1002, t: 5, app: 3, g: 3, a: 0, avg: 0 },
      { c: 13, p: 1003, t: 5, app: 2, g: 0, a: 3 },
      { c: 41, p: 1003, t: 1, app: 1 },
    ],
  };
  it('sums per player; the later team with t > 0 wins; rating is sum / apps / 10', () => {
    const rows = playerRows(doc, all, 'goals', 'en');
    expect(rows.map((r) => r.player)).toEqual([1001, 1002, 1003]);
    const stellan = rows[0];
    expect(stellan).toMatchObject({ name: 'R. Stellan', app: 10, g: 3, team: 1, club: 'Ardmore' });
    expect(formatRating(stellan.rating)).toBe('7.20');
    expect(formatRating(rows[1].rating)).toBe('—');
    expect(rows[2]).toMatchObject({ name: '#1003', team: 1 });
  });
  it.each([
    ['goals', [1001, 1002, 1003]],
    ['assists', [1003, 1001, 1002]],
    ['apps', [1001, 1002, 1003]],
    ['rating', [1001, 1002, 1003]],
  ] as const)('%s order', (order, expected) => {
    expect(playerRows(doc, all, order, 'en').map((r) => r.player)).toEqual(expected);
  });
  it('the competition and the club switch', () => {
    expect(playerRows(doc, { ...all, competition: 40 }, 'goals', 'en').map((r) => r.player)).toEqual([1001, 1003]);
    expect(playerRows(doc, { ...all, myClubOnly: true }, 'goals', 'en').map((r) => r.player)).toEqual([1001, 1003]);
    expect(playerRows(doc, { ...all, myClubOnly: true, club: null }, 'goals', 'en')).toHaveLength(3);
  });
  it('a malformed document reads empty', () => {
    for (const bad of [{}, { stats: 'x', fixtures: {}, tables: [], competitions: [] }, { stats: [null, 3] }]) {
      expect(() => playerRows(bad, all, 'goals', 'en')).not.toThrow();
      expect(filteredFixtures(bad, all)).toEqual([]);
      expect(journalTables(bad, all, 'ru')).toEqual([]);
      expect(() => competitionChoices(bad, 'ru-RU')).not.toThrow();
    }
  });
});
