import { describe, expect, it } from 'vitest';
import {
  announcesLine, blocksDownloads, checkTitleUpdateCompatibility, compareTitleUpdates, describeTitleUpdateCheck, gameVersionForRelease,
  normalizeTitleUpdate, type TitleUpdateCheck,
} from './title-update';

describe('normalizeTitleUpdate', () => {
  it.each([
    ['TU5', '5'], ['tu 5', '5'], ['titleupdate 5', '5'], ['Title Update v5', '5'], ['TITLE\t  UPDATE\n1.6.6', '1.6.6'],
    ['v5', '5'], ['V1.2', '1.2'], ['  TU 1.2  ', '1.2'], ['TU v 01.02', '01.02'], ['1.2.3', '1.2.3'],
    ['1.2.3.4', null], ['1.2b', null], ['', null], [null, null], [undefined, null], ['vv5', null], ['1..2', null],
    ['1.', null], ['.1', null], ['TU', null], ['Title Update', null], ['٣', null], [5, '5'],
  ])('%j → %j', (input, out) => {
    expect(normalizeTitleUpdate(input)).toBe(out);
  });
});

describe('gameVersionForRelease', () => {
  const z26 = { titleUpdate: '1.6.6', olvoBuildVersion: '1.0.139.20381', status: 'recognized' };
  const z27 = { titleUpdate: '1.1.0', olvoBuildVersion: '1.0.141.46637', status: 'recognized' };
  it('takes the edition from gameVersions, blanks in the code ignored', () => {
    const state = { gameVersions: { ZARO26: z26, ZARO27: z27 }, gameVersion: z26 };
    expect(gameVersionForRelease({ game: 'ZARO 27' }, state)).toBe(z27);
    expect(gameVersionForRelease({ game: 'ZARO26' }, state)).toBe(z26);
    expect(gameVersionForRelease({ game: 'ZARO27' }, { gameVersions: { ZARO26: z26, ZARO27: null }, gameVersion: z26 })).toBeNull();
    expect(gameVersionForRelease({ game: 'ZARO25' }, state)).toBeNull();
  });
  it('falls back to gameVersion for ZARO 26 only when the reply has no gameVersions', () => {
    const state = { gameVersion: z26 };
    expect(gameVersionForRelease({ game: 'ZARO26' }, state)).toBe(z26);
    expect(gameVersionForRelease({ game: 'ZARO27' }, state)).toBeNull();
    expect(gameVersionForRelease({ game: 'ZARO26' }, null)).toBeNull();
  });
});

