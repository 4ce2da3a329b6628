// The playback-history step, every 10 s while the renderers are polled: it samples what plays
// and extends that playback's row, or closes the renderer's previous row (dropping it when it
// was played too little) and opens a new one.
//
// A row is extended while it is the playback this run of the program last saw on that renderer:
// a pause and its resume keep one row. A run that has not seen the renderer play yet (the
// interface was just loaded) continues the renderer's newest row when that row's track is still
// the one playing, the same playback, begun before the row was made; a track that starts again
// later (another day, or after a restart) gets a row of its own instead of stretching an old one.
import { parseClock, type PlaybackHistoryRecord } from '$db';
import type { FeatureRecord } from '$shell/storage';
import { addHistoryEntry, dropHistoryEntryIfBelow, lastHistoryEntry, updateHistoryEntry } from './history';
import { isPlaying, playerState } from './player-state.svelte';
import { playQueue } from './queue-store.svelte';
import { selectedRenderer } from './renderers.svelte';

export const HISTORY_STEP_MS = 10000;

export interface PlaybackSnapshot {
  rendererId: string;
  trackId: string;
  albumId: string;
  isPlaying: boolean;
  /** Seconds. */
  relTime: number;
  /** Seconds; 0 when neither the queue item nor the player knows it. */
  duration: number;
}

/** What plays now, from the selected renderer and the queue; fails without a current item. */
export function playbackSnapshot(): PlaybackSnapshot {
  const index = playerState.currentTrack;
  const item = playQueue[index];
  if (!item) throw new Error(`No current queue item at index ${index}`);
  return {
    rendererId: selectedRenderer().id,
    trackId: item.trackId,
    albumId: item.albumId ?? '',
    isPlaying: isPlaying(),
    relTime: parseClock(playerState.RelTime),
    duration: item.duration ? item.duration : parseClock(playerState.TrackDuration)
  };
}

/** Whole percent of the track played, capped at 100; 0 when the duration is unknown. */
export function playedPercentage(relTime: number, duration: number): number {
  if (!(duration > 0)) return 0;
  return Math.min(100, Math.round((100 * relTime) / duration));
}

export type HistoryStep = (snapshot: PlaybackSnapshot, features: Pick<FeatureRecord, 'playbackHistory'>) => Promise<void>;

/**
 * Whether the playing track is the playback `row` was made for: the row was made after this
 * playback began (now less its position), give or take one step for the first sighting and a
 * short pause.
 */
export function stillPlaying(row: Pick<PlaybackHistoryRecord, 'trackId' | 'timestamp'>, { trackId, relTime }: Pick<PlaybackSnapshot, 'trackId' | 'relTime'>, now = Date.now()): boolean {
  return row.trackId === trackId && row.timestamp >= now - relTime * 1000 - HISTORY_STEP_MS;
}

/** A step with its own memory of the rows it is extending, one per renderer. */
export function createHistoryStep(): HistoryStep {
  const extending = new Map<string, number>();
  return async (snapshot, features) => {
    const { enabled, threshold, maxEntries } = features.playbackHistory;
    if (enabled !== true || !snapshot.isPlaying) return;
    const { rendererId, trackId, albumId, relTime, duration } = snapshot;
    const last = await lastHistoryEntry(rendererId);
    // The first look of this run at the renderer: a playback that went on while the interface
    // was away keeps its row.
    if (last && !extending.has(rendererId) && stillPlaying(last, snapshot)) extending.set(rendererId, last.id!);
    if (last && last.id === extending.get(rendererId) && last.trackId === trackId) {
      await updateHistoryEntry({ entryId: last.id!, playbackDuration: relTime, playbackPercentage: playedPercentage(relTime, duration) });
      return;
    }
    if (last) await dropHistoryEntryIfBelow({ entryId: last.id!, threshold });
    extending.set(rendererId, await addHistoryEntry({ trackId, albumId, rendererId, maxEntries }));
  };
}

/** The step the renderer poll runs. */
export const recordPlaybackHistory: HistoryStep = createHistoryStep();
