// Where the current queue entry is now, for steps and renderer moves: more than the renderer's
// last reading, which is up to a poll period old, runs on while playing, and mostly comes in
// whole seconds (a reading of S says the track was somewhere in [S, S + 1)). Readings taken at
// different moments narrow that second down; a seek asked for is where the track goes before any
// reading shows it. Times are the page's clock in milliseconds.

/** Where an entry was at a moment: somewhere in [low, high] seconds. */
interface Span {
  low: number;
  high: number;
  at: number;
  track: number;
  /** False from the interface's own start of the entry until a reading of it arrives. */
  read: boolean;
}

/** A seek asked for; `landedAt` once the renderer answered it. */
interface Target {
  seconds: number;
  at: number;
  track: number;
  serial: number;
  landedAt?: number;
}

export class PositionClock {
  #span: Span;
  #target: Target | undefined;
  #serial = 0;

  constructor(seconds: number, track: number) {
    this.#span = { low: seconds, high: seconds, at: 0, track, read: true };
  }

  /** The span at `now`, run on while playing. */
  #spanAt(now: number, playing: boolean): Span {
    const run = playing ? Math.max(0, now - this.#span.at) / 1000 : 0;
    return { ...this.#span, low: this.#span.low + run, high: this.#span.high + run, at: now };
  }

  /** Seconds into `track` at `now`: the newest of the seek asked for and the readings. */
  at(now: number, track: number, playing: boolean): number {
    const target = this.#target;
    // A reading taken after the seek landed shows where the seek went, and what happened since.
    if (target && target.track === track && !(target.landedAt !== undefined && this.#span.at > target.landedAt)) {
      return target.seconds + (playing ? Math.max(0, now - target.at) / 1000 : 0);
    }
    // A reading of another entry says nothing of this one, which started a moment ago.
    if (this.#span.track !== track || !this.#span.read) return 0;
    const span = this.#spanAt(now, playing);
    return (span.low + span.high) / 2;
  }

  /** The renderer reported `seconds` (whole or not) of `track`, read at `readAt`; an older reading than the one held is left. */
  read(seconds: number, readAt: number, track: number, playing: boolean): void {
    if (readAt < this.#span.at) return;
    const reading = { low: seconds, high: Number.isInteger(seconds) ? seconds + 0.999 : seconds, at: readAt, track, read: true };
    const known = this.#span.track === track && this.#span.read ? this.#spanAt(readAt, playing) : undefined;
    const low = Math.max(reading.low, known?.low ?? -Infinity);
    const high = Math.min(reading.high, known?.high ?? Infinity);
    // Readings that cannot both be true: the track moved (a seek, a skip); the new one holds.
    this.#span = low <= high ? { low, high, at: readAt, track, read: true } : reading;
  }

  /** A seek to `seconds` of `track` is on its way; answers its serial. */
  ask(seconds: number, now: number, track: number): number {
    this.#target = { seconds, at: now, track, serial: ++this.#serial };
    return this.#serial;
  }

  /** The renderer answered the seek of that serial: from now on it runs from its target. */
  landed(serial: number, now: number): void {
    if (this.#target?.serial === serial) this.#target = { ...this.#target, at: now, landedAt: now };
  }

  /**
   * The interface starts `track` from its beginning at `now`: what was read or asked before says
   * nothing of it, though the index may be the same (another album), and a reading begun earlier is left.
   */
  restart(now: number, track: number): void {
    this.#span = { low: 0, high: 0, at: now, track, read: false };
    this.#target = undefined;
  }

  /** Playing starts or stops at `now`: the position stands where it is at that moment. */
  settle(now: number, track: number, wasPlaying: boolean): void {
    const seconds = this.at(now, track, wasPlaying);
    const target = this.#target;
    const exact = target !== undefined && target.track === track && !(target.landedAt !== undefined && this.#span.at > target.landedAt);
    const span = exact || this.#span.track !== track || !this.#span.read ? { low: seconds, high: seconds } : this.#spanAt(now, wasPlaying);
    this.#span = { low: span.low, high: span.high, at: now, track, read: true };
    this.#target = undefined;
  }
}
