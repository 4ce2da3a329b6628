import { beforeEach, describe, expect, it, vi } from 'vitest';
import { addLibrary, loadLibraryRegistry, musicDb, type AlbumRecord, type TrackRecord } from '$db';
import { freshMusicDb } from '$db/testing/reset';
import MiniSearch from 'minisearch';
import { generateCollection } from '$db/testing/collection';
import { yieldToPage } from './yield';
import { restoreSnapshot, takeSnapshot } from './index-snapshot';
import { TrackIndex } from './track-index';
import { DEFAULT_SEARCH_OPTIONS, MAX_QUERY_TERMS, SearchIndex, boundedQuery, rebuildSearchIndex, SEARCH_OPERATION, tokenize } from './search-index';
import { ONE_LONG_WORD, PASTED_QUERY, SEARCH_BENCH_QUERIES } from '../../../tests/pages/browse/search-queries';

const album = (albumId: string, libraryIds: string[]): AlbumRecord => ({ albumId, indexType: 'album', albumartists: [], tracks: 1, libraryIds, libraryId: libraryIds[0] });
const track = (trackId: string, albumId: string, fields: Partial<TrackRecord> = {}): TrackRecord => ({
  trackId, indexType: 'track', albumId, artists: [], track: { no: 1 }, disk: { no: 1 }, ...fields
});

beforeEach(async () => {
  await freshMusicDb();
  localStorage.clear();
  await loadLibraryRegistry({ reload: true });
});

describe('terms', () => {
  it.each([
    ['Hello, World!', ['Hello', 'World']],
    ['one\ntwo\u00a0three—four', ['one', 'two', 'three', 'four']],
    ['...', []],
    ['AC/DC: Live', ['AC', 'DC', 'Live']]
  ])('%j splits into %j', (text, terms) => expect(tokenize(text)).toEqual(terms));
});

