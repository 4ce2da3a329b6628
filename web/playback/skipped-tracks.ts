// The local player passes over a track it cannot load and says so once, with the event below:
// each such skip becomes one toast that names the track and why it could not be played.
import { listen } from '$shell/native';
import { toastQueue } from '$shell/toast';

export const SKIPPED_TRACK_EVENT = 'player-track-skipped';

export interface SkippedTrack {
  index?: number;
  id?: string;
  title?: string;
  error?: string;
}

export const skippedTrackMessage = ({ title, error }: SkippedTrack) => `Skipped "${title ?? ''}": ${error ?? 'it could not be loaded'}`;

export function showSkippedTrack(skip: SkippedTrack): void {
  console.warn('PLAYER COMMANDS | Skipped track |', skip);
  toastQueue.push({ type: 'warning', context: 'Playback', message: skippedTrackMessage(skip), detail: skip.error, copyable: true });
}

/** Shows every skip from now on; answers the function that stops listening. */
export function listenForSkippedTracks(): () => void {
  let stopped = false;
  let unlisten: (() => void) | undefined;
  listen<SkippedTrack>(SKIPPED_TRACK_EVENT, (event) => showSkippedTrack(event.payload ?? {})).then(
    (stop) => (stopped ? stop() : (unlisten = stop)),
    (error) => console.warn('PLAYER COMMANDS | Skipped tracks are not shown |', error)
  );
  return () => {
    stopped = true;
    unlisten?.();
  };
}
