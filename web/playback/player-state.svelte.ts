// The player state the player bar and the player pages show: the current queue index, the
// position and duration texts, the renderer's volume and the controls lock; beside it the
// playing flag, which lives in memory only. The record starts from what the player bar saved
// under "player"; the controls lock is never saved and always starts cleared. One store, `player`, holds both; the
// functions below it are the names the rest of the interface calls.
// Beside them, where the current track is now (position-clock), for steps and renderer moves.
import { hasStorage, readJsonObjectOrSetAside } from '$shell/storage/local-storage';
import { clockSeconds } from './labels';
import { PositionClock } from './position-clock';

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

/** What is kept between runs: a lock that outlived its run would lock the next one's controls. */
export type SavedPlayerRecord = Omit<PlayerStateRecord, 'forceControlsDisabled'>;

const INITIAL: PlayerStateRecord = { forceControlsDisabled: false, currentTrack: -1, RelTime: '00:00', TrackDuration: '00:00', volume: 100 };

/** The stored fields of the right type, laid over the initial values. */
function restored(): PlayerStateRecord {
  const start = { ...INITIAL };
  if (!hasStorage()) return start;
  const saved = readJsonObjectOrSetAside<Partial<Record<keyof PlayerStateRecord, unknown>>>(PLAYER_KEY) ?? {};
  if (Number.isInteger(saved.currentTrack)) start.currentTrack = saved.currentTrack as number;
  if (typeof saved.RelTime === 'string') start.RelTime = saved.RelTime;
  if (typeof saved.TrackDuration === 'string') start.TrackDuration = saved.TrackDuration;
  if (typeof saved.volume === 'number' && Number.isFinite(saved.volume)) start.volume = saved.volume;
  return start;
}

class PlayerState {
  /** The stored fields; the parts read and write them directly, the player bar saves them whole. */
  readonly record: PlayerStateRecord = $state(restored());
  /** Whether the current item sounds. */
  playing = $state(false);
  readonly #clock = new PositionClock(clockSeconds(this.record.RelTime), this.record.currentTrack);
  /**
   * Counts the interface's own changes of the current track and of playing: a renderer state read
   * begun before one of them describes the renderer before it, and is not laid over it.
   */
  changes = 0;

  /** Another track becomes the current one, from its start (the clock knows no reading of it yet). */
  startTrackAt(index: number, now = Date.now()): void {
    this.record.currentTrack = index;
    this.record.RelTime = '00:00';
    // The same index may hold another track now (a new album): the old one's place is not its.
    this.#clock.restart(now, index);
    this.changes++;
  }

  /** The interface flips the playing flag after a play or pause of its own. */
  flipPlaying(): void {
    this.playingAfterOwnCommand(!this.playing);
  }

  /** A command of the interface's own started or stopped the sound: what shows, and what a move carries over. */
  playingAfterOwnCommand(playing: boolean): void {
    this.setPlaying(playing);
    this.changes++;
  }

  get controlsDisabled(): boolean {
    return this.record.forceControlsDisabled;
  }

  /** The renderer's reading, taken at `readAt` (the start of the poll that asked for it). */
  setRelTime(relTime: string, readAt = Date.now()): void {
    this.record.RelTime = relTime;
    this.#clock.read(clockSeconds(relTime), readAt, this.record.currentTrack, this.playing);
  }

  /** Seconds into the current entry at `now` (see position-clock). */
  positionAt(now = Date.now()): number {
    return this.#clock.at(now, this.record.currentTrack, this.playing);
  }

  /** A seek to `seconds` of the current entry is on its way; answers its serial. */
  askSeek(seconds: number, now = Date.now()): number {
    return this.#clock.ask(seconds, now, this.record.currentTrack);
  }

  seekLanded(serial: number, now = Date.now()): void {
    this.#clock.landed(serial, now);
  }

  setPlaying(playing: boolean, now = Date.now()): void {
    if (playing !== this.playing) this.#clock.settle(now, this.record.currentTrack, this.playing);
    this.playing = playing;
  }

  setVolume(volume: number): void {
    this.record.volume = volume;
  }

  /** The record as the player bar stores it: its fields in their order, less the controls lock. */
  saved(): SavedPlayerRecord {
    const { currentTrack, RelTime, TrackDuration, volume } = this.record;
    return { currentTrack, RelTime, TrackDuration, volume };
  }
}

export const player = new PlayerState();
export const playerState: PlayerStateRecord = player.record;

export const isPlaying = () => player.playing;
export const setPlaying = (playing: boolean) => player.setPlaying(playing);
export const setRelTime = (relTime: string, readAt?: number) => player.setRelTime(relTime, readAt);
/** Seconds into the current entry now. */
export const positionNow = () => player.positionAt();
/** The interface moves to another track: its position starts at 00:00 until the renderer reports one. */
export const startTrackAt = (index: number) => player.startTrackAt(index);
/** The interface flips the playing flag after a play or pause of its own. */
export const flipPlaying = () => player.flipPlaying();
/** The renderer was told to play by the interface: it counts as playing before any poll says so. */
export const playingAfterPlay = () => player.playingAfterOwnCommand(true);
/** The count of the interface's own changes, to tell a state read older than the latest one. */
export const localChanges = () => player.changes;
export const setPlayerVolume = (volume: number) => player.setVolume(volume);
export const controlsDisabled = () => player.controlsDisabled;
export const savedPlayerRecord = (): SavedPlayerRecord => player.saved();
