import { existsSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { resolveObjectURL } from 'node:buffer';
import { createServer, type Server } from 'node:http';
import * as nodePath from 'node:path';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  coverMimeType, createAppDataDirs, loadCoverObjectUrl, downloadTrackFile, offlineTrackExists, offlineTrackUrl, removeOfflineTrackFile,
  saveCoverFile, syncExportLocation
} from './app-data';
import { backupFolderStore } from './backup-folder.svelte';
import { installNativeHost, type FakeNativeHost } from './testing/native-host';

let host: FakeNativeHost;
beforeEach(() => { host = installNativeHost(); vi.spyOn(console, 'debug').mockImplementation(() => {}); });
afterEach(() => { host.dispose(); vi.restoreAllMocks(); });

describe('application-data folders', () => {
  it('creates the four folders, twice without harm', async () => {
    await createAppDataDirs();
    writeFileSync(nodePath.join(host.appLocalData, 'covers', 'keep.jpg'), 'x');
    await createAppDataDirs();
    expect(readdirSync(host.appLocalData).sort()).toEqual(['covers', 'exports', 'logs', 'tracks']);
    expect(readFileSync(nodePath.join(host.appLocalData, 'covers', 'keep.jpg'), 'utf8')).toBe('x');
  });

  it.each([['a-cover.PNG', 'image/png'], ['a-cover.jpeg', 'image/jpeg'], ['a-cover.webp', 'image/webp'], ['a.gif', 'image/gif'], ['noextension', 'image/jpeg'], ['a.bmp', 'image/jpeg']])(
    'types %s as %s', (name, type) => expect(coverMimeType(name)).toBe(type)
  );

  it('stores covers and refuses names that leave the covers folder', async () => {
    await createAppDataDirs();
    expect(await saveCoverFile({ filename: 'al-1-cover.png', data: new Uint8Array([1, 2, 3]) })).toEqual({ filePath: 'covers/al-1-cover.png' });
    expect([...readFileSync(nodePath.join(host.appLocalData, 'covers', 'al-1-cover.png'))]).toEqual([1, 2, 3]);
    const url = await loadCoverObjectUrl('al-1-cover.png');
    const blob = resolveObjectURL(url)!;
    expect(blob.type).toBe('image/png');
    expect([...new Uint8Array(await blob.arrayBuffer())]).toEqual([1, 2, 3]);
    await expect(loadCoverObjectUrl('missing.jpg')).rejects.toBe(`ENOENT: no such file or directory, open '${nodePath.join(host.appLocalData, 'covers', 'missing.jpg')}'`);
    await expect(saveCoverFile({ filename: '../escape.png', data: new Uint8Array() })).rejects.toThrow('Invalid cover file name');
    expect(existsSync(nodePath.join(host.appLocalData, 'escape.png'))).toBe(false);
  });

  it('downloads, finds, addresses and deletes an offline track at one place', async () => {
    await createAppDataDirs();
    const server: Server = createServer((_, res) => res.end('audio-bytes'));
    await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
    try {
      const port = (server.address() as { port: number }).port;
      const path = await downloadTrackFile({ url: `http://127.0.0.1:${port}/t.flac`, filename: 'track-1' });
      expect(path).toBe(nodePath.join(host.appLocalData, 'tracks', 'track-1'));
      expect(readFileSync(path, 'utf8')).toBe('audio-bytes');
      expect(await offlineTrackExists('track-1')).toBe(true);
      expect(await offlineTrackUrl('track-1')).toBe(`file://${path}`);
      await removeOfflineTrackFile('track-1');
      expect(await offlineTrackExists('track-1')).toBe(false);
      await expect(removeOfflineTrackFile('track-1')).rejects.toMatch(/^ENOENT: no such file or directory, \w+ '.*\/tracks\/track-1'$/);
    } finally {
      server.close();
    }
  });

  it('places the sync document in exports whatever the backup folder is', async () => {
    backupFolderStore.setBackupFolderPath('/media/usb/backups');
    await backupFolderStore.init();
    const exportsFolder = nodePath.join(host.appLocalData, 'exports');
    expect(await syncExportLocation()).toEqual({ fullPath: nodePath.join(exportsFolder, 'sync-database.json'), folder: exportsFolder });
    expect(backupFolderStore.syncExportPath()!.folder).toBe(exportsFolder);
    expect(backupFolderStore.backupFolderPath()).toBe('/media/usb/backups');
    expect(localStorage.getItem('backup_folder_path')).toBe('/media/usb/backups');
    backupFolderStore.setBackupFolderPath(null);
    expect(localStorage.getItem('backup_folder_path')).toBeNull();
    expect(backupFolderStore.backupFolderPath()).toBe(exportsFolder);
  });
});
