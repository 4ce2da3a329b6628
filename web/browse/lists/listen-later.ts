// The listen-later page's rows: the playlist's tracks in position order, vanished ones dropped.
import { getPlaylistTracks, getTrack, listAlbums, listenLaterPlaylistId, type TrackRecord } from '$db';

export async function loadListenLater(): Promise<{ albumLibrary: Map<string, string | undefined>; items: Array<TrackRecord & { index: number }> }> {
  const albumLibrary = new Map((await listAlbums()).map((a) => [a.albumId, a.libraryId]));
  const rows = await getPlaylistTracks(listenLaterPlaylistId);
  const tracks = await Promise.all(rows.map((row) => getTrack(row.trackId)));
  const items = tracks.flatMap((t, i) => (t ? [{ ...t, index: i }] : []));
  return { albumLibrary, items };
}
