// The matches of one search, best first. A short prefix matches most of the collection while the
// page shows twenty rows, so a match's fields are read where the index keeps them and copied
// only for a row that is shown.
import type { TrackRecord } from '$db';

export const STORED_FIELDS = ['href', 'title', 'album', 'artist', 'track', 'trackId', 'albumId', 'artistId', 'offline'] as const;
export type StoredName = (typeof STORED_FIELDS)[number];
export type StoredTrack = Pick<TrackRecord, StoredName>;
export type SearchMatch = StoredTrack & { score: number };

/** Where an index keeps its documents' stored fields, by short id. */
export interface StoredFields {
  /** The document's stored fields put into `into` (absent ones left out), and `into` answered. */
  record(docId: number, into?: Record<string, unknown>): StoredTrack;
  /** One stored field, undefined when the document has none. */
  field<K extends StoredName>(docId: number, name: K): StoredTrack[K] | undefined;
}

/** Stored fields as MiniSearch keeps them, a record per document. */
export function storedFieldsOf(map: ReadonlyMap<number, StoredTrack>): StoredFields {
  return {
    record: (docId, into = {}) => Object.assign(into, map.get(docId)) as StoredTrack,
    field: (docId, name) => map.get(docId)?.[name]
  };
}

export class RankedMatches {
  readonly #ids: Int32Array;
  readonly #scores: Float64Array;
  readonly #stored: StoredFields;

  /** `ids` are the index's short ids, best first, `scores` theirs; `stored` their fields. */
  constructor(ids: Int32Array, scores: Float64Array, stored: StoredFields) {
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

  /** One stored field of the match at `position`. */
  field<K extends StoredName>(position: number, name: K): StoredTrack[K] | undefined {
    return this.#stored.field(this.#ids[position], name);
  }

  /** The stored fields of the match at `position`, as a record of its own. */
  fields(position: number): StoredTrack {
    return this.#stored.record(this.#ids[position]);
  }

  /** The match at `position` as a record of its own. */
  match(position: number): SearchMatch {
    return this.#stored.record(this.#ids[position], { score: this.#scores[position] }) as SearchMatch;
  }

  all(): SearchMatch[] {
    const matches = new Array<SearchMatch>(this.length);
    for (let i = 0; i < matches.length; i++) matches[i] = this.match(i);
    return matches;
  }
}

export const NO_MATCHES = new RankedMatches(new Int32Array(0), new Float64Array(0), storedFieldsOf(new Map()));
