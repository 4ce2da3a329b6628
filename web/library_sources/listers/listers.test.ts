import { writeFileSync, mkdirSync } from 'node:fs';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { addLibrary, loadLibraryRegistry, musicDb, type FolderRecord } from '$db';
import { freshMusicDb } from '$db/testing/reset';
import { setSmbProxyBaseUrl } from '../smb-proxy.svelte';
import { installImportHost, type ImportHost } from '../testing/import-host';
import { listFilesystemFolderItems, listFilesystemFolders } from './filesystem';
import { itemListerFor } from './item-lister';
import { listSmbFolderItems, listSmbFolders, smbFileAddress } from './smb';

let host: ImportHost;
beforeEach(async () => {
  await freshMusicDb();
  localStorage.clear();
  host = installImportHost();
  await loadLibraryRegistry({ reload: true });
});
afterEach(() => host.dispose());

const touch = (path: string) => {
  mkdirSync(path.slice(0, path.lastIndexOf('/')), { recursive: true });
  writeFileSync(path, '');
};
const folderRecord = (fields: Partial<FolderRecord>): FolderRecord =>
  ({ sourceId: 'f', id: 'f', title: 'f', path: 'f', libraryId: 'L', sourceType: 'smb', synced: 0, state: 'pending', ...fields }) as FolderRecord;

describe('local folder listers', () => {
  it("list the folders with their counts as they come, and a folder's files with those below it", async () => {
    const root = `${host.root}/music`;
    for (const p of ['A/1 one.flac', 'A/2.mp3', 'A/Bonus/3.mp3', 'A/cover.jpg', 'B/x y.flac']) touch(`${root}/${p}`);
    const counts: number[] = [];
    const { results } = await listFilesystemFolders({ libraryId: 'fs-1', rootPath: root, onProgress: (n) => counts.push(n) });
    expect(counts).toEqual([1, 2, 3]);
    expect(results.map(({ items, ...f }) => f)).toEqual([
      { id: `${root}/A`, sourceId: `${root}/A`, title: 'A', path: `${root}/A`, libraryId: 'fs-1', sourceType: 'filesystem' },
      { id: `${root}/A/Bonus`, sourceId: `${root}/A/Bonus`, title: 'Bonus', path: `${root}/A/Bonus`, libraryId: 'fs-1', sourceType: 'filesystem' },
      { id: `${root}/B`, sourceId: `${root}/B`, title: 'B', path: `${root}/B`, libraryId: 'fs-1', sourceType: 'filesystem' }
    ]);
    const items = await listFilesystemFolderItems({ sourceId: `${root}/A`, libraryId: 'fs-1' });
    expect(items.map((i) => i.sourceRef)).toEqual([`${root}/A/1 one.flac`, `${root}/A/2.mp3`, `${root}/A/Bonus/3.mp3`]);
    expect(items[0]).toMatchObject({ href: `file://${root}/A/1 one.flac`, sourceTrackId: `${root}/A/1 one.flac`, sourceType: 'filesystem', title: '1 one.flac' });
  });

  it("make the library root's own files its album, without the folders below it", async () => {
    const root = `${host.root}/music`;
    for (const p of ['loose 1.mp3', 'loose 2.flac', 'A/1.mp3', 'A/B/2.mp3']) touch(`${root}/${p}`);
    for (const rootPath of [root, `${root}/`]) {
      localStorage.clear();
      await loadLibraryRegistry({ reload: true });
      addLibrary({ libraryId: 'fs-1', type: 'filesystem', rootPath });
      const names = async (sourceId: string) => (await listFilesystemFolderItems({ sourceId, libraryId: 'fs-1' })).map((i) => i.sourceRef.replace(/\/+/g, '/').slice(root.length + 1)).sort();
      const { results } = await listFilesystemFolders({ libraryId: 'fs-1', rootPath });
      expect(await names(results[0].sourceId), rootPath).toEqual(['loose 1.mp3', 'loose 2.flac']);
      expect(await names(`${root}/A`), rootPath).toEqual(['A/1.mp3', 'A/B/2.mp3']);
    }
  });
});

