// Seeking from the player parts: targets are kept within the current track and sent through the
// queue's seek throttle. The keyboard bindings are shared, so the player page's two progress bars
// (its own and the lyrics panel's) seek once per key, and its two sets of transport buttons toggle
// once per space bar.
import { bindShortcut, isTextEntry, unbindShortcut, type ShortcutBinding } from '$shell/shortcuts';
import { clockSeconds } from './labels';
import { playerState } from './player-state.svelte';
import { currentQueueItem } from './queue-store.svelte';
import { seekThrottled, togglePlayPause } from './transport';

export const SEEK_STEP_SECONDS = 10;

export const currentPosition = () => clockSeconds(playerState.RelTime);
/** The queue item's duration when it has one, else the player's duration text. */
export const currentDuration = () => currentQueueItem()?.duration || clockSeconds(playerState.TrackDuration);

export function seekTo(seconds: number): void {
  const duration = currentDuration();
  seekThrottled(Math.min(Math.max(0, seconds), Math.max(0, duration)));
}

export const seekBy = (delta: number) => seekTo(currentPosition() + delta);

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
