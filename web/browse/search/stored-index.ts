// The search index kept with the music database between runs, and whether a kept one still
// matches the tracks.
//
// A kept index is good when nothing it was built from has changed since: the tracks and albums
// (a generation mark, renewed before every write that changes a field the index reads, by
// whichever path it comes), the set of enabled libraries, and the row counts of both tables,
// which also catch rows written around the program's database handle. It lives in a database
// of its own beside the music database, so that the music database's tables, version and
// backups stay as they are.
import Dexie, { type Table } from 'dexie';
import { nanoid } from 'nanoid';
import { enabledLibraryIds, musicDb, watchChanges } from '$db';
import { readText, removeKey, writeText } from '$shell/storage';
import { STORED_FIELDS } from './ranked-matches';
import type { IndexSnapshot } from './index-snapshot';

/** What an index was built from. */
export interface IndexBasis {
  /** The tracks' generation mark when the reading began. */
  generation: string;
  /** Enabled library ids, sorted. */
  enabled: string[];
  tracks: number;
  albums: number;
}

interface StoredIndex {
  name: string;
  basis: IndexBasis;
  snapshot: IndexSnapshot;
  savedAt: string;
}

export const STORED_INDEX_DB = 'velmar-search';
const TRACKS_INDEX = 'tracks';

class SearchStore extends Dexie {
  indexes!: Table<StoredIndex, string>;

  constructor() {
    super(STORED_INDEX_DB);
    this.version(1).stores({ indexes: 'name' });
  }
}

const store = new SearchStore();

export const GENERATION_KEY = 'search-index-generation';

/**
 * Which generation an index of this page stands for. While it is the current one, writes are
 * compared with the rows they replace; once a write has changed something (or before the kept
 * index was looked at) there is nothing to keep up to date until the next build claims one.
 */
let claim: { generation: string } | 'unknown' | 'stale' = 'unknown';

function currentGeneration(): string | null {
  try {
    return readText(GENERATION_KEY);
  } catch {
    return null;
  }
}

/** A new mark; when it can't be written, none is left, which no kept index matches either. */
function renewGeneration(): string {
  const generation = nanoid();
  try {
    writeText(GENERATION_KEY, generation);
  } catch {
    removeKey(GENERATION_KEY);
  }
  return generation;
}

watchChanges({
  fields: { tracks: STORED_FIELDS, albums: ['libraryIds'] },
  listening: () => claim === 'unknown' || (claim !== 'stale' && currentGeneration() === claim.generation),
  changed: () => {
    renewGeneration();
    claim = 'stale';
  }
});

async function countRows(): Promise<{ tracks: number; albums: number }> {
  return musicDb.transaction('r', musicDb.tracks, musicDb.albums, async () => ({ tracks: await musicDb.tracks.count(), albums: await musicDb.albums.count() }));
}

/**
 * The basis of a build that starts reading now. Taken before the first read: a write that lands
 * during the reading then leaves the build older than the tracks, never the other way round.
 */
export async function claimBuildBasis(): Promise<IndexBasis> {
  const generation = renewGeneration();
  claim = { generation };
  const enabled = [...enabledLibraryIds()].sort();
  return { generation, enabled, ...(await countRows()) };
}

const sameList = (a: string[], b: string[]) => a.length === b.length && a.every((x, i) => x === b[i]);

/** Whether no write of the program since `basis` was taken changed what its index holds; reads nothing. */
export function unchangedSince(basis: IndexBasis): boolean {
  return basis.generation === currentGeneration() && sameList(basis.enabled, [...enabledLibraryIds()].sort());
}

const sameCounts = (basis: IndexBasis, counts: { tracks: number; albums: number }) => counts.tracks === basis.tracks && counts.albums === basis.albums;

/** Whether an index built on `basis` still holds what a build now would. */
export async function isCurrent(basis: IndexBasis): Promise<boolean> {
  return unchangedSince(basis) && sameCounts(basis, await countRows());
}

/**
 * The kept index when it still matches the tracks. The rows are counted while it is read: both
 * take a while over a large collection, and they are two databases.
 */
export async function readCurrentStoredIndex(): Promise<{ basis: IndexBasis; snapshot: IndexSnapshot } | undefined> {
  const [stored, counts] = await Promise.all([readStoredIndex(), countRows()]);
  return stored && unchangedSince(stored.basis) && sameCounts(stored.basis, counts) ? stored : undefined;
}

/** The kept index, when there is one. A store that can't be read counts as none. */
export async function readStoredIndex(): Promise<{ basis: IndexBasis; snapshot: IndexSnapshot } | undefined> {
  try {
    return await store.indexes.get(TRACKS_INDEX);
  } catch (error) {
    console.warn('SEARCH INDEX | kept index unreadable |', error);
    return undefined;
  }
}

/** From now on writes are compared against the index of `basis`, which this page uses. */
export function adoptBasis(basis: IndexBasis): void {
  if (currentGeneration() === basis.generation) claim = { generation: basis.generation };
}

/** Keeps the index of `basis` unless the tracks changed while it was built (it would be stale). */
export async function storeIndex(basis: IndexBasis, snapshot: () => Promise<IndexSnapshot>): Promise<boolean> {
  if (basis.generation !== currentGeneration()) return false;
  const taken = await snapshot();
  if (basis.generation !== currentGeneration()) return false;
  await store.indexes.put({ name: TRACKS_INDEX, basis, snapshot: taken, savedAt: new Date().toISOString() });
  return true;
}

/** Forgets the kept index (tests, and a store to be started afresh). */
export async function dropStoredIndex(): Promise<void> {
  await store.indexes.clear();
  claim = 'unknown';
}
