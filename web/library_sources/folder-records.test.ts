import { beforeEach, describe, expect, it } from 'vitest';
import { FolderSyncStatus, musicDb, resetFolderToPending, type AlbumRecord, type FolderRecord } from '$db';
import { freshMusicDb } from '$db/testing/reset';
import {
  getFolder, listAlbumsWithResolutionStatus, listFoldersByStatus, markFolderFailed, reclaimFolders, reconcileFolders,
  resetLibraryFolders, resolveMissingSources, setFolderSyncStatus, type ListedFolder
} from './folder-records';

beforeEach(freshMusicDb);

const listed = (libraryId: string, name: string, items?: string[]): ListedFolder => ({
  id: `/m/${name}`, sourceId: `/m/${name}`, title: name, path: `/m/${name}`, libraryId, sourceType: 'filesystem',
  ...(items ? { items: items.map((f) => ({ id: `/m/${name}/${f}`, title: f, path: `/m/${name}/${f}` })) } : {})
});
const folder = (sourceId: string) => musicDb.folders.get(sourceId) as Promise<FolderRecord>;
const album = (albumId: string, sourceIds: string[], libraryIds = ['L']): AlbumRecord =>
  ({ albumId, indexType: 'album', albumartists: [], tracks: 1, sourceIds, sourceId: sourceIds[0], libraryIds, libraryId: libraryIds[0] });

describe('reconcileFolders', () => {
  it('stores new folders PENDING and "pending", with every listed field', async () => {
    const counts = await reconcileFolders({ libraryId: 'L', currentFolders: [listed('L', 'A', ['1.mp3']), listed('L', 'B')] });
    expect(counts).toEqual({ added: 2, skipped: 0, active: 0, missing: 0, refreshed: 0 });
    expect(await folder('/m/A')).toEqual({ ...listed('L', 'A', ['1.mp3']), synced: FolderSyncStatus.PENDING, state: 'pending' });
  });

  it('a listing equal to the stored folders makes them "active" and leaves their status alone', async () => {
    await reconcileFolders({ libraryId: 'L', currentFolders: [listed('L', 'A'), listed('L', 'B')] });
    await setFolderSyncStatus({ sourceId: '/m/A', status: FolderSyncStatus.COMPLETE });
    const counts = await reconcileFolders({ libraryId: 'L', currentFolders: [listed('L', 'A'), listed('L', 'B')] });
    expect(counts).toEqual({ added: 0, skipped: 2, active: 2, missing: 0, refreshed: 0 });
    expect([(await folder('/m/A')).state, (await folder('/m/A')).synced]).toEqual(['active', FolderSyncStatus.COMPLETE]);
  });

  it('an empty listing makes every stored folder "missing"; listed again it is "active" with its status', async () => {
    await reconcileFolders({ libraryId: 'L', currentFolders: [listed('L', 'A')] });
    await setFolderSyncStatus({ sourceId: '/m/A', status: FolderSyncStatus.COMPLETE });
    expect(await reconcileFolders({ libraryId: 'L', currentFolders: [] })).toEqual({ added: 0, skipped: 0, active: 0, missing: 1, refreshed: 0 });
    expect((await folder('/m/A')).state).toBe('missing');
    await reconcileFolders({ libraryId: 'L', currentFolders: [listed('L', 'A')] });
    expect([(await folder('/m/A')).state, (await folder('/m/A')).synced]).toEqual(['active', FolderSyncStatus.COMPLETE]);
  });

  it('a folder whose file list changed takes the new list and waits for ingest again', async () => {
    await reconcileFolders({ libraryId: 'L', currentFolders: [listed('L', 'A', ['1.mp3', '2.mp3']), listed('L', 'B', ['x.mp3'])] });
    await setFolderSyncStatus({ sourceId: '/m/A', status: FolderSyncStatus.COMPLETE });
    await setFolderSyncStatus({ sourceId: '/m/B', status: FolderSyncStatus.COMPLETE });
    // Same files in another order is no change; a new file is.
    const counts = await reconcileFolders({ libraryId: 'L', currentFolders: [listed('L', 'A', ['2.mp3', '1.mp3', '3.mp3']), listed('L', 'B', ['x.mp3'])] });
    expect(counts).toMatchObject({ added: 0, active: 2, refreshed: 1 });
    const a = await folder('/m/A');
    expect([a.synced, a.state, a.items!.map((i) => i.title)]).toEqual([FolderSyncStatus.PENDING, 'active', ['2.mp3', '1.mp3', '3.mp3']]);
    expect((await folder('/m/B')).synced).toBe(FolderSyncStatus.COMPLETE);
  });

  it('a folder listed twice fails the bulk add and changes nothing', async () => {
    await reconcileFolders({ libraryId: 'L', currentFolders: [listed('L', 'A')] });
    await expect(reconcileFolders({ libraryId: 'L', currentFolders: [listed('L', 'A'), listed('L', 'B'), listed('L', 'B')] })).rejects.toThrow();
    expect(await getFolder('/m/B')).toBeUndefined();
    expect((await folder('/m/A')).state).toBe('pending');
  });

  it('requires a library id', async () => {
    await expect(reconcileFolders({ libraryId: '', currentFolders: [] })).rejects.toThrow('libraryId is required');
    await expect(listFoldersByStatus({ libraryId: '', statusFilter: 0 })).rejects.toThrow('libraryId is required');
  });
});

