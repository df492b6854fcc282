// The career journal section's rules over one season document: the initial
// season, stage labels, competition choices, the fixtures, tables and
// players tabs, and paging. Every list is computed here; the component only
// draws it.
import type { Language } from '../language';
import { formatGameDate, signed } from './format';
import { asArray, asNumber, asObject, asText, num, type Dict } from './read';

export const PAGE_SIZE = 300;
export type JournalTab = 'fixtures' | 'tables' | 'players';
export type PlayerOrder = 'goals' | 'assists' | 'apps' | 'rating';

export interface JournalFilter {
  competition: number | null;
  myClubOnly: boolean;
  club: number | null;
}

// The club switch works only with a known club.
function clubFilter(f: JournalFilter): number | null {
  return f.myClubOnly && f.club !== null && f.club !== 0 ? f.club : null;
}

export function sortedSeasons(seasons: unknown): number[] {
  return [...new Set(asArray(seasons).map(asNumber).filter((n): n is number => n !== null))].sort((a, b) => b - a);
}

// The season of the career's date (July starts a season) when the journal
// has it, else the largest.
export function initialSeason(seasons: unknown, date: unknown): number | null {
  const list = sortedSeasons(seasons);
  const m = typeof date === 'string' ? /^(\d{4})-(\d{2})/.exec(date) : null;
  if (m) {
    const start = Number(m[2]) >= 7 ? Number(m[1]) : Number(m[1]) - 1;
    if (list.includes(start)) return start;
  }
  return list[0] ?? null;
}

// ---- names

export function teamLabel(doc: Dict, id: unknown, language: Language): string {
  const name = asObject(doc.teams)[String(id)];
  if (typeof name === 'string' && name !== '') return name;
  const n = num(id);
  if (n > 0) return `#${n}`;
  return language === 'ru' ? 'Определится' : 'To be decided';
}

export function playerLabel(doc: Dict, id: unknown): string {
  return asText(asObject(doc.players)[String(id)]) ?? `#${num(id)}`;
}

function competitionEntry(doc: Dict, id: unknown): Dict | null {
  const entry = asObject(doc.competitions)[String(id)];
  return typeof entry === 'object' && entry !== null && !Array.isArray(entry) ? (entry as Dict) : null;
}

export function competitionName(doc: Dict, id: unknown): string {
  return asText(competitionEntry(doc, id)?.name) ?? `#${num(id)}`;
}

// The top competition of an id: its entry's root, or the id itself.
export function topCompetition(doc: Dict, id: unknown): number {
  return asNumber(competitionEntry(doc, id)?.root) ?? num(id);
}

// ---- stage labels

const STAGES: [string, string, string][] = [
  ['promotion_playoff_final', 'Финал стыков', 'Promotion play-off final'],
  ['qualifying_round', 'Квалификация', 'Qualifying round'],
  ['preliminary_round', 'Предварительный раунд', 'Preliminary round'],
  ['playoff_round', 'Плей-офф', 'Play-off round'],
  ['league_stage', 'Общий этап', 'League phase'],
  ['group_stage', 'Групповой этап', 'Group stage'],
  ['knockout_playoff', 'Стыковые матчи', 'Knockout play-off'],
  ['round_of_32', '1/16 финала', 'Round of 32'],
  ['round_of_16', '1/8 финала', 'Round of 16'],
  ['quarter_finals', '1/4 финала', 'Quarter-finals'],
  ['semi_finals', '1/2 финала', 'Semi-finals'],
];

export function stageText(stage: unknown, name: unknown, language: Language): string | null {
  if (typeof stage !== 'string') return null;
  const text = stage.trim();
  const lower = text.toLowerCase();
  const ru = language === 'ru';
  for (const [pattern, r, e] of STAGES) if (lower.endsWith(pattern)) return ru ? r : e;
  if (lower === 'final' || lower.endsWith('_final')) return ru ? 'Финал' : 'Final';
  const round = /round_(\d+)$/i.exec(text);
  if (round) return `${ru ? 'Раунд' : 'Round'} ${round[1]}`;
  const group = /group_([a-z])$/i.exec(text);
  if (group) return `${ru ? 'Группа' : 'Group'} ${group[1].toUpperCase()}`;
  if (text === '' || text === name) return null;
  return text.replace(/^zaroe_/i, '').replaceAll('_', ' ');
}

