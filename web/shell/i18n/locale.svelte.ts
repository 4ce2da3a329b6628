// The current locale and its texts; every page that reads a text follows a change at once.
import { dictionaryFor, initialLocale, supportedLocales } from './dictionary';
import type { Dictionary } from './en';
import { hasStorage, readText, writeText } from '../storage/local-storage';

export const LOCALE_KEY = 'locale';

function preferredLanguage(): string | undefined {
  try {
    return typeof navigator === 'undefined' ? undefined : navigator.language;
  } catch {
    return undefined;
  }
}

const state = $state({ code: initialLocale(hasStorage() ? readText(LOCALE_KEY) : null, preferredLanguage()) });
const views = new Map<string, Dictionary>();
// Reading the code here is what makes every text lookup follow the locale.
function current(): Dictionary {
  const code = state.code;
  let view = views.get(code);
  if (!view) views.set(code, (view = dictionaryFor(code)));
  return view;
}

/** The texts of the current locale; reading through it tracks the locale. */
export const translations: Dictionary = new Proxy({} as Dictionary, {
  get: (_target, key) => (current() as unknown as Record<PropertyKey, unknown>)[key],
  has: (_target, key) => key in current(),
  ownKeys: () => Reflect.ownKeys(current()),
  getOwnPropertyDescriptor: (_target, key) => {
    const descriptor = Reflect.getOwnPropertyDescriptor(current(), key);
    return descriptor && { ...descriptor, configurable: true };
  }
});

export function currentLocale(): string {
  return state.code;
}

/** Makes the code current and remembers it; the settings page offers only the supported codes. */
export function setLocale(code: string): void {
  state.code = code;
  writeText(LOCALE_KEY, code);
}

export { supportedLocales };
