// Moving playback to another renderer: the whole queue, the current track, its position and
// whether it plays. Addresses only this computer can open are resolved again for a network
// renderer first (an offline copy goes back to its library's address); when one cannot be, the
// switch fails before anything is stopped. So it does when the target cannot take the queue or
// does not answer: until the target has the queue, the current output is only paused, and it
// plays on when the move fails. One output sounds at a time.
import { runRendererCommand } from './commands/run-command';
import { reportPlaybackFailure } from './playback-failure';
import { isPlaying, playerState, positionNow, setRelTime } from './player-state.svelte';
import { queueSnapshot, updateQueueHrefs, type QueueItem } from './queue-store.svelte';
import { oneAtATime, resolveForRenderer } from './queue.svelte';
import { isLocalRenderer, rendererByHref, selectRenderer, selectedRenderer, type RendererRecord } from './renderers.svelte';
import { isLocalOnlyAddress } from './resolve-href';
import { dropResumePoint, holdResumePoint, resumePointFor } from './resume-point';

/** How long a renderer is given to show that it answers, before anything of the current output changes. */
export const SWITCH_PROBE_MS = 3000;

/** Seconds of a position text: hh:mm:ss, fewer parts, or the initial "00:00". */
export function positionSeconds(text: string): number {
  const parts = (text || '00:00').split(':');
  return parts.reduce((sum, part, i) => {
    const n = Number(part);
    if (part.trim() === '' || !Number.isFinite(n)) throw new Error(`Invalid playback time: ${text}`);
    return sum + n * 60 ** (parts.length - 1 - i);
  }, 0);
}

/** The queue's items with addresses the target can fetch; the re-resolved ones by position. */
async function addressesFor(items: QueueItem[], target: RendererRecord): Promise<{ items: QueueItem[]; changed: Map<number, string> }> {
  const changed = new Map<number, string>();
  if (isLocalRenderer(target)) return { items, changed };
  const local = items.filter((item) => isLocalOnlyAddress(item.href));
  const again = await resolveForRenderer(local, target);
  const byIndex = new Map(again.map((item) => [item.index, item.href]));
  const moved = items.map((item) => {
    const href = byIndex.get(item.index);
    if (href === undefined || href === item.href) return item;
    changed.set(item.index, href);
    return { ...item, href };
  });
  return { items: moved, changed };
}

const warnOf = (what: string) => (error: unknown) => console.warn(`UPNP | Switch | ${what} |`, error);

/** A command on a renderer that fails with "<name> did not answer within 3 s" when it takes longer. */
async function answered<T>(renderer: RendererRecord, run: () => Promise<T>): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const silent = new Promise<never>((_, fail) => {
    timer = setTimeout(() => fail(new Error(`${renderer.friendlyName} did not answer within ${SWITCH_PROBE_MS / 1000} s`)), SWITCH_PROBE_MS);
  });
  try {
    return await Promise.race([run(), silent]);
  } finally {
    clearTimeout(timer);
  }
}

/**
 * A paused renderer's own position: the clock stopped when the pause was answered, which can be
 * a good while after the renderer stopped (a busy page, a slow network). One that does not answer
 * leaves the clock as it is.
 */
async function readHeldPosition(source: RendererRecord): Promise<void> {
  if (source.available === false) return;
  const readAt = Date.now();
  const info = await answered(source, () => runRendererCommand('info', undefined, { renderer: source })).catch(() => undefined);
  if (info && info.transportInfo?.CurrentTransportState !== 'PLAYING') setRelTime(info.positionInfo.RelTime, readAt);
}

/** The target takes a queue (an AVTransport renderer refuses by name) and answers. */
async function probe(target: RendererRecord): Promise<void> {
  if (!isLocalRenderer(target)) await answered(target, () => runRendererCommand('probe', undefined, { renderer: target }));
}

/**
 * Pauses or stops the renderer the queue leaves. One that does not answer (it went silent) is not
 * waited for: the move is to get away from it.
 */
function release(source: RendererRecord, command: 'pause' | 'stop' | 'play'): Promise<void> {
  if (source.available === false) return Promise.resolve();
  return answered(source, () => runRendererCommand(command, undefined, { renderer: source })).catch(warnOf(`${command} of ${source.friendlyName} failed`));
}

/** The queue on the target at the track and position, playing or held. */
async function moveQueue(target: RendererRecord, tracks: QueueItem[], currentIndex: number, seconds: number, playing: boolean): Promise<void> {
  const on = { renderer: target };
  if (isLocalRenderer(target)) {
    // The local player takes the track paused and moves to the position before it sounds.
    await runRendererCommand('enqueue', { clear: true, play: false, currentIndex, tracks }, on);
    if (seconds > 0) await runRendererCommand('seek', { seconds }, on);
    if (playing) await runRendererCommand('play', undefined, on);
    return;
  }
  await runRendererCommand('enqueue', { clear: true, play: playing, currentIndex, tracks }, on);
  if (playing) await runRendererCommand('seek', { seconds }, on);
  else holdResumePoint({ href: target.href, index: currentIndex, seconds });
}


async function switchNow(rendererHref: string): Promise<void> {
  const playing = isPlaying();
  const currentTrack = playerState.currentTrack;
  positionSeconds(playerState.RelTime);
  const copies = queueSnapshot();
  if (copies[currentTrack] === undefined) throw new Error(`Inconsistent index: ${currentTrack}`);
  const target = rendererByHref(rendererHref);
  if (!target) throw new Error(`UPNP | selectRenderer: unknown href ${rendererHref}`);
  const source = selectedRenderer();
  if (source.href === target.href) return selectRenderer({ rendererHref });
  const held = resumePointFor(source.href, currentTrack);
  if (!playing && !held) await readHeldPosition(source);
  const seconds = held?.seconds ?? positionNow();
  console.info('UPNP | Switch |', { from: source.href, to: target.href, currentTrack, seconds, playing });
  const { items, changed } = await addressesFor(copies, target);
  await probe(target);

  if (playing) await release(source, 'pause');
  dropResumePoint();
  try {
    await moveQueue(target, items, currentTrack, seconds, playing);
  } catch (error) {
    await release(target, 'stop');
    if (playing) await release(source, 'play');
    throw error;
  }
  selectRenderer({ rendererHref });
  updateQueueHrefs(changed);
  await release(source, 'stop');
}

/** The renderer picker's action; a failure is shown and passed on. */
export async function switchRenderer({ rendererHref }: { rendererHref: string }): Promise<void> {
  try {
    await oneAtATime(() => switchNow(rendererHref));
  } catch (error) {
    reportPlaybackFailure(error, { prefix: 'Renderer switch failed' });
    throw error;
  }
}
