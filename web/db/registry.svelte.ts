// The library registry: one localStorage value per library ("library:<id>"), held in memory as
// one observable list of live records. SMB user names and passwords live in the desktop's
// secret store, never in localStorage; the live records carry them for their callers.
import { format } from 'date-fns';
import { clearSecret, lookupSecret, storeSecret } from '$shell/native/secrets';
import { readAllJsonObjectsWithPrefix, removeKey, writeJson } from '$shell/storage/local-storage';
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
  password?: string;
  ip?: string;
  [field: string]: unknown;
}

export const LIBRARY_KEY_PREFIX = 'library:';
const CREDENTIAL_FIELDS = ['username', 'password'] as const;

const keyOf = (libraryId: string) => `${LIBRARY_KEY_PREFIX}${libraryId}`;
const secretAccountOf = (libraryId: string) => `smb-library:${libraryId}`;

/** The live list. Views read it (and the records' fields) reactively; change it only through the operations below. */
export const libraryRegistry: LibraryRecord[] = $state([]);

let loaded = false;
let credentialsLoaded: Promise<void> = Promise.resolve();
const pendingSecretWrites = new Set<Promise<void>>();

function track(work: Promise<void>, libraryId: string): void {
  const tracked = work.catch((error) => {
    // The credentials stay on the live record for this session; the caller learns of the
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

async function writeCredentials(record: LibraryRecord): Promise<void> {
  // A record whose credentials haven't been read back yet carries neither field: leave the
  // stored entry alone rather than wipe it.
  if (record.username === undefined && record.password === undefined) return;
  const username = record.username ?? '';
  const password = record.password ?? '';
  if (!username && !password) await clearSecret(secretAccountOf(record.libraryId));
  else await storeSecret(secretAccountOf(record.libraryId), JSON.stringify({ username, password }));
}

function save(record: LibraryRecord): void {
  writeJson(keyOf(record.libraryId), record.type === 'smb' ? withoutCredentials(record) : record);
  if (record.type === 'smb') track(writeCredentials($state.snapshot(record) as LibraryRecord), record.libraryId);
}

async function fillCredentials(record: LibraryRecord): Promise<void> {
  const live = () => libraryRegistry.find((r) => r.libraryId === record.libraryId);
  const hasPlain = CREDENTIAL_FIELDS.some((field) => field in record);
  if (hasPlain) {
    // An older value kept them in the clear: move them, and only drop them once they are safe.
    try {
      await writeCredentials(record);
      writeJson(keyOf(record.libraryId), withoutCredentials(record));
    } catch (error) {
      console.error('LIBRARY REGISTRY | Secret store failed |', record.libraryId, failureText(error));
    }
    return;
  }
  const secret = await lookupSecret(secretAccountOf(record.libraryId));
  const target = live();
  if (!secret || !target) return;
  const { username, password } = JSON.parse(secret) as { username?: string; password?: string };
  if (target.username === undefined && username !== undefined) target.username = username;
  if (target.password === undefined && password !== undefined) target.password = password;
}

function ensureLoaded(): void {
  if (loaded) return;
  loaded = true;
  // A value that cannot be read is set aside under a key of its own, not a reason to fail the start.
  const records = readAllJsonObjectsWithPrefix<LibraryRecord>(LIBRARY_KEY_PREFIX);
  libraryRegistry.push(...records);
  const smb = records.filter((r) => r.type === 'smb');
  credentialsLoaded = Promise.all(smb.map((r) => fillCredentials(r).catch((error) => {
    console.error('LIBRARY REGISTRY | Secret store failed |', r.libraryId, failureText(error));
  }))).then(() => {});
}

/** Loads the registry (once per page, or again with `reload`) and waits for the SMB credentials. */
export async function loadLibraryRegistry({ reload = false }: { reload?: boolean } = {}): Promise<LibraryRecord[]> {
  if (reload) {
    loaded = false;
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
  const record: LibraryRecord = { ...fields, libraryId, type, enabled };
  save(record);
  libraryRegistry.push(record);
  return { library: libraryRegistry[libraryRegistry.length - 1], added: true };
}

export function updateLibrary(libraryId: string, partial: Partial<LibraryRecord>): { id: string; partial: Partial<LibraryRecord> } {
  const old = getLibrary(libraryId);
  const merged = { ...$state.snapshot(old), ...partial } as LibraryRecord;
  save(merged);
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
  if (record.type === 'smb') track(clearSecret(secretAccountOf(libraryId)), libraryId);
}

export function removeAllLibraries(): void {
  ensureLoaded();
  for (const record of libraryRegistry) {
    removeKey(keyOf(record.libraryId));
    if (record.type === 'smb') track(clearSecret(secretAccountOf(record.libraryId)), record.libraryId);
  }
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
