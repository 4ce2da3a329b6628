// A network renderer needs a moment to digest an action: its controls are held off for a while
// after each one. The local player answers at once and is never locked.
import { playerState } from './player-state.svelte';
import { isLocalRenderer } from './renderers.svelte';

export const LOCK_AFTER_ENQUEUE_MS = 1200;
export const LOCK_BEFORE_PLAY_PAUSE_MS = 400;
export const LOCK_BEFORE_SKIP_MS = 1800;

/** Locks do not stack: each arms its own timer, and whichever fires clears the flag. */
export function lockControls(durationMs = LOCK_BEFORE_SKIP_MS): void {
  if (isLocalRenderer()) return;
  playerState.forceControlsDisabled = true;
  setTimeout(() => (playerState.forceControlsDisabled = false), durationMs);
}
