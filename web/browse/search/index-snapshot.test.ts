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
  await restoreSnapshot(index, throughStore(snapshot));
  return index;
}

describe('index snapshots', () => {
  it('restore an index that answers every query as the built one did, in every map\'s order', async () => {
    const built = builtIndex();
    const copy = await restored(await takeSnapshot(built));
    expect(copy.packed).toBeDefined();
    expect(copy.longestTerm).toBe(built.longestTerm);
    expect(copy.documentCount).toBe(built.documentCount);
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
    const live = Array.from({ length: 40 }, (_, docId) => docId).filter((docId) => copy.packed!.documentIds[docId] !== 0);
    const stored = live.map((docId) => copy.storedFields.record(docId));
    const first = stored[0];
    const twin = stored.find((s) => s !== first && JSON.stringify(s.track) === JSON.stringify(first.track))!;
    expect(twin.track).toEqual(first.track);
    expect(twin.track).not.toBe(first.track);
    expect(copy.storedFields.record(live[0]).track).not.toBe(first.track);
  });

  // A packed index (the form every complete index of the program takes) is its own snapshot.
  it('of a packed index restore the same index', async () => {
    const built = builtIndex();
    const json = JSON.stringify(built);
    await built.pack();
    const copy = await restored(await takeSnapshot(built));
    expect(JSON.stringify(copy)).toBe(json);
  });

  const withTargets = (s: IndexSnapshot, change: (targets: Int32Array) => void) => {
    const targets = s.targets.slice();
    change(targets);
    return { ...s, targets };
  };
  it.each([
    ['another format', (s: IndexSnapshot) => ({ ...s, format: s.format + 1 })],
    ['the first format', (s: IndexSnapshot) => ({ ...s, format: 1 })],
    ['the packed format kept before', (s: IndexSnapshot) => ({ ...s, format: 2 })],
    ['another engine', (s: IndexSnapshot) => ({ ...s, engine: 'minisearch 6.0.0' })],
    ['other fields', (s: IndexSnapshot) => ({ ...s, fieldIds: { title: 0, artist: 1 } })],
    ['postings cut short', (s: IndexSnapshot) => ({ ...s, postingDocs: s.postingDocs.slice(0, s.postingDocs.length - 3) })],
    ['postings of no document', (s: IndexSnapshot) => ({ ...s, postingDocs: s.postingDocs.map((d, i) => (i === 5 ? s.nextId : d)) })],
    ['postings beyond the list', (s: IndexSnapshot) => ({ ...s, postingCounts: s.postingCounts.map((n) => (n ? n + s.postingDocs.length : 0)) })],
    ['a tree that loops', (s: IndexSnapshot) => withTargets(s, (t) => { t[t.findLastIndex((x) => x > 0)] = 0; })],
    ['a term entered twice', (s: IndexSnapshot) => withTargets(s, (t) => { const leaves = [...t.keys()].filter((e) => t[e] < 0); t[leaves[1]] = t[leaves[0]]; })],
    ['keys cut short', (s: IndexSnapshot) => ({ ...s, keys: s.keys.slice(1) })],
    ['own texts cut short', (s: IndexSnapshot) => ({ ...s, ownTexts: s.ownTexts.slice(1) })],
    ['own texts out of order', (s: IndexSnapshot) => ({ ...s, ownTextEnds: s.ownTextEnds.map((end, j) => (j === 3 ? 0 : end)) })],
    ['documents cut short', (s: IndexSnapshot) => ({ ...s, documentIds: s.documentIds.slice(0, s.documentIds.length - 1) })],
    ['a text beyond the list', (s: IndexSnapshot) => ({ ...s, texts: '[]' })],
    ['a stored value beyond the list', (s: IndexSnapshot) => ({ ...s, values: '[]' })],
    ['texts that are not JSON', (s: IndexSnapshot) => ({ ...s, texts: '[' })],
    ['a list where numbers belong', (s: IndexSnapshot) => ({ ...s, fieldLengths: [...s.fieldLengths] as unknown as Uint32Array })]
  ])('are refused with %s', async (_case, spoil) => {
    const snapshot = await takeSnapshot(builtIndex());
    await expect(restoreSnapshot(new TrackIndex(), throughStore(snapshot))).resolves.toBeUndefined();
    await expect(restoreSnapshot(new TrackIndex(), spoil(throughStore(snapshot)))).rejects.toBeInstanceOf(SnapshotError);
  });

  // A snapshot copies MiniSearch's private tables: another release must come with a new format.
  it('name the MiniSearch release that is installed', () => {
    const { version } = JSON.parse(readFileSync('node_modules/minisearch/package.json', 'utf8'));
    expect(SNAPSHOT_ENGINE).toBe(`minisearch ${version}`);
  });
});
