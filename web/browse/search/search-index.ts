// The in-memory full-text index of the enabled libraries' tracks.
import MiniSearch, { type SearchOptions } from 'minisearch';
import { enabledLibraryIds, listAlbums, logTiming, musicDb, type TrackRecord } from '$db';
import { searchIndexState } from './index-state.svelte';
import { yieldToPage } from './yield';

export const SEARCH_OPERATION = 'searchIndex.search';
const SLOW_MS = 200;
const GROUP = 10;

const INDEXED = ['title', 'album', 'artist'] as const;
const STORED = ['href', 'title', 'album', 'artist', 'track', 'trackId', 'albumId', 'artistId', 'offline'] as const;

/** Line breaks, space separators and punctuation split terms. */
const SEPARATORS = /[\n\r\p{Z}\p{P}]+/u;

export function tokenize(text: string): string[] {
  return text.split(SEPARATORS).filter((t) => t !== '');
}

export const DEFAULT_SEARCH_OPTIONS: SearchOptions = { prefix: true, fuzzy: 0.2, combineWith: 'OR' };

export type SearchMatch = Pick<TrackRecord, (typeof STORED)[number]> & { score: number };

type RawResults = Map<number, { score: number; terms: string[] }>;

/**
 * A query's terms beyond this many are not searched. Every term is a search of its own over the
 * whole index, so a pasted text of thousands of words would keep the page busy for seconds;
 * nobody types a query of this many words.
 */
export const MAX_QUERY_TERMS = 12;

const processTerm = (term: string) => term.toLowerCase() || null;

/**
 * MiniSearch's own `search` builds a result object per match with the matched terms and the
 * stored fields copied in; the page copied them once more. On a short prefix that matches most
 * of the collection those copies cost more than the scoring. This index takes the scored matches
 * straight from the query and builds each answer once from the stored fields. Scores and order
 * are those of `search`: the score times the number of matched query terms, best first, ties in
 * the order the query found them.
 *
 * It also bounds the work of a very long query without changing what it finds: a fuzzy search
 * of a term costs memory and time by the square of its length, yet no indexed term can lie
 * within the edit distance of a query term that is longer than every indexed term by more than
 * that distance, so such a term is looked up exactly and by prefix only.
 */
class TrackIndex extends MiniSearch<TrackRecord> {
  /** The length of the longest term ever indexed since the last `removeAll`: an upper bound. */
  longestTerm = 0;

  noteTerms(track: TrackRecord): void {
    for (const field of INDEXED) {
      const value = track[field];
      if (value === undefined || value === null) continue;
      for (const term of tokenize(String(value))) this.longestTerm = Math.max(this.longestTerm, processTerm(term)?.length ?? 0);
    }
  }

  matches(query: string, options: SearchOptions): SearchMatch[] {
    const raw = (this as unknown as { executeQuery(q: string, o: SearchOptions): RawResults }).executeQuery(
      boundedQuery(query), this.#boundedFuzzy(options)
    );
    const matches: SearchMatch[] = [];
    for (const [docId, { score, terms }] of raw) {
      matches.push({ score: score * (terms.length || 1), ...this._storedFields.get(docId) } as SearchMatch);
    }
    return matches.sort(byScore);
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

/** MiniSearch's own cap on a fuzzy term's edit distance. */
const DEFAULT_MAX_FUZZY = 6;

/** The query cut to its first `MAX_QUERY_TERMS` terms; an ordinary query comes back unchanged. */
export function boundedQuery(query: string): string {
  const terms = tokenize(query);
  if (terms.length <= MAX_QUERY_TERMS) return query;
  return terms.slice(0, MAX_QUERY_TERMS).join(' ');
}

const byScore = (a: SearchMatch, b: SearchMatch) => b.score - a.score;

function createIndex() {
  return new TrackIndex({
    idField: 'trackId',
    fields: [...INDEXED],
    storeFields: [...STORED],
    tokenize,
    processTerm,
    searchOptions: DEFAULT_SEARCH_OPTIONS
  });
}

export class SearchIndex {
  #index = createIndex();

  get documentCount(): number {
    return this.#index.documentCount;
  }

  removeAll(): void {
    this.#index.removeAll();
    this.#index.longestTerm = 0;
  }

  /** Adds one track; a track already present replaces its old entry. */
  put(track: TrackRecord): void {
    this.#index.noteTerms(track);
    if (this.#index.has(track.trackId)) this.#index.replace(track);
    else this.#index.add(track);
  }

  async addInGroups(tracks: TrackRecord[], group = GROUP): Promise<void> {
    for (let i = 0; i < tracks.length; i += group) {
      for (const track of tracks.slice(i, i + group)) this.put(track);
      await yieldToPage();
    }
  }

  search(query: string, options: SearchOptions = {}): SearchMatch[] {
    const started = performance.now();
    const matches = this.#index.matches(query, { ...DEFAULT_SEARCH_OPTIONS, ...options });
    const duration = performance.now() - started;
    const params = { query, options: options ?? {} };
    void logTiming({ operation: SEARCH_OPERATION, params, duration }).catch(() => {});
    console.info('TELEMETRY |', duration, params);
    if (duration > SLOW_MS) console.warn('SLOW →', SEARCH_OPERATION, `${duration.toFixed(1)}ms`, params);
    return matches;
  }
}

export const searchIndex = new SearchIndex();

const READ_PAGE = 2000;

/**
 * Every track, track id descending, read a page at a time: one read of a large table would keep
 * the page busy decoding it in a single stretch.
 */
async function readTracksDescending(): Promise<TrackRecord[]> {
  const all: TrackRecord[] = [];
  let below: string | undefined;
  for (;;) {
    const query = below === undefined ? musicDb.tracks.orderBy('trackId') : musicDb.tracks.where('trackId').below(below);
    const page = await query.reverse().limit(READ_PAGE).toArray();
    all.push(...page);
    if (page.length < READ_PAGE) return all;
    below = page[page.length - 1].trackId;
    await yieldToPage();
  }
}

export async function rebuildSearchIndex(index: SearchIndex = searchIndex): Promise<{ tracks: number }> {
  searchIndexState.started = true;
  searchIndexState.building++;
  try {
    return await rebuild(index);
  } finally {
    searchIndexState.building--;
    searchIndexState.version++;
  }
}

/** The search page opened before anything built the index builds it once itself. */
export function ensureSearchIndex(): void {
  if (!searchIndexState.started) void rebuildSearchIndex().catch((error) => console.error('SEARCH INDEX | rebuild failed |', error));
}

async function rebuild(index: SearchIndex): Promise<{ tracks: number }> {
  index.removeAll();
  const enabled = new Set(enabledLibraryIds());
  const albums = await listAlbums();
  const kept = new Set(albums.filter((a) => (a.libraryIds ?? []).some((id) => enabled.has(id))).map((a) => a.albumId));
  const tracks = (await readTracksDescending()).filter((t) => kept.has(t.albumId));
  console.debug('FuzzySearch loading tracks...', tracks.length);
  await index.addInGroups(tracks);
  return { tracks: index.documentCount };
}
