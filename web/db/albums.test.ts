import { beforeEach, describe, expect, it } from 'vitest';
import {
  addAlbumLibrary, countLibraryArtists, countLibraryTracks, findAlbumsByIds, getAlbumTracks, getAlbumsByIds,
  pageLibraryAlbums, removeAlbumForResync, resolveAlbumOrTrack, updateAlbum, updateAlbumAndTracks
} from './albums';
import { makeContentId } from './content-id';
import { musicDb } from './db';
import type { AlbumRecord, TrackRecord } from './records';
import { freshMusicDb } from './testing/reset';
import { writeAlbum } from './write-album';

beforeEach(freshMusicDb);

const album = (id: string, fields: Partial<AlbumRecord> = {}): AlbumRecord => ({ albumId: id, indexType: 'album', albumartists: [], tracks: 1, ...fields });
const track = (id: string, albumId: string, fields: Partial<TrackRecord> = {}): TrackRecord => ({
  trackId: id, indexType: 'track', albumId, artists: [], track: { no: 1, of: 1 }, disk: { no: 1, of: 1 }, ...fields
});

describe('writeAlbum', () => {
  it('stores a new album unchanged with its artists and tracks', async () => {
    const a = album('al-1', { libraryIds: ['lib'], sourceIds: ['f1'], libraryId: 'lib', sourceId: 'f1', createdAt: 'T0' });
    const result = await writeAlbum({ album: a, artists: [{ artistId: 'ar-1', name: 'A' }], tracks: [track('t1', 'al-1'), track('t2', 'al-1')] });
    expect(result).toEqual({ albumId: 'al-1', artistsIds: ['ar-1'], tracksIds: ['t1', 't2'], errors: { tracks: [], artists: [], albums: [] }, skipped: { artists: 0, tracks: 0 } });
    expect(await musicDb.albums.get('al-1')).toEqual(a);
    expect(await musicDb.tracks.count()).toBe(2);
    expect(await musicDb.logs.count()).toBe(0);
  });

  it.each([
    ['T0', 'T0'],
    ['', 'T1']
  ])('merges with a stored album (stored createdAt %j)', async (storedCreated, expectedCreated) => {
    await musicDb.albums.put(album('al', { libraryIds: ['a'], libraryId: 'a', sourceIds: ['f1'], sourceId: 'f1', createdAt: storedCreated, resolutionStatus: 'missing-single-source', musicbrainz: { status: 'matched', source: 'api', matchedAt: 'M' }, title: 'Matched title' }));
    await writeAlbum({ album: album('al', { libraryIds: ['b', 'a'], libraryId: 'b', sourceIds: ['f2'], sourceId: 'f2', createdAt: 'T1', title: 'Tag title', musicbrainz: { status: 'none', matchedAt: '' } }), artists: [], tracks: [] });
    const stored = (await musicDb.albums.get('al'))!;
    expect(stored).toMatchObject({ libraryIds: ['a', 'b'], sourceIds: ['f1', 'f2'], libraryId: 'a', sourceId: 'f1', createdAt: expectedCreated, title: 'Tag title', musicbrainz: { status: 'none' } });
    expect(stored).not.toHaveProperty('resolutionStatus');
  });

  it('reports a failing track, logs it and keeps the rest', async () => {
    const bad = track(undefined as unknown as string, 'al');
    const result = await writeAlbum({ album: album('al'), artists: [{ artistId: 'ar', name: 'A' }], tracks: [track('t1', 'al'), bad, track('t3', 'al')] });
    expect(result.errors.tracks).toHaveLength(1);
    expect(result.errors.tracks[0].item).toBe(bad);
    expect(result.errors.tracks[0].message).toBe('Missing trackId');
    expect((await musicDb.tracks.toArray()).map((t) => t.trackId)).toEqual(['t1', 't3']);
    expect(await musicDb.albums.count()).toBe(1);
    const logs = await musicDb.logs.toArray();
    expect(logs.map((l) => [l.operation, l.duration])).toEqual([['WRITE_ALBUM_TRACKS', 0]]);
    expect(JSON.parse(logs[0].params)).toHaveLength(1);
  });

  describe('content id collisions', () => {
    // "Aa" and "BB" hash alike, and so does anything that ends in them after the same prefix.
    const idOf = (artist: string, title: string) => makeContentId(`${artist}-${title}`, 'album');

    it('refuses an album whose id is held by another album, with its tracks', async () => {
      const id = idOf('Band', 'Aa');
      expect(idOf('Band', 'BB')).toBe(id);
      await writeAlbum({ album: album(id, { albumartist: 'Band', title: 'Aa', libraryIds: ['x'] }), artists: [], tracks: [track('t-a', id, { sourceRef: '/a/1.flac' })] });
      const result = await writeAlbum({ album: album(id, { albumartist: 'Band', title: 'BB', libraryIds: ['y'] }), artists: [], tracks: [track('t-b', id, { sourceRef: '/b/1.flac' })] });
      expect(result.errors.albums.map((f) => f.message)).toEqual([`Content id collision: ${id} already holds the album "Band-Aa"`]);
      expect(result.errors.tracks.map((f) => f.item.trackId)).toEqual(['t-b']);
      expect(await musicDb.albums.get(id)).toMatchObject({ title: 'Aa', libraryIds: ['x'] });
      expect(await musicDb.tracks.get('t-b')).toBeUndefined();
      expect((await musicDb.logs.toArray()).map((l) => l.operation)).toEqual(['WRITE_ALBUM_ALBUMS', 'WRITE_ALBUM_TRACKS']);
    });

    it('still merges a matched album whose title changed', async () => {
      const id = idOf('Band', 'Aa');
      await musicDb.albums.put(album(id, { albumartist: 'Band', title: 'Official Title', libraryIds: ['x'] }));
      await musicDb.tracks.put(track('t-a', id, { album: 'Aa', sourceRef: '/a/1.flac' }));
      const result = await writeAlbum({ album: album(id, { albumartist: 'Band', title: 'Aa', libraryIds: ['y'] }), artists: [], tracks: [track('t-a', id, { album: 'Aa', sourceRef: '/a/1.flac' })] });
      expect(result.errors).toEqual({ albums: [], tracks: [], artists: [] });
      expect(await musicDb.albums.get(id)).toMatchObject({ title: 'Aa', libraryIds: ['x', 'y'] });
    });

    it('refuses an artist of another name under the same id', async () => {
      const id = makeContentId('Aa', 'artist');
      await musicDb.artists.put({ artistId: id, name: 'Aa' });
      const result = await writeAlbum({ album: album('al'), artists: [{ artistId: id, name: 'BB' }, { artistId: 'artist-mbid', name: 'New spelling' }], tracks: [] });
      expect(result.errors.artists.map((f) => f.item.name)).toEqual(['BB']);
      expect(await musicDb.artists.get(id)).toEqual({ artistId: id, name: 'Aa' });
      expect(await musicDb.artists.get('artist-mbid')).toBeDefined();
    });

    it('refuses a track of another file under the same id, stored or in the same album', async () => {
      await musicDb.tracks.put(track('t-1', 'other', { sourceRef: '/one/a.flac' }));
      const result = await writeAlbum({
        album: album('al'), artists: [],
        tracks: [
          track('t-1', 'al', { sourceRef: '/two/a.flac' }),
          track('t-2', 'al', { sourceRef: '/two/intro.flac' }),
          track('t-2', 'al', { sourceRef: '/two/disc2/intro.flac' }),
          track('t-3', 'al', { sourceRef: '/two/c.flac' })
        ]
      });
      expect(result.errors.tracks.map((f) => f.item.sourceRef)).toEqual(['/two/a.flac', '/two/disc2/intro.flac']);
      expect(await musicDb.tracks.get('t-1')).toMatchObject({ albumId: 'other', sourceRef: '/one/a.flac' });
      expect(await musicDb.tracks.get('t-2')).toMatchObject({ sourceRef: '/two/intro.flac' });
      expect(await musicDb.tracks.get('t-3')).toBeDefined();
    });

    it('replaces the same file on a re-import', async () => {
      await musicDb.tracks.put(track('t-1', 'al', { sourceRef: '/a.flac', title: 'old' }));
      const result = await writeAlbum({ album: album('al'), artists: [], tracks: [track('t-1', 'al', { sourceRef: '/a.flac', title: 'new' })] });
      expect(result.errors.tracks).toEqual([]);
      expect((await musicDb.tracks.get('t-1'))!.title).toBe('new');
    });
  });
});