describe('SMB listers', () => {
  it("list the share's folders with their files, and address a folder's files through the proxy", async () => {
    const share = `${host.root}/share`;
    for (const p of ['Disc 1/01 Intro #1.flac', 'root.mp3', 'a/b c/d.mp3']) touch(`${share}/${p}`);
    host.shares.set('nas/music', { host: 'nas', share: 'music', root: share });
    addLibrary({ libraryId: 'smb-0a1b2c3d', type: 'smb', host: 'nas', share: 'music', username: 'ann' });
    const { results } = await listSmbFolders({ libraryId: 'smb-0a1b2c3d', host: 'nas', share: 'music', username: 'ann' });
    expect(results.map((f) => [f.id, f.path, f.title, f.items!.map((i) => i.path)])).toEqual([
      ['smb://nas/music', '.', '.', ['root.mp3']],
      ['smb://nas/music/Disc 1', 'Disc 1', 'Disc 1', ['Disc 1/01 Intro #1.flac']],
      ['smb://nas/music/a/b c', 'a/b c', 'b c', ['a/b c/d.mp3']]
    ]);
    await musicDb.folders.bulkAdd(results.map((f) => ({ ...f, synced: 0, state: 'pending' }) as FolderRecord));
    setSmbProxyBaseUrl('http://10.0.0.5:41236');
    const [disc] = await listSmbFolderItems({ sourceId: 'smb://nas/music/Disc 1', libraryId: 'smb-0a1b2c3d' });
    expect(disc).toMatchObject({
      href: 'http://10.0.0.5:41236/smb/smb-0a1b2c3d/Disc%201/01%20Intro%20%231.flac',
      sourceRef: 'Disc 1/01 Intro #1.flac',
      sourceTrackId: 'Disc 1/01 Intro #1.flac',
      sourceType: 'smb'
    });
    expect(smbFileAddress('http://p', 'smb-0a1b2c3d', 'a/b c/d.mp3')).toBe('http://p/smb/smb-0a1b2c3d/a/b%20c/d.mp3');
    expect(smbFileAddress('http://p', 'smb-1', "x/it's (1)!~*.mp3")).toBe("http://p/smb/smb-1/x/it's%20(1)!~*.mp3");
  });

  it('fail for a folder without a record or without its file list', async () => {
    await musicDb.folders.add(folderRecord({ sourceId: 'no-items' }));
    await expect(listSmbFolderItems({ sourceId: 'no-items', libraryId: 'L' })).rejects.toThrow('Folder items not found: no-items');
    await expect(listSmbFolderItems({ sourceId: 'none', libraryId: 'L' })).rejects.toThrow('Folder items not found: none');
  });
});

describe('itemListerFor', () => {
  it("chooses by the folder's source type, and fails as told", async () => {
    await musicDb.folders.bulkAdd([
      folderRecord({ sourceId: 's', sourceType: 'smb' }),
      folderRecord({ sourceId: 'f', sourceType: 'filesystem' }),
      folderRecord({ sourceId: 'blank', sourceType: '' as never }),
      folderRecord({ sourceId: 'odd', sourceType: 'ftp' as never })
    ]);
    expect(await itemListerFor({ sourceId: 's', libraryId: 'L' })).toBe(listSmbFolderItems);
    expect(await itemListerFor({ sourceId: 'f', libraryId: 'L' })).toBe(listFilesystemFolderItems);
    await expect(itemListerFor({ sourceId: 'x', libraryId: 'L' })).rejects.toThrow('Folder not found: x');
    await expect(itemListerFor({ sourceId: 'blank', libraryId: 'L' })).rejects.toThrow('Missing sourceType for folder: blank');
    await expect(itemListerFor({ sourceId: 'odd', libraryId: 'L' })).rejects.toThrow('Unknown sourceType: ftp');
    await expect(itemListerFor({ sourceId: 's', libraryId: ' ' })).rejects.toThrow('Assertion failed: libraryId must be a non-empty string');
  });
});
