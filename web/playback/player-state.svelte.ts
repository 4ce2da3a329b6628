// The player state the player bar and the player pages show: the current queue index, the
// position and duration texts, the renderer's volume and the controls lock; beside it the
// playing flag, which lives in memory only. The record starts from what the player bar saved
// under "player"; the controls lock always starts cleared.
import { readJsonObjectOrSetAside } from '$shell/storage/local-storage';

export const PLAYER_KEY = 'player';

export interface PlayerStateRecord {
  /** Set while a network renderer digests the last action (see controls-lock). */
  forceControlsDisabled: boolean;
  /** Index of the current item of the play queue; -1 before anything was queued. */
  currentTrack: number;
  /** Position as the renderer last reported it, hh:mm:ss. */
  RelTime: string;
  /** Read by the player parts and the history as a fallback duration; nothing here writes it. */
  TrackDuration: string;
  /** Renderer volume, 0 to 100, as last reported. */
  volume: number;
}

const INITIAL: PlayerStateRecord = { forceControlsDisabled: false, currentTrack: -1, RelTime: '00:00', TrackDuration: '00:00', volume: 100 };

/** The stored fields of the right type, laid over the initial values. */
function restored(): PlayerStateRecord {
  const start = { ...INITIAL };
  if (typeof localStorage === 'undefined') return start;
  const saved = readJsonObjectOrSetAside<Partial<Record<keyof PlayerStateRecord, unknown>>>(PLAYER_KEY) ?? {};
  if (Number.isInteger(saved.currentTrack)) start.currentTrack = saved.currentTrack as number;
  if (typeof saved.RelTime === 'string') start.RelTime = saved.RelTime;
  if (typeof saved.TrackDuration === 'string') start.TrackDuration = saved.TrackDuration;
  if (typeof saved.volume === 'number' && Number.isFinite(saved.volume)) start.volume = saved.volume;
  return start;
}

export const playerState: PlayerStateRecord = $state(restored());

const flag = $state({ playing: false });

export const isPlaying = () => flag.playing;
export const setPlaying = (playing: boolean) => void (flag.playing = playing);
export const setRelTime = (relTime: string) => void (playerState.RelTime = relTime);
export const setPlayerVolume = (volume: number) => void (playerState.volume = volume);
export const controlsDisabled = () => playerState.forceControlsDisabled;

/** The whole record as the player bar stores it. */
export function savedPlayerRecord(): PlayerStateRecord {
  return $state.snapshot(playerState);
}