describe('searchIndex', () => {
  const index = new SearchIndex();
  beforeEach(() => {
    index.removeAll();
    for (const t of [
      track('t1', 'a1', { title: 'Moonlight Sonata', album: 'Piano Works', artist: 'Beethoven' }),
      track('t2', 'a1', { title: 'Mood Indigo', album: 'Jazz Hour', artist: 'Ellington' }),
      track('t3', 'a2', { title: 'Blue Moon', album: 'Standards', artist: 'Holiday', track: { no: 3 } }),
      track('t4', 'a2', { title: 'Mold', artist: 'Nobody' })
    ]) index.put(t);
  });

  it.each([
    ['prefix of a longer word, and one edit', 'Moon', ['t1', 't2', 't3']],
    ['one edit in four letters', 'Moox', ['t2', 't3']],
    ['album field', 'piano', ['t1']],
    ['artist field', 'ellington', ['t2']],
    ['either of two words', 'indigo standards', ['t2', 't3']],
    ['punctuation only', '?!', []]
  ])('%s: %j', (_name, query, ids) => {
    expect(new Set(index.search(query).map((m) => m.trackId))).toEqual(new Set(ids));
  });

  it('hands back the stored fields with a score, best first, and leaves absent fields out', () => {
    const [best, ...rest] = index.search('blue moon');
    expect(best).toMatchObject({ trackId: 't3', albumId: 'a2', title: 'Blue Moon', track: { no: 3 } });
    expect(rest.every((m) => m.score <= best.score)).toBe(true);
    expect(index.search('mold')[0]).not.toHaveProperty('album');
  });

  // The index takes its matches from below MiniSearch's own `search`; an upgrade of the library
  // that changed what lies there shows here.
  it('answers what MiniSearch itself would: the same tracks, scores and order', () => {
    const { tracks } = generateCollection({ albums: 40, tracksPerAlbum: 5, vocabulary: 300 });
    const own = new SearchIndex();
    for (const t of tracks) own.put(t);
    const plain = new MiniSearch<TrackRecord>({
      idField: 'trackId', fields: ['title', 'album', 'artist'], tokenize, processTerm: (t) => t.toLowerCase() || null, searchOptions: DEFAULT_SEARCH_OPTIONS
    });
    plain.addAll(tracks);
    const longest = tracks.flatMap((t) => tokenize(`${t.title} ${t.album} ${t.artist}`)).reduce((a, b) => (b.length > a.length ? b : a), '');
    const twelveWords = tracks.slice(0, 12).map((t) => tokenize(String(t.title))[0]).join(' ');
    expect(tokenize(twelveWords)).toHaveLength(MAX_QUERY_TERMS);
    for (const query of [
      'b', 'st', 'blue', 'nigth', 'zzzz', String(tracks[7].title), `${tracks[3].title} ${tracks[9].album}`, twelveWords,
      // Around the length beyond which no fuzzy search is needed: the longest word and a few letters more.
      `${longest}xxxxx`, `${longest}xxxxxx`, `${longest}xxxxxxx`, `${longest.slice(1)}xxxxxxxx`
    ]) {
      const expected = plain.search(query).map((r) => [r.id, r.score]);
      expect(own.search(query).map((m) => [m.trackId, m.score]), query).toEqual(expected);
    }
    expect(own.search('b').length).toBeGreaterThan(10);
  });

  // The same once the index is packed: its own walks of the term tree, down to the edit-distance
  // matrix of a term longer than a byte can count (MiniSearch's matrix is one of bytes).
  it('answers what MiniSearch itself would once packed, also near a term of 300 letters', async () => {
    const { tracks } = generateCollection({ albums: 40, tracksPerAlbum: 5, vocabulary: 300 });
    const long = 'ab'.repeat(150);
    const all = [...tracks, track('long', 'a9', { title: `${long} night`, artist: `${long.slice(0, 280)}x` })];
    const own = new SearchIndex();
    for (const t of all) own.put(t);
    await own.engine.pack();
    expect(own.engine.packed).toBeDefined();
    const plain = new MiniSearch<TrackRecord>({
      idField: 'trackId', fields: ['title', 'album', 'artist'], tokenize, processTerm: (t) => t.toLowerCase() || null, searchOptions: DEFAULT_SEARCH_OPTIONS
    });
    plain.addAll(all);
    for (const query of [
      'b', 'st', 'blue', 'nigth', 'zzzz', 'a', 'ab', String(tracks[7].title), `${tracks[3].title} ${tracks[9].album}`,
      long, `${long.slice(0, 299)}c`, `${long.slice(0, 297)}`, `x${long}`, `${long.slice(0, 280)}`, `${long}abababab`
    ]) {
      const expected = plain.search(query).map((r) => [r.id, r.score]);
      expect(own.search(query).map((m) => [m.trackId, m.score]), query.slice(0, 40)).toEqual(expected);
    }
    expect(own.search(`${long.slice(0, 299)}c`).map((m) => m.trackId)).toContain('long');
    expect(own.engine.packed).toBeDefined();
  });

  it('searches a pasted text of thousands of characters by its first terms, with no fuzzy search no indexed word can meet', () => {
    // The costly steps of a term's search are the walks of the term tree: by prefix for every
    // term, by edit distance for a fuzzy one. What they are asked for measures the work.
    const tree = Object.getPrototypeOf((new MiniSearch({ fields: ['x'] }) as unknown as { _index: object })._index);
    const prefixes: string[] = [];
    const fuzzy: string[] = [];
    const byPrefix = vi.spyOn(tree, 'atPrefix').mockImplementation(((term: string) => (prefixes.push(term), new Map())) as never);
    const byDistance = vi.spyOn(tree, 'fuzzyGet').mockImplementation(((term: string) => (fuzzy.push(term), new Map())) as never);
    const text = `${'x'.repeat(30000)} ${'blue moon '.repeat(3000)}`;
    index.search(text);
    byPrefix.mockRestore();
    byDistance.mockRestore();
    const words = Array.from({ length: MAX_QUERY_TERMS - 1 }, (_, i) => (i % 2 ? 'moon' : 'blue'));
    expect(prefixes).toEqual(['x'.repeat(30000), ...words]);
    expect(fuzzy).toEqual(words);
    // What it finds is what its first terms find.
    const first = ['x'.repeat(30000), ...words].join(' ');
    expect(index.search(text)).toEqual(index.search(first));
    expect(index.search(text).map((m) => m.trackId)).toContain('t3');
  });
  it('indexing a track again replaces its entry', () => {
    index.put(track('t4', 'a2', { title: 'Renamed' }));
    expect(index.documentCount).toBe(4);
    expect(index.search('mold').map((m) => m.trackId)).not.toContain('t4');
    expect(index.search('renamed').map((m) => m.trackId)).toEqual(['t4']);
  });

  it('times every search into the log table, flagging none as slow for a quick one', async () => {
    index.search('moon', { fuzzy: false });
    await new Promise((r) => setTimeout(r, 50));
    const rows = await musicDb.logs.where('operation').equals(SEARCH_OPERATION).toArray();
    expect(rows).toHaveLength(1);
    expect(JSON.parse(rows[0].params)).toEqual({ query: 'moon', options: { fuzzy: false } });
    expect(rows[0].slow).toBe(false);
  });
});

