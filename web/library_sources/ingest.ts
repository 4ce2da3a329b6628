// One folder of one library into the database: its files are listed and read into an album,
// which is written when it is new or already this folder's, or recognised as a copy the database
// holds from another library. The folder's import status records the outcome.
//
// An album kept as one folder per disc is one album of several folders: each folder adds its
// tracks, and the album's counts cover them all. A folder's ingest replaces only the track rows
// of that folder (each row names its folder), so an album shared with another library, or split
// over folders, keeps the rows of the others; the album counts the rows it holds afterwards.
import {
  addAlbumLibrary, addAlbumSource, countAlbums, getAlbum, musicDb, removeAlbumForResync, writeAlbum,
  type AlbumRecord, type ArtistRecord, type FolderFileError, type TrackRecord, type WriteAlbumResult
} from '$db';
import { saveLyrics } from '$enrichment/lyrics';
import { buildAlbum, NoTracksError, positionOf, type BuiltAlbum, type FileFailure } from './albums/build-album';
import { planTrackIds } from './albums/track-ids';
import { FolderSyncStatus, getFolder, markFolderFailed, setFolderSyncStatus } from './folder-records';
import { itemListerFor } from './listers/item-lister';
import type { SourceItem } from './listers/source-item';

export interface FolderIngestResult {
  total: number;
  addedIds: WriteAlbumResult | { albumId: string };
  album: AlbumRecord;
  tracks?: TrackRecord[];
  artists?: ArtistRecord[];
  duplicate?: boolean;
  duplicateType?: 'folder';
  errors: FileFailure[];
}

interface FolderRef {
  sourceId: string;
  libraryId: string;
  fast?: boolean;
}

/** Lists the folder's files and builds its album; writes nothing. */
async function readFolderAlbum({ sourceId, libraryId, fast = false }: FolderRef): Promise<BuiltAlbum> {
  const lister = await itemListerFor({ sourceId, libraryId });
  const items = await lister({ sourceId, libraryId });
  return buildAlbum({ items, context: { sourceId, libraryId }, fast });
}

const tracksOfAlbum = (albumId: string) => musicDb.tracks.where('albumId').equals(albumId).toArray();

const messageText = (message: unknown) => (typeof message === 'string' ? message : String((message as { message?: unknown } | null)?.message ?? message));

/** What a failure says of a file, as the folder keeps it. */
const fileErrorOf = ({ source, message }: FileFailure): FolderFileError => ({
  path: String(source.sourceRef ?? source.path ?? source.href ?? ''),
  message: messageText(message)
});

/** A track that could not be stored, as a failure of its file. */
const refusedFile = (track: TrackRecord, message: unknown): FileFailure => ({
  source: { href: '', sourceRef: track.sourceRef, sourceTrackId: track.sourceTrackId, sourceType: track.sourceType, title: track.sourceRef.split('/').pop() } as SourceItem,
  message
});

/** Records the album the folder now belongs to and the files it left out. */
async function noteFolderOutcome(sourceId: string, albumId: string, errors: FileFailure[]): Promise<void> {
  await musicDb.folders.update(sourceId, { albumId, fileErrors: errors.map(fileErrorOf) });
}

/** Whether the album's rows belong to folders of other libraries only: this folder is their copy. */
async function heldByOtherLibraries(rows: TrackRecord[], libraryId: string): Promise<boolean> {
  const folderIds = [...new Set(rows.map((t) => t.sourceId).filter((id): id is string => typeof id === 'string'))];
  const folders = (await musicDb.folders.bulkGet(folderIds)).filter((f) => f !== undefined);
  return folders.length > 0 && folders.every((f) => f.libraryId !== libraryId);
}

/** The stored album of another folder that holds one of these tracks already. */
async function albumHoldingTracks(tracks: TrackRecord[], sourceId: string): Promise<AlbumRecord | undefined> {
  const rows = await musicDb.tracks.bulkGet(tracks.map((t) => t.trackId));
  // The same track, not an id that happens to be another's: its title and album are the same too.
  const row = rows.find((r, i) => r !== undefined && r.sourceId !== sourceId && r.title === tracks[i].title && r.album === tracks[i].album);
  return row ? getAlbum(row.albumId) : undefined;
}

