// Moving playback to another renderer: the whole queue, the current track, its position and
// whether it plays. Addresses only this computer can open are resolved again for a network
// renderer first (an offline copy goes back to its library's address); when one cannot be, the
// switch fails before anything is stopped.
import { runRendererCommand } from './commands/run-command';
import { reportPlaybackFailure } from './playback-failure';
import { isPlaying, playerState } from './player-state.svelte';
import { queueSnapshot, updateQueueHrefs, type QueueItem } from './queue-store.svelte';
import { oneAtATime, resolveForRenderer } from './queue.svelte';
import { isLocalRenderer, rendererByHref, selectRenderer, selectedRenderer, type RendererRecord } from './renderers.svelte';
import { isLocalOnlyAddress } from './resolve-href';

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

async function switchNow(rendererHref: string): Promise<void> {
  const playing = isPlaying();
  const currentTrack = playerState.currentTrack;
  const position = playerState.RelTime;
  const copies = queueSnapshot();
  if (copies[currentTrack] === undefined) throw new Error(`Inconsistent index: ${currentTrack}`);
  const target = rendererByHref(rendererHref);
  if (!target) throw new Error(`UPNP | selectRenderer: unknown href ${rendererHref}`);
  const seconds = positionSeconds(position);
  const { items, changed } = await addressesFor(copies, target);

  await runRendererCommand('stop', undefined, { renderer: selectedRenderer() });
  selectRenderer({ rendererHref });
  updateQueueHrefs(changed);
  await runRendererCommand('enqueue', { clear: true, play: playing, currentIndex: currentTrack, tracks: items });
  await runRendererCommand('seek', { seconds });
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
