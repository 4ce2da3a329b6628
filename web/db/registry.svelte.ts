// The library registry: one localStorage value per library ("library:<id>"), held in memory as
// one observable list of live records. An SMB library's user name lives in the desktop's secret
// store beside its password, never in localStorage; the live record carries the user name for its
// callers. The password is never on a record: the SMB password store reads and writes it.
import { format } from 'date-fns';
import { readAllJsonObjectsWithPrefix, removeKey, writeJson } from '$shell/storage/local-storage';
import { changeSmbSecretEntry, clearSmbSecretEntry, readSmbSecretEntry } from './smb-secret-entry';
import { purgeLibraryData } from './transfer';
import { failureText } from '$shell/native/failure';

export type LibraryType = 'filesystem' | 'smb' | 'dlna';

export interface LibraryRecord {
  libraryId: string;
  type: LibraryType;
  enabled?: boolean;
  friendlyName?: string;
  importedAt?: string;
  lastScannedAt?: string;
  username?: string;
  ip?: string;
  [field: string]: unknown;
}

export const LIBRARY_KEY_PREFIX = 'library:';
const CREDENTIAL_FIELDS = ['username', 'password'] as const;

const keyOf = (libraryId: string) => `${LIBRARY_KEY_PREFIX}${libraryId}`;

/** The live list. Views read it (and the records' fields) reactively; change it only through the operations below. */
export const libraryRegistry: LibraryRecord[] = $state([]);

let loaded = false;
let credentialsLoaded: Promise<void> = Promise.resolve();
const pendingSecretWrites = new Set<Promise<void>>();
/** The user name last read from or written to each SMB library's entry. */
const storedUsernames = new Map<string, string>();

function track(work: Promise<void>, libraryId: string): void {
  const tracked = work.catch((error) => {
    // The user name stays on the live record for this session; the caller learns of the
    // failure through `secretWritesSettled`.
    console.error('LIBRARY REGISTRY | Secret store failed |', libraryId, failureText(error));
    throw error;
  });
  pendingSecretWrites.add(tracked);
  tracked.then(() => pendingSecretWrites.delete(tracked), () => {});
}

/** Waits for every pending credential write; rejects with the first failure. */
export async function secretWritesSettled(): Promise<void> {
  const pending = [...pendingSecretWrites];
  pendingSecretWrites.clear();
  await Promise.all(pending);
}

function withoutCredentials(record: LibraryRecord): Record<string, unknown> {
  const stored: Record<string, unknown> = { ...record };
  for (const field of CREDENTIAL_FIELDS) delete stored[field];
  return stored;
}

/** The record as it lives in memory: everything but a password. */
function withoutPassword<T extends Record<string, unknown>>(record: T): T {
  const live = { ...record };
  delete live.password;
  return live;
}

/**
 * A given password (an older stored value, or a caller that still passes one) goes to the secret
 * entry; an absent or empty one changes nothing, so no registry write can blank a stored password.
 */
function passwordChange(record: Record<string, unknown>): { password?: string } {
  return typeof record.password === 'string' && record.password !== '' ? { password: record.password } : {};
}

/**
 * Credentials found in the clear in an older stored value whose move to the secret store failed:
 * they stay in the stored value (nothing is lost) and every later save tries the move again.
 */
const unmoved = new Map<string, { username?: string; password?: string }>();

function plainCredentials(record: Record<string, unknown>): { username?: string; password?: string } {
  return { ...passwordChange(record), ...(typeof record.username === 'string' ? { username: record.username } : {}) };
}

function storeValue(record: LibraryRecord): void {
  const value = record.type === 'smb' ? withoutCredentials(record) : withoutPassword(record);
  writeJson(keyOf(record.libraryId), { ...value, ...unmoved.get(record.libraryId) });
}

function saveCredentials(record: LibraryRecord, extra: { password?: string }): void {
  const plain = unmoved.get(record.libraryId);
  const changes: { username?: string; password?: string } = { ...plain, ...extra };
  // A record whose user name hasn't been read back yet leaves the stored one alone.
  if (record.username !== undefined && record.username !== storedUsernames.get(record.libraryId)) changes.username = record.username;
  if (Object.keys(changes).length === 0) return;
  const work = changeSmbSecretEntry(record.libraryId, changes).then(() => {
    if (changes.username !== undefined) storedUsernames.set(record.libraryId, changes.username);
    if (!plain || unmoved.get(record.libraryId) !== plain) return;
    unmoved.delete(record.libraryId);
    const live = libraryRegistry.find((r) => r.libraryId === record.libraryId);
    if (live) storeValue($state.snapshot(live) as LibraryRecord);
  });
  track(work, record.libraryId);
}

function save(record: LibraryRecord, extra: { password?: string } = {}): void {
  storeValue(record);
  if (record.type === 'smb') saveCredentials($state.snapshot(record) as LibraryRecord, extra);
}

async function fillCredentials(record: LibraryRecord): Promise<void> {
  const live = () => libraryRegistry.find((r) => r.libraryId === record.libraryId);
  if (CREDENTIAL_FIELDS.some((field) => field in record)) {
    // An older value kept them in the clear: move them, and drop them from the stored value only
    // once they are safe (saves made meanwhile keep them).
    const plain = plainCredentials(record);
    unmoved.set(record.libraryId, plain);
    try {
      await changeSmbSecretEntry(record.libraryId, plain);
    } catch (error) {
      console.error('LIBRARY REGISTRY | Secret store failed |', record.libraryId, failureText(error));
      return;
    }
    if (plain.username !== undefined) storedUsernames.set(record.libraryId, plain.username);
    if (unmoved.get(record.libraryId) !== plain) return;
    unmoved.delete(record.libraryId);
    const target = live();
    if (target) storeValue($state.snapshot(target) as LibraryRecord);
    return;
  }
  const { username } = await readSmbSecretEntry(record.libraryId);
  const target = live();
  if (username === undefined || !target) return;
  storedUsernames.set(record.libraryId, username);
  if (target.username === undefined) target.username = username;
}

