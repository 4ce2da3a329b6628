// The sync document another device reads in: the collection it can reach over the network.
import { SCHEMA_VERSION } from './schema';
import { listLibraries, type LibraryRecord } from './registry.svelte';
import { DOCUMENT_TABLES, InvalidBackupError, asDocumentFault, checkTableLists, documentRowSteps } from './backup-document';
import { readJsonDocument, type Rows } from './json-document';
import { musicDb } from './db';
import { checkSyncRowFields } from './sync-row-fields';
import { carriedTables, exportCatalogTables, putRowsInChunks } from './transfer';
import type { AlbumRecord, ArtistRecord, TrackRecord } from './records';

export interface SyncExport {
  version: number;
  export_date: string;
  total_albums: number;
  total_tracks: number;
  total_artists: number;
  artists: ArtistRecord[];
  albums: AlbumRecord[];
  tracks: TrackRecord[];
  playlists: unknown[];
  playlistTracks: unknown[];
  lyrics?: unknown[];
  libraries: LibraryRecord[];
}

/**
 * The document travels over the network to whoever knows the code, so it carries no password:
 * the receiving device asks the user for it when it first reaches the share.
 */
function shareableLibrary(record: LibraryRecord): LibraryRecord {
  const { password: _password, ...rest } = JSON.parse(JSON.stringify(record)) as LibraryRecord;
  return rest as LibraryRecord;
}

/** Folder libraries and their music stay on this device: another one cannot reach their folders. */
export function syncedLibraries(libraries: LibraryRecord[] = listLibraries()) {
  const excluded = new Set(libraries.filter((l) => l.type === 'filesystem').map((l) => l.libraryId));
  return {
    /** Whether an album goes into the document: none of its libraries is a folder library. */
    includes: (album: AlbumRecord) => !(album.libraryIds ?? []).some((id) => excluded.has(id)),
    records: libraries.filter((l) => l.type !== 'filesystem').map(shareableLibrary)
  };
}

export async function buildSyncExport(options: { includeLyrics?: boolean } = {}): Promise<SyncExport> {
  console.log('PREPARE SYNC |', { options });
  const tables = await exportCatalogTables(options);
  const libraries = syncedLibraries();
  const albums = (tables.albums as unknown as AlbumRecord[]).filter(libraries.includes);
  const albumIds = new Set(albums.map((a) => a.albumId));
  const artistIds = new Set(albums.map((a) => a.artistId).filter((id): id is string => !!id));
  const artists = (tables.artists as unknown as ArtistRecord[]).filter((a) => artistIds.has(a.artistId));
  const tracks = (tables.tracks as unknown as TrackRecord[]).filter((t) => albumIds.has(t.albumId));
  const doc: SyncExport = {
    version: SCHEMA_VERSION,
    export_date: new Date().toISOString(),
    total_albums: albums.length,
    total_tracks: tracks.length,
    total_artists: artists.length,
    artists,
    albums,
    tracks,
    playlists: tables.playlists,
    playlistTracks: tables.playlistTracks,
    // Key order is the document's layout: lyrics, when asked for, before the libraries.
    ...(options.includeLyrics ? { lyrics: tables.lyrics } : {}),
    libraries: libraries.records
  };
  return doc;
}

/**
 * The tables a sync document brings: its catalogue and playlists. Likes, history, offline marks,
 * folders and covers are this device's own, whatever a document carries under those names.
 */
export const SYNC_TABLES = ['artists', 'albums', 'tracks', 'playlists', 'playlistTracks', 'lyrics'] as const;

const isRecord = (v: unknown): v is Record<string, unknown> => v !== null && typeof v === 'object' && !Array.isArray(v);
const LIBRARY_TYPES = new Set(['filesystem', 'smb', 'dlna']);

/**
 * Checks another device's document before anything of it is written: an object of this
 * program's database version or an older one, whose tables are lists and whose libraries each
 * name an id and a known type. Its rows are checked as they are written (`syncRowSteps`).
 */
export function checkSyncDocument(doc: unknown): Record<string, unknown> & { version: number } {
  if (!isRecord(doc)) throw new InvalidBackupError('The sync document is not a database document');
  const version = doc.version;
  if (typeof version !== 'number' || !Number.isFinite(version)) throw new InvalidBackupError('The sync document has no database version');
  if (version > SCHEMA_VERSION) {
    throw new InvalidBackupError(`The sync document is from database version ${version}, newer than version ${SCHEMA_VERSION} of this program`);
  }
  // Versions count up from 1: nothing else is older, only wrong.
  if (!Number.isInteger(version) || version < 1) {
    throw new InvalidBackupError(`The sync document's database version ${version} is not a positive whole number`);
  }
  checkTableLists(doc, SYNC_TABLES);
  if (doc.libraries !== undefined) {
    if (!Array.isArray(doc.libraries)) throw new InvalidBackupError('The sync document\'s "libraries" is not a list');
    doc.libraries.forEach((library, i) => {
      if (!isRecord(library) || typeof library.libraryId !== 'string' || library.libraryId === '') {
        throw new InvalidBackupError(`Library ${i} of the sync document has no libraryId`);
      }
      if (!LIBRARY_TYPES.has(library.type as string)) throw new InvalidBackupError(`Library ${i} of the sync document has no known type`);
    });
  }
  return doc as Record<string, unknown> & { version: number };
}

/** Each batch of a sync document's rows: keyed records, brought up to this version, whose fields have their types. */
function syncRowSteps(version: number) {
  const steps = documentRowSteps(version);
  return (table: string, rows: unknown[], first: number) => {
    steps(table, rows, first);
    checkSyncRowFields(table, rows, first);
  };
}

/**
 * Reads another device's document in without clearing. It comes over the network, so it is
 * checked before anything is written, and all tables are written in one transaction whose rows
 * are checked on the way: a bad document writes nothing.
 */
export async function importSyncData(doc: Record<string, unknown>): Promise<void> {
  const checked = checkSyncDocument(doc);
  const names = carriedTables(checked, SYNC_TABLES);
  if (names.length === 0) return;
  const prepare = syncRowSteps(checked.version);
  await musicDb.transaction('rw', names.map((name) => musicDb.tableNamed(name)), async () => {
    try {
      for (const name of names) await putRowsInChunks(name, checked[name] as Rows, (batch, first) => prepare(name, batch, first));
    } catch (error) {
      throw asDocumentFault(error, 'The sync document');
    }
  });
}

/**
 * Another device's document from the bytes of its download, its tables kept as bytes until they
 * are written; throws JsonSyntaxError for text that is not JSON.
 */
export const readSyncDocument = (bytes: Uint8Array): unknown => readJsonDocument(bytes, DOCUMENT_TABLES);
