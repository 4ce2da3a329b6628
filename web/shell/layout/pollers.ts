// The background work of the /app layout: connectivity, renderer state, history, reachability.
import { parseClock } from '$db';
import { checkLibrariesConnectivity } from '$library_sources/connectivity-check';
import { syncPlaybackHistory, type PlaybackSnapshot } from '$playback/history-sync';
import { isPlaying, playerState } from '$playback/player-state.svelte';
import { playQueue } from '$playback/queue.svelte';
import { updateRendererState } from '$playback/renderer-state';
import { rendererRegistry, selectedRenderer, setRendererAvailability, LOCAL_HREF, type RendererRecord } from '$playback/renderers.svelte';
import { httpClient } from '../http';
import { mapSequential } from '../sequential';
import { connectivity, features } from '../storage';
import { startPoller } from './poller';

export function startLibraryConnectivityPolling({ intervalMs = 5000 }: { intervalMs?: number } = {}): () => void {
  return startPoller(() => checkLibrariesConnectivity(), intervalMs, (error) => console.warn('LIBRARY CONNECTIVITY |', error));
}

export function currentPlaybackSnapshot(): PlaybackSnapshot | undefined {
  const item = playQueue[playerState.currentTrack];
  if (!item) return undefined;
  return {
    rendererId: selectedRenderer().id,
    trackId: item.trackId,
    albumId: item.albumId,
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

export function startRendererPolling({ intervalMs = 750 }: { intervalMs?: number } = {}): () => void {
  const stopState = startPoller(updateRendererState, intervalMs, (error) => console.warn('UPNP POLLING |', error));
  const stopHistory = startPoller(historyTick, 10000, (error) => console.warn('HISTORY SYNC |', error));
  return () => (stopState(), stopHistory());
}

export async function pingRenderer(renderer: Pick<RendererRecord, 'href' | 'friendlyName'>): Promise<{ href: string; alive: boolean }> {
  console.debug('RENDERER CONNECTIVITY | Check |', { friendlyName: renderer.friendlyName, href: renderer.href });
  const alive = await httpClient.ping(renderer.href, { timeout: 1000 });
  setRendererAvailability(renderer.href, alive);
  return { href: renderer.href, alive };
}

export async function checkRenderersReachability(): Promise<void> {
  if (connectivity.isRawOffline) return;
  const remote = rendererRegistry.renderers.filter((r) => r.href !== LOCAL_HREF);
  await mapSequential(remote, (r) => pingRenderer(r));
}

export function startRendererReachabilityPolling({ intervalMs = 5000 }: { intervalMs?: number } = {}): () => void {
  return startPoller(checkRenderersReachability, intervalMs, (error) => console.warn('RENDERER CONNECTIVITY |', error));
}
