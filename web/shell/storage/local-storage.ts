// JSON values in the web view's localStorage, one text per key.
//
// Keys of the interface and their owners:
//   "device-id" {id} (device id) · "features" (feature switches) · "library:<id>" (library registry)
//   "backup_folder_path" (plain text) · "locale" (plain text) · "theme-mode", "theme-fav-light",
//   "theme-fav-dark" (plain text) · "llm" (language-model settings) · "player" (player bar)
//   "queue", "upnp-services", "downloadQueue", "showLyrics" (playback)
//   "velmar-remote-control-identity:<deviceId>", "nostr-diag-sk" (moved once to the secret store),
//   "remote-control-pairing", "remote-control-receiver-pairing", "remote-control-relays",
//   "nostr-diag-relays" (remote control)
//   "service-endpoints" {musicbrainz, coverArchive, musicbrainzSite, listenbrainzSite, lrclib} (base
//   addresses of the music services, enrichment/service-endpoints.ts; absent: the public ones)
//   "search-index-generation" (plain text: the mark of the tracks the kept search index was built
//   from, browse/search/stored-index.ts)
//   "unreadable:<key>@<time>": a value its owner could not read, set aside (see below)
// The analytics client keeps keys of its own.
//
// readJson answers a shallow copy as an object, so a stored list comes back keyed by position:
// nobody stores a list through these helpers.
import { failureText } from '../native/failure';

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

/**
 * Set once the storage has been emptied for a reload (the database reset): the page's savers
 * (the queue's, the player bar's, the download queue's, the renderers', the theme's) keep running
 * until the page goes, and their writes would bring the old keys back into the fresh start.
 */
let clearedForReload = false;
const dropped = new Set<string>();

/** Whether a write may go to the storage now; a dropped one is logged once per key. */
function writable(key: string): boolean {
  if (!clearedForReload) return true;
  if (!dropped.has(key)) {
    dropped.add(key);
    console.info('STORAGE | Not written: the storage was cleared for a reload |', key);
  }
  return false;
}

/** Stores the value's JSON text; a full storage throws its own error. */
export function writeJson(key: string, value: unknown): void {
  if (writable(key)) localStorage.setItem(key, JSON.stringify(value));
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

/** The keys where unreadable values are set aside begin with this; no owner reads them. */
export const SET_ASIDE_PREFIX = 'unreadable:';

const isObject = (value: unknown): value is Record<string, unknown> => value !== null && typeof value === 'object' && !Array.isArray(value);

export interface SetAsideNote {
  key: string;
  setAsideAs: string;
  reason: string;
}

/** Notes of values set aside before the console reached the native log; the boot reports them. */
const unreported: SetAsideNote[] = [];
let reporting = false;

const logSetAside = (note: SetAsideNote) => console.warn('STORAGE | Unreadable value set aside |', note);

/** From now on set-aside values are logged as they happen; those of earlier are logged now. */
export function reportSetAsideValues(): void {
  reporting = true;
  for (const note of unreported.splice(0)) logSetAside(note);
}

/**
 * Moves a value its owner cannot read to a key of its own, so that the owner can start from its
 * default while the user's data stays where it can be found. When even that write fails the
 * value stays in place and the owner's read fails as it would have.
 */
function setAside(key: string, text: string, reason: string, failure: unknown): void {
  const setAsideAs = `${SET_ASIDE_PREFIX}${key}@${new Date().toISOString()}`;
  try {
    localStorage.setItem(setAsideAs, text);
  } catch {
    throw failure;
  }
  localStorage.removeItem(key);
  const note = { key, setAsideAs, reason };
  if (reporting) logSetAside(note);
  else unreported.push(note);
}

/**
 * Like `readJson` for a value that must be a JSON object: a text that is not JSON, or JSON that
 * is not an object, is set aside under a key of its own and nothing is answered, so one
 * unreadable value cannot keep the program from starting.
 */
export function readJsonObjectOrSetAside<T = Record<string, unknown>>(key: string): T | undefined {
  const text = localStorage.getItem(key);
  if (text === null || text === '') return undefined;
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch (error) {
    setAside(key, text, `not JSON: ${failureText(error)}`, error);
    return undefined;
  }
  if (!isObject(value)) {
    const failure = new Error(`The value under "${key}" is not a JSON object`);
    setAside(key, text, 'not a JSON object', failure);
    return undefined;
  }
  return { ...value } as T;
}

/** `readAllJsonWithPrefix` for object values, each read with `readJsonObjectOrSetAside`. */
export function readAllJsonObjectsWithPrefix<T = Record<string, unknown>>(prefix: string): T[] {
  const keys: string[] = [];
  for (let i = 0; i < localStorage.length; i++) {
    const key = localStorage.key(i);
    if (key !== null && key.startsWith(prefix)) keys.push(key);
  }
  return keys.map((key) => readJsonObjectOrSetAside<T>(key)).filter((value): value is T => value !== undefined);
}

export function clearStorage(): void {
  localStorage.clear();
}

/**
 * Empties the storage for good: from now until the page is loaded again nothing is written
 * through these helpers, so no saver still running can write a key back. For a reset that
 * reloads the page next.
 */
export function clearStorageForReload(): void {
  clearedForReload = true;
  localStorage.clear();
}

/** Lets writes through again, as the next page load does (tests, which never reload). */
export function reopenStorageAfterClear(): void {
  clearedForReload = false;
  dropped.clear();
}

/** Plain-text settings (locale, theme choices). */
export function readText(key: string): string | null {
  return localStorage.getItem(key);
}

export function writeText(key: string, value: string): void {
  if (writable(key)) localStorage.setItem(key, value);
}

/** Whether there is a storage at all: modules that also load in Node (tools, stand-ins) ask first. */
export function hasStorage(): boolean {
  return typeof localStorage !== 'undefined';
}
