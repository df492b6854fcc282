// The interface language: one value for the page, "ru" unless the page's
// local storage holds exactly "en" under "kvn-launcher-language". Every text
// is a (Russian, English) pair picked at its place of use.
//
// The root element takes the language when the script loads; a later switch
// goes on the body, which holds everything the page shows. In WebKitGTK a
// change of the root element's language makes every font of the page anew
// and never frees the old ones (some 0.7 MB a switch on the root screen),
// where a change of the body's language costs nothing that stays.
import { useSyncExternalStore } from 'react';

export type Language = 'ru' | 'en';
export const LANGUAGE_STORAGE_KEY = 'kvn-launcher-language';

interface StorageLike {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

function readLanguage(storage: () => StorageLike | undefined): Language {
  try {
    return storage()?.getItem(LANGUAGE_STORAGE_KEY) === 'en' ? 'en' : 'ru';
  } catch {
    return 'ru';
  }
}

interface LangHolder {
  lang: string;
}

export function createLanguageStore(
  storage: () => StorageLike | undefined,
  root: () => LangHolder | undefined,
  body: () => LangHolder | null | undefined = () => undefined,
) {
  let current: Language = readLanguage(storage);
  const listeners = new Set<() => void>();
  const element = root();
  if (element) element.lang = current;
  const applySwitch = () => {
    const holder = body();
    if (holder) holder.lang = current;
  };
  return {
    get: () => current,
    subscribe(listener: () => void) {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
    set(language: Language) {
      current = language;
      try {
        storage()?.setItem(LANGUAGE_STORAGE_KEY, language);
      } catch {
        // The choice then lasts until the page is loaded again.
      }
      applySwitch();
      listeners.forEach((l) => l());
    },
  };
}

export const languageStore = createLanguageStore(
  () => (typeof localStorage === 'undefined' ? undefined : localStorage),
  () => (typeof document === 'undefined' ? undefined : document.documentElement),
  () => (typeof document === 'undefined' ? undefined : document.body),
);

export function localeOf(language: Language): string {
  return language === 'ru' ? 'ru-RU' : 'en-US';
}

export function setLanguage(language: Language): void {
  languageStore.set(language);
}

// The pair's text for the current language, without subscribing.
export function pickText(ru: string, en: string): string {
  return languageStore.get() === 'ru' ? ru : en;
}

export function useLanguage() {
  const language = useSyncExternalStore(languageStore.subscribe, languageStore.get, languageStore.get);
  return {
    language,
    locale: localeOf(language),
    setLanguage,
    t: (ru: string, en: string) => (language === 'ru' ? ru : en),
  };
}
