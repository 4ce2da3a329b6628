// The MiniSearch index of tracks: its fields and terms, and how it ranks a query.
import MiniSearch, { type SearchOptions } from 'minisearch';
import type { TrackRecord } from '$db';
import { documentColumns, scoreQuery, scoresDirectly, tablesOf, type DocumentColumns } from './query-scores';
import { RankedMatches, STORED_FIELDS, type StoredTrack } from './ranked-matches';

export const INDEXED_FIELDS = ['title', 'album', 'artist'] as const;

/** Line breaks, space separators and punctuation split terms. */
const SEPARATORS = /[\n\r\p{Z}\p{P}]+/u;

export function tokenize(text: string): string[] {
  return text.split(SEPARATORS).filter((t) => t !== '');
}

export const processTerm = (term: string) => term.toLowerCase() || null;

export const DEFAULT_SEARCH_OPTIONS: SearchOptions = { prefix: true, fuzzy: 0.2, combineWith: 'OR' };

/**
 * A query's terms beyond this many are not searched. Every term is a search of its own over the
 * whole index, so a pasted text of thousands of words would keep the page busy for seconds;
 * nobody types a query of this many words.
 */
export const MAX_QUERY_TERMS = 12;

/** The query cut to its first `MAX_QUERY_TERMS` terms; an ordinary query comes back unchanged. */
export function boundedQuery(query: string): string {
  const terms = tokenize(query);
  if (terms.length <= MAX_QUERY_TERMS) return query;
  return terms.slice(0, MAX_QUERY_TERMS).join(' ');
}

/** MiniSearch's own cap on a fuzzy term's edit distance. */
const DEFAULT_MAX_FUZZY = 6;

type RawResults = Map<number, { score: number; terms: string[] }>;

/**
 * Ranks a query as MiniSearch's own `search` would (the same matches, scores and order) without
 * building its result objects: see `scoreQuery`; options that pass cannot take go through
 * MiniSearch's own query.
 *
 * It also bounds the work of a very long query without changing what it finds: a fuzzy search
 * of a term costs memory and time by the square of its length, yet no indexed term can lie
 * within the edit distance of a query term that is longer than every indexed term by more than
 * that distance, so such a term is looked up exactly and by prefix only.
 */
export class TrackIndex extends MiniSearch<TrackRecord> {
  /** The length of the longest term indexed since the last `removeAll`: an upper bound. */
  longestTerm = 0;
  #columns: DocumentColumns | undefined;

  constructor() {
    super({
      idField: 'trackId',
      fields: [...INDEXED_FIELDS],
      storeFields: [...STORED_FIELDS],
      tokenize,
      processTerm,
      searchOptions: DEFAULT_SEARCH_OPTIONS
    });
  }

  noteTerms(track: TrackRecord): void {
    for (const field of INDEXED_FIELDS) {
      const value = track[field];
      if (value === undefined || value === null) continue;
      for (const term of tokenize(String(value))) this.longestTerm = Math.max(this.longestTerm, processTerm(term)?.length ?? 0);
    }
  }

  // Documents coming or going change the columns the ranking reads.
  override add(document: TrackRecord): void {
    this.#columns = undefined;
    super.add(document);
  }

  override discard(id: unknown): void {
    this.#columns = undefined;
    super.discard(id);
  }

  override remove(document: TrackRecord): void {
    this.#columns = undefined;
    super.remove(document);
  }

  override removeAll(documents?: readonly TrackRecord[]): void {
    this.#columns = undefined;
    if (documents) super.removeAll(documents);
    else {
      super.removeAll();
      this.longestTerm = 0;
    }
  }

  /** After the tables were filled from outside (a kept snapshot). */
  tablesReplaced(longestTerm: number): void {
    this.#columns = undefined;
    this.longestTerm = longestTerm;
  }

  /**
   * Builds what the ranking reads beside MiniSearch's tables now, so that the first search after
   * the index is put in place does not pay for it.
   */
  prepare(): void {
    this.#columns ??= documentColumns(tablesOf(this));
  }

  /**
   * Copies each document's field lengths into an array of its own length: MiniSearch grows them
   * from empty, which leaves room for many more numbers in each, a few megabytes over a large
   * collection. For an index that is complete; holes (fields a document lacks) stay holes.
   */
  compact(): void {
    const lengths = (this as unknown as { _fieldLength: Map<number, number[]> })._fieldLength;
    for (const [docId, perField] of lengths) lengths.set(docId, perField.slice());
  }

  get storedFields(): ReadonlyMap<number, StoredTrack> {
    return this._storedFields as unknown as ReadonlyMap<number, StoredTrack>;
  }

  ranked(query: string, options: SearchOptions): RankedMatches {
    const bounded = boundedQuery(query);
    const asked = this.#boundedFuzzy({ ...DEFAULT_SEARCH_OPTIONS, ...options });
    if (scoresDirectly(bounded, asked)) {
      this.prepare();
      const scored = scoreQuery(tablesOf(this), this.#columns, bounded, asked);
      if (scored) return new RankedMatches(scored.ids, scored.scores, this.storedFields);
    }
    return this.#rankedByOwnQuery(bounded, asked);
  }

  #rankedByOwnQuery(query: string, options: SearchOptions): RankedMatches {
    const raw = (this as unknown as { executeQuery(q: string, o: SearchOptions): RawResults }).executeQuery(query, options);
    const entries = [...raw].map(([docId, { score, terms }]) => ({ docId, score: score * (terms.length || 1) }));
    entries.sort((a, b) => b.score - a.score);
    return new RankedMatches(Int32Array.from(entries, (e) => e.docId), Float64Array.from(entries, (e) => e.score), this.storedFields);
  }

  #boundedFuzzy(options: SearchOptions): SearchOptions {
    const { fuzzy } = options;
    if (!fuzzy) return options;
    const maxFuzzy = options.maxFuzzy ?? DEFAULT_MAX_FUZZY;
    return {
      ...options,
      fuzzy: (term, i, terms) => {
        const asked = typeof fuzzy === 'function' ? fuzzy(term, i, terms) : fuzzy;
        const reach = typeof asked === 'number' && asked >= 1 ? asked : maxFuzzy;
        return term.length > this.longestTerm + reach ? false : asked;
      }
    };
  }
}
