// The tables, keys and indexes of every declared version of the music database, written out by
// hand from the database's documentation (version 60 whole, each later version what it
// restates). Tests build older stores from this, never from the program's own declarations,
// so a mistake in those declarations cannot hide behind a store built from the same mistake.

export interface WrittenTable {
  /** "++id" for an auto-numbered key, else the key field. */
  key: string;
  indexes: string[];
}

export type WrittenSchema = Record<string, WrittenTable>;

const VERSION_60: WrittenSchema = {
  folders: { key: 'sourceId', indexes: ['synced', 'libraryId'] },
  tracks: { key: 'trackId', indexes: ['albumId', 'artistId', 'libraryId'] },
  albums: { key: 'albumId', indexes: ['artistId', 'tracks', 'year', 'mainReleaseType', 'format', 'type', 'media', 'genre', 'libraryId', 'updateDate'] },
  artists: { key: 'artistId', indexes: ['name', 'libraryId'] },
  likes: { key: '++id', indexes: ['itemId', 'type', '[type+itemId]', 'date'] },
  selections: { key: '++id', indexes: ['key', 'lastUpdate'] },
  logs: { key: '++id', indexes: ['timestamp', 'operation', 'params', 'duration'] },
  playbackHistory: { key: '++id', indexes: ['trackId', 'albumId', 'timestamp'] },
  playlists: { key: 'id', indexes: ['name', 'createdAt', 'updatedAt'] },
  playlistTracks: { key: '++id', indexes: ['[playlistId+position]', '[playlistId+trackId]', 'playlistId', 'trackId', 'addedAt'] },
  downloads: { key: 'itemId', indexes: ['type', 'offlineAt', '[type+offlineAt]'] },
  recommendations: { key: '++id', indexes: ['seedItemId', 'seedItemType', 'date'] },
  lyrics: { key: 'trackId', indexes: ['content', 'language', 'createdAt', 'updatedAt'] },
  covers: { key: 'albumId', indexes: [] }
};

const ALBUM_BASE = ['artistId', 'tracks', 'year', 'mainReleaseType', 'format', 'type', 'media', 'genre', 'libraryId'];

/** What each declared version restates; a table it does not name keeps its definition. */
export const WRITTEN_VERSIONS: Array<{ version: number; tables: WrittenSchema }> = [
  { version: 60, tables: VERSION_60 },
  {
    version: 62,
    tables: {
      tracks: { key: 'trackId', indexes: ['albumId', 'artistId'] },
      albums: { key: 'albumId', indexes: [...ALBUM_BASE, 'libraryIds', 'updateDate'] },
      artists: { key: 'artistId', indexes: ['name'] }
    }
  },
  { version: 63, tables: { albums: { key: 'albumId', indexes: [...ALBUM_BASE, 'libraryIds', 'sourceIds', 'updateDate'] } } },
  { version: 64, tables: { albums: { key: 'albumId', indexes: [...ALBUM_BASE, 'libraryIds', 'sourceIds', 'updatedAt', 'createdAt'] } } },
  { version: 65, tables: {} },
  { version: 66, tables: { playbackHistory: { key: '++id', indexes: ['trackId', 'albumId', 'timestamp', 'rendererId'] } } }
];

/** The whole schema in force at a version: version 60, then each restatement up to it. */
export function writtenSchemaAt(version: number): WrittenSchema {
  const schema: WrittenSchema = {};
  for (const v of WRITTEN_VERSIONS) if (v.version <= version) Object.assign(schema, v.tables);
  return schema;
}

/** A table as the IndexedDB wrapper spells a store: the key, then the indexes. */
export const storeSpec = (table: WrittenTable) => [table.key, ...table.indexes].join(', ');
