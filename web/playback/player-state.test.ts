// The player state's position as steps and renderer moves read it, across the interface's own track changes.
import { describe, expect, it } from 'vitest';
import { player } from './player-state.svelte';

describe('player state', () => {
  it('a new album started at the same index counts from its start, not from where the last one was', () => {
    player.setPlaying(true, 0);
    player.startTrackAt(0, 0);
    player.setRelTime('00:03:20', 1000);
    expect(player.positionAt(2000)).toBeGreaterThan(200);
    // Play on another album: its first track is entry 0 again.
    player.startTrackAt(0, 3000);
    expect(player.positionAt(3500)).toBe(0);
    // A poll begun before that start answers the old album's place and is not taken.
    player.setRelTime('00:03:22', 2900);
    expect(player.positionAt(4000)).toBe(0);
    player.setRelTime('00:00:01', 4000);
    expect(player.positionAt(4500)).toBeCloseTo(2, 0);
  });
});
