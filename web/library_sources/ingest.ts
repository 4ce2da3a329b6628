// One folder of one library into the database: its files are listed and read into an album,
// which is written when it is new or already this folder's, or recognised as a copy the database
// holds from another library. The folder's import status records the outcome.
//
// An album kept as one folder per disc is one album of several folders: each folder adds its
// tracks, and the album's counts cover them all.
import {
  addAlbumLibrary, addAlbumSource, countAlbums, getAlbum, musicDb, removeAlbumForResync, writeAlbum,
  type AlbumRecord, type ArtistRecord, type TrackRecord, type WriteAlbumResult
} from '$db';
import { saveLyrics } from '$enrichment/lyrics';
import { buildAlbum, type BuiltAlbum, type FileFailure } from './albums/build-album';
import { FolderSyncStatus, markFolderFailed, setFolderSyncStatus } from './folder-records';
import { itemListerFor } from './listers/item-lister';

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

/**
 * The album as it is written for this folder: its counts are this folder's tracks plus the
 * stored tracks of the album's other folders (rows of files this folder no longer holds do not
 * count, they belong to no other folder).
 */
async function albumCoveringFolders(built: BuiltAlbum, stored: AlbumRecord | undefined, sourceId: string): Promise<AlbumRecord> {
  const others = new Set((stored?.sourceIds ?? []).filter((id) => id !== sourceId));
  if (others.size === 0) return built.album;
  const ownIds = new Set(built.tracks.map((t) => t.trackId));
  const otherTracks = (await musicDb.tracks.where('albumId').equals(built.album.albumId).toArray())
    .filter((t) => t.sourceId !== undefined && others.has(t.sourceId) && !ownIds.has(t.trackId));
  const sum = (tracks: TrackRecord[]) => tracks.reduce((total, t) => total + (t.duration ?? 0), 0);
  return {
    ...built.album,
    tracks: built.tracks.length + otherTracks.length,
    duration: sum(built.tracks) + sum(otherTracks),
    disks: Math.max(built.album.disks ?? 1, stored?.disks ?? 1)
  };
}

/** Decides what the built album means for the database and writes it. */
async function storeFolderAlbum(built: BuiltAlbum, { sourceId, libraryId, fast = false }: FolderRef): Promise<FolderIngestResult> {
  const { album, tracks, artists, lyrics, errors } = built;
  const stored = await getAlbum(album.albumId);

  if (stored && !(stored.libraryIds ?? []).includes(libraryId)) {
    // The same music, imported already from another library: this library joins it.
    await addAlbumLibrary(stored.albumId, libraryId);
    if (!(stored.sourceIds ?? []).includes(sourceId)) await addAlbumSource(stored.albumId, sourceId);
    await setFolderSyncStatus({ sourceId, status: FolderSyncStatus.COMPLETE });
    return { total: await countAlbums(), addedIds: { albumId: stored.albumId }, album: stored, duplicate: true, errors };
  }

  const written = await albumCoveringFolders(built, stored, sourceId);
  const addedIds = await writeAlbum({ album: written, artists, tracks });
  if (lyrics.length) await Promise.all(lyrics.map((entry) => saveLyrics(entry)));
  await setFolderSyncStatus({ sourceId, status: fast ? FolderSyncStatus.QUICK : FolderSyncStatus.COMPLETE });
  return { total: await countAlbums(), addedIds, album: written, tracks, artists, errors };
}

export async function ingestFolder({ sourceId, libraryId, fast = false }: FolderRef): Promise<FolderIngestResult> {
  try {
    const built = await readFolderAlbum({ sourceId, libraryId, fast });
    return await storeFolderAlbum(built, { sourceId, libraryId, fast });
  } catch (error) {
    await markFolderFailed({ sourceId, error });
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
  const tables = [musicDb.albums, musicDb.tracks, musicDb.artists, musicDb.folders, musicDb.logs, musicDb.lyrics];
  return musicDb.transaction('rw', tables, async () => {
    await removeAlbumForResync({ albumId });
    return storeFolderAlbum(built, ref);
  });
}
