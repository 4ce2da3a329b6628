import { beforeEach, describe, expect, it } from 'vitest';
import { addLibrary, loadLibraryRegistry, musicDb, type AlbumRecord } from '$db';
import { freshMusicDb } from '$db/testing/reset';
import { connectivity } from '$shell/storage';
import { loadPicks } from './picks';
import { HOME_SELECTION_KEY as key, homePickPool, readSelection, refreshSelection } from './selection';

const album = (albumId: string, tracks = 8, libraryIds = ['on']): AlbumRecord => ({ albumId, indexType: 'album', albumartists: [], tracks, libraryIds, libraryId: libraryIds[0] });

beforeEach(async () => {
  await freshMusicDb();
  localStorage.clear();
  await loadLibraryRegistry({ reload: true });
  connectivity.override = undefined;
});

describe('refreshSelection', () => {
  const pool = ['f', 'b', 'h', 'a', 'e', 'c', 'g', 'd'].map((id) => album(id));
  beforeEach(() => musicDb.albums.bulkPut(pool));

  it('keeps a draw for 59 minutes and draws again at 60', async () => {
    const t0 = Date.parse('2025-01-01T12:00:00.000Z');
    const first = await refreshSelection({ key, pool, now: t0 });
    expect(first.albums).toHaveLength(6);
    expect(first.albums.map((a) => a.albumId)).toEqual([...first.albums.map((a) => a.albumId)].sort());
    expect(first.albums.map((a) => a.index)).toEqual([0, 1, 2, 3, 4, 5]);
    const later = await refreshSelection({ key, pool, now: t0 + 59 * 60000 + 59000 });
    expect(later).toEqual(first);
    await refreshSelection({ key, pool, now: t0 + 60 * 60000 });
    expect(await musicDb.selections.count()).toBe(2);
    await refreshSelection({ key, pool, now: t0 + 60 * 60000 + 1, force: true });
    expect(await musicDb.selections.count()).toBe(3);
  });

  it('an empty pool stores nothing and the last selection stays', async () => {
    const first = await refreshSelection({ key, pool: pool.slice(0, 4) });
    expect(first.albums.map((a) => a.albumId)).toEqual(['a', 'b', 'f', 'h']);
    expect(await refreshSelection({ key, pool: [], force: true })).toEqual(first);
    expect(await musicDb.selections.count()).toBe(1);
  });

  it('without a row the selection dates from the epoch', async () => {
    expect(await readSelection({ key: 'nothing' })).toEqual({ key: 'nothing', lastUpdate: '1970-01-01T00:00:00.000Z', selectedIds: [] });
  });
});

describe('the home pool', () => {
  it('takes 6 to 999 tracks from enabled libraries, and only offline albums while offline', async () => {
    addLibrary({ libraryId: 'on', type: 'filesystem', enabled: true });
    addLibrary({ libraryId: 'off', type: 'filesystem', enabled: false });
    await musicDb.albums.bulkPut([album('five', 5), album('six', 6), album('big', 999), album('huge', 1000), album('elsewhere', 8, ['off'])]);
    const picked = await loadPicks({ fetchPool: homePickPool, selectionKey: key });
    expect(picked.albums.map((a) => a.albumId)).toEqual(['big', 'six']);
    await musicDb.downloads.put({ itemId: 'six', type: 'album', offlineAt: '2024-01-01T00:00:00.000Z' });
    connectivity.override = 'offline';
    const offline = await loadPicks({ fetchPool: homePickPool, selectionKey: key, force: true });
    expect(offline.albums.map((a) => a.albumId)).toEqual(['six']);
  });
});
