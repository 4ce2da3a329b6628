// The browse hub's lists from the playback history and the likes.
import { getAlbum, getTrack, likedAlbums, type AlbumRecord, type TrackRecord } from '$db';
import { failFastStrategy, mapSequential } from '$shell/sequential';
import { albumPlayStats, historyPage } from '$playback/history';

export async function latestListenedAlbums(limit = 6): Promise<Array<AlbumRecord & { index: number }>> {
  const stats = await albumPlayStats({ limit: 100 });
  const albums = await Promise.all(stats.map((s) => getAlbum(s.albumId)));
  return albums.filter((a): a is AlbumRecord => !!a).slice(0, limit).map((a, index) => ({ ...a, index }));
}

export type RecentTrackRow =
  | (TrackRecord & { libraryId?: string; index: number; historyTimestamp: number; missing?: undefined })
  | { trackId: string; missing: true; index: number; historyTimestamp: number };

/**
 * The last `limit` distinct tracks among the newest 1000 history rows, newest first. A track, or
 * its album, that is gone from the database gives a row drawn as no longer available.
 */
export async function recentTracks(limit = 20): Promise<RecentTrackRow[]> {
  const rows = await historyPage({ limit: 1000 });
  const seen = new Set<string>();
  const newest = rows.filter((r) => !seen.has(r.trackId) && !!seen.add(r.trackId)).slice(0, limit);
  const result = await mapSequential(
    newest,
    async (row, index): Promise<RecentTrackRow> => {
      const gone = { trackId: row.trackId, missing: true as const, index, historyTimestamp: row.timestamp };
      const track = await getTrack(row.trackId);
      if (!track) return gone;
      const album = await getAlbum(track.albumId);
      return album ? { ...track, libraryId: album.libraryId, index, historyTimestamp: row.timestamp } : gone;
    },
    { strategy: failFastStrategy }
  );
  if (result.failure && 'error' in result.failure) throw result.failure.error;
  return result.results;
}

export async function likedAlbumsNewestFirst(): Promise<Array<AlbumRecord & { index: number }>> {
  return (await likedAlbums()).reverse().map((a, index) => ({ ...a, index }));
}
