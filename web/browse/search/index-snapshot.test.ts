import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { generateCollection } from '$db/testing/collection';
import { SEARCH_BENCH_QUERIES } from '../../../tests/pages/browse/search-queries';
import { SNAPSHOT_ENGINE, SnapshotError, restoreSnapshot, takeSnapshot, type IndexSnapshot } from './index-snapshot';
import { TrackIndex } from './track-index';

function builtIndex(): TrackIndex {
  const { tracks } = generateCollection({ albums: 200, tracksPerAlbum: 10, vocabulary: 3000, seed: 4 });
  const index = new TrackIndex();
  const put = (t: (typeof tracks)[number]) => {
    index.noteTerms(t);
    if (index.has(t.trackId)) index.replace(t);
    else index.add(t);
  };
  tracks.forEach(put);
  // Replaced tracks (entries left behind), a track without an album field and one with a stored
  // field that is not a text. Few enough replacements (201 of 2,000) that MiniSearch's automatic
  // clean-up does not start: it would go on removing the left entries on timers while the
  // snapshot is taken and compared.
  tracks.filter((_, i) => i % 10 === 0).forEach((t) => put({ ...t, title: `${t.title} amber` }));
  put({ ...tracks[3], album: undefined, offline: true });
  expect(index.dirtCount).toBeGreaterThan(0);
  expect(index.isVacuuming).toBe(false);
  return index;
}

/** What IndexedDB hands back of a stored value. */
const throughStore = (snapshot: IndexSnapshot): IndexSnapshot => structuredClone(snapshot);

async function restored(snapshot: IndexSnapshot): Promise<TrackIndex> {
  const index = new TrackIndex();
  const { longestTerm } = await restoreSnapshot(index, throughStore(snapshot));
  index.tablesReplaced(longestTerm);
  return index;
}

describe('index snapshots', () => {
  it('restore an index that answers every query as the built one did, in every map\'s order', async () => {
    const built = builtIndex();
    const copy = await restored(await takeSnapshot(built));
    expect(copy.longestTerm).toBe(built.longestTerm);
    expect(JSON.stringify(copy)).toBe(JSON.stringify(built));
    for (const query of [...SEARCH_BENCH_QUERIES, 'amber', 'zzzz']) {
      // Both still hold the replaced tracks' old entries, so each search tidies both alike.
      const a = built.ranked(query, {});
      const b = copy.ranked(query, {});
      expect(b.length, query).toBe(a.length);
      for (let i = 0; i < a.length; i++) {
        expect([b.fields(i), b.score(i)], `${query} #${i}`).toEqual([a.fields(i), a.score(i)]);
      }
    }
  });

  // With many replaced documents MiniSearch tidies the index in the background while the copy
  // is being taken; the copy waits for that and holds the tidied index.
  it('wait for MiniSearch\'s tidying of many replaced documents to end', async () => {
    const built = builtIndex();
    const { tracks } = generateCollection({ albums: 200, tracksPerAlbum: 10, vocabulary: 3000, seed: 4 });
    tracks.filter((_, i) => i % 3 === 0).forEach((t) => built.replace({ ...t, title: `${t.title} stone` }));
    expect(built.isVacuuming).toBe(true);
    const copy = await restored(await takeSnapshot(built));
    expect(built.isVacuuming).toBe(false);
    expect(JSON.stringify(copy)).toBe(JSON.stringify(built));
  });

  it('give each document stored records of its own', async () => {
    const copy = await restored(await takeSnapshot(builtIndex()));
    // Track numbers repeat from album to album, so the snapshot holds each once.
    const stored = [...copy.storedFields.values()];
    const first = stored[0];
    const twin = stored.find((s) => s !== first && JSON.stringify(s.track) === JSON.stringify(first.track))!;
    expect(twin.track).toEqual(first.track);
    expect(twin.track).not.toBe(first.track);
  });

  it.each([
    ['another format', (s: IndexSnapshot) => ({ ...s, format: s.format + 1 })],
    ['another engine', (s: IndexSnapshot) => ({ ...s, engine: 'minisearch 6.0.0' })],
    ['other fields', (s: IndexSnapshot) => ({ ...s, fieldIds: { title: 0, artist: 1 } })],
    ['postings cut short', (s: IndexSnapshot) => ({ ...s, postings: s.postings.slice(0, s.postings.length - 3) })],
    ['postings left over', (s: IndexSnapshot) => ({ ...s, postings: Uint32Array.from([...s.postings, 1]) })],
    ['documents cut short', (s: IndexSnapshot) => ({ ...s, documents: s.documents.slice(0, s.documents.length - 1) })],
    ['a text beyond the list', (s: IndexSnapshot) => ({ ...s, texts: '[]' })]
  ])('are refused with %s', async (_case, spoil) => {
    const snapshot = await takeSnapshot(builtIndex());
    await expect(restoreSnapshot(new TrackIndex(), spoil(snapshot))).rejects.toBeInstanceOf(SnapshotError);
  });

  // A snapshot copies MiniSearch's private tables: another release must come with a new format.
  it('name the MiniSearch release that is installed', () => {
    const { version } = JSON.parse(readFileSync('node_modules/minisearch/package.json', 'utf8'));
    expect(SNAPSHOT_ENGINE).toBe(`minisearch ${version}`);
  });
});