// Labels of every competition entry with a stage and a root; entries of one
// root and label are numbered by their distinct `order` values.
export function stageLabels(doc: Dict, language: Language): Map<number, string> {
  const raw: { id: number; root: unknown; label: string; order: number }[] = [];
  for (const [key, value] of Object.entries(asObject(doc.competitions))) {
    const entry = asObject(value);
    if (!('stage' in entry) || !('root' in entry) || entry.stage === null || entry.root === null) continue;
    const label = stageText(entry.stage, entry.name, language);
    if (label !== null) raw.push({ id: Number(key), root: entry.root, label, order: num(entry.order) });
  }
  const labels = new Map<number, string>();
  for (const item of raw) {
    const group = raw.filter((o) => o.root === item.root && o.label === item.label);
    const orders = [...new Set(group.map((o) => o.order))].sort((a, b) => a - b);
    labels.set(item.id, orders.length > 1 ? `${item.label} ${orders.indexOf(item.order) + 1}` : item.label);
  }
  return labels;
}

// ---- competition choices

export function competitionChoices(doc: Dict, locale: string): { id: number; label: string }[] {
  const ids: number[] = [];
  const add = (id: number | null) => {
    if (id !== null && !ids.includes(id)) ids.push(id);
  };
  for (const f of asArray(doc.fixtures)) add(asNumber(asObject(f).c));
  for (const s of asArray(doc.stats)) {
    const c = asObject(s).c;
    if (asNumber(c) !== null) add(topCompetition(doc, c));
  }
  const names = ids.map((id) => competitionName(doc, id));
  const choices = ids.map((id, i) => {
    const code = competitionEntry(doc, id)?.code;
    const clash = names.filter((n) => n === names[i]).length > 1;
    const hasCode = typeof code === 'string' ? code !== '' : typeof code === 'number';
    return { id, label: clash && hasCode ? `${names[i]} (${String(code)})` : names[i] };
  });
  const collator = new Intl.Collator(locale);
  return choices.sort((a, b) => collator.compare(a.label, b.label));
}

// ---- fixtures

export interface FixtureRow {
  competition: string;
  stage: string | null;
  home: string;
  away: string;
  score: string;
  pens: string | null;
  mine: boolean;
}
export interface FixtureDay {
  day: string;
  rows: FixtureRow[];
}

export function kickoff(t: unknown): string {
  const n = num(t);
  if (n <= 0) return '—';
  return `${String(Math.floor(n / 100)).padStart(2, '0')}:${String(n % 100).padStart(2, '0')}`;
}

export function filteredFixtures(doc: Dict, f: JournalFilter): Dict[] {
  const club = clubFilter(f);
  return asArray(doc.fixtures).map(asObject).filter((x) =>
    (f.competition === null || x.c === f.competition) && (club === null || x.h === club || x.a === club));
}

function dayText(d: unknown): string {
  const n = num(d);
  return `${Math.floor(n / 10000)}-${String(Math.floor(n / 100) % 100).padStart(2, '0')}-${String(n % 100).padStart(2, '0')}`;
}

export function fixtureDays(doc: Dict, fixtures: Dict[], shownCount: number, club: number | null, language: Language,
  locale: string): FixtureDay[] {
  const labels = stageLabels(doc, language);
  const days: FixtureDay[] = [];
  const byDay = new Map<unknown, FixtureDay>();
  for (const x of fixtures.slice(0, shownCount)) {
    let day = byDay.get(x.d);
    if (!day) {
      day = { day: formatGameDate(dayText(x.d), locale) ?? '—', rows: [] };
      byDay.set(x.d, day);
      days.push(day);
    }
    const played = x.f === 1;
    const hasPens = x.hp !== undefined && x.hp !== null;
    day.rows.push({
      competition: competitionName(doc, x.c),
      stage: x.g === undefined || x.g === null ? null : labels.get(num(x.g)) ?? null,
      home: teamLabel(doc, x.h, language),
      away: teamLabel(doc, x.a, language),
      score: played ? `${num(x.hs)}:${num(x.as)}` : kickoff(x.t),
      pens: played && hasPens ? `${language === 'ru' ? 'пен.' : 'pens'} ${num(x.hp)}:${num(x.ap)}` : null,
      mine: club !== null && club !== 0 && (x.h === club || x.a === club),
    });
  }
  return days;
}

// ---- tables

export interface StandingRow {
  place: number;
  team: string;
  teamId: number;
  played: number;
  w: number;
  d: number;
  l: number;
  goals: string;
  difference: string;
  points: number;
  mine: boolean;
}
export interface JournalTable {
  id: number;
  heading: string;
  rows: StandingRow[];
}