// The index scores queries itself, below MiniSearch's `search`; these hold it to the same answers
// to the last bit, on a collection named like a real one, for the benchmark's queries.
describe('ranking over the benchmark\'s queries', () => {
  const { tracks } = generateCollection({ albums: 400, tracksPerAlbum: 10, vocabulary: 8000, seed: 1 });
  const plainIndex = () => new MiniSearch<TrackRecord>({
    idField: 'trackId', fields: ['title', 'album', 'artist'], storeFields: ['trackId'], tokenize, processTerm: (t) => t.toLowerCase() || null, searchOptions: DEFAULT_SEARCH_OPTIONS
  });
  const queries = [...SEARCH_BENCH_QUERIES, 'blue blue night', 'Night-River!', PASTED_QUERY, ONE_LONG_WORD];
  // Each search of a dirty index tidies it, and the next one is weighted on the tidier index:
  // the two go through the same states in step.
  const expectSameAnswers = (own: SearchIndex, plain: MiniSearch<TrackRecord>) => {
    const expected = (query: string) => plain.search(boundedQuery(query)).map((r) => [r.id, r.score]);
    for (const query of queries) {
      const label = query.slice(0, 40);
      let answer = expected(query);
      expect(own.search(query).map((m) => [m.trackId, m.score]), label).toEqual(answer);
      answer = expected(query);
      const ranked = own.rank(query);
      expect(Array.from({ length: ranked.length }, (_, i) => [ranked.fields(i).trackId, ranked.score(i)]), label).toEqual(answer);
    }
  };

  it('answers each with MiniSearch\'s own tracks, scores and order', () => {
    const own = new SearchIndex();
    for (const t of tracks) own.put(t);
    const plain = plainIndex();
    plain.addAll(tracks);
    expect(own.search('b').length).toBeGreaterThan(1000);
    expectSameAnswers(own, plain);
  });

  // Every complete index of the program is packed, and a kept one is restored packed; a track
  // put into a packed index unpacks it into MiniSearch's tables as they were.
  it('answers each alike once packed, after a round trip through a snapshot, and after tracks change in a packed index', async () => {
    const own = new SearchIndex();
    for (const t of tracks) own.put(t);
    await own.engine.pack();
    const plain = plainIndex();
    plain.addAll(tracks);
    expectSameAnswers(own, plain);
    expect(own.engine.packed).toBeDefined();

    const copy = new TrackIndex();
    await restoreSnapshot(copy, structuredClone(await takeSnapshot(own.engine)));
    const restored = new SearchIndex();
    restored.install(copy, 0, undefined);
    expectSameAnswers(restored, plain);
    expect(copy.packed).toBeDefined();

    // Few enough replacements that MiniSearch's automatic clean-up does not start.
    const added = generateCollection({ albums: 20, tracksPerAlbum: 10, vocabulary: 8000, seed: 2 }).tracks;
    const renamed = tracks.filter((_, i) => i % 40 === 0).map((t) => ({ ...t, title: `${t.title} blue`, album: 'Stone' }));
    const removed = tracks.filter((_, i) => i % 40 === 1);
    for (const index of [own, restored]) {
      for (const t of [...added, ...renamed]) index.put(t);
      for (const t of removed) index.engine.remove(t);
      expect(index.engine.packed).toBeUndefined();
    }
    for (const t of added) plain.add(t);
    for (const t of renamed) plain.replace(t);
    for (const t of removed) plain.remove(t);
    expect(plain.dirtCount).toBeGreaterThan(0);
    expect(plain.isVacuuming).toBe(false);
    expectSameAnswers(own, plain);
    // Packed again with the replaced tracks' old entries, which the next searches drop as MiniSearch's do.
    await restored.engine.pack();
    expect(restored.engine.packed).toBeDefined();
    const fresh = plainIndex();
    for (const t of tracks) fresh.add(t);
    for (const t of added) fresh.add(t);
    for (const t of renamed) fresh.replace(t);
    for (const t of removed) fresh.remove(t);
    expectSameAnswers(restored, fresh);
  });

  // Replaced tracks leave their old entries behind until a search meets and drops them, which
  // changes the weights of the rest of that term; both indexes must go through it alike.
  it('does so too while replaced tracks have left old entries behind', () => {
    const own = new SearchIndex();
    const plain = plainIndex();
    for (const t of tracks) {
      own.put(t);
      plain.add(t);
    }
    for (const t of tracks.filter((_, i) => i % 7 === 0)) {
      const renamed = { ...t, title: `${t.title} blue`, album: 'Stone' };
      own.put(renamed);
      plain.replace(renamed);
    }
    expect(plain.dirtCount).toBeGreaterThan(0);
    expectSameAnswers(own, plain);
  });
});