describe('album queries', () => {
  it.each([
    [20, [[0, 20, false], [20, 0, false]]],
    [21, [[0, 20, true], [20, 1, false]]],
    [40, [[0, 20, true], [20, 20, false], [40, 0, false]]]
  ] as const)('pages %i albums by 20', async (count, pages) => {
    const albums = Array.from({ length: count }, (_, i) => album(`al-${String(i).padStart(3, '0')}`, { libraryIds: ['lib'] }));
    albums.push(album('al-000x', { libraryIds: ['lib'], tracks: 0 }), album('al-000y', { libraryIds: ['other'] }));
    await musicDb.albums.bulkPut(albums);
    for (const [offset, size, hasMore] of pages) {
      const page = await pageLibraryAlbums({ libraryId: 'lib', offset });
      expect(page.items.length).toBe(size);
      expect(page.hasMore).toBe(hasMore);
      expect(page.items.map((i) => i.index)).toEqual(Array.from({ length: size }, (_, i) => offset + i));
      expect(page.items.map((i) => i.albumId)).toEqual(Array.from({ length: size }, (_, i) => `al-${String(offset + i).padStart(3, '0')}`));
    }
  });

  it('orders an album tracks by disc then track number as integers', async () => {
    await musicDb.tracks.bulkPut([
      track('a', 'al', { disk: { no: 1 }, track: { no: 10 } }),
      track('b', 'al', { disk: { no: 2 }, track: { no: 1 } }),
      track('c', 'al', { disk: { no: 1 }, track: { no: 2 } })
    ]);
    expect((await getAlbumTracks({ albumId: 'al' })).map((t) => t.trackId)).toEqual(['c', 'a', 'b']);
  });

  it('reads by ids, resolves entries and counts a library', async () => {
    await musicDb.albums.bulkPut([album('x', { libraryIds: ['L'], artistId: 'r1' }), album('y', { libraryIds: ['L', 'M'], artistId: 'r1' })]);
    await musicDb.tracks.bulkPut([track('t', 'x'), track('u', 'y'), track('v', 'zz')]);
    expect((await getAlbumsByIds(['x', 'missing', 'y'])).map((a) => a?.albumId)).toEqual(['x', undefined, 'y']);
    expect((await findAlbumsByIds(['y', 'x', 'x'])).map((a) => a.albumId)).toEqual(['x', 'y']);
    expect(await resolveAlbumOrTrack({ albumId: 't' })).toMatchObject({ type: 'track', track: { trackId: 't' } });
    expect(await resolveAlbumOrTrack({ albumId: 'x' })).toMatchObject({ type: 'album' });
    expect(await countLibraryTracks('L')).toBe(2);
    expect(await countLibraryTracks('none')).toBe(0);
    expect(await countLibraryArtists('L')).toBe(1);
  });

  it('updates by dotted paths, appends a library once, and writes album and tracks together', async () => {
    await musicDb.albums.put(album('x', { libraryIds: ['L'], musicbrainz: { status: 'tagged', matchedAt: '' } }));
    await updateAlbum('x', { 'musicbrainz.enrichError': 'nope' });
    await addAlbumLibrary('x', 'L');
    await addAlbumLibrary('x', 'M');
    expect(await musicDb.albums.get('x')).toMatchObject({ libraryIds: ['L', 'M'], musicbrainz: { status: 'tagged', enrichError: 'nope' } });
    await musicDb.tracks.put(track('t', 'x'));
    await expect(updateAlbumAndTracks({ albumId: 'x', albumUpdates: { title: 'New' }, trackUpdates: [{ key: 't', changes: { trackId: 'changed-key' } }] })).rejects.toThrow('Cannot update primary key in bulkUpdate()');
    expect((await musicDb.albums.get('x'))!.title).toBeUndefined();
  });
});

