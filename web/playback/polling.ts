// The timers of the /app layout that keep the interface in step with the renderers: the state of
// the selected renderer every 750 ms (with the playback-history step every 10 s) and each network
// renderer's reachability every 5 s. A tick still running when the next is due is skipped.
import { features } from '$shell/storage';
import { startPoller } from '$shell/utils/poller';
import { HISTORY_STEP_MS, playbackSnapshot, recordPlaybackHistory } from './history-step';
import { checkRenderersReachability } from './reachability';
import { updateRendererState } from './renderer-state';

export const STATE_POLL_MS = 750;
export const REACHABILITY_POLL_MS = 5000;

// Without a current item the snapshot fails, and the failure is logged like any other.
const historyTick = () => recordPlaybackHistory(playbackSnapshot(), features);

/** Starts the state poll and the history step; answers the function that stops both. */
export function startRendererPolling({ intervalMs = STATE_POLL_MS }: { intervalMs?: number } = {}): () => void {
  const stopState = startPoller(updateRendererState, intervalMs, (error) => console.warn('UPNP POLLING |', error));
  const stopHistory = startPoller(historyTick, HISTORY_STEP_MS, (error) => console.warn('HISTORY SYNC |', error));
  return () => (stopState(), stopHistory());
}

export function startRendererReachabilityPolling({ intervalMs = REACHABILITY_POLL_MS }: { intervalMs?: number } = {}): () => void {
  return startPoller(checkRenderersReachability, intervalMs, (error) => console.warn('RENDERER CONNECTIVITY |', error));
}
