// What the Chromium benchmark hands to the page: the version-66 schema and a generated collection.
import { DECLARED_VERSIONS } from '../../web/db/schema';
import { generateCollection, type CollectionOptions } from '../../web/db/testing/collection';
import { COLLECTION_TABLES } from '../../web/db/testing/seed';

export function schema66(): Record<string, string> {
  return Object.assign({}, ...DECLARED_VERSIONS.map((v) => v.stores));
}

export function collectionTables(options: CollectionOptions): { tables: Record<string, unknown[]>; libraryId: string } {
  const c = generateCollection(options);
  return { tables: Object.fromEntries(COLLECTION_TABLES.map((t) => [t, c[t] as unknown[]])), libraryId: c.libraries[1].libraryId };
}
