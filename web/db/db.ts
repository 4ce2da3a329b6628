// The music database handle. Dexie numbers IndexedDB versions as ours × 10; `verno` reports ours.
import Dexie, { type EntityTable, type Table } from 'dexie';

/** The wrapper's live query: re-runs after every committed write that touches what it read. */
export { liveQuery } from 'dexie';
import type {
  AlbumRecord, ArtistRecord, CoverRecord, DownloadRecord, FolderRecord, LikeRecord, LogRecord,
  LyricsRecord, PlaybackHistoryRecord, PlaylistRecord, PlaylistTrackRecord, RecommendationRun,
  SelectionRecord, TrackRecord
} from './records';
import { changeWatchMiddleware } from './change-watch';
import { DB_NAME, DECLARED_VERSIONS, SCHEMA_VERSION, runStoreStep } from './schema';

export class MusicDb extends Dexie {
  folders!: EntityTable<FolderRecord, 'sourceId'>;
  tracks!: EntityTable<TrackRecord, 'trackId'>;
  albums!: EntityTable<AlbumRecord, 'albumId'>;
  artists!: EntityTable<ArtistRecord, 'artistId'>;
  likes!: EntityTable<LikeRecord, 'id'>;
  selections!: EntityTable<SelectionRecord, 'id'>;
  logs!: EntityTable<LogRecord, 'id'>;
  playbackHistory!: EntityTable<PlaybackHistoryRecord, 'id'>;
  playlists!: EntityTable<PlaylistRecord, 'id'>;
  playlistTracks!: EntityTable<PlaylistTrackRecord, 'id'>;
  downloads!: EntityTable<DownloadRecord, 'itemId'>;
  recommendations!: EntityTable<RecommendationRun, 'id'>;
  lyrics!: EntityTable<LyricsRecord, 'trackId'>;
  covers!: EntityTable<CoverRecord, 'albumId'>;

  constructor(name = DB_NAME) {
    super(name, typeof indexedDB === 'undefined' ? undefined : { indexedDB: strictFactory(indexedDB), IDBKeyRange });
    const upgradeTime = new Date().toISOString();
    for (const declared of DECLARED_VERSIONS) {
      const v = this.version(declared.version).stores(declared.stores);
      if (declared.rowSteps) v.upgrade((tx) => runStoreStep(tx, declared, upgradeTime));
    }
    this.use(changeWatchMiddleware);
  }

  /** A table by name, for the whole-table operations. */
  tableNamed(name: string): Table<Record<string, unknown>, unknown> {
    return this.table(name);
  }
}

/**
 * Dexie answers the engine's version error for a newer store by opening it at its own version
 * (and even adding missing tables to it). This program must not touch such a store, so that
 * retry asks for our version again and the engine's version error stands.
 */
function strictFactory(engine: IDBFactory): IDBFactory {
  return new Proxy(engine, {
    get(target, prop) {
      if (prop === 'open') {
        return (name: string, version?: number) => target.open(name, version ?? SCHEMA_VERSION * 10);
      }
      const value = Reflect.get(target, prop, target);
      return typeof value === 'function' ? value.bind(target) : value;
    }
  });
}

export const musicDb = new MusicDb();

/** Opens the database, running any pending upgrade; rejects for a newer store or a failed step. */
export async function openMusicDb(db: MusicDb = musicDb): Promise<MusicDb> {
  await db.open();
  return db;
}
