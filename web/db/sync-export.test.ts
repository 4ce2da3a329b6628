import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { musicDb } from './db';
import { addLibrary, loadLibraryRegistry, secretWritesSettled } from './registry.svelte';
import { buildSyncExport, importSyncData } from './sync-export';
import { LIBRARIES, generateCollection } from './testing/collection';
import { installNativeHost, type FakeNativeHost } from './testing/native-host';
import { freshMusicDb } from './testing/reset';
import { seedCollection } from './testing/seed';

let host: FakeNativeHost;
beforeEach(async () => {
  await freshMusicDb();
  localStorage.clear();
  host = installNativeHost();
  await loadLibraryRegistry({ reload: true });
});
afterEach(() => host.dispose());

const [fs, smb, dlna] = LIBRARIES;

describe('sync document', () => {
  it('leaves out filesystem music, track-only artists and every password', async () => {
    const c = generateCollection({ seed: 3, albums: 21, tracksPerAlbum: 3, sharedEvery: 7 });
    for (const library of c.libraries) addLibrary(library);
    await secretWritesSettled();
    await seedCollection(c);
    await musicDb.artists.put({ artistId: 'artist-track-only', name: 'Guest' });
    const doc = await buildSyncExport();
    expect(Object.keys(doc)).toEqual(['version', 'export_date', 'total_albums', 'total_tracks', 'total_artists', 'artists', 'albums', 'tracks', 'playlists', 'playlistTracks', 'libraries']);
    const expected = c.albums.filter((a) => !a.libraryIds!.includes(fs.libraryId));
    expect(doc.albums.map((a) => a.albumId)).toEqual(expected.map((a) => a.albumId).sort());
    expect(doc.total_albums).toBe(expected.length);
    expect(doc.tracks.every((t) => expected.some((a) => a.albumId === t.albumId))).toBe(true);
    expect(doc.total_tracks).toBe(expected.length * 3);
    expect(doc.artists.map((a) => a.artistId)).not.toContain('artist-track-only');
    expect(doc.playlistTracks).toHaveLength(c.playlistTracks.length);
    expect(doc.libraries.map((l) => l.libraryId).sort()).toEqual([smb.libraryId, dlna.libraryId].sort());
    const text = JSON.stringify(doc);
    expect(text).not.toContain(String(smb.password));
    expect(doc.libraries.find((l) => l.type === 'smb')).not.toHaveProperty('password');
  });

  it('of a device with only filesystem libraries still carries every playlist entry', async () => {
    const c = generateCollection({ seed: 4, albums: 4, tracksPerAlbum: 13, sharedEvery: 0 });
    c.albums.forEach((a) => { a.libraryIds = [fs.libraryId]; a.libraryId = fs.libraryId; });
    addLibrary(fs);
    await seedCollection(c);
    const doc = await buildSyncExport({ includeLyrics: true });
    expect([doc.albums, doc.tracks, doc.artists, doc.libraries].map((l) => l.length)).toEqual([0, 0, 0, 0]);
    expect(doc.playlistTracks.length).toBe(c.playlistTracks.length);
    expect(doc.lyrics!.length).toBe(c.lyrics.length);
    // Lyrics, when asked for, come between the playlist entries and the libraries.
    expect(Object.keys(doc).slice(-3)).toEqual(['playlistTracks', 'lyrics', 'libraries']);
    expect(JSON.stringify(doc)).toMatch(/"playlistTracks":\[.*\],"lyrics":\[.*\],"libraries":\[\]\}$/);
  });

  it('is read in without clearing, the sender winning on shared ids', async () => {
    await musicDb.albums.bulkPut([
      { albumId: 'shared', indexType: 'album', albumartists: [], tracks: 1, libraryIds: ['mine'] },
      { albumId: 'own', indexType: 'album', albumartists: [], tracks: 1 }
    ]);
    await importSyncData({ version: 66, albums: [{ albumId: 'shared', indexType: 'album', albumartists: [], tracks: 2, libraryIds: ['theirs'] }], libraries: [] });
    expect((await musicDb.albums.toArray()).map((a) => [a.albumId, a.libraryIds])).toEqual([['own', undefined], ['shared', ['theirs']]]);
  });

  it('of an older database version is brought up to this one before it is written', async () => {
    await importSyncData({ version: 61, albums: [{ albumId: 'old', indexType: 'album', albumartists: [], tracks: 1, libraryId: 'theirs', updateDate: '2020-01-02' }] });
    expect(await musicDb.albums.get('old')).toMatchObject({ libraryIds: ['theirs'], updatedAt: '2020-01-02', createdAt: '2020-01-02' });
  });

  it('refuses a malformed document from another device and writes nothing', async () => {
    await musicDb.albums.put({ albumId: 'own', indexType: 'album', albumartists: [], tracks: 1 });
    const album = { albumId: 'theirs', indexType: 'album', albumartists: [], tracks: 1 };
    for (const [doc, failure] of [
      [{ version: 66, albums: [album], tracks: [{ title: 'no key' }] }, 'Row 0 of "tracks" has no trackId'],
      [[], 'not a database document'],
      ['{"version":66}', 'not a database document'],
      [{ albums: [album] }, 'The sync document has no database version'],
      [{ version: 67, albums: [album] }, 'The sync document is from database version 67, newer than version 66 of this program'],
      [{ version: 66, albums: [album], libraries: {} }, 'The sync document\'s "libraries" is not a list'],
      [{ version: 66, albums: [album], libraries: [{ type: 'dlna' }] }, 'Library 0 of the sync document has no libraryId'],
      [{ version: 66, albums: [album], libraries: [{ libraryId: 'x', type: 'ftp' }] }, 'Library 0 of the sync document has no known type']
    ] as const) {
      await expect(importSyncData(doc as never), JSON.stringify(doc)).rejects.toThrow(failure);
    }
    expect((await musicDb.albums.toArray()).map((a) => a.albumId)).toEqual(['own']);
  });
});
