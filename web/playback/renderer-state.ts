// One read of the selected renderer into the player state, and the queue following a renderer
// that moved on to another entry by itself.
import { getDeviceId } from '$shell/analytics';
import { runRendererCommand } from './commands/run-command';
import type { RendererInfo } from './commands/types';
import { localChanges, playerState, setPlayerVolume, setPlaying, setRelTime } from './player-state.svelte';
import { fetchRendererInfo } from './transport';

interface PlaylistState {
  ids?: unknown[];
  currentId?: unknown;
  /** The native player answers its own current index. */
  index?: unknown;
}

/** The queue position of the renderer's current entry; undefined when it has none we know. */
function currentPosition({ ids, currentId, index }: PlaylistState): number | undefined {
  if (!Array.isArray(ids)) return undefined;
  // The native player's index tells a track queued twice apart; the first occurrence would not.
  if (typeof index === 'number' && index >= 0 && ids[index] === currentId) return index;
  const position = ids.indexOf(currentId);
  return position < 0 ? undefined : position;
}

export function applyRendererPlaylist({ playlist }: { playlist: PlaylistState | undefined }): void {
  if (!playlist || !Array.isArray(playlist.ids)) return;
  if (playlist.currentId === 0) {
    // Playing, and yet no current entry: the renderer ran off its playlist.
    setPlaying(false);
    runRendererCommand('stop').catch((error) => console.warn('UPNP POLLING | Stop failed |', error));
    return;
  }
  const position = currentPosition(playlist);
  if (position === undefined || position === playerState.currentTrack) return;
  const oldIndex = playerState.currentTrack;
  playerState.currentTrack = position;
  console.info('ADVANCE QUEUE  | Updated current track', { oldIndex, currentIndex: position });
}

function ownDeviceId(): string | undefined {
  try {
    return getDeviceId();
  } catch {
    return undefined;
  }
}

export async function updateRendererState(): Promise<void> {
  // The position is as old as the tick: a reading asked for before a seek landed is not newer than it.
  const readAt = Date.now();
  const changes = localChanges();
  const info: RendererInfo | undefined = await fetchRendererInfo();
  if (!info) throw new Error('UPDATE RENDERER | Empty info is not acceptable.');
  setPlayerVolume(info.volume);
  // Read before the interface moved the track or flipped play/pause: the next tick tells.
  if (localChanges() !== changes) return;
  const state = info.transportInfo?.CurrentTransportState;
  const playing = state === 'PLAYING';
  setPlaying(playing);
  // Stopped (or past the end of the queue), the track starts from its beginning on Play: the bar
  // says so rather than keep the last position it saw.
  if (state === 'STOPPED') setRelTime('00:00', readAt);
  if (!playing) return;
  if (info.device !== ownDeviceId()) console.debug('Another device started this playlist:', { device: info.device, player: info.player });
  // The entry first: the position read with it is that entry's.
  applyRendererPlaylist({ playlist: info.playlist as PlaylistState });
  setRelTime(info.positionInfo.RelTime, readAt);
}
