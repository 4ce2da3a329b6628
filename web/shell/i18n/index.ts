export { translations, currentLocale, setLocale, supportedLocales, LOCALE_KEY } from './locale.svelte';
export { dictionaryFor, fallbackView, initialLocale } from './dictionary';
export type { Dictionary } from './en';
