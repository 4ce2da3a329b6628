// Builds a store as an older program left it: the versions of the hand-written schema up to
// `version` (not the program's own declarations), with the given rows written as they were then.
import Dexie from 'dexie';
import { WRITTEN_VERSIONS, storeSpec } from './legacy-schema';

export async function createStoreAtVersion(
  name: string,
  version: number,
  rows: Partial<Record<string, Array<Record<string, unknown>>>> = {}
): Promise<void> {
  const db = new Dexie(name);
  const upTo = WRITTEN_VERSIONS.filter((v) => v.version <= version);
  for (const v of upTo) db.version(v.version).stores(Object.fromEntries(Object.entries(v.tables).map(([t, spec]) => [t, storeSpec(spec)])));
  // An undeclared stored version (61) is the schema of the version below with a later number.
  if (!upTo.some((v) => v.version === version)) db.version(version).stores({});
  await db.open();
  await db.transaction('rw', db.tables, async () => {
    for (const [table, list] of Object.entries(rows)) if (list?.length) await db.table(table).bulkAdd(list);
  });
  db.close();
}

/** The IndexedDB version number a store was left at (ours × 10), or undefined. */
export async function storedVersion(name: string): Promise<number | undefined> {
  const all = await indexedDB.databases();
  const found = all.find((d) => d.name === name);
  return found?.version === undefined ? undefined : found.version / 10;
}
