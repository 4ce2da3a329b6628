// The MiniSearch index of tracks: its fields and terms, and how it ranks a query.
import MiniSearch, { type SearchOptions } from 'minisearch';
import type { TrackRecord } from '$db';
import { checkPacked, packTables, packedStoredFields, unpackInto, type MiniSearchTables, type PackedIndex } from './packed-index';
import { postingsAllLive, scorePacked, type PackedSetup } from './packed-scores';
import { documentColumns, scoreQuery, scoresDirectly, tablesOf, type DocumentColumns } from './query-scores';
import { RankedMatches, STORED_FIELDS, storedFieldsOf, type StoredFields, type StoredTrack } from './ranked-matches';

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
 * A complete index is packed into flat arrays (`pack`, see `packed-index.ts`), a fraction of the
 * memory of MiniSearch's maps, and ranked from them; anything that changes the index, and any
 * other use of MiniSearch's own methods, first unpacks it into MiniSearch's tables exactly as
 * they were.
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
  #packed: { index: PackedIndex; stored: StoredFields; live: boolean } | undefined;
  /** Counts the changes, so that a packing that a change overtook is dropped. */
  #changes = 0;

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

  /** The packed form in use, if the index is packed. */
  get packed(): PackedIndex | undefined {
    return this.#packed?.index;
  }

  /**
   * Packs the index once it is complete, with pauses for the page; a change meanwhile leaves it
   * as it is. MiniSearch's tables are emptied: the packed arrays stand for them.
   */
  async pack(): Promise<void> {
    if (this.#packed) return;
    const tidying = this as unknown as { _currentVacuum: Promise<void> | null; _enqueuedVacuum: Promise<void> | null };
    while (this.isVacuuming) await (tidying._enqueuedVacuum ?? tidying._currentVacuum);
    const changes = this.#changes;
    const packed = await packTables(this.#tables, STORED_FIELDS);
    if (changes === this.#changes && !this.#packed) this.#adopt(packed);
  }

  /** Takes a packed index read from outside in place of the tables; throws if it doesn't hold together. */
  adoptPacked(packed: PackedIndex): void {
    if (packed.fieldCount !== INDEXED_FIELDS.length || packed.storedNames.join() !== STORED_FIELDS.join()) throw new Error('a packed index of other fields');
    const longestTerm = checkPacked(packed);
    this.#changes++;
    this.#adopt(packed);
    this.longestTerm = longestTerm;
  }

  #adopt(packed: PackedIndex): void {
    const t = this.#tables;
    this.#packed = { index: packed, stored: packedStoredFields(packed), live: postingsAllLive(packed) };
    this.#columns = undefined;
    t._documentCount = packed.documentCount;
    t._nextId = packed.nextId;
    t._dirtCount = packed.dirtCount;
    t._avgFieldLength = [...packed.averageFieldLength];
    t._documentIds = new Map();
    t._idToShortId = new Map();
    t._fieldLength = new Map();
    t._storedFields = new Map();
    t._index._tree = new Map();
    t._index._size = undefined;
  }

  /** MiniSearch's own tables back in place of the packed form. */
  #unpack(): void {
    if (!this.#packed) return;
    unpackInto(this.#packed.index, this.#tables);
    this.#packed = undefined;
  }

  get #tables(): MiniSearchTables {
    return this as unknown as MiniSearchTables;
  }

  // Documents coming or going change the columns the ranking reads, and need MiniSearch's tables.
  override add(document: TrackRecord): void {
    this.#changing();
    super.add(document);
  }

  override discard(id: unknown): void {
    this.#changing();
    super.discard(id);
  }

  override remove(document: TrackRecord): void {
    this.#changing();
    super.remove(document);
  }

  override removeAll(documents?: readonly TrackRecord[]): void {
    if (documents) {
      this.#changing();
      super.removeAll(documents);
    } else {
      this.#changes++;
      this.#packed = undefined;
      this.#columns = undefined;
      super.removeAll();
      this.longestTerm = 0;
    }
  }

  #changing(): void {
    this.#changes++;
    this.#unpack();
    this.#columns = undefined;
  }

  // MiniSearch's own readers of its tables.
  override has(id: unknown): boolean {
    this.#unpack();
    return super.has(id);
  }

  override getStoredFields(id: unknown): Record<string, unknown> | undefined {
    this.#unpack();
    return super.getStoredFields(id);
  }

  override search(...args: Parameters<MiniSearch<TrackRecord>['search']>): ReturnType<MiniSearch<TrackRecord>['search']> {
    this.#unpack();
    return super.search(...args);
  }

  override vacuum(...args: Parameters<MiniSearch<TrackRecord>['vacuum']>): ReturnType<MiniSearch<TrackRecord>['vacuum']> {
    this.#unpack();
    return super.vacuum(...args);
  }

  override toJSON(): ReturnType<MiniSearch<TrackRecord>['toJSON']> {
    this.#unpack();
    return super.toJSON();
  }

  override get termCount(): number {
    this.#unpack();
    return super.termCount;
  }

  /**
   * Builds what the ranking reads beside MiniSearch's tables now, so that the first search after
   * the index is put in place does not pay for it. A packed index needs nothing.
   */
  prepare(): void {
    if (!this.#packed) this.#columns ??= documentColumns(tablesOf(this));
  }

  get storedFields(): StoredFields {
    return this.#packed?.stored ?? storedFieldsOf(this._storedFields as unknown as ReadonlyMap<number, StoredTrack>);
  }

  ranked(query: string, options: SearchOptions): RankedMatches {
    const bounded = boundedQuery(query);
    const asked = this.#boundedFuzzy({ ...DEFAULT_SEARCH_OPTIONS, ...options });
    if (scoresDirectly(bounded, asked)) {
      // Postings of discarded documents are dropped by the search that meets them: MiniSearch's tables' job.
      const packed = this.#packed;
      if (packed?.live) {
        const scored = scorePacked(packed.index, this.#setup, bounded, asked);
        if (scored) return new RankedMatches(scored.ids, scored.scores, packed.stored);
      }
      this.#unpack();
      this.prepare();
      const scored = scoreQuery(tablesOf(this), this.#columns!, bounded, asked);
      if (scored) return new RankedMatches(scored.ids, scored.scores, this.storedFields);
    }
    return this.#rankedByOwnQuery(bounded, asked);
  }

  get #setup(): PackedSetup {
    const { _options: options, _fieldIds: fieldIds } = tablesOf(this);
    return { ...options, fieldIds };
  }

  #rankedByOwnQuery(query: string, options: SearchOptions): RankedMatches {
    this.#unpack();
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
