// A new reply read against the last one: every part equal to what the
// screen already holds is that same object, so a poll that brings nothing
// new gives back the very state the screen drew, and the cards of releases
// that did not change keep their identity (and their memoised rendering).
// The replies are JSON: plain objects, arrays and primitives.

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

// List items are matched by what names them, so an item put in front of
// the others does not make every later one look changed.
function itemKey(item: unknown): string | null {
  if (!isObject(item)) return null;
  if (typeof item.id === 'string') return `id:${item.id}`;
  if (typeof item.directory === 'string') return `directory:${item.directory}`;
  return null;
}

function keepList(before: unknown, next: unknown[]): unknown[] {
  const old = Array.isArray(before) ? before : [];
  const byKey = new Map<string, unknown>();
  for (const item of old) {
    const key = itemKey(item);
    if (key !== null && !byKey.has(key)) byKey.set(key, item);
  }
  let changed = old.length !== next.length;
  const kept = next.map((item, i) => {
    const key = itemKey(item);
    const match = key !== null ? byKey.get(key) : old[i];
    const value = keepUnchanged(match, item);
    if (value !== old[i]) changed = true;
    return value;
  });
  return changed ? kept : old;
}

function keepObject(before: unknown, next: Record<string, unknown>): Record<string, unknown> {
  if (!isObject(before)) return next;
  const keys = Object.keys(next);
  let changed = keys.length !== Object.keys(before).length;
  const kept: Record<string, unknown> = {};
  for (const key of keys) {
    // Own keys only: a reply may hold "__proto__" or "constructor", which an
    // inherited member must neither stand in for nor take the place of.
    const own = Object.hasOwn(before, key);
    const old = own ? before[key] : undefined;
    const value = keepUnchanged(old, next[key]);
    if (!own || value !== old) changed = true;
    if (key === '__proto__') Object.defineProperty(kept, key, { value, writable: true, enumerable: true, configurable: true });
    else kept[key] = value;
  }
  return changed ? kept : before;
}

// `next` with every part equal to the matching part of `before` replaced by
// that part; `before` itself when the two are equal throughout.
export function keepUnchanged<T>(before: unknown, next: T): T {
  if (Object.is(before, next)) return next;
  if (Array.isArray(next)) return keepList(before, next) as T;
  if (isObject(next)) return keepObject(before, next) as T;
  return next;
}
