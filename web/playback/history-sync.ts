// Playback history: one row per playback of a track on a renderer, kept up to date while it plays.
import { musicDb, type PlaybackHistoryRecord } from '$db';
import type { FeatureRecord } from '$shell/storage';

export interface PlaybackSnapshot {
  rendererId: string;
  trackId: string;
  albumId: string;
  isPlaying: boolean;
  relTime: number;
  duration: number;
}

async function lastHistoryEntry(rendererId: string): Promise<PlaybackHistoryRecord | undefined> {
  return musicDb.playbackHistory.where('rendererId').equals(rendererId).last();
}

async function addHistoryEntry(s: PlaybackSnapshot, maxEntries: number): Promise<void> {
  await musicDb.playbackHistory.add({ trackId: s.trackId, albumId: s.albumId, rendererId: s.rendererId, timestamp: Date.now(), playbackDuration: 0, playbackPercentage: 0 });
  const count = await musicDb.playbackHistory.count();
  if (count > maxEntries) {
    const oldest = await musicDb.playbackHistory.orderBy('id').limit(count - maxEntries).primaryKeys();
    await musicDb.playbackHistory.bulkDelete(oldest);
  }
}

export async function syncPlaybackHistory(snapshot: PlaybackSnapshot, features: FeatureRecord): Promise<void> {
  const { enabled, threshold = 40, maxEntries = 20000 } = features.playbackHistory;
  if (!enabled || !snapshot.isPlaying) return;
  const last = await lastHistoryEntry(snapshot.rendererId);
  if (!last) return addHistoryEntry(snapshot, maxEntries);
  if (last.trackId === snapshot.trackId) {
    const percentage = snapshot.duration ? Math.min(100, Math.round((snapshot.relTime / snapshot.duration) * 100)) : 0;
    await musicDb.playbackHistory.update(last.id!, { playbackDuration: snapshot.relTime, playbackPercentage: percentage });
    return;
  }
  if (last.playbackPercentage < threshold) await musicDb.playbackHistory.delete(last.id!);
  await addHistoryEntry(snapshot, maxEntries);
}
