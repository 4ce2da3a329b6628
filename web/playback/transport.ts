// The playback actions of the interface, each a command of the renderer command layer on the
// selected renderer: play/pause, next, previous, seek, volume and the renderer's state.
import { runRendererCommand } from './commands/run-command';
import type { RendererInfo } from './commands/types';
import { lockControls, LOCK_BEFORE_PLAY_PAUSE_MS, LOCK_BEFORE_SKIP_MS } from './controls-lock';
import { reportPlaybackFailure } from './playback-failure';
import { flipPlaying, isPlaying, player, playerState, startTrackAt } from './player-state.svelte';
import { isLocalRenderer, selectedRenderer } from './renderers.svelte';
import { dropResumePoint, resumePointFor } from './resume-point';

export async function togglePlayPause(): Promise<void> {
  lockControls(LOCK_BEFORE_PLAY_PAUSE_MS);
  const resume = isPlaying() ? undefined : resumePointFor(selectedRenderer().href, playerState.currentTrack);
  if (isPlaying()) {
    await runRendererCommand('pause');
  } else {
    try {
      if (resume) await runRendererCommand('playAt', { index: resume.index, seconds: resume.seconds });
      else await runRendererCommand('play', { currentIndex: playerState.currentTrack });
    } catch (error) {
      // Play that cannot start says why; silence alone would look like a button that does nothing.
      reportPlaybackFailure(error);
      throw error;
    }
  }
  if (resume) dropResumePoint();
  flipPlaying();
}

async function skipTo(direction: 'next' | 'previous'): Promise<void> {
  lockControls(LOCK_BEFORE_SKIP_MS);
  const target = playerState.currentTrack + (direction === 'next' ? 1 : -1);
  await runRendererCommand(direction, { playIndex: target, forcePlay: isPlaying() } as { playIndex: number });
  dropResumePoint();
  startTrackAt(target);
}

/** The pages disable the buttons at the ends of the queue (hasNextTrack, hasPreviousTrack). */
export const nextTrack = () => skipTo('next');
export const previousTrack = () => skipTo('previous');

/** Seek intervals: the local player digests seeks faster than a network renderer. */
export const LOCAL_SEEK_INTERVAL_MS = 400;
export const NETWORK_SEEK_INTERVAL_MS = 800;

// Fixed when this module starts, from the renderer selected then.
const seekInterval = isLocalRenderer() ? LOCAL_SEEK_INTERVAL_MS : NETWORK_SEEK_INTERVAL_MS;

let lastSeekAt = -Infinity;
let waiting: { seconds: number; serial: number } | undefined;
let waitTimer: ReturnType<typeof setTimeout> | undefined;

function sendSeek(seconds: number, serial: number): void {
  lastSeekAt = Date.now();
  runRendererCommand('seek', { seconds })
    .then(() => player.seekLanded(serial))
    .catch((error) => console.warn('PLAYER COMMANDS | Seek failed |', error));
}

/**
 * At most one seek per interval. The first call runs at once; calls within the interval are not
 * lost: the last of them (the target the user ended on) runs when the interval ends. Each target
 * counts as the position from the moment it is asked for (see positionNow).
 */
export function seekThrottled(seconds: number): void {
  const serial = player.askSeek(seconds);
  const wait = lastSeekAt + seekInterval - Date.now();
  if (wait <= 0 && waitTimer === undefined) return sendSeek(seconds, serial);
  waiting = { seconds, serial };
  waitTimer ??= setTimeout(() => {
    waitTimer = undefined;
    const last = waiting;
    waiting = undefined;
    if (last) sendSeek(last.seconds, last.serial);
  }, Math.max(0, wait));
}

export const changeVolume = (volumeChange: number) => runRendererCommand('changeVolume', { volumeChange });
export const setVolumeTo = (volume: number) => runRendererCommand('setVolume', { volume });
export const fetchRendererInfo = (): Promise<RendererInfo> => runRendererCommand('info');
