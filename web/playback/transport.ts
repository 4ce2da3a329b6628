// Transport commands on the selected renderer (the local player in this build).
import { pause, play } from '$shell/native/commands';
import { isPlaying, setPlaying } from './player-state.svelte';
import { queuePosition, playQueue } from './queue.svelte';

export async function togglePlayPause(): Promise<void> {
  if (isPlaying()) await pause();
  else await play();
  setPlaying(!isPlaying());
}

export function nextTrack(): void {
  if (queuePosition.currentIndex + 1 < playQueue.length) queuePosition.currentIndex++;
}

export function previousTrack(): void {
  if (queuePosition.currentIndex > 0) queuePosition.currentIndex--;
}
