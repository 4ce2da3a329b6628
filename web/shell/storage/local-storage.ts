// JSON values in the web view's localStorage, one text per key.
//
// Keys of the interface and their owners:
//   "device-id" {id} (device id) · "features" (feature switches) · "library:<id>" (library registry)
//   "backup_folder_path" (plain text) · "locale" (plain text) · "theme-mode", "theme-fav-light",
//   "theme-fav-dark" (plain text) · "llm" (language-model settings) · "player" (player bar)
//   "queue", "upnp-services", "downloadQueue", "showLyrics" (playback)
//   "velmar-remote-control-identity:<deviceId>", "nostr-diag-sk" (remote control)
// The analytics client keeps keys of its own.
//
// readJson answers a shallow copy as an object, so a stored list comes back keyed by position:
// nobody stores a list through these helpers.

/**
 * The stored value parsed from JSON, as a new (shallow-copied) object; nothing when the key is
 * missing or empty. A text that is not JSON throws the parse error.
 */
export function readJson<T = Record<string, unknown>>(key: string): T | undefined {
  const text = localStorage.getItem(key);
  if (text === null || text === '') return undefined;
  const value: unknown = JSON.parse(text);
  if (value !== null && typeof value === 'object') return { ...(value as object) } as T;
  return value as T;
}

/** Stores the value's JSON text; a full storage throws its own error. */
export function writeJson(key: string, value: unknown): void {
  localStorage.setItem(key, JSON.stringify(value));
}

export function removeKey(key: string): void {
  localStorage.removeItem(key);
}

/** The values of every key beginning with the prefix, in the storage's key order, leaving out empty ones. */
export function readAllJsonWithPrefix<T = Record<string, unknown>>(prefix: string): T[] {
  const keys: string[] = [];
  for (let i = 0; i < localStorage.length; i++) {
    const key = localStorage.key(i);
    if (key !== null && key.startsWith(prefix)) keys.push(key);
  }
  const values: T[] = [];
  for (const key of keys) {
    const value = readJson<T>(key);
    if (value !== undefined) values.push(value);
  }
  return values;
}

export function clearStorage(): void {
  localStorage.clear();
}

/** Plain-text settings (locale, theme choices). */
export function readText(key: string): string | null {
  return localStorage.getItem(key);
}

export function writeText(key: string, value: string): void {
  localStorage.setItem(key, value);
}
