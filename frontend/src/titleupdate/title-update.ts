// The Title Update check of a release against the detected game: the
// release's and the game's Title Update texts in one normal form, which
// detected version belongs to a release, the check's status, the numeric
// comparison behind the advice, and the badge text.
import type { Language } from '../language';

export interface GameVersionInfo {
  titleUpdate?: unknown;
  olvoBuildVersion?: unknown;
  status?: unknown;
}

export type TitleUpdateCheck =
  | { status: 'not-applicable' }
  | { status: 'no-game'; mod: string | null; edition: string }
  // The game is there, but neither its build nor its Title Update could be
  // read (no installer record): the install refuses it, so it blocks.
  | { status: 'unreadable-game'; mod: string | null; edition: string }
  | { status: 'unknown-mod'; game: string | null }
  | { status: 'unknown-game'; mod: string; build: string | null }
  | { status: 'match'; mod: string; game: string }
  // The edition names the game in the help dialog.
  | { status: 'mismatch'; mod: string; game: string; edition: string };

export type CheckTone = 'ok' | 'warn' | 'error';

interface ReleaseLike {
  game?: unknown;
  titleUpdate?: unknown;
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
const editionCode = (game: unknown) => (typeof game === 'string' ? game.replace(/\s+/g, '') : '');

// "TU 1.2", "Title  Update v1.2", "titleupdate 5", "v5" → "1.2", "5"; one
// to three groups of digits, leading zeros kept; anything else gives none.
export function normalizeTitleUpdate(value: unknown): string | null {
  const text = value === null || value === undefined ? '' : String(value);
  const rest = text.trim().replace(/^(?:title\s*update|tu)\s*/i, '').replace(/^[vV]/, '').trim();
  return /^[0-9]+(?:\.[0-9]+){0,2}$/.test(rest) ? rest : null;
}

// The detected version of the release's edition in a "state" reply; a
// reply without `gameVersions` only knows ZARO 26 (its `gameVersion`).
export function gameVersionForRelease(release: ReleaseLike, state: unknown): GameVersionInfo | null {
  if (!isObject(state)) return null;
  const code = editionCode(release.game);
  const versions = state.gameVersions;
  if (isObject(versions)) {
    const v = versions[code];
    return isObject(v) ? v : null;
  }
  const legacy = state.gameVersion;
  return code === 'ZARO26' && isObject(legacy) ? legacy : null;
}

export function checkTitleUpdateCompatibility(release: ReleaseLike, game: GameVersionInfo | null | undefined): TitleUpdateCheck {
  const code = editionCode(release.game);
  if (code !== 'ZARO26' && code !== 'ZARO27') return { status: 'not-applicable' };
  const edition = code.replace(/^ZARO/, 'ZARO ');
  const mod = normalizeTitleUpdate(release.titleUpdate);
  if (!game) return { status: 'no-game', mod, edition };
  // The native side names a missing game by no entry at all; an entry
  // without a build or a Title Update is a game whose version could not be
  // read, which the install refuses whatever the release says.
  const build = typeof game.olvoBuildVersion === 'string' && game.olvoBuildVersion !== '' ? game.olvoBuildVersion : null;
  const hasTitleUpdate = typeof game.titleUpdate === 'string' && game.titleUpdate !== '';
  if (build === null && !hasTitleUpdate) return { status: 'unreadable-game', mod, edition };
  const detected = normalizeTitleUpdate(game.titleUpdate);
  if (mod === null) return { status: 'unknown-mod', game: detected };
  if (detected === null) return { status: 'unknown-game', mod, build };
  return detected === mod ? { status: 'match', mod, game: detected } : { status: 'mismatch', mod, game: detected, edition };
}

export function blocksDownloads(check: TitleUpdateCheck): boolean {
  return check.status === 'mismatch' || check.status === 'no-game' || check.status === 'unreadable-game';
}

// Digit groups compared as whole numbers of any length.
function comparePart(a: string, b: string): number {
  const x = a.replace(/^0+(?=\d)/, '');
  const y = b.replace(/^0+(?=\d)/, '');
  if (x.length <= 15 && y.length <= 15) return Number(x) - Number(y);
  if (x.length !== y.length) return x.length < y.length ? -1 : 1;
  return x === y ? 0 : x < y ? -1 : 1;
}

// Negative when a is older than b, 0 when equal (1.2 equals 1.2.0), positive when newer.
export function compareTitleUpdates(a: string, b: string): number {
  const pa = a.split('.');
  const pb = b.split('.');
  for (let i = 0; i < Math.max(pa.length, pb.length); i++) {
    const x = /^\d+$/.test(pa[i] ?? '') ? pa[i] : '0';
    const y = /^\d+$/.test(pb[i] ?? '') ? pb[i] : '0';
    const d = comparePart(x, y);
    if (d !== 0) return d;
  }
  return 0;
}

export function gameIsOlder(check: { mod: string; game: string }): boolean {
  return compareTitleUpdates(check.game, check.mod) < 0;
}

export function describeTitleUpdateCheck(check: TitleUpdateCheck, language: Language): { tone: CheckTone; text: string } | null {
  const ru = language === 'ru';
  switch (check.status) {
    case 'match':
      return { tone: 'ok', text: ru ? `Совместим с вашей игрой · TU ${check.game}` : `Matches your game · TU ${check.game}` };
    case 'mismatch': {
      const older = gameIsOlder(check);
      return {
        tone: 'error',
        text: ru
          ? `Не подходит: мод для TU ${check.mod}, у вас TU ${check.game}. ${older ? 'Обновите игру.' : 'Дождитесь обновления мода.'}`
          : `Not compatible: mod is for TU ${check.mod}, you have TU ${check.game}. ${older ? 'Update the game.' : 'Wait for a mod update.'}`,
      };
    }
    case 'no-game':
      return {
        tone: 'error',
        text: ru ? `${check.edition} не найден на этом ПК. Укажите папку игры в настройках.` : `${check.edition} not found on this PC. Set the game folder in Settings.`,
      };
    case 'unreadable-game':
      return {
        tone: 'error',
        text: ru
          ? `Не удалось прочитать версию ${check.edition} в папке игры. Проверьте целостность файлов игры в Steam или Olvo app либо укажите другую папку в настройках.`
          : `Could not read the version of ${check.edition} in the game folder. Verify the game files in Steam or the Olvo app, or set another folder in Settings.`,
      };
    case 'unknown-game': {
      const build = check.build ?? '';
      return {
        tone: 'warn',
        text: ru
          ? `Не удалось определить Title Update вашей игры${build !== '' ? ` (сборка Olvo ${build})` : ''}. Проверьте подключение к интернету и обновите лаунчер. Мод для TU ${check.mod}.`
          : `Could not detect your game's Title Update${build !== '' ? ` (Olvo build ${build})` : ''}. Check your internet connection and update the launcher. Mod is for TU ${check.mod}.`,
      };
    }
    case 'unknown-mod':
      return { tone: 'warn', text: ru ? 'Автор не указал Title Update для этого выпуска.' : 'The author did not specify a Title Update for this release.' };
    default:
      return null;
  }
}

// What a drawn Title Update line showed: the release it is for and its check.
export interface LineShown {
  release: string;
  check: TitleUpdateCheck;
}

// Whether a line is announced as an alert at this drawing. An error line is
// only when it comes up on a line already drawn for the same release, because
// its check changed (a game folder found, changed or lost; a refresh that
// brought another Title Update). A line drawn anew, as each row of a long
// list is when it scrolls into view, or a page switch, is never announced;
// nor is a change of language, which leaves the check as it was.
export function announcesLine(before: LineShown | null, now: LineShown, language: Language): boolean {
  if (before === null || before.release !== now.release) return false;
  if (JSON.stringify(before.check) === JSON.stringify(now.check)) return false;
  return describeTitleUpdateCheck(now.check, language)?.tone === 'error';
}
