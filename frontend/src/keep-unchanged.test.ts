import { expect, it } from 'vitest';
import { keepUnchanged } from './keep-unchanged';

const clone = <T>(v: T): T => JSON.parse(JSON.stringify(v)) as T;
const catalog = {
  error: null,
  gameVersions: { ZARO26: { titleUpdate: '1.6.6' }, ZARO27: null } as Record<string, unknown>,
  releases: [{ id: 'a', title: 'A', changes: { notes: ['x'] } }, { id: 'b', title: 'B' }, { id: 'c', title: 'C' }],
  installed: [{ directory: '/mods/a', release: { id: 'a', title: 'A' } }],
};

it('gives back the very value it had when the new one equals it throughout', () => {
  expect(keepUnchanged(catalog, clone(catalog))).toBe(catalog);
  expect(keepUnchanged([1, 'x', null], [1, 'x', null])).toEqual([1, 'x', null]);
  const list = [1, 'x', null];
  expect(keepUnchanged(list, [1, 'x', null])).toBe(list);
});

it.each([
  ['one release retitled', (c: typeof catalog) => { c.releases[1].title = 'B2'; }, ['a', 'c'], ['b']],
  ['a release put in front', (c: typeof catalog) => { c.releases.unshift({ id: 'z', title: 'Z' }); }, ['a', 'b', 'c'], ['z']],
  ['a release taken away', (c: typeof catalog) => { c.releases.splice(1, 1); }, ['a', 'c'], []],
  ['a key added to one release', (c: typeof catalog) => { Object.assign(c.releases[2], { featured: true }); }, ['a', 'b'], ['c']],
  ['a key taken from one release', (c: typeof catalog) => { delete (c.releases[0] as { changes?: unknown }).changes; }, ['b', 'c'], ['a']],
  ['only the game versions', (c: typeof catalog) => { c.gameVersions.ZARO27 = { titleUpdate: '1.1.0' }; }, ['a', 'b', 'c'], []],
])('%s: the unchanged releases keep their objects, the changed ones are new', (_, change, same, fresh) => {
  const next = clone(catalog);
  change(next);
  const kept = keepUnchanged(catalog, next);
  expect(kept).toEqual(next);
  expect(kept).not.toBe(catalog);
  const before = new Map(catalog.releases.map((r) => [r.id, r]));
  for (const r of kept.releases) {
    if (same.includes(r.id)) expect(r).toBe(before.get(r.id));
    if (fresh.includes(r.id)) expect(r).not.toBe(before.get(r.id));
  }
  // Parts away from the change stay too.
  if (kept.installed !== next.installed) expect(kept.installed).toBe(catalog.installed);
});

it('takes the new value where the old one was of another kind', () => {
  expect(keepUnchanged(null, { a: 1 })).toEqual({ a: 1 });
  expect(keepUnchanged({ a: 1 }, [1])).toEqual([1]);
  expect(keepUnchanged([1], { 0: 1 })).toEqual({ 0: 1 });
  expect(keepUnchanged({ a: 1 }, null)).toBeNull();
  expect(keepUnchanged({ a: undefined }, {})).toEqual({});
  expect(keepUnchanged({}, { a: undefined })).toEqual({ a: undefined });
});

// Replies are JSON text: a key may be "__proto__" or the name of another
// member every object inherits, and is only ever an own key.
it.each([
  ['"__proto__" in place of another key', '{"x":1}', '{"__proto__":{}}'],
  ['"__proto__" added', '{}', '{"__proto__":{"a":1}}'],
  ['"__proto__" changed', '{"__proto__":{"a":1}}', '{"__proto__":{"a":2}}'],
  ['"constructor" and "toString" in place of others', '{"x":1,"y":2}', '{"constructor":{},"toString":{}}'],
  ['"hasOwnProperty" added to a release', '{"releases":[{"id":"a"}]}', '{"releases":[{"id":"a","hasOwnProperty":1}]}'],
])('%s: the new value, its own keys kept', (_, beforeText, nextText) => {
  const before = JSON.parse(beforeText) as unknown;
  const kept = keepUnchanged(before, JSON.parse(nextText) as unknown) as Record<string, unknown>;
  expect(kept).not.toBe(before);
  expect(JSON.stringify(kept)).toBe(nextText);
  expect(Object.getPrototypeOf(kept)).toBe(Object.prototype);
});

it('keeps the old object for an equal reply holding "__proto__"', () => {
  const text = '{"__proto__":{"a":1},"b":[{"id":"x","__proto__":null}]}';
  const before = JSON.parse(text) as unknown;
  expect(keepUnchanged(before, JSON.parse(text) as unknown)).toBe(before);
});
