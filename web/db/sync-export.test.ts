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

  it('writes only its catalogue and playlists: this device keeps its own likes, history, offline marks, folders and covers', async () => {
    const own = generateCollection({ seed: 5, albums: 3, tracksPerAlbum: 2 });
    await seedCollection(own);
    const mine = ['likes', 'playbackHistory', 'downloads', 'covers', 'folders'] as const;
    const before = await Promise.all(mine.map((t) => musicDb.tableNamed(t).toArray()));
    const theirs = generateCollection({ seed: 6, albums: 2, tracksPerAlbum: 2 });
    await importSyncData({
      version: 66, artists: theirs.artists, albums: theirs.albums, tracks: theirs.tracks,
      playlists: theirs.playlists, playlistTracks: theirs.playlistTracks,
      likes: [{ id: own.likes[0].id, itemId: 'theirs', type: 'album', date: 'x' }],
      playbackHistory: [{ trackId: 'theirs', albumId: 'theirs', timestamp: 1, playbackDuration: 1, playbackPercentage: 1 }],
      downloads: [{ itemId: own.tracks[0].trackId, type: 'track', offlineAt: 'x' }, { itemId: theirs.albums[0].albumId, type: 'album', offlineAt: 'x' }],
      covers: [{ albumId: own.albums[0].albumId, paths: ['theirs.jpg'], status: 'available' }],
      folders: [{ ...own.folders[0], synced: 3, libraryId: 'theirs' }]
    });
    expect(await Promise.all(mine.map((t) => musicDb.tableNamed(t).toArray()))).toEqual(before);
    expect(await musicDb.albums.get(theirs.albums[0].albumId)).toEqual(theirs.albums[0]);
  });

  it('refuses rows whose fields have the wrong type, and writes nothing of the document', async () => {
    const c = generateCollection({ seed: 8, albums: 2, tracksPerAlbum: 2 });
    await musicDb.albums.put({ albumId: 'own', indexType: 'album', albumartists: [], tracks: 1 });
    const [album] = c.albums;
    const [track] = c.tracks;
    for (const [table, row, failure] of [
      ['albums', { ...album, title: { text: 'x' } }, 'Row 1 of "albums": "title" is not a text'],
      ['albums', { ...album, libraryIds: 'smb-1' }, '"libraryIds" is not a list of texts'],
      ['albums', { ...album, albumartists: ['a', 7] }, '"albumartists" is not a list of texts'],
      ['albums', { ...album, tracks: '12' }, '"tracks" is not a number'],
      ['albums', { ...album, musicbrainz: 'matched' }, '"musicbrainz" is not a MusicBrainz record'],
      ['albums', { ...album, label: { name: 'x' } }, '"label" is not a tag value'],
      ['tracks', { ...track, albumId: [album.albumId] }, 'Row 1 of "tracks" has no albumId text'],
      ['tracks', { ...track, trackId: 12 }, 'has no trackId text'],
      ['tracks', { ...track, track: { no: '1' } }, '"track" is not a number record'],
      ['tracks', { ...track, artists: 'Someone' }, '"artists" is not a list of texts'],
      ['tracks', { ...track, duration: [1] }, '"duration" is not a number'],
      ['tracks', { ...track, lossless: 'yes' }, '"lossless" is not true or false'],
      ['artists', { ...c.artists[0], name: ['a'] }, '"name" is not a text'],
      ['playlistTracks', { ...c.playlistTracks[0], position: null, trackId: {} }, '"trackId" is not a text'],
      ['lyrics', { ...c.lyrics[0], content: 3 }, '"content" is not a text']
    ] as const) {
      const rows = [...(c[table] as unknown[]).slice(0, 1), row];
      const doc = { version: 66, artists: c.artists, albums: c.albums, tracks: c.tracks, [table]: rows };
      await expect(importSyncData(doc), `${table} ${JSON.stringify(row)}`).rejects.toThrow(failure);
    }
    expect((await musicDb.albums.toArray()).map((a) => a.albumId)).toEqual(['own']);
    expect([await musicDb.tracks.count(), await musicDb.artists.count(), await musicDb.playlistTracks.count(), await musicDb.lyrics.count()]).toEqual([0, 0, 0, 0]);
  });

  it('takes a field that is null as absent, and passes tag fields it does not read', async () => {
    const [album] = generateCollection({ seed: 8, albums: 1, tracksPerAlbum: 1 }).albums;
    await importSyncData({ version: 66, albums: [{ ...album, year: null, edition: null, comment: { any: 'thing' } }] });
    expect(await musicDb.albums.get(album.albumId)).toMatchObject({ year: null, comment: { any: 'thing' } });
  });

  it('refuses a version that is not a positive whole number', async () => {
    const album = { albumId: 'theirs', indexType: 'album', albumartists: [], tracks: 1, libraryId: 'x' };
    for (const version of [0, -1, -1e308, 1.5, 65.5]) {
      await expect(importSyncData({ version, albums: [album] }), String(version)).rejects.toThrow(`The sync document's database version ${version} is not a positive whole number`);
    }
    expect(await musicDb.albums.count()).toBe(0);
  });
});