describe('removeAlbumForResync', () => {
  const folder = (sourceId: string) => ({ sourceId, id: sourceId, title: sourceId, path: sourceId, libraryId: 'L', sourceType: 'filesystem' as const, synced: 2 as const, state: 'active' as const });

  it.each([
    [{ sourceIds: [], sourceId: 's1' }, ['s1']],
    [{ sourceIds: ['s1', 's2'], sourceId: 's1' }, ['s1', 's2']],
    [{}, []]
  ])('deletes the album and its tracks and resets %j', async (fields, reset) => {
    await musicDb.folders.bulkPut([folder('s1'), folder('s2')]);
    await musicDb.albums.put(album('x', fields));
    await musicDb.tracks.bulkPut([track('t1', 'x'), track('t2', 'x'), track('keep', 'y')]);
    await removeAlbumForResync({ albumId: 'x' });
    expect(await musicDb.albums.get('x')).toBeUndefined();
    expect((await musicDb.tracks.toArray()).map((t) => t.trackId)).toEqual(['keep']);
    expect((await musicDb.folders.toArray()).filter((f) => f.synced === 0).map((f) => f.sourceId)).toEqual(reset);
  });

  it('changes nothing when a folder is missing or the album is', async () => {
    await musicDb.folders.put(folder('s1'));
    await musicDb.albums.put(album('x', { sourceIds: ['s1', 'gone'] }));
    await musicDb.tracks.put(track('t1', 'x'));
    await expect(removeAlbumForResync({ albumId: 'x' })).rejects.toThrow('Folder not found: gone');
    expect(await musicDb.albums.get('x')).toBeDefined();
    expect(await musicDb.tracks.get('t1')).toBeDefined();
    expect((await musicDb.folders.get('s1'))!.synced).toBe(2);
    await expect(removeAlbumForResync({ albumId: 'nope' })).rejects.toThrow('Album not found: nope');
  });
});
