import Dexie from 'dexie';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { MusicDb, openMusicDb } from './db';
import { DECLARED_VERSIONS } from './schema';
import { WRITTEN_VERSIONS, storeSpec, writtenSchemaAt } from './testing/legacy-schema';
import { createStoreAtVersion, storedVersion } from './testing/legacy-store';

let n = 0;
const opened: Dexie[] = [];
const freshName = () => `schema-test-${++n}`;
function handle(name: string) {
  const db = new MusicDb(name);
  opened.push(db);
  return db;
}
afterEach(() => { for (const db of opened.splice(0)) db.close(); vi.useRealTimers(); vi.restoreAllMocks(); });

const INDEXES_66: Record<string, string[]> = {
  folders: ['synced', 'libraryId'],
  tracks: ['albumId', 'artistId'],
  albums: ['artistId', 'tracks', 'year', 'mainReleaseType', 'format', 'type', 'media', 'genre', 'libraryId', 'libraryIds', 'sourceIds', 'updatedAt', 'createdAt'],
  artists: ['name'],
  likes: ['itemId', 'type', '[type+itemId]', 'date'],
  selections: ['key', 'lastUpdate'],
  logs: ['timestamp', 'operation', 'params', 'duration'],
  playbackHistory: ['trackId', 'albumId', 'timestamp', 'rendererId'],
  playlists: ['name', 'createdAt', 'updatedAt'],
  playlistTracks: ['[playlistId+position]', '[playlistId+trackId]', 'playlistId', 'trackId', 'addedAt'],
  downloads: ['type', 'offlineAt', '[type+offlineAt]'],
  recommendations: ['seedItemId', 'seedItemType', 'date'],
  lyrics: ['content', 'language', 'createdAt', 'updatedAt'],
  covers: []
};

/** Key path and auto-numbering of every store, as IndexedDB holds them. */
function rawKeys(db: Dexie) {
  const idb = db.backendDB();
  const tx = idb.transaction(Array.from(idb.objectStoreNames), 'readonly');
  return Object.fromEntries(Array.from(idb.objectStoreNames).map((name) => {
    const store = tx.objectStore(name);
    return [name, store.autoIncrement ? `++${store.keyPath}` : String(store.keyPath)];
  }));
}

function rawIndexes(db: Dexie) {
  const idb = db.backendDB();
  const tx = idb.transaction(Array.from(idb.objectStoreNames), 'readonly');
  const out: Record<string, string[]> = {};
  for (const name of Array.from(idb.objectStoreNames)) {
    const store = tx.objectStore(name);
    out[name] = Array.from(store.indexNames).sort();
  }
  return out;
}
const norm = (names: string[]) => names.map((i) => i.replace(/^\[(.*)\+(.*)\]$/, '[$1+$2]')).sort();

