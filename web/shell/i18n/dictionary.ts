// Looking texts up in a locale's dictionary, falling back to English key by key at every depth.
import { en, type Dictionary, type PartialDictionary } from './en';
import { it } from './it';

export const supportedLocales = ['en', 'it'] as const;
export type SupportedLocale = (typeof supportedLocales)[number];

export const dictionaries: Record<string, PartialDictionary> = { en, it };

const isRecord = (value: unknown): value is Record<string, unknown> =>
  value !== null && typeof value === 'object' && !Array.isArray(value);

/** A read-only view answering the locale's entry when present and not empty, else the English one. */
export function fallbackView<T extends Record<string, unknown>>(local: Record<string, unknown> | undefined, english: T): T {
  const cache = new Map<PropertyKey, unknown>();
  return new Proxy(english, {
    get(target, key, receiver) {
      if (typeof key === 'symbol') return Reflect.get(target, key, receiver);
      const fallback = (target as Record<string, unknown>)[key];
      const own = local?.[key];
      if (isRecord(fallback)) {
        if (!cache.has(key)) cache.set(key, fallbackView(isRecord(own) ? own : undefined, fallback));
        return cache.get(key);
      }
      if (typeof own === 'string' && own !== '') return own;
      return fallback;
    },
    set() {
      return false;
    }
  });
}

/** The dictionary of a locale code: English itself for "en", else a fallback view (empty for an unknown code). */
export function dictionaryFor(code: string): Dictionary {
  if (code === 'en') return en;
  return fallbackView(dictionaries[code] as Record<string, unknown> | undefined, en);
}

/** The locale at start: the stored choice, else the preferred language when supported, else English. */
export function initialLocale(stored: string | null, preferredLanguage: string | undefined): string {
  if (stored !== null) return stored;
  const prefix = (preferredLanguage ?? '').slice(0, 2).toLowerCase();
  return (supportedLocales as readonly string[]).includes(prefix) ? prefix : 'en';
}