describe('rebuildSearchIndex', () => {
  it('indexes the tracks of albums in an enabled library, also when the album is in a disabled one too', async () => {
    addLibrary({ libraryId: 'on', type: 'filesystem', enabled: true });
    addLibrary({ libraryId: 'off', type: 'filesystem', enabled: false });
    await musicDb.albums.bulkPut([album('both', ['off', 'on']), album('offOnly', ['off'])]);
    await musicDb.tracks.bulkPut([
      ...Array.from({ length: 25 }, (_, i) => track(`b${i}`, 'both', { title: `song ${i}` })),
      track('x', 'offOnly', { title: 'hidden' })
    ]);
    const index = new SearchIndex();
    expect(await rebuildSearchIndex(index)).toEqual({ tracks: 25 });
    expect(index.search('hidden')).toEqual([]);
    // Starting from scratch each time: two rebuilds in a row still index each track once.
    await Promise.all([rebuildSearchIndex(index), rebuildSearchIndex(index)]);
    expect(index.documentCount).toBe(25);
  });

  it('answers 0 without an enabled library', async () => {
    await musicDb.albums.put(album('a', ['gone']));
    await musicDb.tracks.put(track('t', 'a', { title: 'x' }));
    expect(await rebuildSearchIndex(new SearchIndex())).toEqual({ tracks: 0 });
  });

  it('lets other work run between groups while it builds, and searches meanwhile find what the index held', async () => {
    addLibrary({ libraryId: 'on', type: 'filesystem', enabled: true });
    await musicDb.albums.put(album('a', ['on']));
    await musicDb.tracks.bulkPut(Array.from({ length: 200 }, (_, i) => track(`t${i}`, 'a', { title: `t ${i}` })));
    const index = new SearchIndex();
    index.put(track('old', 'a', { title: 'before' }));
    const seen: number[] = [];
    let done = false;
    const building = rebuildSearchIndex(index).finally(() => (done = true));
    const probe = (async () => {
      while (!done) {
        await yieldToPage();
        seen.push(index.search('before').length);
      }
    })();
    await building;
    await probe;
    // Many turns of other work, each finding the previous index complete.
    expect(seen.length).toBeGreaterThan(10);
    expect(seen.slice(0, -1).every((n) => n === 1)).toBe(true);
    expect(index.search('before')).toEqual([]);
    expect(index.documentCount).toBe(200);
  });
});
