// The European places section's rules over the game's file: the reference
// club, folded search, the filters of the places pages and of the ranking,
// and the ranking's cells.
import { asArray, asNumber, asObject, asText, num, shown, type Dict } from './read';

export type PlacesPage = 'next' | 'overview' | 'this';
export const PLACES_PAGES: PlacesPage[] = ['next', 'overview', 'this'];
export type Certainty = 'all' | 'sure' | 'open';
export type Competition = 'all' | 'UCL' | 'UEL' | 'UECL';

export interface PlacesFilters {
  search: string;
  competition: Competition;
  certainty: Certainty;
  myAssociation: boolean;
}
export const NO_FILTERS: PlacesFilters = { search: '', competition: 'all', certainty: 'all', myAssociation: false };

const YOU = ' (you)';

export function fold(text: string): string {
  return text.normalize('NFD').replace(/[\u0300-\u036f]/g, '').toLowerCase();
}

export function withoutYou(name: unknown): string {
  const text = asText(name) ?? '';
  return text.endsWith(YOU) ? text.slice(0, -YOU.length) : text;
}

function isMine(entry: Dict): boolean {
  return entry.mine === true || (asText(entry.name) ?? '').endsWith(YOU);
}

export function referenceClub(document: Dict | null, careerClub: number | null): number | null {
  if (document && document.available !== false) {
    const id = asNumber(asObject(document.club).teamId);
    if (id !== null) return id;
  }
  return careerClub;
}

// The warning shows only when both ids are known and differ.
export function otherClub(document: Dict | null, careerClub: number | null): boolean {
  if (!document) return false;
  const id = asNumber(asObject(document.club).teamId);
  return id !== null && careerClub !== null && id !== careerClub;
}

export function positionPrefix(position: unknown): string {
  if (position === undefined || position === null || position === 0 || position === '' || position === '-') return '';
  return `${shown(position)}. `;
}

export function placeIsCurrent(place: Dict, club: number | null): boolean {
  return place.mine === true || (club !== null && place.teamId === club);
}

function certaintyPasses(dot: unknown, certainty: Certainty): boolean {
  return certainty === 'all' || (certainty === 'sure' ? dot === 'green' : dot === 'yellow');
}

export function filterPlaces(items: unknown, filters: PlacesFilters, club: number | null): Dict[] {
  const search = fold(filters.search.trim());
  const out: Dict[] = [];
  for (const item of asArray(items).map(asObject)) {
    if (item.heading) {
      out.push(item);
      continue;
    }
    const places = asArray(item.places).map(asObject);
    if (filters.myAssociation && !isMine(item) && !(club !== null && places.some((p) => p.teamId === club))) continue;
    const groupMatches = search !== '' && fold(withoutYou(item.name)).includes(search);
    const passing = places.filter((p) => {
      const text = [p.club, p.place, p.round, p.finish, p.competition].map((v) => asText(v) ?? '').join(' ');
      if (!groupMatches && search !== '' && !fold(text).includes(search)) return false;
      if (filters.competition !== 'all' && p.competition !== filters.competition) return false;
      return certaintyPasses(p.dot, filters.certainty);
    });
    if (passing.length > 0) out.push({ ...item, places: passing });
  }
  return out;
}

const COUNT_KEY: Record<Exclude<Competition, 'all'>, string> = { UCL: 'ucl', UEL: 'uel', UECL: 'uecl' };

export function filterRanking(rows: unknown, filters: PlacesFilters): Dict[] {
  const search = fold(filters.search.trim());
  return asArray(rows).map(asObject).filter((row) => {
    if (row.heading) return true;
    if (filters.myAssociation && !isMine(row)) return false;
    if (search !== '' && !fold([row.name, row.reason, row.note].map((v) => asText(v) ?? '').join(' ')).includes(search)) return false;
    if (filters.competition !== 'all' && num(row[COUNT_KEY[filters.competition]]) === 0) return false;
    if (filters.certainty === 'sure' && num(row.sure) === 0) return false;
    if (filters.certainty === 'open' && num(row.open) === 0) return false;
    return true;
  });
}

export function isGroupRow(row: Dict): boolean {
  return !('ucl' in row);
}

export function isMyAssociation(row: Dict): boolean {
  return isMine(row);
}

export interface RankingCells {
  move: { text: string; tone: 'up' | 'down' } | null;
  live: string;
  race: string;
  ucl: string;
  uel: string;
  uecl: string;
  sure: string;
  open: string;
}

export function rankingCells(row: Dict): RankingCells {
  const move = num(row.move);
  const count = (v: unknown) => (num(v) === 0 ? '—' : shown(v));
  const live = asNumber(row.live);
  return {
    move: move === 0 ? null : move > 0 ? { text: `+${move}`, tone: 'up' } : { text: String(move), tone: 'down' },
    live: live === null ? '' : (live / 1000).toFixed(3),
    race: row.race === undefined || row.race === null ? '' : shown(row.race),
    ucl: count(row.ucl), uel: count(row.uel), uecl: count(row.uecl), sure: count(row.sure), open: count(row.open),
  };
}

export function pageOf(document: Dict | null, page: PlacesPage): Dict | null {
  const value = asObject(document?.pages)[page];
  return typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Dict) : null;
}
