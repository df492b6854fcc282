// A catalog state as the native side answered it ("state", and the replies
// of install, uninstall and connect), read item by item: an item the screen
// cannot draw is left out and named, so one malformed entry never takes the
// whole window down, and the rest of the screen stays.
import type { TextPair } from '../texts';
import type { CatalogState, InstalledEntry, Release } from './catalog-types';

// One left-out part: a whole list or reply, or one item by id or position (from 1).
export type LeftOut =
  | { kind: 'reply' }
  | { kind: 'releases' | 'installed'; id?: string; position?: number };

export interface ReadCatalog {
  catalog: CatalogState;
  leftOut: LeftOut[];
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
const idOf = (v: unknown) => (isObject(v) && typeof v.id === 'string' && v.id !== '' ? v.id : undefined);
const isRelease = (v: unknown): v is Release => idOf(v) !== undefined;

// Keeps the items that pass, names the others by id (when they carry one) or position.
function readList<T>(list: unknown, kind: 'releases' | 'installed', passes: (item: unknown) => item is T,
  idOfItem: (item: unknown) => string | undefined, leftOut: LeftOut[]): T[] {
  if (list === undefined || list === null) return [];
  if (!Array.isArray(list)) {
    leftOut.push({ kind });
    return [];
  }
  const kept: T[] = [];
  list.forEach((item, i) => {
    if (passes(item)) kept.push(item);
    else {
      const id = idOfItem(item);
      leftOut.push(id !== undefined ? { kind, id } : { kind, position: i + 1 });
    }
  });
  return kept;
}

const isInstalledEntry = (v: unknown): v is InstalledEntry => isObject(v) && isRelease(v.release);

export function readCatalogState(reply: unknown): ReadCatalog {
  const leftOut: LeftOut[] = [];
  if (!isObject(reply)) {
    leftOut.push({ kind: 'reply' });
    reply = {};
  }
  const r = reply as Record<string, unknown>;
  const releases = readList(r.releases, 'releases', isRelease, idOf, leftOut);
  const installed = readList(r.installed, 'installed', isInstalledEntry, (v) => (isObject(v) ? idOf(v.release) : undefined), leftOut);
  return { catalog: { ...(r as unknown as CatalogState), releases, installed }, leftOut };
}

function leftOutName(item: LeftOut): TextPair {
  if (item.kind === 'reply') return ['ответ целиком', 'the whole reply'];
  const [ru, en] = item.kind === 'releases' ? ['выпуск', 'release'] : ['установленный мод', 'installed mod'];
  if (item.id !== undefined) return [`${ru} «${item.id}»`, `${en} “${item.id}”`];
  if (item.position !== undefined) return [`${ru} № ${item.position}`, `${en} #${item.position}`];
  return item.kind === 'releases' ? ['список выпусков', 'the release list'] : ['список установленных модов', 'the installed mod list'];
}

// The error line naming what was left out, or none.
export function leftOutNote(leftOut: readonly LeftOut[]): TextPair | null {
  if (leftOut.length === 0) return null;
  const names = leftOut.map(leftOutName);
  return [
    `Часть ответа лаунчера не прочитана и не показана: ${names.map((n) => n[0]).join(', ')}.`,
    `Part of the launcher's reply could not be read and is not shown: ${names.map((n) => n[1]).join(', ')}.`,
  ];
}
