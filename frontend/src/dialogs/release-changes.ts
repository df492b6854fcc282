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

// One line: the launcher's own words with "{0}", "{1}" … where the
// release's texts go, so that each of those is shown isolated from the
// words and arrows around it (a right-to-left name keeps "from → to" in
// order).
export interface ChangeLine {
  template: TextPair;
  values: TextPair[];
}

export interface ChangeSection {
  id: string;
  heading: TextPair;
  lines: ChangeLine[];
}

// The line as plain text in both languages.
export function lineText(line: ChangeLine): TextPair {
  const fill = (template: string, lang: 0 | 1) => template.replace(/\{(\d)\}/g, (_m, i: string) => line.values[Number(i)]?.[lang] ?? '');
  return [fill(line.template[0], 0), fill(line.template[1], 1)];
}

const NOT_SPECIFIED: TextPair = ['не указан', 'not specified'];
const same = (text: string): TextPair => [text, text];
const only = (text: string): ChangeLine => ({ template: same('{0}'), values: [same(text)] });
const side = (v: unknown): TextPair => (typeof v === 'string' ? same(v) : v === null || v === undefined ? NOT_SPECIFIED : same(String(v)));
const arrow = (label: TextPair, change: Obj): ChangeLine => ({
  template: [`${label[0]}: {0} → {1}`, `${label[1]}: {0} → {1}`],
  values: [side(change.from), side(change.to)],
});

// " · 3 из 40" when the total is greater than the entries listed.
export function countSuffix(listed: number, total: unknown): TextPair {
  return count(total) > listed ? [` · ${listed} из ${count(total)}`, ` · ${listed} of ${count(total)}`] : ['', ''];
}

function withSuffix(heading: TextPair, listed: number, total: unknown): TextPair {
  const s = countSuffix(listed, total);
  return [heading[0] + s[0], heading[1] + s[1]];
}

function transferLine(t: Obj): ChangeLine {
  const player = same(typeof t.player === 'string' ? t.player : '');
  const rated = typeof t.rating === 'number';
  const who = rated ? '{0} · {1}' : '{0}';
  const head = rated ? [player, same(String(t.rating))] : [player];
  const n = head.length;
  if (nonEmpty(t.from))
    return { template: same(`${who}: {${n}} → {${n + 1}}`), values: [...head, same(t.from as string), side(t.to)] };
  return { template: [`${who}: новый игрок в {${n}}`, `${who}: joined {${n}}`], values: [...head, side(t.to)] };
}

function managerLine(m: Obj): ChangeLine {
  const team = same(typeof m.team === 'string' ? m.team : '');
  if (nonEmpty(m.from)) return { template: same('{0}: {1} → {2}'), values: [team, same(m.from as string), side(m.to)] };
  return { template: same('{0}: {1}'), values: [team, side(m.to)] };
}

// The sections of one version block in their order; a section without
// lines is left out. A record missing a list reads as an empty list.
export function changeSections(changes: unknown): ChangeSection[] {
  if (!isObject(changes)) return [];
  const overview: ChangeLine[] = [];
  if (isObject(changes.snapshot)) overview.push(arrow(['Снапшот', 'Snapshot'], changes.snapshot));
  if (isObject(changes.titleUpdate)) overview.push(arrow(same('Title Update'), changes.titleUpdate));
  if (isObject(changes.liveEditor)) overview.push(arrow(same('Live Editor'), changes.liveEditor));
  if (count(changes.clubsUpdated) > 0) overview.push({ template: ['Обновлено клубов: {0}', 'Clubs updated: {0}'], values: [same(String(changes.clubsUpdated))] });
  const teamsAdded = texts(changes.teamsAdded);
  const teamsRemoved = texts(changes.teamsRemoved);
  const transfers = list(changes.transfers).filter(isObject);
  const managers = list(changes.managers).filter(isObject);
  const sections: ChangeSection[] = [
    { id: 'notes', heading: ['Исправления и заметки', 'Fixes and notes'], lines: texts(changes.notes).map(only) },
    { id: 'overview', heading: ['Основное', 'Overview'], lines: overview },
    { id: 'leagues-added', heading: ['Новые лиги', 'New leagues'], lines: texts(changes.leaguesAdded).map(only) },
    { id: 'leagues-removed', heading: ['Убраны лиги', 'Removed leagues'], lines: texts(changes.leaguesRemoved).map(only) },
    { id: 'teams-added', heading: withSuffix(['Новые команды', 'New teams'], teamsAdded.length, changes.teamsAddedCount), lines: teamsAdded.map(only) },
    { id: 'teams-removed', heading: withSuffix(['Убраны команды', 'Removed teams'], teamsRemoved.length, changes.teamsRemovedCount), lines: teamsRemoved.map(only) },
    { id: 'transfers', heading: withSuffix(['Трансферы', 'Transfers'], transfers.length, changes.transferCount), lines: transfers.map(transferLine) },
    { id: 'managers', heading: withSuffix(['Смена тренеров', 'New managers'], managers.length, changes.managerCount), lines: managers.map(managerLine) },
  ];
  return sections.filter((s) => s.lines.length > 0);
}
