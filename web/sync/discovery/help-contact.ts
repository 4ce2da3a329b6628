// Where "Reach out for help" leads: the maker's contact page, a build setting (VITE_HELP_CONTACT_URL).
const DEFAULT_HELP_CONTACT_URL = 'https://velmar.org/contact';

export function helpContactUrl(): string {
  const env = (import.meta as { env?: Record<string, string | undefined> }).env ?? {};
  return env.VITE_HELP_CONTACT_URL?.trim() || DEFAULT_HELP_CONTACT_URL;
}
