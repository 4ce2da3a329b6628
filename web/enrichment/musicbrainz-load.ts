// The MusicBrainz pages need the album and its tracks.
import { error } from '@sveltejs/kit';
import { getAlbum, getAlbumTracks } from '$db';

export type MusicBrainzAlbumData = Awaited<ReturnType<typeof loadMusicBrainzAlbum>>;
export type ReleasePickData = Awaited<ReturnType<typeof loadReleasePick>>;

export async function loadMusicBrainzAlbum(albumId: string) {
  const album = await getAlbum(albumId);
  if (!album) error(404, `Album not found: ${albumId}`);
  return { tracks: await getAlbumTracks({ albumId }), album };
}

/** The album, its tracks and the release group whose releases the page offers. */
export async function loadReleasePick(albumId: string, releaseGroupId: string) {
  return { ...(await loadMusicBrainzAlbum(albumId)), releaseGroupId };
}