describe('reclaimFolders', () => {
  it('moves folders of overlapping roots to the library scanned last, PENDING again', async () => {
    await reconcileFolders({ libraryId: 'L1', currentFolders: [listed('L1', 'A'), listed('L1', 'B')] });
    await setFolderSyncStatus({ sourceId: '/m/A', status: FolderSyncStatus.COMPLETE });
    const now = [listed('L2', 'A')];
    expect(await reclaimFolders(now)).toEqual({ reclaimed: 1 });
    expect(await reconcileFolders({ libraryId: 'L2', currentFolders: now })).toMatchObject({ added: 0, active: 1 });
    expect(await folder('/m/A')).toMatchObject({ libraryId: 'L2', synced: FolderSyncStatus.PENDING, state: 'active' });
    expect(await reclaimFolders([])).toEqual({ reclaimed: 0 });
    expect(await reclaimFolders(now)).toEqual({ reclaimed: 0 });
  });
});

describe('resolveMissingSources', () => {
  it('marks albums of missing folders of every library, single or multi source', async () => {
    await reconcileFolders({ libraryId: 'L', currentFolders: [listed('L', 'A'), listed('L', 'B'), listed('L', 'C')] });
    await reconcileFolders({ libraryId: 'M', currentFolders: [listed('M', 'D')] });
    await musicDb.albums.bulkPut([album('a', ['/m/A']), album('b', ['/m/B', '/m/C']), album('c', ['/m/C']), album('d', ['/m/D'], ['M', 'L'])]);
    await reconcileFolders({ libraryId: 'L', currentFolders: [listed('L', 'C')] });
    await reconcileFolders({ libraryId: 'M', currentFolders: [] });
    expect(await resolveMissingSources()).toEqual({ missingFolders: 3, affectedAlbums: 3, multiSourceAlbums: 2, singleSourceAlbums: 1 });
    const marked = await listAlbumsWithResolutionStatus().toArray();
    expect(Object.fromEntries(marked.map((a) => [a.albumId, a.resolutionStatus]))).toEqual({
      a: 'missing-single-source', b: 'missing-multi-source', d: 'missing-multi-source'
    });
  });
});

describe('status operations', () => {
  it('lists by status in ascending source id order, one status or a list alike', async () => {
    await reconcileFolders({ libraryId: 'L', currentFolders: [listed('L', 'C'), listed('L', 'A'), listed('L', 'B')] });
    await setFolderSyncStatus({ sourceId: '/m/B', status: FolderSyncStatus.QUICK });
    const one = await listFoldersByStatus({ libraryId: 'L', statusFilter: FolderSyncStatus.PENDING });
    const list = await listFoldersByStatus({ libraryId: 'L', statusFilter: [FolderSyncStatus.PENDING] });
    expect(one.map((f) => f.sourceId)).toEqual(['/m/A', '/m/C']);
    expect(list).toEqual(one);
    expect(await listFoldersByStatus({ libraryId: 'L', statusFilter: [0, 1], count: true })).toBe(3);
  });

  it('a failed folder keeps its error through a reset; absent folders change nothing or fail as told', async () => {
    await reconcileFolders({ libraryId: 'L', currentFolders: [listed('L', 'A')] });
    await markFolderFailed({ sourceId: '/m/A', error: new Error('No tracks could be read for album: /m/A') });
    expect(await resetLibraryFolders({ libraryId: 'L' })).toBe(1);
    expect(await folder('/m/A')).toMatchObject({ synced: FolderSyncStatus.PENDING, error: { name: 'Error', message: 'No tracks could be read for album: /m/A' } });
    expect(await setFolderSyncStatus({ sourceId: '/nope', status: 2 })).toBe(0);
    expect(await markFolderFailed({ sourceId: '/nope', error: 'x' })).toBe(0);
    await expect(resetFolderToPending({ sourceId: '/nope' })).rejects.toThrow('Folder not found: /nope');
  });
});
