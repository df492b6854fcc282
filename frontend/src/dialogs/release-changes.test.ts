import { describe, expect, it } from 'vitest';
import { changeSections, countSuffix, hasReleaseChanges, lineText, projectChangeVersions, sinceText } from './release-changes';

// A full record as the distribution records write it, with nothing changed.
const empty = {
  compared: true, fromVersion: '2.0.0', notes: [], snapshot: null, titleUpdate: null, liveEditor: null,
  clubsUpdated: 0, transferCount: 0, managerCount: 0, teamsAddedCount: 0, teamsRemovedCount: 0,
  leaguesAdded: [], leaguesRemoved: [], teamsAdded: [], teamsRemoved: [], transfers: [], managers: [],
};

describe('hasReleaseChanges', () => {
  it.each([
    ['no record', null, false],
    ['nothing changed', empty, false],
    ['only transfers listed, count 0', { ...empty, transfers: [{ player: 'A', rating: 80, from: 'X', to: 'Y' }] }, false],
    ['only managers listed, count 0', { ...empty, managers: [{ team: 'T', from: 'A', to: 'B' }] }, false],
    ['only team counts', { ...empty, teamsAddedCount: 40, teamsRemovedCount: 2 }, false],
    ['a note', { ...empty, notes: ['Fixed kits.'] }, true],
    ['snapshot {null, null}', { ...empty, snapshot: { from: null, to: null } }, true],
    ['a Title Update change', { ...empty, titleUpdate: { from: '1.5', to: '1.6' } }, true],
    ['a Live Editor change', { ...empty, liveEditor: { from: null, to: '24.1' } }, true],
    ['clubs updated', { ...empty, clubsUpdated: 1 }, true],
    ['a transfer total', { ...empty, transferCount: 40 }, true],
    ['a manager total', { ...empty, managerCount: 1 }, true],
    ['a league added', { ...empty, leaguesAdded: ['L'] }, true],
    ['a league removed', { ...empty, leaguesRemoved: ['L'] }, true],
    ['a team added', { ...empty, teamsAdded: ['T'] }, true],
    ['a team removed', { ...empty, teamsRemoved: ['T'] }, true],
    ['a record lacking lists', { notes: ['x'] }, true],
    ['a record lacking everything', {}, false],
  ])('%s', (_name, changes, has) => {
    expect(hasReleaseChanges(changes)).toBe(has);
  });
});

describe('projectChangeVersions', () => {
  it('lists the project\'s catalog items with changes, in order', () => {
    const catalog = [
      { id: 'a2', projectId: 'A', changes: { ...empty, notes: ['n'] } },
      { id: 'b1', projectId: 'B', changes: { ...empty, notes: ['n'] } },
      { id: 'c1', projectId: 'C', changes: empty },
    ];
    // An installed older build of A finds the catalog's newer build.
    expect(projectChangeVersions({ id: 'a1', projectId: 'A' }, catalog).map((r) => r.id)).toEqual(['a2']);
    expect(projectChangeVersions({ id: 'c1', projectId: 'C' }, catalog)).toEqual([]);
    expect(projectChangeVersions({ id: 'z', projectId: 'Z' }, catalog)).toEqual([]);
  });
});

describe('version heading and count suffix', () => {
  it('names the earlier version only when there is one', () => {
    expect(sinceText(empty)).toEqual(['после v2.0.0', 'since v2.0.0']);
    expect(sinceText({ ...empty, fromVersion: null })).toBeNull();
    expect(sinceText({})).toBeNull();
  });
  it.each([
    [3, 40, [' · 3 из 40', ' · 3 of 40']],
    [3, 3, ['', '']],
    [3, 0, ['', '']],
    [0, 5, [' · 0 из 5', ' · 0 of 5']],
    [2, null, ['', '']],
  ])('%d listed of %j', (listed, total, suffix) => {
    expect(countSuffix(listed, total)).toEqual(suffix);
  });
});

