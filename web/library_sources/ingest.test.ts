import { cpSync, mkdirSync, renameSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { addLibrary, FolderSyncStatus, getAlbum, loadLibraryRegistry, makeContentId, musicDb, type FolderRecord } from '$db';
import { freshMusicDb } from '$db/testing/reset';
import { getFolder, reconcileFolders } from './folder-records';
import { ingestFolder, resyncAlbum } from './ingest';
import { listFilesystemFolders } from './listers/filesystem';
import { listSmbFolders } from './listers/smb';
import { setSmbProxyBaseUrl } from './smb-proxy.svelte';
import { installImportHost, type ImportHost } from './testing/import-host';
import { makeAudio } from './testing/audio-fixtures';
import { startRangeServer, type RangeServer } from './testing/range-server';

let host: ImportHost;
let proxy: RangeServer;
beforeEach(async () => {
  await freshMusicDb();
  localStorage.clear();
  host = installImportHost();
  await loadLibraryRegistry({ reload: true });
  proxy = await startRangeServer(host.root);
  setSmbProxyBaseUrl(proxy.baseUrl);
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(async () => {
  await proxy.close();
  host.dispose();
});

const album = (title: string, artist = 'Ann', extra: Record<string, string> = {}) => ({ album: title, artist, album_artist: artist, date: '2003', ...extra });

/** A local library at <root>/music whose folders are scanned and stored. */
async function localLibrary(files: Record<string, Record<string, string>>, libraryId = 'fs-1') {
  const root = `${host.root}/music`;
  for (const [path, tags] of Object.entries(files)) makeAudio({ path: `${root}/${path}`, tags });
  addLibrary({ libraryId, type: 'filesystem', rootPath: root, enabled: true });
  await reconcileFolders({ libraryId, currentFolders: (await listFilesystemFolders({ libraryId, rootPath: root })).results });
  return root;
}

const folder = (sourceId: string) => getFolder(sourceId) as Promise<FolderRecord>;
const tracksOf = async (albumId: string) => (await musicDb.tracks.where('albumId').equals(albumId).toArray()).map((t) => t.title).sort();

describe('ingestFolder', () => {
  it('writes a new folder QUICK in the fast pass and COMPLETE in the deep pass, the album keeping its first createdAt', async () => {
    const root = await localLibrary({ 'A/1.mp3': { ...album('Alpha'), title: 'a1' }, 'A/2.mp3': { ...album('Alpha'), title: 'a2' } });
    const fast = await ingestFolder({ sourceId: `${root}/A`, libraryId: 'fs-1', fast: true });
    expect([(await folder(`${root}/A`)).synced, fast.album.tracks, fast.total]).toEqual([FolderSyncStatus.QUICK, 1, 1]);
    const createdAt = (await getAlbum(fast.album.albumId))!.createdAt;
    await new Promise((r) => setTimeout(r, 5));
    const deep = await ingestFolder({ sourceId: `${root}/A`, libraryId: 'fs-1' });
    const stored = (await getAlbum(deep.album.albumId))!;
    expect([(await folder(`${root}/A`)).synced, stored.tracks, stored.createdAt]).toEqual([FolderSyncStatus.COMPLETE, 2, createdAt]);
    expect(stored.updatedAt).not.toBe(createdAt);
    expect(deep.addedIds).toMatchObject({ albumId: stored.albumId, tracksIds: deep.tracks!.map((t) => t.trackId) });
    expect(await tracksOf(stored.albumId)).toEqual(['a1', 'a2']);
  });

  it('adds only the second library and folder when the same album is imported over SMB too', async () => {
    const files = { 'Alpha/1.mp3': { ...album('Alpha'), title: 'a1' }, 'Alpha/2.flac': { ...album('Alpha'), title: 'a2' } };
    const root = await localLibrary(files);
    const local = await ingestFolder({ sourceId: `${root}/Alpha`, libraryId: 'fs-1' });

    const share = `${host.root}/smb/smb-1`;
    mkdirSync(share, { recursive: true });
    cpSync(`${root}/Alpha`, `${share}/Alpha`, { recursive: true });
    host.shares.set('nas/music', { host: 'nas', share: 'music', root: share });
    addLibrary({ libraryId: 'smb-1', type: 'smb', host: 'nas', share: 'music', enabled: true });
    await reconcileFolders({ libraryId: 'smb-1', currentFolders: (await listSmbFolders({ libraryId: 'smb-1', host: 'nas', share: 'music' })).results });
    const smb = await ingestFolder({ sourceId: 'smb://nas/music/Alpha', libraryId: 'smb-1', fast: true });

    expect(smb).toMatchObject({ duplicate: true, addedIds: { albumId: local.album.albumId } });
    expect(smb.duplicateType).toBeUndefined();
    const stored = (await getAlbum(local.album.albumId))!;
    expect([stored.libraryIds, stored.sourceIds]).toEqual([['fs-1', 'smb-1'], [`${root}/Alpha`, 'smb://nas/music/Alpha']]);
    expect((await folder('smb://nas/music/Alpha')).synced).toBe(FolderSyncStatus.COMPLETE);
    // The tracks stay those of the local library: the same ids, their local references.
    const tracks = await musicDb.tracks.where('albumId').equals(stored.albumId).toArray();
    expect(tracks.map((t) => t.sourceType)).toEqual(['filesystem', 'filesystem']);
    expect(proxy.requests.length).toBeGreaterThan(0);
  });

  it('adds the tracks of an album\'s second folder, its counts covering both', async () => {
    const disc = (n: number, t: number) => ({ ...album('Twice'), title: `d${n}t${t}`, disc: `${n}/2`, track: String(t) });
    const root = await localLibrary({ 'CD1/1.mp3': disc(1, 1), 'CD1/2.mp3': disc(1, 2), 'CD2/1.mp3': disc(2, 1), 'CD2/2.mp3': disc(2, 2), 'CD2/3.mp3': disc(2, 3) });
    for (const fast of [true, false]) {
      await ingestFolder({ sourceId: `${root}/CD1`, libraryId: 'fs-1', fast });
      await ingestFolder({ sourceId: `${root}/CD2`, libraryId: 'fs-1', fast });
    }
    const [stored] = await musicDb.albums.toArray();
    expect(await tracksOf(stored.albumId)).toEqual(['d1t1', 'd1t2', 'd2t1', 'd2t2', 'd2t3']);
    expect([stored.tracks, stored.duration, stored.disks, stored.sourceIds]).toEqual([5, 5, 2, [`${root}/CD1`, `${root}/CD2`]]);
    expect([(await folder(`${root}/CD1`)).synced, (await folder(`${root}/CD2`)).synced]).toEqual([FolderSyncStatus.COMPLETE, FolderSyncStatus.COMPLETE]);
    // A later read of the first folder keeps the second one's tracks in the count.
    await ingestFolder({ sourceId: `${root}/CD1`, libraryId: 'fs-1' });
    expect((await getAlbum(stored.albumId))!.tracks).toBe(5);
  });

  it('keeps every same-titled track of an album split over folders, each with its own id, whichever folder comes first', async () => {
    const track = (disc: number, no: number, title: string) => ({ ...album('Rooms'), title, disc: `${disc}/2`, track: String(no) });
    const root = await localLibrary({ 'CD1/1.mp3': track(1, 1, 'Intro'), 'CD1/2.mp3': track(1, 2, 'Song'), 'CD2/1.mp3': track(2, 1, 'Intro'), 'CD2/2.mp3': track(2, 2, 'Outro') });
    const base = makeContentId('Ann-Rooms-Intro', 'track');
    for (const folders of [['CD2', 'CD1'], ['CD1', 'CD2']]) {
      await musicDb.tracks.clear();
      await musicDb.albums.clear();
      await musicDb.folders.toCollection().modify({ albumId: undefined });
      for (const f of folders) await ingestFolder({ sourceId: `${root}/${f}`, libraryId: 'fs-1' });
      const [stored] = await musicDb.albums.toArray();
      const rows = await musicDb.tracks.toArray();
      expect(Object.fromEntries(rows.filter((t) => t.title === 'Intro').map((t) => [t.sourceRef.split('/').slice(-2).join('/'), t.trackId])), folders.join()).toEqual({
        'CD1/1.mp3': base,
        'CD2/1.mp3': makeContentId(`${base}-2-1`, 'track')
      });
      expect([stored.tracks, rows.length], folders.join()).toEqual([4, 4]);
    }
  });

  it('makes one album of the same files listed in other orders by two libraries, with every track', async () => {
    // No album-artist tag: each track's own artist; the lowest track names the album.
    const tags = (artist: string, no: number) => ({ album: 'Mixed Bag', artist, title: `By ${artist}`, track: String(no) });
    const root = await localLibrary({ 'Bag/1.mp3': tags('Zed', 3), 'Bag/2.mp3': tags('Amy', 1), 'Bag/3.mp3': tags('Moe', 2) });
    await ingestFolder({ sourceId: `${root}/Bag`, libraryId: 'fs-1' });
    const share = `${host.root}/smb/smb-1`;
    cpSync(`${root}/Bag`, `${share}/Bag`, { recursive: true });
    host.shares.set('nas/music', { host: 'nas', share: 'music', root: share });
    addLibrary({ libraryId: 'smb-1', type: 'smb', host: 'nas', share: 'music', enabled: true });
    await reconcileFolders({ libraryId: 'smb-1', currentFolders: (await listSmbFolders({ libraryId: 'smb-1', host: 'nas', share: 'music' })).results });
    await musicDb.folders.update('smb://nas/music/Bag', { items: [...(await folder('smb://nas/music/Bag')).items!].reverse() });
    for (const fast of [true, false]) await ingestFolder({ sourceId: 'smb://nas/music/Bag', libraryId: 'smb-1', fast });
    const albums = await musicDb.albums.toArray();
    expect(albums.map((a) => [a.albumId, a.albumartist, a.tracks, a.libraryIds])).toEqual([[makeContentId('Amy-Mixed Bag', 'album'), 'Amy', 3, ['fs-1', 'smb-1']]]);
    expect(await musicDb.tracks.count()).toBe(3);
  });

  it('counts and replaces only its own folder\'s rows when an album shared with another library is read again', async () => {
    const t = (title: string, no: number) => ({ ...album('Shared'), title, track: String(no) });
    const root = await localLibrary({ 'Mixed Bag/1.mp3': t('one', 1), 'Mixed Bag/2.mp3': t('two', 2), 'Mixed Bag/3.mp3': t('three', 3), 'Mixed Bag/4.wav': {} });
    // The share serves the library's own folder, as the proxy of the tests serves smb/<library id>.
    mkdirSync(`${host.root}/smb`);
    symlinkSync(root, `${host.root}/smb/smb-1`);
    host.shares.set('nas/music', { host: 'nas', share: 'music', root });
    addLibrary({ libraryId: 'smb-1', type: 'smb', host: 'nas', share: 'music', enabled: true });
    const scanSmb = async () => reconcileFolders({ libraryId: 'smb-1', currentFolders: (await listSmbFolders({ libraryId: 'smb-1', host: 'nas', share: 'music' })).results });
    const scanLocal = async () => reconcileFolders({ libraryId: 'fs-1', currentFolders: (await listFilesystemFolders({ libraryId: 'fs-1', rootPath: root })).results });
    await scanSmb();
    const both = async () => {
      for (const [sourceId, libraryId] of [[`${root}/Mixed Bag`, 'fs-1'], ['smb://nas/music/Mixed Bag', 'smb-1']]) {
        for (const fast of [true, false]) await ingestFolder({ sourceId, libraryId, fast });
      }
      const [stored] = await musicDb.albums.toArray();
      return { tracks: stored.tracks, rows: (await musicDb.tracks.toArray()).map((r) => r.sourceRef.split('/').pop()).sort(), libraries: stored.libraryIds };
    };
    expect(await both()).toEqual({ tracks: 4, rows: ['1.mp3', '2.mp3', '3.mp3', '4.wav'], libraries: ['fs-1', 'smb-1'] });
    rmSync(`${root}/Mixed Bag/2.mp3`);
    rmSync(`${root}/Mixed Bag/4.wav`);
    for (let refresh = 0; refresh < 3; refresh++) {
      await scanLocal();
      await scanSmb();
      await musicDb.folders.toCollection().modify({ synced: FolderSyncStatus.PENDING });
      expect(await both(), `refresh ${refresh}`).toEqual({ tracks: 2, rows: ['1.mp3', '3.mp3'], libraries: ['fs-1', 'smb-1'] });
    }
  });

  it('moves a folder\'s rows to the album its whole read names, and the album a fast read named goes', async () => {
    const tags = (artist: string, no: number) => ({ album: 'Various', artist, title: `By ${artist}`, track: String(no) });
    const root = await localLibrary({ 'V/1.mp3': tags('Zed', 2), 'V/2.mp3': tags('Amy', 1) });
    // The fast read takes the first listed file, whose artist is not the lowest track's.
    const fast = await ingestFolder({ sourceId: `${root}/V`, libraryId: 'fs-1', fast: true });
    const deep = await ingestFolder({ sourceId: `${root}/V`, libraryId: 'fs-1' });
    const albums = await musicDb.albums.toArray();
    expect(albums.map((a) => [a.albumId, a.tracks])).toEqual([[deep.album.albumId, 2]]);
    expect(deep.album.albumId).toBe(makeContentId('Amy-Various', 'album'));
    expect([fast.album.albumId === deep.album.albumId, (await folder(`${root}/V`)).albumId]).toEqual([false, deep.album.albumId]);
    expect(await musicDb.tracks.count()).toBe(2);
  });

  it('stores no album none of whose tracks could be stored, and fails its folder with why', async () => {
    // Two releases of one title: different album ids, and the same track ids.
    const release = (group: string) => ({ ...album('Twin'), title: 'Only', MUSICBRAINZ_RELEASEGROUPID: group });
    const root = await localLibrary({ 'One/1.flac': release('aaaa'), 'Two/1.flac': release('bbbb') });
    await ingestFolder({ sourceId: `${root}/One`, libraryId: 'fs-1' });
    await expect(ingestFolder({ sourceId: `${root}/Two`, libraryId: 'fs-1' })).rejects.toThrow(/^No track of the album could be stored: Content id collision/);
    expect((await musicDb.albums.toArray()).map((a) => a.albumId)).toEqual(['album-aaaa']);
    expect(await folder(`${root}/Two`)).toMatchObject({ synced: FolderSyncStatus.FAILED, error: { message: expect.stringContaining('No track of the album could be stored') } });
  });

  it('keeps the files a folder\'s read left out, each with why, on the folder', async () => {
    const root = await localLibrary({ 'A/1.mp3': { ...album('Alpha'), title: 'a1' }, 'A/2.mp3': { title: 'untagged' } });
    const result = await ingestFolder({ sourceId: `${root}/A`, libraryId: 'fs-1' });
    expect(result.errors.map((e) => e.message)).toEqual(['Missing artist data for track: untagged']);
    expect((await folder(`${root}/A`)).fileErrors).toEqual([{ path: `${root}/A/2.mp3`, message: 'Missing artist data for track: untagged' }]);
  });

  it('marks a folder whose files all fail FAILED with the error, and rethrows it', async () => {
    const root = `${host.root}/music`;
    mkdirSync(`${root}/Bad`, { recursive: true });
    writeFileSync(`${root}/Bad/1.mp3`, 'not audio at all');
    addLibrary({ libraryId: 'fs-1', type: 'filesystem', rootPath: root });
    await reconcileFolders({ libraryId: 'fs-1', currentFolders: (await listFilesystemFolders({ libraryId: 'fs-1', rootPath: root })).results });
    await expect(ingestFolder({ sourceId: `${root}/Bad`, libraryId: 'fs-1' })).rejects.toThrow(`No tracks could be read for album: ${root}/Bad`);
    expect(await folder(`${root}/Bad`)).toMatchObject({ synced: FolderSyncStatus.FAILED, error: { message: `No tracks could be read for album: ${root}/Bad` } });
  });

  it('returns a matched album to what its tags say', async () => {
    const root = await localLibrary({ 'A/1.mp3': { ...album('Alpha'), title: 'a1' } });
    const { album: built } = await ingestFolder({ sourceId: `${root}/A`, libraryId: 'fs-1' });
    await musicDb.albums.update(built.albumId, { musicbrainz: { status: 'matched', source: 'api', matchedAt: 'x' }, resolutionStatus: 'missing-single-source' });
    await ingestFolder({ sourceId: `${root}/A`, libraryId: 'fs-1' });
    const stored = (await getAlbum(built.albumId))!;
    expect(stored.musicbrainz).toEqual({ status: 'none', matchedAt: '' });
    expect(stored).not.toHaveProperty('resolutionStatus');
  });
});

describe('resyncAlbum', () => {
  /** An album of two folders, both ingested: the state a resync must keep or rebuild. */
  async function twoFolderAlbum() {
    const t = (title: string) => ({ ...album('Kept'), title });
    const root = await localLibrary({ 'K1/1.mp3': t('k1'), 'K1/2.mp3': t('k2'), 'K2/3.mp3': t('k3') });
    await ingestFolder({ sourceId: `${root}/K1`, libraryId: 'fs-1' });
    await ingestFolder({ sourceId: `${root}/K2`, libraryId: 'fs-1' });
    const [stored] = await musicDb.albums.toArray();
    return { root, albumId: stored.albumId };
  }
  const snapshot = async () => ({
    albums: await musicDb.albums.toArray(),
    tracks: await musicDb.tracks.toArray(),
    folders: await musicDb.folders.toArray()
  });

  it.each([
    ['missing', (root: string) => renameSync(`${root}/K1`, `${root}/gone`), /ENOENT|no such file/i],
    ['unreadable', (root: string) => {
      for (const f of ['1.mp3', '2.mp3']) writeFileSync(`${root}/K1/${f}`, 'garbage');
    }, /No tracks could be read for album/]
  ])('keeps the album exactly as it was when its folder is %s', async (_case, breakFolder, failure) => {
    const { root, albumId } = await twoFolderAlbum();
    const before = await snapshot();
    breakFolder(root);
    await expect(resyncAlbum({ albumId })).rejects.toThrow(failure);
    expect(await snapshot()).toEqual(before);
  });

  it('rebuilds the album from its main folder when it reads, the other folder waiting as PENDING', async () => {
    const { root, albumId } = await twoFolderAlbum();
    rmSync(`${root}/K1/2.mp3`);
    makeAudio({ path: `${root}/K1/4.mp3`, tags: { ...album('Kept'), title: 'k4' } });
    const result = await resyncAlbum({ albumId });
    expect(result.tracks!.map((t) => t.title)).toEqual(['k1', 'k4']);
    expect(await tracksOf(albumId)).toEqual(['k1', 'k4']);
    expect((await getAlbum(albumId))!.sourceIds).toEqual([`${root}/K1`]);
    expect([(await folder(`${root}/K1`)).synced, (await folder(`${root}/K2`)).synced]).toEqual([FolderSyncStatus.COMPLETE, FolderSyncStatus.PENDING]);
  });

  it('changes nothing when a folder of the album has no record, and fails for an unknown album', async () => {
    const { root, albumId } = await twoFolderAlbum();
    await musicDb.folders.delete(`${root}/K2`);
    const before = await snapshot();
    await expect(resyncAlbum({ albumId })).rejects.toThrow(`Folder not found: ${root}/K2`);
    expect(await snapshot()).toEqual(before);
    await expect(resyncAlbum({ albumId: 'album-none' })).rejects.toThrow('Album not found: album-none');
  });
});