/** The same music, held already by another library (or by another folder of this one): it joins it. */
async function joinStoredAlbum(stored: AlbumRecord, built: BuiltAlbum, { sourceId, libraryId }: FolderRef, sameLibrary: boolean, previous?: AlbumRecord): Promise<FolderIngestResult> {
  if (previous && previous.albumId !== stored.albumId) await leaveAlbum(previous.albumId, sourceId, libraryId);
  if (!(stored.libraryIds ?? []).includes(libraryId)) await addAlbumLibrary(stored.albumId, libraryId);
  if (!(stored.sourceIds ?? []).includes(sourceId)) await addAlbumSource(stored.albumId, sourceId);
  await noteFolderOutcome(sourceId, stored.albumId, built.errors);
  await setFolderSyncStatus({ sourceId, status: FolderSyncStatus.COMPLETE });
  return {
    total: await countAlbums(),
    addedIds: { albumId: stored.albumId },
    album: stored,
    duplicate: true,
    ...(sameLibrary ? { duplicateType: 'folder' as const } : {}),
    errors: built.errors
  };
}

/**
 * Takes the folder's rows out of an album it no longer belongs to (its tags changed, or a fast
 * read named another album than the whole folder does); an album left without rows goes.
 */
async function leaveAlbum(albumId: string, sourceId: string, libraryId: string): Promise<void> {
  const rows = await tracksOfAlbum(albumId);
  const own = rows.filter((t) => t.sourceId === sourceId);
  await musicDb.tracks.bulkDelete(own.map((t) => t.trackId));
  const rest = rows.filter((t) => t.sourceId !== sourceId);
  const album = await getAlbum(albumId);
  if (!album) return;
  const sourceIds = (album.sourceIds ?? []).filter((id) => id !== sourceId);
  if (rest.length === 0) {
    await musicDb.albums.delete(albumId);
    return;
  }
  // The library stays with the album while another of its folders does.
  const folders = await musicDb.folders.bulkGet(sourceIds);
  const libraryIds = (album.libraryIds ?? []).filter((id) => id !== libraryId || folders.some((f) => f?.libraryId === libraryId));
  await musicDb.albums.update(albumId, { sourceIds, libraryIds, tracks: rest.length, duration: rest.reduce((sum, t) => sum + (t.duration ?? 0), 0) });
}

/** The album's counts as its stored rows give them. */
async function recountAlbum(albumId: string, disks: number): Promise<AlbumRecord | undefined> {
  const rows = await tracksOfAlbum(albumId);
  const counts = {
    tracks: rows.length,
    duration: rows.reduce((sum, t) => sum + (t.duration ?? 0), 0),
    disks: Math.max(disks, ...rows.map((t) => Number(t.disk?.of) || 0))
  };
  await musicDb.albums.update(albumId, counts);
  return getAlbum(albumId);
}

const WRITE_TABLES = () => [musicDb.albums, musicDb.tracks, musicDb.artists, musicDb.folders, musicDb.logs];

