import { describe, expect, it } from 'vitest';
import { formatGameDate, gameDateText } from './format';
import {
  filterPlaces, filterRanking, fold, NO_FILTERS, otherClub, positionPrefix, rankingCells, referenceClub, withoutYou,
} from './places';

const place = (club: string, dot: string, competition: string, teamId = 0, extra = {}) =>
  ({ club, dot, competition, teamId, round: 'League phase', place: 'Winner', finish: '1st', ...extra });
const items = [
  { heading: true, name: 'Places' },
  { position: 1, name: 'England (you)', places: [place('Ardmore', 'green', 'UCL', 1), place('Claymoor', 'yellow', 'UEL', 5)] },
  { position: 2, name: 'Germany', places: [place('FC Südhafen', 'yellow', 'UCL', 21)] },
  { position: '-', name: 'Österreich', places: [place('Almbach', 'grey', 'UECL', 111)] },
];
const names = (list: Record<string, unknown>[]) => list.map((i) => `${i.name}:${((i.places as { club: string }[] | undefined) ?? []).map((p) => p.club).join(',')}`);

describe('places filters', () => {
  it('folded search: sudhafen finds Südhafen; a group name lets every place pass', () => {
    expect(fold('  Südhafen ')).toBe('  sudhafen ');
    expect(names(filterPlaces(items, { ...NO_FILTERS, search: ' SUDHAFEN ' }, null))).toEqual(['Places:', 'Germany:FC Südhafen']);
    expect(names(filterPlaces(items, { ...NO_FILTERS, search: 'osterreich' }, null))).toEqual(['Places:', 'Österreich:Almbach']);
    expect(names(filterPlaces(items, { ...NO_FILTERS, search: 'england' }, null))).toEqual(['Places:', 'England (you):Ardmore,Claymoor']);
    expect(names(filterPlaces(items, { ...NO_FILTERS, search: 'you' }, null))).toEqual(['Places:']);
  });
  it('certainty: sure keeps green places and drops groups without one', () => {
    expect(names(filterPlaces(items, { ...NO_FILTERS, certainty: 'sure' }, null))).toEqual(['Places:', 'England (you):Ardmore']);
    expect(names(filterPlaces(items, { ...NO_FILTERS, certainty: 'open' }, null))).toEqual(['Places:', 'England (you):Claymoor', 'Germany:FC Südhafen']);
  });
  it('competition', () => {
    expect(names(filterPlaces(items, { ...NO_FILTERS, competition: 'UECL' }, null))).toEqual(['Places:', 'Österreich:Almbach']);
  });
  it('association switch: the user\'s group, and a group holding the reference club', () => {
    const mine = { ...NO_FILTERS, myAssociation: true };
    expect(names(filterPlaces(items, mine, 111))).toEqual(['Places:', 'England (you):Ardmore,Claymoor', 'Österreich:Almbach']);
    expect(names(filterPlaces(items, mine, null))).toEqual(['Places:', 'England (you):Ardmore,Claymoor']);
    const flagged = [{ name: 'Spain', mine: true, places: [place('Verdella', 'green', 'UEL')] }];
    expect(names(filterPlaces(flagged, mine, null))).toEqual(['Spain:Verdella']);
  });
  it('only headings left is a list of headings, not an empty list', () => {
    const left = filterPlaces(items, { ...NO_FILTERS, search: 'nothing at all' }, null);
    expect(left).toHaveLength(1);
    expect(filterPlaces([], NO_FILTERS, null)).toHaveLength(0);
    expect(filterPlaces('not a list', NO_FILTERS, null)).toHaveLength(0);
  });
});

describe('ranking', () => {
  const rows = [
    { heading: true, name: 'Ranking' },
    { name: 'Group A (you)', note: 'n' },
    { position: 1, name: 'England (you)', move: 2, live: 12500, race: 1, ucl: 5, uel: 2, uecl: 1, sure: 6, open: 2, reason: 'ranking' },
    { position: 2, name: 'Spain', move: -1, ucl: 4, uel: 0, sure: 0, open: 3, reason: 'performance' },
  ];
  it.each([
    [NO_FILTERS, ['Ranking', 'Group A (you)', 'England (you)', 'Spain']],
    [{ ...NO_FILTERS, myAssociation: true }, ['Ranking', 'Group A (you)', 'England (you)']],
    [{ ...NO_FILTERS, search: 'perform' }, ['Ranking', 'Spain']],
    [{ ...NO_FILTERS, competition: 'UEL' as const }, ['Ranking', 'England (you)']],
    [{ ...NO_FILTERS, competition: 'UECL' as const }, ['Ranking', 'England (you)']],
    [{ ...NO_FILTERS, certainty: 'sure' as const }, ['Ranking', 'England (you)']],
    [{ ...NO_FILTERS, certainty: 'open' as const }, ['Ranking', 'England (you)', 'Spain']],
  ])('filters %j', (filters, expected) => {
    expect(filterRanking(rows, filters).map((r) => r.name)).toEqual(expected);
  });
  it('cells: +2 green, -1 yellow, 12.500, dashes for zero', () => {
    expect(rankingCells(rows[2])).toEqual({
      move: { text: '+2', tone: 'up' }, live: '12.500', race: '1', ucl: '5', uel: '2', uecl: '1', sure: '6', open: '2',
    });
    expect(rankingCells(rows[3])).toMatchObject({ move: { text: '-1', tone: 'down' }, live: '', race: '', uel: '—', uecl: '—', sure: '—' });
    expect(rankingCells({ move: 0 }).move).toBeNull();
  });
});

describe('document rules', () => {
  it.each([[1, '1. '], ['-', ''], [0, ''], ['', ''], [undefined, ''], ['12', '12. ']])('position prefix %j', (p, expected) => {
    expect(positionPrefix(p)).toBe(expected);
  });
  it('game date 20251301 and 0 show a dash', () => {
    expect(gameDateText(20251301)).toBeNull();
    expect(gameDateText(0)).toBeNull();
    expect(formatGameDate(gameDateText(20260301), 'ru-RU')).toBe('1 марта 2026 г.');
  });
  it('the reference club and the other-club warning', () => {
    const doc = { available: true, club: { teamId: 222 } };
    expect(referenceClub(doc, 111)).toBe(222);
    expect(referenceClub({ available: true }, 111)).toBe(111);
    expect(referenceClub(null, null)).toBeNull();
    expect(otherClub(doc, 111)).toBe(true);
    expect(otherClub(doc, 222)).toBe(false);
    expect(otherClub(doc, null)).toBe(false);
    expect(otherClub({ available: true }, 111)).toBe(false);
  });
  it('" (you)" is removed from names', () => {
    expect(withoutYou('England (you)')).toBe('England');
    expect(withoutYou('Spain')).toBe('Spain');
    expect(withoutYou(null)).toBe('');
  });
});
