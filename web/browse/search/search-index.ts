// The in-memory full-text index of the enabled libraries' tracks: searching it, building it
// from the database, and taking it from the copy kept between runs.
import type { SearchOptions } from 'minisearch';
import { enabledLibraryIds, listAlbums, logTiming, musicDb, type TrackRecord } from '$db';
import { searchIndexState } from './index-state.svelte';
import { restoreSnapshot, takeSnapshot } from './index-snapshot';
import { NO_MATCHES, type RankedMatches, type SearchMatch } from './ranked-matches';
import { adoptBasis, claimBuildBasis, isCurrent, readCurrentStoredIndex, storeIndex, unchangedSince, type IndexBasis } from './stored-index';
import { TrackIndex } from './track-index';
import { yieldToPage } from './yield';

export { DEFAULT_SEARCH_OPTIONS, MAX_QUERY_TERMS, boundedQuery, tokenize } from './track-index';
export type { SearchMatch } from './ranked-matches';

export const SEARCH_OPERATION = 'searchIndex.search';
const SLOW_MS = 200;
const GROUP = 10;

/** Builds are numbered as they start; an index only ever gives way to one started after it. */
let builds = 0;

export class SearchIndex {
  #index = new TrackIndex();
  #build = 0;
  /** What the index in use was built from, when it was built from the database or a kept copy. */
  #basis: IndexBasis | undefined;

  get documentCount(): number {
    return this.#index.documentCount;
  }

  get basis(): IndexBasis | undefined {
    return this.#basis;
  }

  removeAll(): void {
    this.#index.removeAll();
    this.#basis = undefined;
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

  /** Puts a complete index in place of this one, unless a later build is already in place. */
  install(built: SearchIndex | TrackIndex, build: number, basis: IndexBasis | undefined): boolean {
    if (build < this.#build) return false;
    this.#index = built instanceof SearchIndex ? built.#index : built;
    this.#index.prepare();
    this.#build = build;
    this.#basis = basis;
    return true;
  }

  /** The matches of `query` in score order, each a record of its own. */
  search(query: string, options: SearchOptions = {}): SearchMatch[] {
    return this.#timed(query, options, () => this.#index.ranked(query, options).all());
  }

  /** The same matches, fields read from the index as they are needed (the search page's form). */
  rank(query: string, options: SearchOptions = {}): RankedMatches {
    return this.#timed(query, options, () => this.#index.ranked(query, options));
  }

  #timed<T>(query: string, options: SearchOptions, run: () => T): T {
    const started = performance.now();
    const answer = run();
    const duration = performance.now() - started;
    const params = { query, options: options ?? {} };
    void logTiming({ operation: SEARCH_OPERATION, params, duration }).catch(() => {});
    console.info('TELEMETRY |', duration, params);
    if (duration > SLOW_MS) console.warn('SLOW →', SEARCH_OPERATION, `${duration.toFixed(1)}ms`, params);
    return answer;
  }

  /** The index in use, for taking a snapshot of it. */
  get engine(): TrackIndex {
    return this.#index;
  }
}

export const searchIndex = new SearchIndex();
export { NO_MATCHES };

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

/**
 * Builds the index afresh from the tracks of the enabled libraries and puts it in place when it
 * is complete; searches meanwhile use the index there was. The program's own index is then kept
 * for the next start.
 */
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

async function rebuild(index: SearchIndex): Promise<{ tracks: number }> {
  const build = ++builds;
  const keep = index === searchIndex;
  const basis = keep ? await claimBuildBasis() : undefined;
  const fresh = new SearchIndex();
  const enabled = new Set(enabledLibraryIds());
  const albums = await listAlbums();
  const kept = new Set(albums.filter((a) => (a.libraryIds ?? []).some((id) => enabled.has(id))).map((a) => a.albumId));
  const tracks = (await readTracksDescending()).filter((t) => kept.has(t.albumId));
  console.debug('FuzzySearch loading tracks...', tracks.length);
  await fresh.addInGroups(tracks);
  // Packed before it is put in place: a fraction of the memory of its maps, and its own snapshot.
  await fresh.engine.pack();
  if (index.install(fresh, build, basis) && basis) await keepIndex(basis, fresh);
  return { tracks: fresh.documentCount };
}

/** A failure to keep the index costs the next start a rebuild, nothing else. */
async function keepIndex(basis: IndexBasis, built: SearchIndex): Promise<void> {
  try {
    await yieldToPage();
    await storeIndex(basis, () => takeSnapshot(built.engine));
  } catch (error) {
    console.warn('SEARCH INDEX | could not keep the index |', error);
  }
}

/**
 * The index taken from the copy kept with the database when that still matches the tracks, else
 * built afresh. Answers {tracks, restored}.
 */
async function restoreOrRebuild(index: SearchIndex): Promise<{ tracks: number; restored: boolean }> {
  if (index.basis && (await isCurrent(index.basis))) return { tracks: index.documentCount, restored: false };
  const stored = await readCurrentStoredIndex();
  if (stored) {
    const build = ++builds;
    try {
      const restored = new TrackIndex();
      await restoreSnapshot(restored, stored.snapshot);
      // A write of the program while it was read in (it renews the generation) leaves it of no use.
      if (unchangedSince(stored.basis)) {
        // A build started meanwhile is newer still and stays.
        if (!index.install(restored, build, stored.basis)) return { tracks: index.documentCount, restored: false };
        adoptBasis(stored.basis);
        return { tracks: restored.documentCount, restored: true };
      }
    } catch (error) {
      console.warn('SEARCH INDEX | kept index not usable |', error);
    }
  }
  return { ...(await rebuildSearchIndex(index)), restored: false };
}

let opening: Promise<{ tracks: number; restored: boolean }> | undefined;

export const SEARCH_READY_MARK = 'search-index-ready';

/**
 * Makes the program's index ready at start: the kept one when it is current, a rebuild when it is
 * missing, of another format or older than the tracks. Calls while one runs share it.
 */
export function openSearchIndex(): Promise<{ tracks: number; restored: boolean }> {
  if (opening) return opening;
  searchIndexState.started = true;
  searchIndexState.building++;
  opening = restoreOrRebuild(searchIndex).then((answer) => {
    // For measures of the start: the moment search became possible.
    performance.mark(SEARCH_READY_MARK, { detail: answer });
    return answer;
  }).finally(() => {
    opening = undefined;
    searchIndexState.building--;
    searchIndexState.version++;
  });
  return opening;
}

/**
 * Rebuilds the index unless it already holds what a rebuild would: after work that may change the
 * tracks the index reads without adding any of its own (a restore; an ingest that found nothing
 * new, yet registered a library whose albums a restore had put back). Waits for the start's
 * opening first, which reads the tracks anyway. Answers {tracks, rebuilt}.
 */
export async function refreshSearchIndex(index: SearchIndex = searchIndex): Promise<{ tracks: number; rebuilt: boolean }> {
  if (opening && index === searchIndex) await opening.catch(() => undefined);
  if (index.basis && (await isCurrent(index.basis))) return { tracks: index.documentCount, rebuilt: false };
  return { ...(await rebuildSearchIndex(index)), rebuilt: true };
}

/** The search page opened before anything made the index ready does it once itself. */
export function ensureSearchIndex(): void {
  if (!searchIndexState.started) void openSearchIndex().catch((error) => console.error('SEARCH INDEX | rebuild failed |', error));
}
