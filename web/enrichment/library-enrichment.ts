// Automatic enrichment: every album of a library whose tags name a MusicBrainz release group and
// release gets that release applied, one album at a time, 2500 ms apart.
//
// An album is marked as failed (and left out of later runs until its MusicBrainz state is
// replaced) only when the service's answer says the pairing is wrong: nothing usable found, a
// release missing from its group, or a client error other than 429. A busy or unreachable service
// (5xx, 429, no answer) says nothing about the album, so it is left as it was and the next run
// tries it again.
import { listEnrichableAlbums, updateAlbum } from '$db';
import { errorCategory, failureStatus, type MusicBrainzClient } from './musicbrainz-client';
import { applyMusicBrainzMatch } from './musicbrainz';
import { failureText } from '$shell/native/failure';

export const ALBUM_PAUSE_MS = 2500;

export interface EnrichProgress {
  /** Albums handled so far, this one included (from 1). */
  current: number;
  /** Albums selected at the start. */
  total: number;
  albumId: string;
  /** Present only when this album failed. */
  error?: unknown;
}

export interface EnrichRequest {
  libraryId: string;
  /** Asked before every album, the first included; true ends the run. */
  shouldStop?: () => boolean;
  /** The service client; the interface's shared one unless a caller brings its own. */
  client?: MusicBrainzClient;
}

/** Whether a failure is the album's own (and so marked on it) rather than the service's state. */
export function failureMarksAlbum(error: unknown): boolean {
  const category = errorCategory(error);
  if (category === 'content') return true;
  return category === 'client' && failureStatus(error) !== 429;
}

const pause = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export async function* enrichLibraryAlbums({ libraryId, shouldStop, client }: EnrichRequest): AsyncGenerator<EnrichProgress, void, undefined> {
  const albums = await listEnrichableAlbums({ libraryId });
  const total = albums.length;
  for (let i = 0; i < total; i++) {
    if (shouldStop?.()) return;
    const album = albums[i];
    const item: EnrichProgress = { current: i + 1, total, albumId: album.albumId };
    try {
      await applyMusicBrainzMatch(
        { albumId: album.albumId, releaseGroupId: String(album.musicbrainz_releasegroupid), releaseId: String(album.musicbrainz_albumid) },
        { client }
      );
    } catch (error) {
      if (failureMarksAlbum(error)) {
        await updateAlbum(album.albumId, { 'musicbrainz.matchedAt': new Date().toISOString(), 'musicbrainz.enrichError': failureText(error) });
      }
      item.error = error;
    }
    yield item;
    // The pause runs out in full even when a stop is asked for meanwhile; the stop is seen next.
    if (i < total - 1) await pause(ALBUM_PAUSE_MS);
  }
}
