// Seeking from the player parts: targets are kept within the current track and sent through the
// queue's seek throttle. A step starts from where the track is now (the renderer's last reading
// run on since, or the last target asked for), so steps pressed faster than the renderer is
// polled add up; a step forward past the end moves on to the next track, once. The keyboard
// bindings are shared, so the player page's two progress bars (its own and the lyrics panel's)
// seek once per key, and its two sets of transport buttons toggle once per space bar.
import { bindShortcut, isTextEntry, unbindShortcut, type ShortcutBinding } from '$shell/shortcuts';
import { clockSeconds } from './labels';
import { playerState, positionNow } from './player-state.svelte';
import { currentQueueItem, hasNextTrack } from './queue-store.svelte';
import { selectedRenderer } from './renderers.svelte';
import { holdResumePoint, resumePointFor } from './resume-point';
import { nextTrack, seekThrottled, togglePlayPause } from './transport';

export const SEEK_STEP_SECONDS = 10;

/** The position the bar shows: the renderer's last reading. */
export const currentPosition = () => clockSeconds(playerState.RelTime);
/** The queue item's duration when it has one, else the player's duration text. */
export const currentDuration = () => currentQueueItem()?.duration || clockSeconds(playerState.TrackDuration);

export function seekTo(seconds: number): void {
  const target = Math.min(Math.max(0, seconds), Math.max(0, currentDuration()));
  // A track waiting for Play on a renderer that holds it stopped goes on from the new place.
  const resume = resumePointFor(selectedRenderer().href, playerState.currentTrack);
  if (resume) return holdResumePoint({ ...resume, seconds: target });
  seekThrottled(target);
}

/** The entry a forward step is already leaving; further steps wait until the next one is current. */
let leaving: number | undefined;

export function seekBy(delta: number): void {
  const track = playerState.currentTrack;
  if (delta > 0 && leaving === track) return;
  const resume = resumePointFor(selectedRenderer().href, track);
  const target = (resume ? resume.seconds : positionNow()) + delta;
  const duration = currentDuration();
  if (delta > 0 && duration > 0 && target >= duration && hasNextTrack() && !resume) {
    leaving = track;
    nextTrack()
      .catch((error) => console.warn('PLAYER COMMANDS | Next failed |', error))
      .finally(() => (leaving = leaving === track ? undefined : leaving));
    return;
  }
  seekTo(target);
}

/** A binding held while any of its users is mounted; answers the release. */
function shared(bindings: ShortcutBinding[]): () => () => void {
  let users = 0;
  let handlers: ReturnType<typeof bindShortcut>[] = [];
  return () => {
    if (users++ === 0) handlers = bindings.map((b) => bindShortcut(b));
    let released = false;
    return () => {
      if (released) return;
      released = true;
      if (--users === 0) for (const h of handlers.splice(0)) unbindShortcut(h);
    };
  };
}

// Failures of play/pause are only logged: the renderer state poll shows what really happened.
export const togglePlayPauseQuietly = () => void togglePlayPause().catch((e) => console.warn('PLAYER COMMANDS |', e));

export const holdSeekKeys = shared([
  { bindKey: 'ArrowRight', ignore: isTextEntry, handle: () => seekBy(SEEK_STEP_SECONDS) },
  { bindKey: 'ArrowLeft', ignore: isTextEntry, handle: () => seekBy(-SEEK_STEP_SECONDS) }
]);

export const holdPlayPauseKey = shared([{ bindKey: ' ', ignore: isTextEntry, handle: togglePlayPauseQuietly }]);
