// The interface language: only exactly "en" in local storage selects
// English, storage failures never break the page, and a switch reaches
// every listener and the document.
import { describe, expect, it, vi } from 'vitest';
import { LANGUAGE_STORAGE_KEY, createLanguageStore, localeOf } from './language';

function memoryStorage(initial?: string) {
  const values = new Map<string, string>();
  if (initial !== undefined) values.set(LANGUAGE_STORAGE_KEY, initial);
  return {
    values,
    getItem: (k: string) => values.get(k) ?? null,
    setItem: (k: string, v: string) => void values.set(k, v),
  };
}

describe('language', () => {
  it.each([
    [undefined, 'ru'],
    ['en', 'en'],
    ['ru', 'ru'],
    ['EN', 'ru'],
    ['english', 'ru'],
    [' en', 'ru'],
    ['de', 'ru'],
  ])('stored %s starts as %s and sets the document language', (stored, expected) => {
    const root = { lang: 'ru' };
    const store = createLanguageStore(() => memoryStorage(stored), () => root);
    expect(store.get()).toBe(expected);
    expect(root.lang).toBe(expected);
  });

  it('starts in Russian when the storage cannot be read', () => {
    const broken = {
      getItem: () => {
        throw new Error('denied');
      },
      setItem: () => undefined,
    };
    expect(createLanguageStore(() => broken, () => undefined).get()).toBe('ru');
    expect(createLanguageStore(() => undefined, () => undefined).get()).toBe('ru');
  });

  it('a switch is stored, reaches the document and every listener, and survives a reload', () => {
    const storage = memoryStorage();
    const root = { lang: 'ru' };
    const body = { lang: '' };
    const store = createLanguageStore(() => storage, () => root, () => body);
    const a = vi.fn();
    const b = vi.fn();
    const unsubscribe = store.subscribe(a);
    store.subscribe(b);
    store.set('en');
    expect(storage.values.get(LANGUAGE_STORAGE_KEY)).toBe('en');
    // The page's content says the new language; the root element keeps the
    // one it was loaded with (a change of it leaks every font in WebKitGTK).
    expect(body.lang).toBe('en');
    expect(root.lang).toBe('ru');
    expect(a).toHaveBeenCalledTimes(1);
    expect(b).toHaveBeenCalledTimes(1);
    unsubscribe();
    store.set('ru');
    expect(body.lang).toBe('ru');
    expect(root.lang).toBe('ru');
    expect(a).toHaveBeenCalledTimes(1);
    expect(b).toHaveBeenCalledTimes(2);
    store.set('en');
    expect(createLanguageStore(() => storage, () => undefined).get()).toBe('en');
  });

  it('a failed write still switches the running page', () => {
    const storage = {
      getItem: () => null,
      setItem: () => {
        throw new Error('quota');
      },
    };
    const store = createLanguageStore(() => storage, () => undefined);
    store.set('en');
    expect(store.get()).toBe('en');
  });

  it('maps the language to its locale', () => {
    expect(localeOf('ru')).toBe('ru-RU');
    expect(localeOf('en')).toBe('en-US');
  });
});
