// Catalog replies with malformed items: the items the screen cannot draw
// are left out and named; everything else of the reply stays.
import { describe, expect, it } from 'vitest';
import { leftOutNote, readCatalogState, type LeftOut } from './catalog-reply';

const release = (id: string) => ({ id, projectId: `p-${id}`, title: `Mod ${id}` });
const entry = (id: string) => ({ release: release(id), directory: `/mods/${id}` });
const base = { error: null, connection: { source: '/c', publicKey: 'k' }, libraryDirectory: '/mods', cloudEnabled: false };

describe('reading a catalog reply', () => {
  const cases: Array<[string, unknown, string[], string[], LeftOut[]]> = [
    ['a sound reply', { ...base, releases: [release('a')], installed: [entry('a')] }, ['a'], ['a'], []],
    ['installed not a list', { ...base, releases: [release('a')], installed: { release: release('a') } }, ['a'], [], [{ kind: 'installed' }]],
    ['installed holding null', { ...base, releases: [], installed: [entry('a'), null, entry('b')] }, [], ['a', 'b'], [{ kind: 'installed', position: 2 }]],
    ['an entry without its release', { ...base, releases: [], installed: [{ directory: '/mods/x' }, entry('b')] }, [], ['b'], [{ kind: 'installed', position: 1 }]],
    ['an entry whose release has no id', { ...base, releases: [], installed: [{ release: { title: 'x' }, directory: '/d' }] }, [], [], [{ kind: 'installed', position: 1 }]],
    ['releases holding null and a text', { ...base, releases: [null, release('a'), 'b'], installed: [] }, ['a'], [], [{ kind: 'releases', position: 1 }, { kind: 'releases', position: 3 }]],
    ['releases not a list', { ...base, releases: 'nothing', installed: [entry('a')] }, [], ['a'], [{ kind: 'releases' }]],
    ['no lists at all', { ...base }, [], [], []],
    ['a reply that is not an object', null, [], [], [{ kind: 'reply' }]],
  ];
  it.each(cases)('%s', (_name, reply, releases, installed, leftOut) => {
    const read = readCatalogState(reply);
    expect(read.catalog.releases.map((r) => r.id)).toEqual(releases);
    expect(read.catalog.installed.map((e) => e.release.id)).toEqual(installed);
    expect(read.leftOut).toEqual(leftOut);
  });

  it('keeps the rest of the reply as it came', () => {
    const read = readCatalogState({ ...base, error: 'Каталог недоступен.', releases: [null], installed: [] });
    expect(read.catalog).toMatchObject({ ...base, error: 'Каталог недоступен.', releases: [], installed: [] });
  });

  it('names the left-out items in both languages', () => {
    expect(leftOutNote([])).toBeNull();
    expect(leftOutNote([{ kind: 'installed', position: 2 }, { kind: 'releases' }, { kind: 'reply' }])).toEqual([
      'Часть ответа лаунчера не прочитана и не показана: установленный мод № 2, список выпусков, ответ целиком.',
      'Part of the launcher\'s reply could not be read and is not shown: installed mod #2, the release list, the whole reply.',
    ]);
  });
});
