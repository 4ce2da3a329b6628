// The playback actions of the interface, each a command of the renderer command layer on the
// selected renderer: play/pause, next, previous, seek, volume and the renderer's state.
import { throttle } from '$shell/utils/timing';
import { runRendererCommand } from './commands/run-command';
import type { RendererInfo } from './commands/types';
import { lockControls, LOCK_BEFORE_PLAY_PAUSE_MS, LOCK_BEFORE_SKIP_MS } from './controls-lock';
import { isPlaying, playerState, setPlaying } from './player-state.svelte';
import { isLocalRenderer } from './renderers.svelte';

export async function togglePlayPause(): Promise<void> {
  lockControls(LOCK_BEFORE_PLAY_PAUSE_MS);
  if (isPlaying()) await runRendererCommand('pause');
  else await runRendererCommand('play', { currentIndex: playerState.currentTrack });
  setPlaying(!isPlaying());
}

async function skipTo(direction: 'next' | 'previous'): Promise<void> {
  lockControls(LOCK_BEFORE_SKIP_MS);
  const target = playerState.currentTrack + (direction === 'next' ? 1 : -1);
  await runRendererCommand(direction, { playIndex: target, forcePlay: isPlaying() } as { playIndex: number });
  playerState.currentTrack = target;
}

/** The pages disable the buttons at the ends of the queue (hasNextTrack, hasPreviousTrack). */
export const nextTrack = () => skipTo('next');
export const previousTrack = () => skipTo('previous');

/** Seek intervals: the local player digests seeks faster than a network renderer. */
export const LOCAL_SEEK_INTERVAL_MS = 400;
export const NETWORK_SEEK_INTERVAL_MS = 800;

// Fixed when this module starts, from the renderer selected then.
const seekInterval = isLocalRenderer() ? LOCAL_SEEK_INTERVAL_MS : NETWORK_SEEK_INTERVAL_MS;
const seekNow = throttle((seconds: number) => {
  runRendererCommand('seek', { seconds }).catch((error) => console.warn('PLAYER COMMANDS | Seek failed |', error));
}, seekInterval, { leading: true });

/** At most one seek per interval: the first call runs, the others within the interval are dropped. */
export const seekThrottled = (seconds: number) => seekNow(seconds);

export const changeVolume = (volumeChange: number) => runRendererCommand('changeVolume', { volumeChange });
export const setVolumeTo = (volume: number) => runRendererCommand('setVolume', { volume });
export const fetchRendererInfo = (): Promise<RendererInfo> => runRendererCommand('info');
