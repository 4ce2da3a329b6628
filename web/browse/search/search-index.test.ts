import { beforeEach, describe, expect, it, vi } from 'vitest';
import { addLibrary, loadLibraryRegistry, musicDb, type AlbumRecord, type TrackRecord } from '$db';
import { freshMusicDb } from '$db/testing/reset';
import MiniSearch from 'minisearch';
import { generateCollection } from '$db/testing/collection';
import { yieldToPage } from './yield';
import { DEFAULT_SEARCH_OPTIONS, MAX_QUERY_TERMS, SearchIndex, rebuildSearchIndex, SEARCH_OPERATION, tokenize } from './search-index';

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

  it('searches a pasted text of thousands of characters by its first terms, with no fuzzy search no indexed word can meet', () => {
    const specs: Array<{ term: string; fuzzy: unknown }> = [];
    // Each term's own search is replaced, so that the measure of work is the list of searches asked for.
    const spy = vi.spyOn(MiniSearch.prototype as never, 'executeQuerySpec').mockImplementation(((spec: { term: string; fuzzy: unknown }) => {
      specs.push(spec);
      return new Map();
    }) as never);
    const text = `${'x'.repeat(30000)} ${'blue moon '.repeat(3000)}`;
    index.search(text);
    spy.mockRestore();
    expect(specs).toHaveLength(MAX_QUERY_TERMS);
    expect(specs[0]).toEqual(expect.objectContaining({ term: 'x'.repeat(30000), fuzzy: false }));
    expect(specs.slice(1).map((s) => [s.term, s.fuzzy])).toEqual(Array.from({ length: MAX_QUERY_TERMS - 1 }, (_, i) => [i % 2 ? 'moon' : 'blue', 0.2]));
    // What it finds is what its first terms find.
    const first = ['x'.repeat(30000), ...Array.from({ length: MAX_QUERY_TERMS - 1 }, (_, i) => (i % 2 ? 'moon' : 'blue'))].join(' ');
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

  it('lets other work run between groups while it builds', async () => {
    addLibrary({ libraryId: 'on', type: 'filesystem', enabled: true });
    await musicDb.albums.put(album('a', ['on']));
    await musicDb.tracks.bulkPut(Array.from({ length: 200 }, (_, i) => track(`t${i}`, 'a', { title: `t ${i}` })));
    const index = new SearchIndex();
    const seen: number[] = [];
    let done = false;
    const building = rebuildSearchIndex(index).finally(() => (done = true));
    const probe = (async () => {
      while (!done) {
        await yieldToPage();
        seen.push(index.documentCount);
      }
    })();
    await building;
    await probe;
    expect(seen.some((n) => n > 0 && n < 200)).toBe(true);
  });
});