describe('changeSections', () => {
  const full = {
    ...empty,
    notes: ['Rebuilt kits.', 'Second window.'],
    snapshot: { from: null, to: null },
    titleUpdate: { from: '1.5', to: '1.6.6' },
    liveEditor: { from: '24.0', to: null },
    clubsUpdated: 12,
    leaguesAdded: ['Liga A'], leaguesRemoved: ['Liga B'],
    teamsAdded: ['One', 'Two', 'Three'], teamsAddedCount: 40,
    teamsRemoved: ['Gone'], teamsRemovedCount: 1,
    transfers: [
      { player: 'A. Morel', rating: 81, from: 'Northgate', to: 'Westmere' },
      { player: 'B. Kerrow', rating: 77, from: '', to: 'Oslo' },
      { player: 'C. Ruiz', rating: 70, from: null, to: null },
    ],
    transferCount: 40,
    managers: [{ team: 'Westmere', from: 'P. Old', to: 'Q. New' }, { team: 'Oslo', from: '', to: 'R. First' }],
    managerCount: 2,
  };

  it('lists the eight sections in order with their lines', () => {
    const sections = changeSections(full);
    expect(sections.map((s) => s.heading[0])).toEqual([
      'Исправления и заметки', 'Основное', 'Новые лиги', 'Убраны лиги', 'Новые команды · 3 из 40', 'Убраны команды',
      'Трансферы · 3 из 40', 'Смена тренеров',
    ]);
    expect(sections.map((s) => s.heading[1])).toEqual([
      'Fixes and notes', 'Overview', 'New leagues', 'Removed leagues', 'New teams · 3 of 40', 'Removed teams',
      'Transfers · 3 of 40', 'New managers',
    ]);
    const lines = (id: string, lang: 0 | 1) => sections.find((s) => s.id === id)!.lines.map((l) => lineText(l)[lang]);
    expect(lines('notes', 0)).toEqual(['Rebuilt kits.', 'Second window.']);
    expect(lines('overview', 0)).toEqual([
      'Снапшот: не указан → не указан', 'Title Update: 1.5 → 1.6.6', 'Live Editor: 24.0 → не указан', 'Обновлено клубов: 12',
    ]);
    expect(lines('overview', 1)).toEqual([
      'Snapshot: not specified → not specified', 'Title Update: 1.5 → 1.6.6', 'Live Editor: 24.0 → not specified', 'Clubs updated: 12',
    ]);
    expect(lines('transfers', 0)).toEqual([
      'A. Morel · 81: Northgate → Westmere', 'B. Kerrow · 77: новый игрок в Oslo', 'C. Ruiz · 70: новый игрок в не указан',
    ]);
    expect(lines('transfers', 1)).toEqual(['A. Morel · 81: Northgate → Westmere', 'B. Kerrow · 77: joined Oslo', 'C. Ruiz · 70: joined not specified']);
    expect(lines('managers', 0)).toEqual(['Westmere: P. Old → Q. New', 'Oslo: R. First']);
  });

  it('leaves out sections without lines, and clubsUpdated 0 makes no overview', () => {
    expect(changeSections({ ...empty, clubsUpdated: 0, notes: ['n'] }).map((s) => s.id)).toEqual(['notes']);
    // Totals without listed entries draw no section.
    expect(changeSections({ ...empty, transferCount: 40, teamsAddedCount: 3 })).toEqual([]);
  });

  it('reads a record with missing or odd lists as empty ones', () => {
    expect(changeSections({ notes: 'not a list', teamsAdded: [1, 'Real'], transfers: [null, { player: 'X', rating: 1, to: 'Y' }] })
      .map((s) => [s.id, s.lines.map((l) => lineText(l)[0])])).toEqual([['teams-added', ['Real']], ['transfers', ['X · 1: новый игрок в Y']]]);
    expect(changeSections(null)).toEqual([]);
  });
});
