import { afterEach, describe, expect, it } from 'vitest';
import { MusicDb, openMusicDb } from '../db';
import { makeContentId } from '../content-id';
import { EDGE_ALBUMS, EDGE_TRACKS, expectedCounts, generateCollection, toLegacy60 } from './collection';
import { createStoreAtVersion } from './legacy-store';

let db: MusicDb | undefined;
afterEach(() => db?.close());

describe('generated collections', () => {
  it('are the same for the same seed, with exact counts and unique ids', () => {
    const options = { seed: 11, albums: 300, tracksPerAlbum: 7, edgeRows: true };
    const a = generateCollection(options);
    expect(generateCollection(options)).toEqual(a);
    expect(generateCollection({ ...options, seed: 12 }).albums[0]).not.toEqual(a.albums[0]);
    expect({ albums: a.albums.length, tracks: a.tracks.length }).toEqual(expectedCounts(options));
    expect(expectedCounts(options)).toEqual({ albums: 300 + EDGE_ALBUMS, tracks: 2100 + EDGE_TRACKS });
    expect(new Set(a.tracks.map((t) => t.trackId)).size).toBe(a.tracks.length);
    expect(new Set(a.albums.map((t) => t.albumId)).size).toBe(a.albums.length);
  });

  it('hold the edge rows', () => {
    const c = generateCollection({ albums: 2, edgeRows: true });
    expect(c.tracks.some((t) => t.trackId === makeContentId('undefined-undefined-undefined', 'track'))).toBe(true);
    expect(c.tracks.some((t) => /\u{1F3B6}/u.test(t.title ?? ''))).toBe(true);
    expect(c.tracks.filter((t) => t.codec === 'PCM' && t.sourceId === undefined)).toHaveLength(2);
    expect(c.albums.some((a) => a.tracks === 0)).toBe(true);
    const twelve = c.tracks.filter((t) => t.album === 'Twelve').map((t) => (t.track as { no: number }).no);
    expect(twelve).toContain(10);
  });

  it('come up from a version-60 store through every step', async () => {
    const c = generateCollection({ seed: 5, albums: 60, tracksPerAlbum: 3, edgeRows: true });
    const legacy = toLegacy60(c);
    const name = 'legacy-collection';
    const { libraries: _libraries, ...tables } = legacy;
    await createStoreAtVersion(name, 60, tables as never);
    db = await openMusicDb(new MusicDb(name));
    const albums = await db.albums.toArray();
    expect(albums).toHaveLength(c.albums.length);
    c.albums.forEach((original, i) => {
      const album = albums.find((a) => a.albumId === original.albumId)!;
      expect(album.libraryIds).toEqual(i % 4 === 0 ? original.libraryIds : [original.libraryId]);
      expect(album.sourceIds).toEqual([original.sourceId]);
      expect(album).not.toHaveProperty('updateDate');
      if (i % 6 === 5) expect(album).not.toHaveProperty('updatedAt');
      else expect([album.createdAt, album.updatedAt]).toEqual([original.updatedAt, original.updatedAt]);
    });
    expect((await db.tracks.toArray()).some((t) => 'libraryId' in t)).toBe(false);
    expect((await db.covers.toArray()).filter((c) => c.paths?.length).every((c) => c.status === 'available')).toBe(true);
    expect(await db.tracks.count()).toBe(c.tracks.length);
  });
});
