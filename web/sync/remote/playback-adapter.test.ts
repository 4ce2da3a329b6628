// Remote play and pause toggle only from the other state; next always advances.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setPlaying, isPlaying } from '$playback/player-state.svelte';
import { playQueue, queuePosition } from '$playback/queue.svelte';
import { localPlaybackAdapter } from './playback-adapter';

const calls: string[] = [];
beforeEach(() => {
  calls.length = 0;
  (globalThis as { window?: unknown }).window = globalThis;
  (globalThis as unknown as { __VELMAR_IPC__: unknown }).__VELMAR_IPC__ = {
    invoke: async (cmd: string) => void calls.push(cmd),
    listen: () => 0, unlisten: () => {}, createChannel: () => 0, setChannelHandler: () => {}, closeChannel: () => {}
  };
  playQueue.splice(0, playQueue.length, { trackId: 't1', albumId: 'a' }, { trackId: 't2', albumId: 'a' });
  queuePosition.currentIndex = 0;
  setPlaying(false);
});
afterEach(() => delete (globalThis as { __VELMAR_IPC__?: unknown }).__VELMAR_IPC__);

describe('localPlaybackAdapter', () => {
  it('plays once and pauses once however often it is asked', async () => {
    const adapter = localPlaybackAdapter();
    await adapter.play();
    await adapter.play();
    expect(isPlaying()).toBe(true);
    await adapter.pause();
    await adapter.pause();
    expect(isPlaying()).toBe(false);
    expect(calls).toEqual(['play', 'pause']);
  });

  it('moves to the next track', async () => {
    await localPlaybackAdapter().next();
    expect(queuePosition.currentIndex).toBe(1);
  });
});
