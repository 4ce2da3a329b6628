// The playback history's rows: one per playback of a track on a renderer, with how far it was
// played. Nothing of it leaves this computer. The 10-second step that writes them is in
// history-step.ts; the history page and the browse lists read them through here.
import { musicDb, type PlaybackHistoryRecord } from '$db';
import { reduceSequentialValue } from '$shell/sequential';

export const DEFAULT_MAX_HISTORY_ENTRIES = 20000;

/** Keeps the newest `maxEntries` rows: the oldest (lowest ids) go in one bulk delete. */
export async function trimHistory({ maxEntries = DEFAULT_MAX_HISTORY_ENTRIES }: { maxEntries?: number } = {}): Promise<void> {
  const count = await musicDb.playbackHistory.count();
  if (count <= maxEntries) return;
  const oldest = await musicDb.playbackHistory.orderBy('id').limit(count - maxEntries).primaryKeys();
  await musicDb.playbackHistory.bulkDelete(oldest);
}

export interface NewHistoryEntry {
  trackId: string;
  albumId: string;
  rendererId: string;
  maxEntries?: number;
}

/** A row at 0 %, stamped now; the table is trimmed to `maxEntries` after every add. Answers its id. */
export async function addHistoryEntry({ trackId, albumId, rendererId, maxEntries }: NewHistoryEntry): Promise<number> {
  const id = await musicDb.playbackHistory.add({ trackId, albumId, rendererId, timestamp: Date.now(), playbackDuration: 0, playbackPercentage: 0 });
  await trimHistory({ maxEntries });
  return id as number;
}

export async function updateHistoryEntry({ entryId, playbackDuration, playbackPercentage }: { entryId: number; playbackDuration: number; playbackPercentage: number }): Promise<void> {
  await musicDb.playbackHistory.update(entryId, { playbackDuration, playbackPercentage });
}

/** Deletes the row when it was played less than `threshold` percent. */
export async function dropHistoryEntryIfBelow({ entryId, threshold }: { entryId: number; threshold: number }): Promise<void> {
  await musicDb.transaction('rw', musicDb.playbackHistory, async () => {
    const row = await musicDb.playbackHistory.get(entryId);
    if (row && row.playbackPercentage < threshold) await musicDb.playbackHistory.delete(entryId);
  });
}

/**
 * The renderer's newest row (the highest id), or nothing. Read from the newest row backwards: the
 * renderer playing now wrote the last rows, so this stops at once, where a backward walk of the
 * "rendererId" index takes as long as the renderer has rows.
 */
export function lastHistoryEntry(rendererId: string): Promise<PlaybackHistoryRecord | undefined> {
  return musicDb.playbackHistory.orderBy(':id').reverse().filter((row) => row.rendererId === rendererId).first();
}

/** Rows newest first, `limit` to a page. */
export function historyPage({ page = 1, limit = 50 }: { page?: number; limit?: number } = {}): Promise<PlaybackHistoryRecord[]> {
  return musicDb.playbackHistory.reverse().offset((page - 1) * limit).limit(limit).toArray();
}

export interface AlbumPlayStat {
  albumId: string;
  playCount: number;
  lastPlayedAt: number;
  /** Seconds: the sum of the rows' last positions. */
  totalDuration: number;
}

/** Per album among the newest `limit` rows, the most recently played album first. */
export async function albumPlayStats({ limit = 500 }: { limit?: number } = {}): Promise<AlbumPlayStat[]> {
  const rows = await musicDb.playbackHistory.reverse().limit(limit).toArray();
  const { value } = await reduceSequentialValue(
    rows,
    (stats: Map<string, AlbumPlayStat>, row) => {
      if (!row.albumId) return stats;
      const s = stats.get(row.albumId) ?? { albumId: row.albumId, playCount: 0, lastPlayedAt: 0, totalDuration: 0 };
      s.playCount += 1;
      s.lastPlayedAt = Math.max(s.lastPlayedAt, row.timestamp);
      s.totalDuration += row.playbackDuration ?? 0;
      return stats.set(row.albumId, s);
    },
    new Map<string, AlbumPlayStat>()
  );
  return [...value.values()].sort((a, b) => b.lastPlayedAt - a.lastPlayedAt);
}