describe('music database schema', () => {
  it('declares every version with the tables, keys and indexes the schema is written with', () => {
    const parse = (spec: string) => {
      const [key, ...indexes] = spec.split(',').map((part) => part.trim()).filter(Boolean);
      return { key, indexes: [...indexes].sort() };
    };
    const declared = DECLARED_VERSIONS.map((v) => ({ version: v.version, tables: Object.fromEntries(Object.entries(v.stores).map(([t, spec]) => [t, parse(spec!)])) }));
    const written = WRITTEN_VERSIONS.map((v) => ({ version: v.version, tables: Object.fromEntries(Object.entries(v.tables).map(([t, table]) => [t, { key: table.key, indexes: [...table.indexes].sort() }])) }));
    expect(declared).toEqual(written);
    // The written table at 66 is the one this file checks a fresh store against.
    expect(Object.fromEntries(Object.entries(writtenSchemaAt(66)).map(([t, table]) => [t, norm(table.indexes)]))).toEqual(
      Object.fromEntries(Object.entries(INDEXES_66).map(([t, idx]) => [t, norm(idx)]))
    );
  });

  it.each([60, 61, 62, 63, 64, 65])('brings a store left at version %i to the keys and indexes of version 66', async (version) => {
    const name = freshName();
    await createStoreAtVersion(name, version);
    const db = await openMusicDb(handle(name));
    expect(await storedVersion(name)).toBe(66);
    const raw = rawIndexes(db);
    for (const [table, idx] of Object.entries(INDEXES_66)) expect(raw[table].map((s) => s.replace(/,/g, '+')), table).toEqual(norm(idx));
    expect(rawKeys(db)).toEqual(Object.fromEntries(Object.entries(writtenSchemaAt(66)).map(([t, table]) => [t, table.key])));
  });

  it('creates every table of version 66 on a fresh store without running a data step', async () => {
    const spies = DECLARED_VERSIONS.filter((v) => v.rowSteps).map((v) => vi.spyOn(v, 'rowSteps'));
    const name = freshName();
    const db = await openMusicDb(handle(name));
    expect(db.verno).toBe(66);
    expect(await storedVersion(name)).toBe(66);
    const raw = rawIndexes(db);
    expect(Object.keys(raw).sort()).toEqual(Object.keys(INDEXES_66).sort());
    for (const [table, idx] of Object.entries(INDEXES_66)) expect(raw[table].map((s) => s.replace(/,/g, '+'))).toEqual(norm(idx));
    for (const spy of spies) expect(spy).not.toHaveBeenCalled();
    // The version-62 rule belongs to the upgrade only.
    await db.albums.put({ albumId: 'a1', indexType: 'album', albumartists: [], tracks: 1 });
    expect((await db.albums.get('a1'))!.libraryIds).toBeUndefined();
  });

  it('brings a version-60 store with legacy rows through every step', async () => {
    const name = freshName();
    await createStoreAtVersion(name, 60, {
      albums: [
        { albumId: 'x1', libraryId: 'a', libraryIds: ['b', 'a', 'b'], sourceId: 's1', updateDate: '2020-01-01T00:00:00.000Z', tracks: 1 },
        { albumId: 'x2', libraryId: 'a', sourceIds: ['s2', 's3', 's2'], tracks: 1 },
        { albumId: 'x3', tracks: 0 }
      ],
      tracks: [{ trackId: 't1', albumId: 'x1', libraryId: 'a' }],
      artists: [{ artistId: 'r1', name: 'R', libraryId: 'a' }],
      covers: [
        { albumId: 'x1', paths: ['x1-cover.jpg'] },
        { albumId: 'x2', paths: [] },
        { albumId: 'x3', paths: [], status: 'missing' },
        { albumId: 'x4' }
      ],
      playbackHistory: [{ trackId: 't1', albumId: 'x1', timestamp: 1 }]
    });
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(new Date('2024-05-06T07:08:09.010Z'));
    const db = await openMusicDb(handle(name));
    vi.useRealTimers();
    expect(await storedVersion(name)).toBe(66);
    const [x1, x2, x3] = await db.albums.bulkGet(['x1', 'x2', 'x3']);
    expect(x1).toMatchObject({ libraryIds: ['b', 'a'], sourceIds: ['s1'], updatedAt: '2020-01-01T00:00:00.000Z', createdAt: '2020-01-01T00:00:00.000Z' });
    expect(x1).not.toHaveProperty('updateDate');
    expect(x2).toMatchObject({ libraryIds: ['a'], sourceIds: ['s2', 's3'], createdAt: '2024-05-06T07:08:09.010Z' });
    expect(x2).not.toHaveProperty('updatedAt');
    expect(x3).toMatchObject({ libraryIds: [], sourceIds: [] });
    expect(await db.tracks.get('t1')).not.toHaveProperty('libraryId');
    expect(await db.artists.get('r1')).not.toHaveProperty('libraryId');
    const covers = Object.fromEntries((await db.covers.toArray()).map((c) => [c.albumId, c.status]));
    expect(covers).toEqual({ x1: 'available', x2: undefined, x3: 'missing', x4: undefined });
    expect(await db.playbackHistory.where('rendererId').equals('local-renderer').count()).toBe(0);
    expect(await db.albums.where('updatedAt').above('').count()).toBe(1);
  });

  it('runs the steps of 62 to 65 in order from an undeclared version 61', async () => {
    const name = freshName();
    await createStoreAtVersion(name, 61, { albums: [{ albumId: 'x', libraryId: 'a', tracks: 1 }] });
    const order: number[] = [];
    const spies = DECLARED_VERSIONS.filter((v) => v.rowSteps).map((v) => {
      const original = v.rowSteps!;
      return vi.spyOn(v, 'rowSteps').mockImplementation((now) => { order.push(v.version); return original(now); });
    });
    await openMusicDb(handle(name));
    expect(order).toEqual([62, 63, 64, 65]);
    spies.forEach((s) => s.mockRestore());
  });

  it('refuses a store newer than 66, for the open and for every query', async () => {
    const name = freshName();
    const newer = new Dexie(name);
    newer.version(70).stores({ albums: 'albumId' });
    await newer.open();
    await newer.table('albums').put({ albumId: 'kept' });
    newer.close();
    const db = handle(name);
    await expect(openMusicDb(db)).rejects.toMatchObject({ name: 'VersionError' });
    // Queries after the failed open carry the same engine error.
    await expect(db.albums.count()).rejects.toMatchObject({ inner: { name: 'VersionError' } });
    const untouched = new Dexie(name);
    untouched.version(70).stores({ albums: 'albumId' });
    await untouched.open();
    expect(untouched.tables.map((t) => t.name)).toEqual(['albums']);
    expect(await untouched.table('albums').toArray()).toEqual([{ albumId: 'kept' }]);
    untouched.close();
    expect(await storedVersion(name)).toBe(70);
  });

  it('leaves the store as it was when a data step throws, and retries on the next open', async () => {
    const name = freshName();
    await createStoreAtVersion(name, 60, { albums: [{ albumId: 'x', libraryId: 'a', updateDate: 'T', tracks: 1 }], tracks: [{ trackId: 't', albumId: 'x', libraryId: 'a' }] });
    const v64 = DECLARED_VERSIONS.find((v) => v.version === 64)!;
    const spy = vi.spyOn(v64, 'rowSteps').mockImplementation(() => ({ albums: () => { throw new Error('step failed'); } }));
    await expect(openMusicDb(handle(name))).rejects.toThrow('step failed');
    expect(await storedVersion(name)).toBe(60);
    const legacy = new Dexie(name);
    legacy.version(60).stores(Object.fromEntries(Object.entries(writtenSchemaAt(60)).map(([t, table]) => [t, storeSpec(table)])));
    await legacy.open();
    expect(await legacy.table('albums').get('x')).toEqual({ albumId: 'x', libraryId: 'a', updateDate: 'T', tracks: 1 });
    expect(await legacy.table('tracks').get('t')).toEqual({ trackId: 't', albumId: 'x', libraryId: 'a' });
    legacy.close();
    spy.mockRestore();
    const db = await openMusicDb(handle(name));
    expect(await db.albums.get('x')).toMatchObject({ libraryIds: ['a'], updatedAt: 'T' });
  });
});