describe('checkTitleUpdateCompatibility', () => {
  const game = (titleUpdate: unknown, extra: object = {}) => ({ titleUpdate, olvoBuildVersion: '1.0.139.20381', status: 'recognized', ...extra });
  it.each<[string, object, object | null, TitleUpdateCheck]>([
    ['match after normalizing', { game: 'ZARO26', titleUpdate: 'TU 1.2' }, game('1.2'), { status: 'match', mod: '1.2', game: '1.2' }],
    ['1.10 vs 1.9', { game: 'ZARO26', titleUpdate: '1.10' }, game('1.9'), { status: 'mismatch', mod: '1.10', game: '1.9', edition: 'ZARO 26' }],
    ['1.2 vs 1.2.0 compares texts', { game: 'ZARO26', titleUpdate: '1.2' }, game('1.2.0'), { status: 'mismatch', mod: '1.2', game: '1.2.0', edition: 'ZARO 26' }],
    ['another edition', { game: 'ZARO25', titleUpdate: '1.0' }, null, { status: 'not-applicable' }],
    ['no detected version', { game: 'ZARO 27', titleUpdate: '1.1' }, null, { status: 'no-game', mod: '1.1', edition: 'ZARO 27' }],
    ['no usable mod TU without a game', { game: 'ZARO26', titleUpdate: 'soon' }, null, { status: 'no-game', mod: null, edition: 'ZARO 26' }],
    ['no usable mod TU', { game: 'ZARO26', titleUpdate: null }, game('1.6.6'), { status: 'unknown-mod', game: '1.6.6' }],
    ['game TU unknown', { game: 'ZARO26', titleUpdate: '1.6.6' }, game(null, { status: 'unknown' }), { status: 'unknown-game', mod: '1.6.6', build: '1.0.139.20381' }],
    ['unavailable with a build', { game: 'ZARO26', titleUpdate: '1.6.6' }, game(null, { status: 'unavailable' }), { status: 'unknown-game', mod: '1.6.6', build: '1.0.139.20381' }],
    // The game is there but neither its build nor its Title Update is known:
    // the install refuses it, so the check blocks, also for a release without a Title Update.
    ['unavailable without a build', { game: 'ZARO26', titleUpdate: '1.6.6' }, { titleUpdate: null, olvoBuildVersion: '', status: 'unavailable' }, { status: 'unreadable-game', mod: '1.6.6', edition: 'ZARO 26' }],
    ['unavailable, build absent', { game: 'ZARO26', titleUpdate: '1.6.6' }, { status: 'unavailable' }, { status: 'unreadable-game', mod: '1.6.6', edition: 'ZARO 26' }],
    ['unknown without a build', { game: 'ZARO26', titleUpdate: '1.6.6' }, { status: 'unknown' }, { status: 'unreadable-game', mod: '1.6.6', edition: 'ZARO 26' }],
    ['unreadable, release without a TU', { game: 'ZARO 27', titleUpdate: null }, { titleUpdate: null, olvoBuildVersion: null, status: 'unavailable' }, { status: 'unreadable-game', mod: null, edition: 'ZARO 27' }],
    ['a Title Update without a build', { game: 'ZARO26', titleUpdate: null }, { titleUpdate: '1.6.6', status: 'recognized' }, { status: 'unknown-mod', game: '1.6.6' }],
  ])('%s', (_name, release, detected, check) => {
    expect(checkTitleUpdateCompatibility(release, detected)).toEqual(check);
  });

  it('ZARO 27 with gameVersions ZARO27 null, and a reply without gameVersions: no-game, blocking', () => {
    for (const state of [{ gameVersions: { ZARO26: game('1.6.6'), ZARO27: null } }, { gameVersion: game('1.6.6') }]) {
      const release = { game: 'ZARO27', titleUpdate: '1.1.0' };
      const check = checkTitleUpdateCompatibility(release, gameVersionForRelease(release, state));
      expect(check).toEqual({ status: 'no-game', mod: '1.1.0', edition: 'ZARO 27' });
      expect(blocksDownloads(check)).toBe(true);
    }
  });

  it('blocks only mismatch, no-game and unreadable-game', () => {
    const blocking = (['not-applicable', 'no-game', 'unreadable-game', 'unknown-mod', 'unknown-game', 'match', 'mismatch'] as const)
      .filter((status) => blocksDownloads({ status } as TitleUpdateCheck));
    expect(blocking).toEqual(['no-game', 'unreadable-game', 'mismatch']);
  });
});

describe('compareTitleUpdates', () => {
  it.each([
    ['1.9', '1.10', -1], ['1.10', '1.9', 1], ['1.2', '1.2.0', 0], ['1.2.0', '1.2', 0], ['01.2', '1.2', 0],
    ['1.6.6', '1.7.0', -1], ['2', '1.99.99', 1], ['1.0.99999999999999999999', '1.0.99999999999999999998', 1],
    ['1.0.0099999999999999999999', '1.0.99999999999999999999', 0],
  ])('%s vs %s', (a, b, sign) => {
    expect(Math.sign(compareTitleUpdates(a, b))).toBe(sign);
  });
  it('gives the first difference of the parts', () => {
    expect(compareTitleUpdates('1.3', '1.10')).toBe(-7);
  });
});

