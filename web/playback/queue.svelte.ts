// Bringing tracks into the play queue: their addresses are resolved for the selected renderer,
// they are appended (or replace the queue), and the renderer is sent the change. Calls run one
// after the other (and after a renderer switch in progress), so the queue always ends as the
// renderer was last sent, however fast the clicks come.
import { toArray } from '$db';
import { runRendererCommand } from './commands/run-command';
import { lockControls, LOCK_AFTER_ENQUEUE_MS } from './controls-lock';
import { reportPlaybackFailure } from './playback-failure';
import { isPlaying, playerState, playingAfterPlay, startTrackAt } from './player-state.svelte';
import { appendToQueue, emptyQueue, playQueue, type ResolvedTrack } from './queue-store.svelte';
import { isLocalRenderer, selectedRenderer, type RendererRecord } from './renderers.svelte';
import { isLocalOnlyAddress, localOnlyAddressError, resolveTrackHref, type HrefTrack } from './resolve-href';
import { isSmbAddress, probeSmbStream } from './smb-probe';

export * from './queue-store.svelte';

export interface EnqueueOptions {
  clear?: boolean;
  play?: boolean;
  currentIndex?: number;
}

let previous: Promise<unknown> = Promise.resolve();

/** Runs queue changes (enqueueing, renderer switches) one after the other, in call order. */
export function oneAtATime<T>(work: () => Promise<T>): Promise<T> {
  const run = previous.then(work, work);
  previous = run.catch(() => {});
  return run;
}

/** Each address for the renderer, one track after the other; one that renderer cannot fetch fails them all. */
export async function resolveForRenderer<T extends HrefTrack>(tracks: T[], renderer: Pick<RendererRecord, 'href' | 'friendlyName'>): Promise<(T & { href: string })[]> {
  const resolved: (T & { href: string })[] = [];
  for (const track of tracks) {
    const item = await resolveTrackHref(track, { rendererHref: renderer.href });
    if (!isLocalRenderer(renderer) && isLocalOnlyAddress(item.href)) throw localOnlyAddressError(item, renderer.friendlyName);
    resolved.push(item);
  }
  return resolved;
}

async function enqueueNow(tracks: HrefTrack[], { clear = false, play = false, currentIndex = playerState.currentTrack }: EnqueueOptions) {
  let resolved: ResolvedTrack[];
  try {
    resolved = (await resolveForRenderer(tracks, selectedRenderer())) as ResolvedTrack[];
  } catch (error) {
    // Nothing of the call is taken: the queue and the renderer stay as they are.
    reportPlaybackFailure(error);
    throw error;
  }
  if (clear) emptyQueue();
  // A track that starts now shows its own position (00:00), not the one before it.
  if (clear) startTrackAt(0);
  else if (play) startTrackAt(currentIndex);
  else playerState.currentTrack = currentIndex;
  appendToQueue(resolved);
  console.info('PLAYER COMMANDS |', `Added ${resolved.length} tracks. Queue has ${playQueue.length} items.`);
  try {
    if (play && resolved.length > 0) {
      const target = playQueue[currentIndex];
      if (!target) throw new Error(`Inconsistent index: ${currentIndex}`);
      await probeSmbStream(target);
    }
    await runRendererCommand('enqueue', { clear, play, currentIndex, tracks: resolved });
    // Playing from now on, not only from the next poll: a renderer move in between carries it over playing.
    if (play && (resolved.length > 0 || !clear)) playingAfterPlay();
  } catch (error) {
    reportPlaybackFailure(error, { offerProxyRestart: resolved.some((t) => isSmbAddress(t.href)) });
    throw error;
  }
  lockControls(LOCK_AFTER_ENQUEUE_MS);
  return { currentIndex, playing: isPlaying() };
}

/**
 * Resolves and queues tracks (one record or a list). With no tracks the renderer still gets the
 * command: with clear its playlist is emptied; with play the stored queue is loaded and plays at
 * currentIndex (how the queue page plays from a chosen position).
 */
export function enqueueTracks(tracks: HrefTrack | HrefTrack[] | undefined | null, options: EnqueueOptions = {}): Promise<{ currentIndex: number; playing: boolean }> {
  const list = tracks === undefined || tracks === null ? [] : toArray(tracks);
  const settled = { ...options, currentIndex: options.currentIndex ?? playerState.currentTrack };
  return oneAtATime(() => enqueueNow(list, settled));
}

export const playNow = (tracks: HrefTrack | HrefTrack[]) => enqueueTracks(tracks, { clear: true, play: true, currentIndex: 0 });
