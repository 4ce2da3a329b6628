// Remote play and pause toggle only from the other state; next always advances.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setPlaying, isPlaying, playerState } from '$playback/player-state.svelte';
import { playQueue } from '$playback/queue-store.svelte';
import { localPlaybackAdapter } from './playback-adapter';

const calls: string[] = [];
// The local player already holds the queue, so play resumes it.
const answers: Record<string, unknown> = {
  get_playlist: { tracks: [{ id: 't1' }, { id: 't2' }] },
  get_current_track: { track: { id: 't1' }, index: 0 }
};
beforeEach(() => {
  calls.length = 0;
  (globalThis as { window?: unknown }).window = globalThis;
  (globalThis as unknown as { __VELMAR_IPC__: unknown }).__VELMAR_IPC__ = {
    invoke: async (cmd: string) => (calls.push(cmd), answers[cmd] ?? null),
    listen: () => 0, unlisten: () => {}, createChannel: () => 0, setChannelHandler: () => {}, closeChannel: () => {}
  };
  playQueue.splice(0, playQueue.length, { trackId: 't1', albumId: 'a', href: 'file:///m/1.flac', index: 0 }, { trackId: 't2', albumId: 'a', href: 'file:///m/2.flac', index: 1 });
  playerState.currentTrack = 0;
  setPlaying(false);
});
afterEach(() => delete (globalThis as { __VELMAR_IPC__?: unknown }).__VELMAR_IPC__);

const transport = () => calls.filter((c) => ['play', 'pause', 'seek_index'].includes(c));

describe('localPlaybackAdapter', () => {
  it('plays once and pauses once however often it is asked', async () => {
    const adapter = localPlaybackAdapter();
    await adapter.play();
    await adapter.play();
    expect(isPlaying()).toBe(true);
    await adapter.pause();
    await adapter.pause();
    expect(isPlaying()).toBe(false);
    expect(transport()).toEqual(['play', 'pause']);
  });

  it('moves to the next track', async () => {
    await localPlaybackAdapter().next();
    expect(transport()).toEqual(['seek_index']);
    expect(playerState.currentTrack).toBe(1);
  });
});
