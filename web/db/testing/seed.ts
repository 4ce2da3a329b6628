// Writes a generated collection into the music database the way the program holds it.
import { musicDb } from '../db';
import type { GeneratedCollection } from './collection';

export const COLLECTION_TABLES = ['artists', 'albums', 'tracks', 'playlists', 'playlistTracks', 'lyrics', 'likes', 'playbackHistory', 'downloads', 'folders', 'covers'] as const;

/** One transaction per table and batch: the way a large import writes. */
export async function seedCollection(c: GeneratedCollection, batchSize = 2000): Promise<void> {
  for (const table of COLLECTION_TABLES) {
    const rows = c[table] as unknown as Array<Record<string, unknown>>;
    for (let i = 0; i < rows.length; i += batchSize) {
      await musicDb.tableNamed(table).bulkPut(rows.slice(i, i + batchSize));
    }
  }
}

export async function snapshotTables(names: readonly string[]): Promise<Record<string, unknown[]>> {
  const out: Record<string, unknown[]> = {};
  for (const name of names) out[name] = await musicDb.tableNamed(name).toArray();
  return out;
}
