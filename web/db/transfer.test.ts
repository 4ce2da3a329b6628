import { beforeEach, describe, expect, it } from 'vitest';
import { musicDb } from './db';
import { logTiming } from './logs';
import type { AlbumRecord } from './records';
import { freshMusicDb } from './testing/reset';
import { clearAllTables, exportAllTables, exportCatalogTables, importTables, purgeLibraryData } from './transfer';

beforeEach(freshMusicDb);

const album = (albumId: string, libraryIds: string[], fields: Partial<AlbumRecord> = {}): AlbumRecord =>
  ({ albumId, indexType: 'album', albumartists: [], tracks: 1, libraryIds, libraryId: libraryIds[0], ...fields });
const track = (trackId: string, albumId: string, artistId?: string) =>
  ({ trackId, indexType: 'track' as const, albumId, artistId, artists: [], track: { no: 1 }, disk: { no: 1 } });

describe('table transfer', () => {
  it('exports the catalogue tables and every exported table, never covers', async () => {
    await musicDb.covers.put({ albumId: 'x', paths: [] });
    expect(Object.keys(await exportCatalogTables())).toEqual(['artists', 'albums', 'tracks', 'playlists', 'playlistTracks']);
    expect(Object.keys(await exportCatalogTables({ includeLyrics: true }))).toEqual(['artists', 'albums', 'tracks', 'playlists', 'playlistTracks', 'lyrics']);
    expect(Object.keys(await exportAllTables())).toEqual(['artists', 'albums', 'tracks', 'playlists', 'playlistTracks', 'lyrics', 'likes', 'playbackHistory', 'downloads', 'folders']);
  });

  it('imports whole rows over stored ones, covers included, other keys ignored', async () => {
    await musicDb.albums.put(album('x', ['A'], { resolutionStatus: 'missing-single-source' }));
    await musicDb.likes.put({ id: 7, itemId: 'old', type: 'track', date: 'D' });
    await importTables({ albums: [album('x', ['B'])], likes: [{ id: 7, itemId: 'x', type: 'album', date: 'E' }], covers: [{ albumId: 'x', paths: [] }], libraries: [{ libraryId: 'L' }], tracks: [] });
    expect(await musicDb.albums.get('x')).toEqual(album('x', ['B']));
    expect(await musicDb.likes.get(7)).toMatchObject({ itemId: 'x', type: 'album' });
    expect(await musicDb.covers.count()).toBe(1);
  });

  it('clears all fourteen tables and keeps the schema', async () => {
    await musicDb.albums.put(album('x', ['A']));
    await musicDb.selections.add({ key: 'k', lastUpdate: 'T', selectedIds: [] });
    await clearAllTables();
    expect(musicDb.verno).toBe(66);
    for (const table of musicDb.tables) expect(await table.count()).toBe(0);
    expect(musicDb.tables).toHaveLength(14);
  });

  it('purges one library and leaves the others intact', async () => {
    await musicDb.albums.bulkPut([
      album('X', ['A'], { artistId: 'ar-x' }),
      album('Y', ['A', 'B'], { artistId: 'ar-y' }),
      album('Z', ['B', 'A'], { artistId: 'ar-z' }),
      album('W', ['B'], { artistId: 'ar-w' })
    ]);
    await musicDb.tracks.bulkPut([track('tx', 'X', 'ar-x'), track('ty', 'Y', 'ar-only-track'), track('tz', 'Z'), track('tw', 'W', 'ar-w'), track('orphan', 'gone')]);
    await musicDb.artists.bulkPut(['ar-x', 'ar-y', 'ar-z', 'ar-w', 'ar-only-track'].map((artistId) => ({ artistId, name: artistId })));
    await musicDb.folders.bulkPut(['fa', 'fb'].map((sourceId, i) => ({ sourceId, id: sourceId, title: '', path: '', libraryId: i ? 'B' : 'A', sourceType: 'filesystem' as const, synced: 2 as const, state: 'active' as const })));
    await musicDb.likes.add({ itemId: 'X', type: 'album', date: 'D' });

    await purgeLibraryData('A');
    expect((await musicDb.albums.toArray()).map((a) => [a.albumId, a.libraryIds, a.libraryId])).toEqual([['W', ['B'], 'B'], ['Y', ['B'], 'B'], ['Z', ['B'], 'B']]);
    expect((await musicDb.tracks.toArray()).map((t) => t.trackId).sort()).toEqual(['tw', 'ty', 'tz']);
    expect((await musicDb.artists.toArray()).map((a) => a.artistId).sort()).toEqual(['ar-w', 'ar-y', 'ar-z']);
    expect((await musicDb.folders.toArray()).map((f) => f.sourceId)).toEqual(['fb']);
    expect(await musicDb.likes.count()).toBe(1);

    await purgeLibraryData('nobody');
    expect(await musicDb.albums.count()).toBe(3);
  });

  it.each([[200, false, 200], [200.001, true, 200], [12.3456, false, 12.35]])('logTiming(%s)', async (duration, slow, stored) => {
    const id = await logTiming({ operation: 'SEARCH', params: { q: 1 }, duration });
    expect(await musicDb.logs.get(id)).toMatchObject({ operation: 'SEARCH', params: '{"q":1}', duration: stored, slow });
  });
});
