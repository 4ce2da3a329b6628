// Whole-table operations: export, import, emptying, and removing one library's music.
import { musicDb } from './db';
import { ALL_TABLES } from './schema';
import { rowBatches, type Rows } from './json-document';

export const IMPORTABLE_TABLES = ['artists', 'albums', 'tracks', 'playlists', 'playlistTracks', 'lyrics', 'likes', 'playbackHistory', 'downloads', 'covers', 'folders'] as const;
export const EXPORTED_TABLES = IMPORTABLE_TABLES.filter((t) => t !== 'covers');
export const CATALOG_TABLES = ['artists', 'albums', 'tracks', 'playlists', 'playlistTracks'] as const;

export type TableObject = Record<string, Array<Record<string, unknown>>>;

/** Rows per write request of a large write: moderate requests keep its memory and time in check. */
export const WRITE_CHUNK = 2000;

/**
 * Puts rows by primary key in requests of `WRITE_CHUNK`, each batch first handed to `prepare`
 * (which checks it and may change its rows); inside a caller's transaction, still one.
 */
export async function putRowsInChunks(name: string, rows: Rows, prepare?: (batch: unknown[], first: number) => void): Promise<void> {
  for (const { first, batch } of rowBatches(rows, WRITE_CHUNK)) {
    prepare?.(batch, first);
    await musicDb.tableNamed(name).bulkPut(batch as Array<Record<string, unknown>>);
  }
}

async function readTables(names: readonly string[]): Promise<TableObject> {
  const rows = await Promise.all(names.map((name) => musicDb.tableNamed(name).toArray()));
  return Object.fromEntries(names.map((name, i) => [name, rows[i]]));
}

export const exportAllTables = () => readTables(EXPORTED_TABLES);

export function exportCatalogTables({ includeLyrics = false }: { includeLyrics?: boolean } = {}) {
  return readTables(includeLyrics ? [...CATALOG_TABLES, 'lyrics'] : CATALOG_TABLES);
}

/** The tables of `among` a document carries: any value but absent, null, false, 0 or "". */
export function carriedTables(doc: Record<string, unknown>, among: readonly string[] = IMPORTABLE_TABLES): string[] {
  return among.filter((name) => {
    const value = doc[name];
    return value !== undefined && value !== null && value !== false && value !== 0 && value !== '';
  });
}

/** Writes each carried table in its own transaction, at once; rows replace by primary key. */
export async function importTables(doc: Record<string, unknown>): Promise<void> {
  await Promise.all(carriedTables(doc).map((name) => musicDb.tableNamed(name).bulkPut(doc[name] as Array<Record<string, unknown>>)));
}

export async function clearAllTables(): Promise<void> {
  await Promise.all(ALL_TABLES.map((name) => musicDb.tableNamed(name).clear()));
}

/** Removes what belonged to the library alone; shared albums just lose it. */
export async function purgeLibraryData(libraryId: string): Promise<void> {
  await musicDb.transaction('rw', musicDb.albums, musicDb.tracks, musicDb.folders, async () => {
    const albums = await musicDb.albums.filter((a) => Array.isArray(a.libraryIds) && a.libraryIds.includes(libraryId)).toArray();
    const lone = albums.filter((a) => a.libraryIds!.every((id) => id === libraryId));
    const shared = albums.filter((a) => a.libraryIds!.some((id) => id !== libraryId));
    const loneIds = lone.map((a) => a.albumId);
    if (loneIds.length) {
      await musicDb.tracks.where('albumId').anyOf(loneIds).delete();
      await musicDb.albums.bulkDelete(loneIds);
    }
    for (const album of shared) {
      const libraryIds = album.libraryIds!.filter((id) => id !== libraryId);
      await musicDb.albums.put({ ...album, libraryIds, libraryId: album.libraryId === libraryId ? libraryIds[0] : album.libraryId });
    }
    await musicDb.folders.where('libraryId').equals(libraryId).delete();
  });
  await deleteOrphans();
}

async function deleteOrphans(): Promise<void> {
  const albumIds = new Set(await musicDb.albums.toCollection().primaryKeys());
  await musicDb.tracks.filter((t) => !albumIds.has(t.albumId)).delete();
  const artistIds = new Set<string>();
  await musicDb.albums.each((a) => { if (a.artistId) artistIds.add(a.artistId); });
  await musicDb.artists.filter((r) => !artistIds.has(r.artistId)).delete();
}
