// The careers page's view rules over the "careers" and "career" replies:
// card lines, season facts, the league choice, the champions shown, league
// table cells and the manager seasons' cells.
import type { Language } from '../language';
import { formatGameDate, formatNumber, seasonLabel } from './format';
import { asArray, asNumber, asObject, asText, num, type Dict } from './read';

const nonEmpty = (...values: unknown[]) => values.filter((v): v is string => typeof v === 'string' && v !== '');

export function isErrorItem(item: Dict): boolean {
  return typeof item.error === 'string';
}

export function cardTitle(item: Dict): string {
  return asText(item.club) ?? asText(item.name) ?? String(item.id ?? '');
}

export function cardSubtitle(item: Dict): string {
  if (isErrorItem(item)) return String(item.id ?? '');
  return nonEmpty(item.league, item.manager).join(' · ');
}

export function detailsLine(overview: Dict): string {
  return nonEmpty(overview.name, overview.league, overview.manager).join(' · ');
}

function bothSeasonKeys(item: Dict): number | null {
  const year = asNumber(item.seasonStartYear), n = asNumber(item.seasonNumber);
  return year && n ? n : null;
}

// The small " · N-й в карьере" after the season fact of a card.
export function seasonOrdinal(item: Dict, language: Language): string | null {
  const n = bothSeasonKeys(item);
  if (n === null) return null;
  return language === 'ru' ? ` · ${n}-й в карьере` : ` · #${n} of the career`;
}

// The second chip of the details header.
export function seasonOfCareer(overview: Dict, language: Language): string | null {
  const n = bothSeasonKeys(overview);
  if (n === null) return null;
  return language === 'ru' ? `${n}-й сезон карьеры` : `Season ${n} of the career`;
}

export function seasonChip(overview: Dict, language: Language, locale: string): string {
  const label = seasonLabel(overview.seasonStartYear, overview.seasonNumber, language);
  const date = formatGameDate(overview.date, locale);
  return date ? `${label} · ${date}` : label;
}

export function teamName(name: unknown, id: unknown): string {
  return asText(name) ?? `#${shownId(id)}`;
}
function shownId(id: unknown): string {
  return typeof id === 'number' || typeof id === 'string' ? String(id) : '';
}

// A biggest-result tile: main value and small line.
export function resultStat(result: unknown, language: Language, locale: string): { main: string; line: string | null } {
  if (typeof result !== 'object' || result === null) return { main: '—', line: null };
  const r = asObject(result);
  const against = `${language === 'ru' ? 'против' : 'vs'} ${teamName(r.opponent, r.opponentId)}`;
  const date = r.date === undefined || r.date === null ? null : formatGameDate(r.date, locale);
  return { main: `${num(r.scored)}:${num(r.conceded)}`, line: date ? `${against} · ${date}` : against };
}

export function firstLeague(overview: Dict): number | null {
  const first = asObject(asArray(overview.tables)[0]);
  return asNumber(first.leagueId);
}

export function leagueOption(table: Dict, language: Language): string {
  const name = asText(table.name) ?? `#${shownId(table.leagueId)}`;
  return table.user === true ? `${name} — ${language === 'ru' ? 'ваша лига' : 'your league'}` : name;
}

// The European champions and those of top leagues (a table of level 1 or
// less), unless every champion is asked for.
export function shownChampions(overview: Dict, all: boolean): Dict[] {
  const champions = asArray(overview.champions).map(asObject);
  if (all) return champions;
  const top = new Set(asArray(overview.tables).map(asObject).filter((t) => (asNumber(t.level) ?? Infinity) <= 1).map((t) => t.leagueId));
  return champions.filter((c) => c.kind === 'uefa' || top.has(c.competitionId));
}

export function tableNote(table: Dict, language: Language, locale: string): string | null {
  if (table.source === 'journal') {
    const recorded = formatGameDate(table.recorded, locale);
    if (language === 'ru')
      return `Таблица идущего сезона из дневника карьеры${recorded !== null ? ` (записан по ${recorded})` : ''}: сохранение хранит её такой, какой она была до сезона.`;
    return `This season's table from the career journal${recorded !== null ? ` (recorded to ${recorded})` : ''}: the save keeps it as it was before the season.`;
  }
  if (table.started === false)
    return language === 'ru'
      ? 'Сохранение не хранит таблицу идущего сезона: клубы стоят по итогам прошлого сезона. Таблицу вашей лиги по ходу сезона покажет дневник карьеры.'
      : "The save does not keep the table of the season being played: clubs are listed in last season's final order. The career journal shows your league's table as the season goes.";
  return null;
}

// "#": the stored position of a started table, else the place in the list.
export function rowNumber(table: Dict, row: Dict, index: number): number {
  const position = num(row.position);
  return table.started === true && position > 0 ? position : index + 1;
}

export function seasonTrophies(season: Dict): number {
  return num(season.leagueTrophies) + num(season.cupTrophies) + num(season.continentalTrophies);
}

export function transferLines(season: Dict, language: Language, locale: string): string[] {
  const line = (transfer: unknown, ru: string, en: string) => {
    if (typeof transfer !== 'object' || transfer === null) return null;
    const t = asObject(transfer);
    // The save stores a free transfer's nothing as -1: only a real fee is shown.
    const fee = num(t.fee);
    return `${language === 'ru' ? ru : en}: ${asText(t.player) ?? ''}${fee > 0 ? ` · ${formatNumber(fee, locale)}` : ''}`;
  };
  return [line(season.bigBuy, 'Покупка', 'Bought'), line(season.bigSell, 'Продажа', 'Sold')].filter((l): l is string => l !== null);
}
