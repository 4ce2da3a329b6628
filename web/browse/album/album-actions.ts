// The album page's repairs: re-reading from the files, reloading after a match, a new cover.
import { deleteCover, getAlbum, getAlbumTracks, type AlbumRecord, type TrackRecord } from '$db';
import { downloadCover } from '$enrichment/covers';
import { ingestFolder, resyncAlbum, type FolderIngestResult } from '$library_sources/ingest';

export type PageTrack = TrackRecord & { index: string };
export const withIndex = (tracks: TrackRecord[] | undefined): PageTrack[] => (tracks ?? []).map((t) => ({ ...t, index: t.trackId }));

export function logResyncOutcome(result: FolderIngestResult): void {
  console.warn('ALBUM PAGE | RESYNC | Errors:', result.addedIds?.errors);
  console.warn('ALBUM PAGE | RESYNC | Skipped:', result.addedIds?.skipped);
}

export async function resyncOnOpen(album: AlbumRecord): Promise<{ album: AlbumRecord; tracks: PageTrack[] }> {
  console.info('ALBUM PAGE | Start resync...', { libraryId: album.libraryId, sourceId: album.sourceId });
  const result = await ingestFolder({ sourceId: album.sourceId!, libraryId: album.libraryId!, fast: false });
  logResyncOutcome(result);
  return { album: result.album, tracks: withIndex(result.tracks) };
}

export async function resyncFromSource(albumId: string): Promise<{ album: AlbumRecord; tracks: PageTrack[] }> {
  console.info('ALBUM PAGE | Resync from source...', { albumId });
  const result = await resyncAlbum({ albumId });
  return { album: result.album, tracks: withIndex(result.tracks) };
}

export async function reloadAlbum(albumId: string): Promise<{ album: AlbumRecord; tracks: PageTrack[] }> {
  const album = await getAlbum(albumId);
  if (!album) throw new Error(`Album not found: ${albumId}`);
  return { album, tracks: withIndex(await getAlbumTracks({ albumId })) };
}

/** Covers are looked up by MusicBrainz release: an album without one has none to download. */
export const canLookUpCover = (album: AlbumRecord) => !!album.musicbrainz_albumid;

export async function downloadAlbumCover(album: AlbumRecord): Promise<AlbumRecord> {
  await deleteCover(album.albumId);
  return downloadCover(album);
}