/** Decides what the built album means for the database and writes it. */
async function storeFolderAlbum(built: BuiltAlbum, ref: FolderRef): Promise<FolderIngestResult> {
  const { sourceId, libraryId, fast = false } = ref;
  const folder = await getFolder(sourceId);
  const previous = folder?.albumId ? await getAlbum(folder.albumId) : undefined;

  // A fast pass brings new albums in quickly; a folder imported before keeps its album until
  // the deep pass has read all of its files.
  if (fast && previous) {
    await setFolderSyncStatus({ sourceId, status: FolderSyncStatus.QUICK });
    return { total: await countAlbums(), addedIds: { albumId: previous.albumId }, album: previous, errors: built.errors };
  }

  const stored = await getAlbum(built.album.albumId);
  // The same music, imported already from another library: this library joins it. A fast read
  // of a file whose album is stored under another name (its first file is not the album's first
  // track) joins that album too.
  const holder = stored ?? (await albumHoldingTracks(built.tracks, sourceId));
  if (holder && !(holder.libraryIds ?? []).includes(libraryId)) return joinStoredAlbum(holder, built, ref, false, previous);
  if (holder && holder !== stored && (await heldByOtherLibraries(await tracksOfAlbum(holder.albumId), libraryId))) return joinStoredAlbum(holder, built, ref, false, previous);
  const rows = stored ? await tracksOfAlbum(stored.albumId) : [];
  const own = rows.filter((t) => t.sourceId === sourceId);
  if (stored && own.length === 0 && rows.length > 0 && (await heldByOtherLibraries(rows, libraryId))) return joinStoredAlbum(stored, built, ref, false, previous);

  // The rows this read replaces: all of the folder's after a full read, those of the files read after a fast one.
  const readRefs = new Set(built.tracks.map((t) => t.sourceRef));
  const replaced = fast ? own.filter((t) => readRefs.has(t.sourceRef)) : own;
  const held = rows.filter((t) => !replaced.includes(t));
  const plan = planTrackIds(
    built.tracks.map((t, i) => ({ baseId: built.baseTrackIds[i], ref: t.sourceRef, ...positionOf(t) })),
    held.map((t) => ({ trackId: t.trackId, ref: t.sourceRef, ...positionOf(t) }))
  );
  const renamed = new Map<string, string>();
  const tracks: TrackRecord[] = [];
  const errors = [...built.errors];
  built.tracks.forEach((track, i) => {
    const placed = plan.placed[i];
    if ('sameAs' in placed) {
      errors.push(refusedFile(track, `Same title, disc and track number as ${placed.sameAs}`));
      return;
    }
    renamed.set(track.trackId, placed.trackId);
    tracks.push({ ...track, trackId: placed.trackId });
  });
  // Every file is a track another folder of this library holds already: a second copy of the album.
  if (stored && tracks.length === 0) return joinStoredAlbum(stored, { ...built, errors }, ref, true, previous);

  const result = await musicDb.transaction('rw', WRITE_TABLES(), async () => {
    await musicDb.tracks.bulkDelete(replaced.map((t) => t.trackId));
    for (const { from, to } of plan.moves) {
      const row = await musicDb.tracks.get(from);
      if (!row) continue;
      await musicDb.tracks.delete(from);
      await musicDb.tracks.put({ ...row, trackId: to });
    }
    if (previous && previous.albumId !== built.album.albumId) await leaveAlbum(previous.albumId, sourceId, libraryId);
    const addedIds = await writeAlbum({ album: built.album, artists: built.artists, tracks });
    // An album that was not written (an id collision, or none of its tracks could be stored)
    // fails the folder: nothing of it shows.
    if (addedIds.errors.albums.length) throw new Error(messageText(addedIds.errors.albums[0].message));
    const album = (await recountAlbum(built.album.albumId, built.album.disks ?? 1))!;
    errors.push(...addedIds.errors.tracks.map(({ item, message }) => refusedFile(item, message)));
    await noteFolderOutcome(sourceId, album.albumId, errors);
    return { addedIds, album };
  });

  const lyrics = built.lyrics.flatMap((entry) => (renamed.has(entry.trackId) ? [{ ...entry, trackId: renamed.get(entry.trackId)! }] : []));
  if (lyrics.length) await Promise.all(lyrics.map((entry) => saveLyrics(entry)));
  await setFolderSyncStatus({ sourceId, status: fast ? FolderSyncStatus.QUICK : FolderSyncStatus.COMPLETE });
  return { total: await countAlbums(), addedIds: result.addedIds, album: result.album, tracks, artists: built.artists, errors };
}

export async function ingestFolder({ sourceId, libraryId, fast = false }: FolderRef): Promise<FolderIngestResult> {
  try {
    const built = await readFolderAlbum({ sourceId, libraryId, fast });
    return await storeFolderAlbum(built, { sourceId, libraryId, fast });
  } catch (error) {
    await markFolderFailed({ sourceId, error });
    // Why each file gave nothing, where that is known; a failure before the files were read says nothing of them.
    await musicDb.folders.update(sourceId, { fileErrors: error instanceof NoTracksError ? error.failures.map(fileErrorOf) : [] });
    throw error;
  }
}

/**
 * Rebuilds an album from its main folder. The folder is read first; only a read that succeeds
 * replaces the album, in one transaction with the removal of the old one, so an album whose
 * files cannot be read again stays exactly as it was, tracks and folder states included.
 */
export async function resyncAlbum({ albumId }: { albumId: string }): Promise<FolderIngestResult> {
  const album = await getAlbum(albumId);
  if (!album) throw new Error(`Album not found: ${albumId}`);
  const ref = { sourceId: album.sourceId!, libraryId: album.libraryId!, fast: false };
  const built = await readFolderAlbum(ref);
  const tables = [...WRITE_TABLES(), musicDb.lyrics];
  return musicDb.transaction('rw', tables, async () => {
    await removeAlbumForResync({ albumId });
    return storeFolderAlbum(built, ref);
  });
}
