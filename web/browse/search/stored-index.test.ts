// The index kept between runs: each start is a fresh load of the modules over the same
// IndexedDB and localStorage, as a new page of the program would be.
import Dexie from 'dexie';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { AlbumRecord, TrackRecord } from '$db';
import { DB_NAME } from '$db';
import { GENERATION_KEY, STORED_INDEX_DB } from './stored-index';

const album = (albumId: string, libraryIds: string[]): AlbumRecord => ({ albumId, indexType: 'album', albumartists: [], tracks: 1, libraryIds, libraryId: libraryIds[0] });
const track = (trackId: string, albumId: string, title: string): TrackRecord => ({
  trackId, indexType: 'track', albumId, artists: [], track: { no: 1 }, disk: { no: 1 }, title
});

async function startPage() {
  vi.resetModules();
  const db = await import('$db');
  await db.loadLibraryRegistry({ reload: true });
  const search = await import('./search-index');
  return { db, search };
}
type Page = Awaited<ReturnType<typeof startPage>>;

const found = (page: Page, query: string) => page.search.searchIndex.search(query).map((m) => m.trackId).sort();

beforeEach(async () => {
  localStorage.clear();
  await Dexie.delete(DB_NAME);
  await Dexie.delete(STORED_INDEX_DB);
  const { db } = await startPage();
  db.addLibrary({ libraryId: 'on', type: 'filesystem', enabled: true });
  db.addLibrary({ libraryId: 'other', type: 'filesystem', enabled: true });
  await db.musicDb.albums.bulkPut([album('a1', ['on']), album('a2', ['other'])]);
  await db.musicDb.tracks.bulkPut([track('t1', 'a1', 'Harbour Lights'), track('t2', 'a1', 'Low Tide'), track('t3', 'a2', 'Harbour Wall')]);
});

/** A first start, which builds and keeps the index. */
async function firstStart(): Promise<Page> {
  const page = await startPage();
  expect(await page.search.openSearchIndex()).toEqual({ tracks: 3, restored: false });
  return page;
}