describe('describeTitleUpdateCheck', () => {
  it.each<[TitleUpdateCheck, string, string, string]>([
    [{ status: 'match', mod: '1.2', game: '1.2' }, 'ok', 'Совместим с вашей игрой · TU 1.2', 'Matches your game · TU 1.2'],
    [{ status: 'mismatch', mod: '1.10', game: '1.9', edition: 'ZARO 26' }, 'error',
      'Не подходит: мод для TU 1.10, у вас TU 1.9. Обновите игру.', 'Not compatible: mod is for TU 1.10, you have TU 1.9. Update the game.'],
    [{ status: 'mismatch', mod: '1.2', game: '1.2.0', edition: 'ZARO 27' }, 'error',
      'Не подходит: мод для TU 1.2, у вас TU 1.2.0. Дождитесь обновления мода.', 'Not compatible: mod is for TU 1.2, you have TU 1.2.0. Wait for a mod update.'],
    [{ status: 'no-game', mod: '1.1', edition: 'ZARO 27' }, 'error',
      'ZARO 27 не найден на этом ПК. Укажите папку игры в настройках.', 'ZARO 27 not found on this PC. Set the game folder in Settings.'],
    [{ status: 'unreadable-game', mod: null, edition: 'ZARO 27' }, 'error',
      'Не удалось прочитать версию ZARO 27 в папке игры. Проверьте целостность файлов игры в Steam или Olvo app либо укажите другую папку в настройках.',
      'Could not read the version of ZARO 27 in the game folder. Verify the game files in Steam or the Olvo app, or set another folder in Settings.'],
    [{ status: 'unknown-game', mod: '1.6.6', build: '1.0.1' }, 'warn',
      'Не удалось определить Title Update вашей игры (сборка Olvo 1.0.1). Проверьте подключение к интернету и обновите лаунчер. Мод для TU 1.6.6.',
      "Could not detect your game's Title Update (Olvo build 1.0.1). Check your internet connection and update the launcher. Mod is for TU 1.6.6."],
    [{ status: 'unknown-game', mod: '1.6.6', build: '' }, 'warn',
      'Не удалось определить Title Update вашей игры. Проверьте подключение к интернету и обновите лаунчер. Мод для TU 1.6.6.',
      "Could not detect your game's Title Update. Check your internet connection and update the launcher. Mod is for TU 1.6.6."],
    [{ status: 'unknown-mod', game: '1.6.6' }, 'warn', 'Автор не указал Title Update для этого выпуска.', 'The author did not specify a Title Update for this release.'],
  ])('%j', (check, tone, ru, en) => {
    expect(describeTitleUpdateCheck(check, 'ru')).toEqual({ tone, text: ru });
    expect(describeTitleUpdateCheck(check, 'en')).toEqual({ tone, text: en });
  });
  it('shows nothing for another edition', () => {
    expect(describeTitleUpdateCheck({ status: 'not-applicable' }, 'ru')).toBeNull();
  });
});

describe('announcesLine', () => {
  const game = (tu: string) => ({ olvoBuildVersion: '1.0.141.46637', titleUpdate: tu });
  const line = (release: string, mod: string, tu: string | null) =>
    ({ release, check: checkTitleUpdateCompatibility({ game: 'ZARO27', titleUpdate: mod }, tu === null ? null : game(tu)) });
  it.each([
    ['a line drawn anew (a row scrolled into view)', null, line('a', '1.1.0', '1.0.4'), false],
    ['the same mismatch drawn again', line('a', '1.1.0', '1.0.4'), line('a', '1.1.0', '1.0.4'), false],
    ['a match that became a mismatch (the game folder changed)', line('a', '1.1.0', '1.1.0'), line('a', '1.1.0', '1.0.4'), true],
    ['a found game that was lost', line('a', '1.1.0', '1.1.0'), line('a', '1.1.0', null), true],
    ['a mismatch that became a match', line('a', '1.1.0', '1.0.4'), line('a', '1.1.0', '1.1.0'), false],
    ['another release in the same place (the carousel)', line('a', '1.1.0', '1.1.0'), line('b', '1.0.0', '1.1.0'), false],
  ] as const)('%s', (_, before, now, expected) => {
    expect(announcesLine(before, now, 'ru')).toBe(expected);
    expect(announcesLine(before, now, 'en')).toBe(expected);
  });
});
