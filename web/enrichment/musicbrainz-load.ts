// The MusicBrainz pages need the album and its tracks.
import { error } from '@sveltejs/kit';
import { getAlbum, getAlbumTracks } from '$db';

export async function loadMusicBrainzAlbum(albumId: string) {
  const album = await getAlbum(albumId);
  if (!album) error(404, `Album not found: ${albumId}`);
  return { tracks: await getAlbumTracks({ albumId }), album };
}
