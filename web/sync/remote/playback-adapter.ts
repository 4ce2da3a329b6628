// Remote commands on this device's own queue. Play and pause only toggle from the other state,
// so a repeated command changes nothing; next always advances.
import { isPlaying } from '$playback/player-state.svelte';
import { nextTrack, togglePlayPause } from '$playback/transport';
import type { PlaybackAdapter } from './receiver';

export function localPlaybackAdapter(): PlaybackAdapter {
  return {
    async play() {
      if (!isPlaying()) await togglePlayPause();
    },
    async pause() {
      if (isPlaying()) await togglePlayPause();
    },
    async next() {
      await nextTrack();
    }
  };
}
