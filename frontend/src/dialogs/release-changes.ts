// What changed in a release compared with an earlier version, as the
// changes dialog lists it: whether a release has changes at all, which
// catalog items of a project the dialog shows, and the sections with their
// lines. Every text is a (Russian, English) pair.
import type { TextPair } from '../texts';

type Obj = Record<string, unknown>;
const isObject = (v: unknown): v is Obj => typeof v === 'object' && v !== null && !Array.isArray(v);
const list = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);
const texts = (v: unknown): string[] => list(v).filter((x): x is string => typeof x === 'string');
const count = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
const nonEmpty = (v: unknown) => typeof v === 'string' && v !== '';

// The transfer and manager lists and the team counts do not count: a record
// that only lists them (its totals 0) has nothing to show as a change.
export function hasReleaseChanges(changes: unknown): boolean {
  if (!isObject(changes)) return false;
  return list(changes.notes).length > 0
    || isObject(changes.snapshot) || isObject(changes.titleUpdate) || isObject(changes.liveEditor)
    || count(changes.clubsUpdated) > 0 || count(changes.transferCount) > 0 || count(changes.managerCount) > 0
    || ['leaguesAdded', 'leaguesRemoved', 'teamsAdded', 'teamsRemoved'].some((k) => list(changes[k]).length > 0);
}

interface CatalogItem {
  id: string;
  projectId?: string;
  changes?: unknown;
}

// The deduplicated catalog items of the release's project that have
// changes, in catalog order: at most one, the project's first build.
export function projectChangeVersions<T extends CatalogItem>(release: { id: string; projectId?: string }, deduplicated: readonly T[]): T[] {
  const project = release.projectId ?? release.id;
  return deduplicated.filter((item) => (item.projectId ?? item.id) === project && hasReleaseChanges(item.changes));
}

// "после v2.0.0" beside the version heading; none without a from-version.
export function sinceText(changes: unknown): TextPair | null {
  const from = isObject(changes) ? changes.fromVersion : null;
  return nonEmpty(from) ? [`после v${from}`, `since v${from}`] : null;
}

export interface ChangeSection {
  id: string;
  heading: TextPair;
  lines: TextPair[];
}

const NOT_SPECIFIED: TextPair = ['не указан', 'not specified'];
const same = (text: string): TextPair => [text, text];
const side = (v: unknown): TextPair => (typeof v === 'string' ? same(v) : v === null || v === undefined ? NOT_SPECIFIED : same(String(v)));
const arrow = (label: TextPair, change: Obj): TextPair => {
  const from = side(change.from);
  const to = side(change.to);
  return [`${label[0]}: ${from[0]} → ${to[0]}`, `${label[1]}: ${from[1]} → ${to[1]}`];
};

// " · 3 из 40" when the total is greater than the entries listed.
export function countSuffix(listed: number, total: unknown): TextPair {
  return count(total) > listed ? [` · ${listed} из ${count(total)}`, ` · ${listed} of ${count(total)}`] : ['', ''];
}

function withSuffix(heading: TextPair, listed: number, total: unknown): TextPair {
  const s = countSuffix(listed, total);
  return [heading[0] + s[0], heading[1] + s[1]];
}

function transferLine(t: Obj): TextPair {
  const who = `${typeof t.player === 'string' ? t.player : ''}${typeof t.rating === 'number' ? ` · ${t.rating}` : ''}`;
  const to = side(t.to);
  if (nonEmpty(t.from)) return [`${who}: ${t.from} → ${to[0]}`, `${who}: ${t.from} → ${to[1]}`];
  return [`${who}: новый игрок в ${to[0]}`, `${who}: joined ${to[1]}`];
}

function managerLine(m: Obj): TextPair {
  const team = typeof m.team === 'string' ? m.team : '';
  const to = side(m.to);
  if (nonEmpty(m.from)) return [`${team}: ${m.from} → ${to[0]}`, `${team}: ${m.from} → ${to[1]}`];
  return [`${team}: ${to[0]}`, `${team}: ${to[1]}`];
}

// The sections of one version block in their order; a section without
// lines is left out. A record missing a list reads as an empty list.
export function changeSections(changes: unknown): ChangeSection[] {
  if (!isObject(changes)) return [];
  const overview: TextPair[] = [];
  if (isObject(changes.snapshot)) overview.push(arrow(['Снапшот', 'Snapshot'], changes.snapshot));
  if (isObject(changes.titleUpdate)) overview.push(arrow(same('Title Update'), changes.titleUpdate));
  if (isObject(changes.liveEditor)) overview.push(arrow(same('Live Editor'), changes.liveEditor));
  if (count(changes.clubsUpdated) > 0) overview.push([`Обновлено клубов: ${changes.clubsUpdated}`, `Clubs updated: ${changes.clubsUpdated}`]);
  const teamsAdded = texts(changes.teamsAdded);
  const teamsRemoved = texts(changes.teamsRemoved);
  const transfers = list(changes.transfers).filter(isObject);
  const managers = list(changes.managers).filter(isObject);
  const sections: ChangeSection[] = [
    { id: 'notes', heading: ['Исправления и заметки', 'Fixes and notes'], lines: texts(changes.notes).map(same) },
    { id: 'overview', heading: ['Основное', 'Overview'], lines: overview },
    { id: 'leagues-added', heading: ['Новые лиги', 'New leagues'], lines: texts(changes.leaguesAdded).map(same) },
    { id: 'leagues-removed', heading: ['Убраны лиги', 'Removed leagues'], lines: texts(changes.leaguesRemoved).map(same) },
    { id: 'teams-added', heading: withSuffix(['Новые команды', 'New teams'], teamsAdded.length, changes.teamsAddedCount), lines: teamsAdded.map(same) },
    { id: 'teams-removed', heading: withSuffix(['Убраны команды', 'Removed teams'], teamsRemoved.length, changes.teamsRemovedCount), lines: teamsRemoved.map(same) },
    { id: 'transfers', heading: withSuffix(['Трансферы', 'Transfers'], transfers.length, changes.transferCount), lines: transfers.map(transferLine) },
    { id: 'managers', heading: withSuffix(['Смена тренеров', 'New managers'], managers.length, changes.managerCount), lines: managers.map(managerLine) },
  ];
  return sections.filter((s) => s.lines.length > 0);
}