describe('the kept search index', () => {
  it('is taken at the next start instead of a rebuild, and answers as the built one did', async () => {
    const first = await firstStart();
    const built = first.search.searchIndex.search('harbour');
    const next = await startPage();
    expect(await next.search.openSearchIndex()).toEqual({ tracks: 3, restored: true });
    expect(next.search.searchIndex.search('harbour')).toEqual(built);
    // And at the one after.
    expect(await (await startPage()).search.openSearchIndex()).toEqual({ tracks: 3, restored: true });
  });

  const raw = async (store: string, row: object) => {
    const idb = await new Promise<IDBDatabase>((ok, fail) => { const r = indexedDB.open(DB_NAME); r.onsuccess = () => ok(r.result); r.onerror = () => fail(r.error); });
    await new Promise((ok, fail) => { const tx = idb.transaction(store, 'readwrite'); tx.objectStore(store).put(row); tx.oncomplete = ok; tx.onerror = () => fail(tx.error); });
    idb.close();
  };

  // What happened between the two starts, whether the kept index may still serve, and a query
  // with what it must find afterwards.
  it.each<[string, (page: Page) => Promise<unknown>, boolean, string, string[]]>([
    ['nothing', async () => {}, true, 'harbour', ['t1', 't3']],
    ['a track written again with the same values', (p) => p.db.musicDb.tracks.put(track('t2', 'a1', 'Low Tide')), true, 'tide', ['t2']],
    ['a track field the index does not read', (p) => p.db.updateTrack('t1', { duration: 200 }), true, 'lights', ['t1']],
    ['an album field the index does not read', (p) => p.db.updateAlbum('a1', { genre: 'folk' }), true, 'harbour', ['t1', 't3']],
    ['a sync document of rows it already has', async (p) => p.db.importSyncData(await p.db.buildSyncExport() as unknown as Record<string, unknown>), true, 'harbour', ['t1', 't3']],
    ['a track retitled', (p) => p.db.updateTrack('t2', { title: 'Harbour Mist' }), false, 'harbour', ['t1', 't2', 't3']],
    ['a track added', (p) => p.db.musicDb.tracks.put(track('t4', 'a2', 'Harbour Bell')), false, 'harbour', ['t1', 't3', 't4']],
    ['a track deleted', (p) => p.db.musicDb.tracks.delete('t1'), false, 'harbour', ['t3']],
    ['an album moved to a disabled library', async (p) => {
      p.db.addLibrary({ libraryId: 'off', type: 'filesystem', enabled: false });
      await p.db.updateAlbum('a2', { libraryIds: ['off'], libraryId: 'off' });
    }, false, 'harbour', ['t1']],
    ['a library disabled', async (p) => p.db.updateLibrary('other', { enabled: false }), false, 'harbour', ['t1']],
    ['a library removed with its music', (p) => p.db.deleteLibrary('other'), false, 'harbour', ['t1']],
    ['every table emptied', (p) => p.db.clearAllTables(), false, 'harbour', []],
    ['a backup restored', async (p) => {
      const backup = await p.db.buildBackupDocument();
      await p.db.musicDb.tracks.put(track('t5', 'a1', 'Harbour Gate'));
      await p.db.restoreBackupDocument(backup);
    }, false, 'harbour', ['t1', 't3']],
    ['a row written around the program\'s database handle', () => raw('tracks', track('t6', 'a1', 'Harbour Rope')), false, 'harbour', ['t1', 't3', 't6']],
    ['the generation mark lost with the rest of the storage', async () => {
      expect(localStorage.getItem(GENERATION_KEY)).not.toBeNull();
      localStorage.removeItem(GENERATION_KEY);
    }, false, 'harbour', ['t1', 't3']]
  ])('after %s: kept index used %s', async (_what, change, kept, query, ids) => {
    const first = await firstStart();
    await change(first);
    const next = await startPage();
    expect((await next.search.openSearchIndex()).restored).toBe(kept);
    expect(found(next, query)).toEqual(ids);
  });

  it('is not kept when a write lands while it is built, and the next start builds anew', async () => {
    const page = await startPage();
    const before = localStorage.getItem(GENERATION_KEY);
    const opening = page.search.openSearchIndex();
    // Once the build has claimed its generation, a change lands.
    while (localStorage.getItem(GENERATION_KEY) === before) await new Promise((r) => setTimeout(r, 1));
    await page.db.updateTrack('t2', { title: 'Harbour Mist' });
    await opening;
    const next = await startPage();
    expect((await next.search.openSearchIndex()).restored).toBe(false);
    expect(found(next, 'harbour')).toEqual(['t1', 't2', 't3']);
  });

  it.each<[string, (snapshot: Record<string, unknown>) => Record<string, unknown>]>([
    ['of another format', (s) => ({ ...s, format: 0 })],
    ['damaged', (s) => ({ ...s, postingDocs: new Uint32Array(3) })],
    ['unreadable', () => ({ nothing: true })]
  ])('is rebuilt and kept anew when it is %s', async (_what, spoil) => {
    await firstStart();
    const store = new Dexie(STORED_INDEX_DB);
    store.version(1).stores({ indexes: 'name' });
    const stored = await store.table('indexes').get('tracks');
    await store.table('indexes').put({ ...stored, snapshot: spoil(stored.snapshot) });
    store.close();
    const next = await startPage();
    expect(await next.search.openSearchIndex()).toEqual({ tracks: 3, restored: false });
    expect(found(next, 'harbour')).toEqual(['t1', 't3']);
    expect((await (await startPage()).search.openSearchIndex()).restored).toBe(true);
  });

  it('follows a rebuild after an import: the next start takes the rebuilt one', async () => {
    const page = await firstStart();
    await page.db.musicDb.tracks.put(track('t7', 'a1', 'Harbour Crane'));
    expect(await page.search.rebuildSearchIndex()).toEqual({ tracks: 4 });
    const next = await startPage();
    expect(await next.search.openSearchIndex()).toEqual({ tracks: 4, restored: true });
    expect(found(next, 'crane')).toEqual(['t7']);
  });
});
