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

export async function recentTracks(limit = 20): Promise<RecentTrackRow[]> {
  const rows = await historyPage({ limit: 1000 });
  const seen = new Set<string>();
  const newest = rows.filter((r) => !seen.has(r.trackId) && !!seen.add(r.trackId)).slice(0, limit);
  const result = await mapSequential(
    newest,
    async (row, index): Promise<RecentTrackRow> => {
      const track = await getTrack(row.trackId);
      if (!track) return { trackId: row.trackId, missing: true, index, historyTimestamp: row.timestamp };
      const album = await getAlbum(track.albumId);
      if (!album) throw new Error(`Album not found: ${track.albumId}`);
      return { ...track, libraryId: album.libraryId, index, historyTimestamp: row.timestamp };
    },
    { strategy: failFastStrategy }
  );
  if (result.failure && 'error' in result.failure) throw result.failure.error;
  return result.results;
}

export async function likedAlbumsNewestFirst(): Promise<Array<AlbumRecord & { index: number }>> {
  return (await likedAlbums()).reverse().map((a, index) => ({ ...a, index }));
}