// More points, larger difference, more goals for, smaller `i`; ties keep order.
export function standings(rows: unknown): Dict[] {
  return asArray(rows).map(asObject).map((r, k) => ({ r, k })).sort((x, y) => {
    const a = x.r, b = y.r;
    return num(b.p) - num(a.p) || (num(b.gf) - num(b.ga)) - (num(a.gf) - num(a.ga)) || num(b.gf) - num(a.gf) ||
      num(a.i) - num(b.i) || x.k - y.k;
  }).map((x) => x.r);
}

export function journalTables(doc: Dict, f: JournalFilter, language: Language): JournalTable[] {
  const club = clubFilter(f);
  const labels = stageLabels(doc, language);
  const tables = Object.entries(asObject(doc.tables)).map(([key, rows]) => ({ id: Number(key), rows: standings(rows) }))
    .filter((t) => Number.isFinite(t.id) && t.rows.length > 2)
    .filter((t) => f.competition === null || topCompetition(doc, t.id) === f.competition)
    .filter((t) => club === null || t.rows.some((r) => r.t === club));
  tables.sort((a, b) => topCompetition(doc, a.id) - topCompetition(doc, b.id) ||
    num(competitionEntry(doc, a.id)?.order) - num(competitionEntry(doc, b.id)?.order) || a.id - b.id);
  return tables.map((t) => {
    const top = topCompetition(doc, t.id);
    const label = labels.get(t.id);
    const name = asText(competitionEntry(doc, top)?.name) ?? '';
    return {
      id: t.id,
      heading: label ? `${name} · ${label}` : name,
      rows: t.rows.map((r, i) => ({
        place: i + 1, team: teamLabel(doc, r.t, language), teamId: num(r.t),
        played: num(r.w) + num(r.d) + num(r.l), w: num(r.w), d: num(r.d), l: num(r.l),
        goals: `${num(r.gf)}:${num(r.ga)}`, difference: signed(num(r.gf) - num(r.ga)), points: num(r.p),
        mine: f.club !== null && f.club !== 0 && r.t === f.club,
      })),
    };
  });
}

// ---- players

export interface PlayerRow {
  player: number;
  name: string;
  team: number;
  club: string;
  app: number;
  g: number;
  a: number;
  y: number;
  r: number;
  cs: number;
  motm: number;
  ratingSum: number;
  rating: number | null;
}

export function playerRows(doc: Dict, f: JournalFilter, order: PlayerOrder, language: Language): PlayerRow[] {
  const byPlayer = new Map<number, PlayerRow>();
  for (const s of asArray(doc.stats).map(asObject)) {
    if (f.competition !== null && topCompetition(doc, s.c) !== f.competition) continue;
    const id = num(s.p);
    let row = byPlayer.get(id);
    if (!row) {
      row = { player: id, name: playerLabel(doc, id), team: num(s.t), club: '', app: 0, g: 0, a: 0, y: 0, r: 0, cs: 0, motm: 0, ratingSum: 0, rating: null };
      byPlayer.set(id, row);
    } else if (num(s.t) > 0) row.team = num(s.t);
    row.app += num(s.app); row.g += num(s.g); row.a += num(s.a); row.y += num(s.y);
    row.r += num(s.r); row.cs += num(s.cs); row.motm += num(s.motm); row.ratingSum += num(s.avg);
  }
  const club = clubFilter(f);
  const rows = [...byPlayer.values()].filter((p) => club === null || p.team === club);
  for (const p of rows) {
    p.rating = p.app > 0 && p.ratingSum > 0 ? p.ratingSum / p.app / 10 : null;
    p.club = teamLabel(doc, p.team, language);
  }
  const key = (p: PlayerRow) => order === 'goals' ? p.g * 1000 + p.a : order === 'assists' ? p.a * 1000 + p.g
    : order === 'apps' ? p.app : p.rating ?? 0;
  return rows.map((p, k) => ({ p, k })).sort((x, y) => key(y.p) - key(x.p) || x.k - y.k).map((x) => x.p);
}

export function formatRating(rating: number | null): string {
  return rating === null ? '—' : rating.toFixed(2);
}

// "Показать ещё (N)" under a list longer than what is shown.
export function moreCount(length: number, shownCount: number): number | null {
  return length > shownCount ? length - shownCount : null;
}
