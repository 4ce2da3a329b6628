// The matches of one search, best first. A short prefix matches most of the collection while the
// page shows twenty rows, so a match's fields are read where the index keeps them and copied
// only for a row that is shown.
import type { TrackRecord } from '$db';

export const STORED_FIELDS = ['href', 'title', 'album', 'artist', 'track', 'trackId', 'albumId', 'artistId', 'offline'] as const;
export type StoredTrack = Pick<TrackRecord, (typeof STORED_FIELDS)[number]>;
export type SearchMatch = StoredTrack & { score: number };

export class RankedMatches {
  readonly #ids: Int32Array;
  readonly #scores: Float64Array;
  readonly #stored: ReadonlyMap<number, StoredTrack>;

  /** `ids` are the index's short ids, best first, `scores` theirs; `stored` their fields. */
  constructor(ids: Int32Array, scores: Float64Array, stored: ReadonlyMap<number, StoredTrack>) {
    this.#ids = ids;
    this.#scores = scores;
    this.#stored = stored;
  }

  get length(): number {
    return this.#ids.length;
  }

  score(position: number): number {
    return this.#scores[position];
  }

  /** The stored fields of the match at `position`, as the index holds them: not to be changed. */
  fields(position: number): Readonly<StoredTrack> {
    return this.#stored.get(this.#ids[position]) ?? ({} as StoredTrack);
  }

  /** The match at `position` as a record of its own. */
  match(position: number): SearchMatch {
    return { score: this.#scores[position], ...this.fields(position) };
  }

  all(): SearchMatch[] {
    const matches = new Array<SearchMatch>(this.length);
    for (let i = 0; i < matches.length; i++) matches[i] = this.match(i);
    return matches;
  }
}

export const NO_MATCHES = new RankedMatches(new Int32Array(0), new Float64Array(0), new Map());
