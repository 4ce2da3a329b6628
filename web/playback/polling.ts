// The timers of the /app layout that keep the interface in step with the renderers: the state of
// the selected renderer every 750 ms (with the playback-history step every 10 s) and each network
// renderer's reachability every 5 s. A tick still running when the next is due is skipped.
import { parseClock } from '$db';
import { features } from '$shell/storage';
import { startPoller } from '$shell/utils/poller';
import { syncPlaybackHistory, type PlaybackSnapshot } from './history-sync';
import { isPlaying, playerState } from './player-state.svelte';
import { playQueue } from './queue-store.svelte';
import { checkRenderersReachability } from './reachability';
import { updateRendererState } from './renderer-state';
import { selectedRenderer } from './renderers.svelte';

export const STATE_POLL_MS = 750;
export const HISTORY_STEP_MS = 10000;
export const REACHABILITY_POLL_MS = 5000;

export function currentPlaybackSnapshot(): PlaybackSnapshot | undefined {
  const item = playQueue[playerState.currentTrack];
  if (!item) return undefined;
  return {
    rendererId: selectedRenderer().id,
    trackId: item.trackId,
    albumId: item.albumId ?? '',
    isPlaying: isPlaying(),
    relTime: parseClock(playerState.RelTime),
    duration: item.duration ? item.duration : parseClock(playerState.TrackDuration)
  };
}

async function historyTick(): Promise<void> {
  const snapshot = currentPlaybackSnapshot();
  if (!snapshot) return;
  await syncPlaybackHistory(snapshot, features);
}

/** Starts the state poll and the history step; answers the function that stops both. */
export function startRendererPolling({ intervalMs = STATE_POLL_MS }: { intervalMs?: number } = {}): () => void {
  const stopState = startPoller(updateRendererState, intervalMs, (error) => console.warn('UPNP POLLING |', error));
  const stopHistory = startPoller(historyTick, HISTORY_STEP_MS, (error) => console.warn('HISTORY SYNC |', error));
  return () => (stopState(), stopHistory());
}

export function startRendererReachabilityPolling({ intervalMs = REACHABILITY_POLL_MS }: { intervalMs?: number } = {}): () => void {
  return startPoller(checkRenderersReachability, intervalMs, (error) => console.warn('RENDERER CONNECTIVITY |', error));
}
