// The backup document "database.json": building it, and checking one before a restore.
import { ALL_TABLES, SCHEMA_VERSION, upgradeRows } from './schema';
import { IMPORTABLE_TABLES, carriedTables, type TableObject } from './transfer';
import { JsonSyntaxError, isRows, readJsonDocument } from './json-document';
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

/** The lists a backup or sync document may carry, kept as bytes until written. */
export const DOCUMENT_TABLES: ReadonlySet<string> = new Set(IMPORTABLE_TABLES);

export class InvalidBackupError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'InvalidBackupError';
  }
}

const isRecord = (v: unknown): v is Record<string, unknown> => v !== null && typeof v === 'object' && !Array.isArray(v);
const isKey = (v: unknown) => (typeof v === 'string' && v !== '') || (typeof v === 'number' && Number.isFinite(v));

/**
 * The backup of `bytes`, its tables kept as bytes until they are written, checked as far as it
 * can be before anything is cleared (see `checkBackupDocument`).
 */
export function readBackupBytes(bytes: Uint8Array): BackupDocument {
  let doc: unknown;
  try {
    doc = readJsonDocument(bytes, DOCUMENT_TABLES);
  } catch (error) {
    throw new InvalidBackupError(`The backup is not valid JSON: ${failureText(error)}`);
  }
  return checkBackupDocument(doc);
}

/**
 * Checks a backup before anything is cleared: a JSON object of a known version whose tables are
 * lists. Its rows (`documentRowSteps`) and totals (`checkBackupTotals`) are checked as they are
 * written, inside the restore's one transaction, so that a fault there still changes nothing.
 */
export function checkBackupDocument(doc: unknown): BackupDocument {
  if (!isRecord(doc)) throw new InvalidBackupError('The backup is not a database document');
  const version = doc.version;
  if (typeof version !== 'number' || !Number.isFinite(version)) throw new InvalidBackupError('The backup has no database version');
  if (version > SCHEMA_VERSION) throw new InvalidBackupError(`The backup is from database version ${version}, newer than version ${SCHEMA_VERSION} of this program`);
  // Clearing the database for a document that carries nothing would only lose data.
  if (carriedTables(doc).length === 0) throw new InvalidBackupError('The backup holds no tables of the music database');
  checkTableLists(doc);
  return doc as BackupDocument;
}

/** The totals a backup states match its tables; checked once its rows are, a fault of theirs named first. */
export function checkBackupTotals(doc: BackupDocument): void {
  for (const [total, table] of TOTALS) {
    const count = doc[total];
    const rows = doc[table];
    if (count === undefined || !isRows(rows)) continue;
    if (count !== rows.length) throw new InvalidBackupError(`The backup says ${total} ${String(count)} but holds ${rows.length} rows of "${table}"`);
  }
}

/** Every carried table (of `among`) is a list. */
export function checkTableLists(doc: Record<string, unknown>, among: readonly string[] = IMPORTABLE_TABLES): void {
  for (const table of carriedTables(doc, among)) {
    if (!isRows(doc[table])) throw new InvalidBackupError(`The document's "${table}" is not a list`);
  }
}

/** Rows of `table` that are records holding their primary key; `first` numbers them in the document. */
export function checkRowKeys(table: string, rows: readonly unknown[], first = 0): void {
  const key = PRIMARY_KEYS[table];
  rows.forEach((row, n) => {
    const i = first + n;
    if (!isRecord(row)) throw new InvalidBackupError(`Row ${i} of "${table}" is not a record`);
    if (key && !isKey(row[key])) throw new InvalidBackupError(`Row ${i} of "${table}" has no ${key}`);
    if (AUTO_NUMBERED.has(table) && row.id !== undefined && !(typeof row.id === 'number' && Number.isFinite(row.id))) {
      throw new InvalidBackupError(`Row ${i} of "${table}" has an id that is not a number`);
    }
  });
}

/**
 * What becomes of each batch of a document's rows before it is written: the keys checked, and the
 * rows of an older document brought up through the same data steps as an older store.
 */
export function documentRowSteps(version: number, now = new Date().toISOString()) {
  return (table: string, rows: unknown[], first: number) => {
    checkRowKeys(table, rows, first);
    if (version < SCHEMA_VERSION) upgradeRows({ [table]: rows }, version, now);
  };
}

/** A list kept as bytes that turns out not to be JSON when its rows are read, as the document's fault. */
export function asDocumentFault(error: unknown, what: string): unknown {
  return error instanceof JsonSyntaxError ? new InvalidBackupError(`${what} is not valid JSON: ${error.message}`) : error;
}

export { ALL_TABLES, IMPORTABLE_TABLES };
