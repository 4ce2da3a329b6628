// The backup document "database.json": building it, and checking one before a restore.
import { ALL_TABLES, SCHEMA_VERSION, upgradeRows } from './schema';
import { IMPORTABLE_TABLES, carriedTables, type TableObject } from './transfer';
// Relative: plain node scripts (the benchmarks' backup maker) load this file without the app's aliases.
import { failureText } from '../shell/native/failure';

export const BACKUP_FILE_NAME = 'database.json';

export interface BackupDocument {
  version: number;
  export_date: string;
  total_albums: number;
  total_tracks: number;
  total_artists: number;
  total_likes: number;
  total_offline_albums: number;
  total_folders?: number;
  [table: string]: unknown;
}

/** version, export date and the six totals, then the tables in the order given. */
export function assembleBackupDocument(tables: TableObject, exportDate = new Date().toISOString()): BackupDocument {
  return {
    version: SCHEMA_VERSION,
    export_date: exportDate,
    total_albums: tables.albums?.length ?? 0,
    total_tracks: tables.tracks?.length ?? 0,
    total_artists: tables.artists?.length ?? 0,
    total_likes: tables.likes?.length ?? 0,
    total_offline_albums: tables.downloads?.length ?? 0,
    total_folders: tables.folders?.length ?? 0,
    ...tables
  };
}

const PRIMARY_KEYS: Record<string, string> = {
  artists: 'artistId', albums: 'albumId', tracks: 'trackId', playlists: 'id', lyrics: 'trackId',
  downloads: 'itemId', covers: 'albumId', folders: 'sourceId'
};
const AUTO_NUMBERED = new Set(['playlistTracks', 'likes', 'playbackHistory']);
const TOTALS: Array<[string, string]> = [
  ['total_albums', 'albums'], ['total_tracks', 'tracks'], ['total_artists', 'artists'],
  ['total_likes', 'likes'], ['total_offline_albums', 'downloads'], ['total_folders', 'folders']
];

export class InvalidBackupError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'InvalidBackupError';
  }
}

const isRecord = (v: unknown): v is Record<string, unknown> => v !== null && typeof v === 'object' && !Array.isArray(v);
const isKey = (v: unknown) => (typeof v === 'string' && v !== '') || (typeof v === 'number' && Number.isFinite(v));

/**
 * Parses and checks a backup before anything is cleared: a JSON object of a known version whose
 * tables are lists of records with their keys, and whose totals match. An older document is
 * brought up through the same data steps as an older store.
 */
export function parseBackupText(text: string, now = new Date().toISOString()): BackupDocument {
  let doc: unknown;
  try {
    doc = JSON.parse(text);
  } catch (error) {
    throw new InvalidBackupError(`The backup is not valid JSON: ${failureText(error)}`);
  }
  return checkBackupDocument(doc, now);
}

export function checkBackupDocument(doc: unknown, now = new Date().toISOString()): BackupDocument {
  if (!isRecord(doc)) throw new InvalidBackupError('The backup is not a database document');
  const version = doc.version;
  if (typeof version !== 'number' || !Number.isFinite(version)) throw new InvalidBackupError('The backup has no database version');
  if (version > SCHEMA_VERSION) throw new InvalidBackupError(`The backup is from database version ${version}, newer than version ${SCHEMA_VERSION} of this program`);
  // Clearing the database for a document that carries nothing would only lose data.
  if (carriedTables(doc).length === 0) throw new InvalidBackupError('The backup holds no tables of the music database');
  checkTableRows(doc);
  for (const [total, table] of TOTALS) {
    const count = doc[total];
    if (count === undefined || !Array.isArray(doc[table])) continue;
    if (count !== (doc[table] as unknown[]).length) {
      throw new InvalidBackupError(`The backup says ${total} ${String(count)} but holds ${(doc[table] as unknown[]).length} rows of "${table}"`);
    }
  }
  if (version < SCHEMA_VERSION) upgradeRows(doc, version, now);
  return doc as BackupDocument;
}

/** Every carried table (of `among`) is a list of records that hold their primary key. */
export function checkTableRows(doc: Record<string, unknown>, among: readonly string[] = IMPORTABLE_TABLES): void {
  for (const table of carriedTables(doc, among)) {
    const rows = doc[table];
    if (!Array.isArray(rows)) throw new InvalidBackupError(`The document's "${table}" is not a list`);
    const key = PRIMARY_KEYS[table];
    rows.forEach((row, i) => {
      if (!isRecord(row)) throw new InvalidBackupError(`Row ${i} of "${table}" is not a record`);
      if (key && !isKey(row[key])) throw new InvalidBackupError(`Row ${i} of "${table}" has no ${key}`);
      if (AUTO_NUMBERED.has(table) && row.id !== undefined && !(typeof row.id === 'number' && Number.isFinite(row.id))) {
        throw new InvalidBackupError(`Row ${i} of "${table}" has an id that is not a number`);
      }
    });
  }
}

export { ALL_TABLES, IMPORTABLE_TABLES };