function ensureLoaded(): void {
  if (loaded) return;
  loaded = true;
  // A value that cannot be read is set aside under a key of its own, not a reason to fail the start.
  const records = readAllJsonObjectsWithPrefix<LibraryRecord>(LIBRARY_KEY_PREFIX);
  libraryRegistry.push(...records.map(withoutPassword));
  const smb = records.filter((r) => r.type === 'smb');
  credentialsLoaded = Promise.all(smb.map((r) => fillCredentials(r).catch((error) => {
    console.error('LIBRARY REGISTRY | Secret store failed |', r.libraryId, failureText(error));
  }))).then(() => {});
}

/** Loads the registry (once per page, or again with `reload`) and waits for the SMB credentials. */
export async function loadLibraryRegistry({ reload = false }: { reload?: boolean } = {}): Promise<LibraryRecord[]> {
  if (reload) {
    loaded = false;
    storedUsernames.clear();
    unmoved.clear();
    libraryRegistry.length = 0;
  }
  ensureLoaded();
  await credentialsLoaded;
  return libraryRegistry;
}

function indexOf(libraryId: string): number {
  ensureLoaded();
  return libraryRegistry.findIndex((r) => r.libraryId === libraryId);
}

const importedFirst = (a: LibraryRecord, b: LibraryRecord) => {
  if (a.importedAt && b.importedAt) return a.importedAt < b.importedAt ? -1 : a.importedAt > b.importedAt ? 1 : 0;
  return (a.importedAt ? 0 : 1) - (b.importedAt ? 0 : 1);
};

export function listLibraries({ type, disabled = true }: { type?: LibraryType; disabled?: boolean } = {}): LibraryRecord[] {
  ensureLoaded();
  const chosen = libraryRegistry.filter((r) => (!type || r.type === type) && (disabled || r.enabled === true));
  const on = chosen.filter((r) => r.enabled === true).sort(importedFirst);
  const off = chosen.filter((r) => r.enabled !== true).sort(importedFirst);
  return [...on, ...off];
}

export function enabledLibraryIds(): string[] {
  ensureLoaded();
  return libraryRegistry.filter((r) => r.enabled === true).map((r) => r.libraryId);
}

export const hasLibrary = (libraryId: string) => indexOf(libraryId) >= 0;

export function getLibrary(libraryId: string): LibraryRecord {
  const i = indexOf(libraryId);
  if (i < 0) throw new Error(`CRITICAL | Library not found | id: ${libraryId} url: ${globalThis.location?.href}`);
  return libraryRegistry[i];
}

export function addLibrary(input: Partial<LibraryRecord>): { library: LibraryRecord; added: boolean } {
  const { libraryId, type, enabled = false, ...fields } = input;
  if (!libraryId) throw new Error('CRITICAL | addLibrary requires a libraryId');
  const existing = indexOf(libraryId);
  if (existing >= 0) return { library: libraryRegistry[existing], added: false };
  if (!type) throw new Error('CRITICAL | addLibrary requires a type');
  console.log('ADD LIBRARY |', type, libraryId);
  const record: LibraryRecord = withoutPassword({ ...fields, libraryId, type, enabled });
  save(record, passwordChange(fields));
  libraryRegistry.push(record);
  return { library: libraryRegistry[libraryRegistry.length - 1], added: true };
}

export function updateLibrary(libraryId: string, partial: Partial<LibraryRecord>): { id: string; partial: Partial<LibraryRecord> } {
  const old = getLibrary(libraryId);
  const merged = withoutPassword({ ...$state.snapshot(old), ...partial } as LibraryRecord);
  save(merged, passwordChange(partial));
  libraryRegistry[indexOf(libraryId)] = merged;
  return { id: libraryId, partial };
}

export async function deleteLibrary(libraryId: unknown): Promise<void> {
  if (typeof libraryId !== 'string' || libraryId === '') throw new Error(`CRITICAL | deleteLibrary requires a valid libraryId, got: ${libraryId}`);
  await purgeLibraryData(libraryId);
  const i = indexOf(libraryId);
  if (i < 0) return;
  const [record] = libraryRegistry.splice(i, 1);
  removeKey(keyOf(libraryId));
  storedUsernames.delete(libraryId);
  unmoved.delete(libraryId);
  if (record.type === 'smb') track(clearSmbSecretEntry(libraryId), libraryId);
}

export function removeAllLibraries(): void {
  ensureLoaded();
  for (const record of libraryRegistry) {
    removeKey(keyOf(record.libraryId));
    if (record.type === 'smb') track(clearSmbSecretEntry(record.libraryId), record.libraryId);
  }
  storedUsernames.clear();
  unmoved.clear();
  libraryRegistry.length = 0;
}

const minuteNow = () => format(new Date(), 'yyyy-MM-dd HH:mm');

export const markLibraryScanned = (libraryId: string) => updateLibrary(libraryId, { lastScannedAt: minuteNow() });
export const markLibraryImported = (libraryId: string) => updateLibrary(libraryId, { importedAt: minuteNow(), enabled: true });

/** Libraries of another device: a known one takes only its address, a new one arrives enabled. */
export function mergeSyncedLibraries(records: LibraryRecord[]): void {
  for (const record of records) {
    if (hasLibrary(record.libraryId)) updateLibrary(record.libraryId, { ip: record.ip });
    else addLibrary({ ...record, enabled: true });
  }
}
