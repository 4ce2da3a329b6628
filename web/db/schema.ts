// Tables, keys and indexes of the music database at each declared version, and the data steps
// that bring an older store up. The row steps are plain functions so that an older backup
// document goes through exactly the same rules as an older store.
import type { Transaction } from 'dexie';

export const DB_NAME = 'velmar';
export const SCHEMA_VERSION = 66;

export const ALL_TABLES = [
  'artists', 'albums', 'tracks', 'playlists', 'playlistTracks', 'lyrics', 'likes',
  'playbackHistory', 'downloads', 'covers', 'logs', 'selections', 'folders', 'recommendations'
] as const;
export type TableName = (typeof ALL_TABLES)[number];

const V60: Record<TableName, string> = {
  folders: 'sourceId, synced, libraryId',
  tracks: 'trackId, albumId, artistId, libraryId',
  albums: 'albumId, artistId, tracks, year, mainReleaseType, format, type, media, genre, libraryId, updateDate',
  artists: 'artistId, name, libraryId',
  likes: '++id, itemId, type, [type+itemId], date',
  selections: '++id, key, lastUpdate',
  logs: '++id, timestamp, operation, params, duration',
  playbackHistory: '++id, trackId, albumId, timestamp',
  playlists: 'id, name, createdAt, updatedAt',
  playlistTracks: '++id, [playlistId+position], [playlistId+trackId], playlistId, trackId, addedAt',
  downloads: 'itemId, type, offlineAt, [type+offlineAt]',
  recommendations: '++id, seedItemId, seedItemType, date',
  lyrics: 'trackId, content, language, createdAt, updatedAt',
  covers: 'albumId'
};

type Row = Record<string, unknown>;

/** The same list without repeats (first occurrence kept), or [single], or []. */
function mergedList(list: unknown, single: unknown): unknown[] {
  if (Array.isArray(list) && list.length > 0) return [...new Set(list)];
  if (single !== undefined && single !== null && single !== '') return [single];
  return [];
}

export interface RowSteps {
  albums?: (row: Row) => void;
  tracks?: (row: Row) => void;
  artists?: (row: Row) => void;
  covers?: (row: Row) => void;
}

export interface DeclaredVersion {
  version: number;
  stores: Partial<Record<TableName, string>>;
  /** Row rewrites of this version's data step; `now` is the time of the upgrade. */
  rowSteps?: (now: string) => RowSteps;
}

export const DECLARED_VERSIONS: DeclaredVersion[] = [
  { version: 60, stores: V60 },
  {
    version: 62,
    stores: {
      tracks: 'trackId, albumId, artistId',
      albums: 'albumId, artistId, tracks, year, mainReleaseType, format, type, media, genre, libraryId, libraryIds, updateDate',
      artists: 'artistId, name'
    },
    rowSteps: () => ({
      albums: (a) => { a.libraryIds = mergedList(a.libraryIds, a.libraryId); },
      tracks: (t) => { delete t.libraryId; },
      artists: (r) => { delete r.libraryId; }
    })
  },
  {
    version: 63,
    stores: {
      albums: 'albumId, artistId, tracks, year, mainReleaseType, format, type, media, genre, libraryId, libraryIds, sourceIds, updateDate'
    },
    rowSteps: () => ({ albums: (a) => { a.sourceIds = mergedList(a.sourceIds, a.sourceId); } })
  },
  {
    version: 64,
    stores: {
      albums: 'albumId, artistId, tracks, year, mainReleaseType, format, type, media, genre, libraryId, libraryIds, sourceIds, updatedAt, createdAt'
    },
    rowSteps: (now) => ({
      albums: (a) => {
        const old = a.updateDate;
        if (old !== undefined) a.updatedAt = old;
        if (old !== undefined) a.createdAt = old;
        else if (a.createdAt === undefined) a.createdAt = now;
        delete a.updateDate;
      }
    })
  },
  {
    version: 65,
    stores: {},
    rowSteps: () => ({
      covers: (c) => {
        if (c.status === undefined && Array.isArray(c.paths) && c.paths.length > 0) c.status = 'available';
      }
    })
  },
  { version: 66, stores: { playbackHistory: '++id, trackId, albumId, timestamp, rendererId' } }
];

/** The versions whose steps apply to a store or document at `from`. */
export function versionsAbove(from: number): DeclaredVersion[] {
  return DECLARED_VERSIONS.filter((v) => v.version > from);
}

/** Runs one version's data step over the tables of an upgrade transaction, concurrently. */
export async function runStoreStep(tx: Transaction, version: DeclaredVersion, now: string): Promise<void> {
  if (!version.rowSteps) return;
  const steps = version.rowSteps(now);
  await Promise.all(
    (Object.entries(steps) as Array<[TableName, (row: Row) => void]>).map(([table, step]) =>
      tx.table(table).toCollection().modify((row: Row) => { step(row); })
    )
  );
}

/** Applies the data steps above `from` to a table object in memory, in version order. */
export function upgradeRows(doc: Partial<Record<string, unknown>>, from: number, now: string): void {
  for (const version of versionsAbove(from)) {
    if (!version.rowSteps) continue;
    const steps = version.rowSteps(now);
    for (const [table, step] of Object.entries(steps) as Array<[string, (row: Row) => void]>) {
      const rows = doc[table];
      if (Array.isArray(rows)) for (const row of rows) step(row as Row);
    }
  }
}
