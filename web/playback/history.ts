// Reads of the playback history.
import { musicDb, type PlaybackHistoryRecord } from '$db';

export async function historyPage({ page = 1, limit = 50 }: { page?: number; limit?: number } = {}): Promise<PlaybackHistoryRecord[]> {
  return musicDb.playbackHistory.reverse().offset((page - 1) * limit).limit(limit).toArray();
}

export interface AlbumPlayStat {
  albumId: string;
  playCount: number;
  lastPlayedAt: number;
  totalDuration: number;
}

export async function albumPlayStats({ limit = 500 }: { limit?: number } = {}): Promise<AlbumPlayStat[]> {
  const rows = await musicDb.playbackHistory.reverse().limit(limit).toArray();
  const stats = new Map<string, AlbumPlayStat>();
  for (const row of rows) {
    if (!row.albumId) continue;
    const s = stats.get(row.albumId) ?? { albumId: row.albumId, playCount: 0, lastPlayedAt: 0, totalDuration: 0 };
    s.playCount += 1;
    s.lastPlayedAt = Math.max(s.lastPlayedAt, row.timestamp);
    s.totalDuration += row.playbackDuration ?? 0;
    stats.set(row.albumId, s);
  }
  return [...stats.values()].sort((a, b) => b.lastPlayedAt - a.lastPlayedAt);
}
