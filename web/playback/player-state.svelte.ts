// The player store: the current queue index, the times, the volume. It starts from the record the
// player bar saves under "player"; the control lock always starts cleared.
import { readJson } from '$shell/storage/local-storage';
import { queuePosition } from './queue.svelte';

export const PLAYER_KEY = 'player';

export interface SavedPlayer {
  currentTrack: number;
  RelTime: string;
  TrackDuration: string;
  volume: number;
  player: string;
}

function saved(): Partial<SavedPlayer> {
  try {
    return typeof localStorage === 'undefined' ? {} : readJson<Partial<SavedPlayer>>(PLAYER_KEY) ?? {};
  } catch (error) {
    console.warn('PLAYER | Saved state unreadable, starting afresh |', error);
    return {};
  }
}

const start = { RelTime: '00:00', TrackDuration: '00:00', volume: 100, player: '', ...saved() };

const fields = $state({ RelTime: start.RelTime, TrackDuration: start.TrackDuration, volume: start.volume, player: start.player, forceControlsDisabled: false });

/** `currentTrack` is the queue's own position, so the two never disagree. */
export const playerState = {
  get currentTrack() { return queuePosition.currentIndex; },
  set currentTrack(index: number) { queuePosition.currentIndex = index; },
  get RelTime() { return fields.RelTime; },
  set RelTime(v: string) { fields.RelTime = v; },
  get TrackDuration() { return fields.TrackDuration; },
  set TrackDuration(v: string) { fields.TrackDuration = v; },
  get volume() { return fields.volume; },
  set volume(v: number) { fields.volume = v; },
  get player() { return fields.player; },
  set player(v: string) { fields.player = v; },
  get forceControlsDisabled() { return fields.forceControlsDisabled; },
  set forceControlsDisabled(v: boolean) { fields.forceControlsDisabled = v; }
};

if (typeof start.currentTrack === 'number') playerState.currentTrack = start.currentTrack;

export function savedPlayerRecord(): SavedPlayer {
  const { currentTrack, RelTime, TrackDuration, volume, player } = playerState;
  return { currentTrack, RelTime, TrackDuration, volume, player };
}

export const setPlayerVolume = (volume: number) => void (playerState.volume = volume);
export const setRelTime = (relTime: string) => void (playerState.RelTime = relTime);
export const isPlaying = () => queuePosition.playing;
export const setPlaying = (playing: boolean) => void (queuePosition.playing = playing);
