// The export server's wiring on the interface's side against the fake native host: the two
// listeners answering from the database, the automatic start, and the page's Restart.
import { readFile, mkdir } from 'node:fs/promises';
import { dirname } from 'node:path';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { backupFolderStore, buildSyncExport, loadLibraryRegistry, musicDb, type AlbumRecord } from '$db';
import { installNativeHost, type FakeNativeHost } from '$db/testing/native-host';
import { freshMusicDb } from '$db/testing/reset';
import { searchState } from '$shell/layout/search-state.svelte';
import { startSyncServerWhenSearchReady } from '$shell/layout/export-server-start';
import { answerAlbumUpdates, answerSyncDataRequests } from './export-answers';
import { restartExportServer, rewriteExportAndRestart, syncServer } from './export-server.svelte';

let host: FakeNativeHost;
let unlisten: Array<() => void> = [];
const album: AlbumRecord = { albumId: 'album-1a2b3c4d', title: 'Kind of Blue', artist: 'Miles Davis', year: 1959, genre: 'Jazz', libraryIds: ['dlna-1'], tracks: 5 } as AlbumRecord;

beforeEach(async () => {
  localStorage.clear();
  host = installNativeHost();
  await freshMusicDb();
  await loadLibraryRegistry({ reload: true });
  await backupFolderStore.initSyncExportPath();
  await mkdir(dirname(backupFolderStore.syncExportPath()!.fullPath), { recursive: true });
  host.handle('notify_album_update', async () => null);
  host.handle('notify_sync_ready', async () => null);
  Object.assign(syncServer, { url: undefined, code: undefined, exportedFolder: undefined, running: false });
});
afterEach(() => {
  for (const stop of unlisten) stop();
  unlisten = [];
  vi.restoreAllMocks();
  host.dispose();
});

const answered = (cmd: string) => host.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
async function until(check: () => boolean, what: string) {
  for (let i = 0; i < 500 && !check(); i++) await new Promise((r) => setTimeout(r, 5));
  if (!check()) throw new Error(`timed out waiting for ${what}`);
}

describe('album updates from another device', () => {
  beforeEach(async () => {
    await musicDb.albums.put(album);
    unlisten.push(await answerAlbumUpdates());
  });

  it('replaces a known album whole (a field the record lacks is gone) and answers found for that album', async () => {
    const { genre: _dropped, ...rest } = album;
    host.emit('album-received', { ...rest, title: 'Kind of Blue (Legacy)' });
    await until(() => answered('notify_album_update').length === 1, 'the answer');
    expect(answered('notify_album_update')).toEqual([{ found: true, albumId: album.albumId }]);
    const stored = await musicDb.albums.get(album.albumId);
    expect(stored).toEqual({ ...rest, title: 'Kind of Blue (Legacy)' });
    expect(stored).not.toHaveProperty('genre');
  });

  it.each([
    { name: 'a record without a title', payload: { albumId: album.albumId, libraryIds: [] }, invalid: 'title is not a text' },
    { name: 'a title that is not text', payload: { ...album, title: 7 }, invalid: 'title is not a text' },
    { name: 'libraries that are not a list', payload: { ...album, libraryIds: 'dlna-1' }, invalid: 'libraryIds is not a list' },
    { name: 'a library id that is not text', payload: { ...album, libraryIds: ['dlna-1', 7] }, invalid: 'libraryIds holds an entry that is not a text' }
  ])('answers $name for a held album with what is wrong, and writes nothing', async ({ payload, invalid }) => {
    host.emit('album-received', payload);
    await until(() => answered('notify_album_update').length === 1, 'the answer');
    expect(answered('notify_album_update')).toEqual([{ found: false, albumId: album.albumId, invalid }]);
    expect(await musicDb.albums.toArray()).toEqual([album]);
  });

  it.each([
    { name: 'an album this desktop does not hold', payload: { ...album, albumId: 'album-99999999' }, answer: { found: false, albumId: 'album-99999999' } },
    { name: 'a broken record of an album it does not hold', payload: { albumId: 'album-99999999', title: 7 }, answer: { found: false, albumId: 'album-99999999' } },
    { name: 'an empty id', payload: { ...album, albumId: '' }, answer: { found: false, albumId: '' } },
    { name: 'an id that is not text', payload: { ...album, albumId: 12 }, answer: { found: false } },
    { name: 'a list', payload: [album], answer: { found: false } },
    { name: 'null', payload: null, answer: { found: false } }
  ])('answers $name as not found and writes nothing', async ({ payload, answer }) => {
    host.emit('album-received', payload);
    await until(() => answered('notify_album_update').length === 1, 'the answer');
    expect(answered('notify_album_update')).toEqual([answer]);
    expect(await musicDb.albums.toArray()).toEqual([album]);
  });
});

describe('sync document requests', () => {
  it('write the document as it is now, compact, before telling the server', async () => {
    await musicDb.albums.put(album);
    unlisten.push(await answerSyncDataRequests());
    host.emit('sync-data-requested', null);
    await until(() => answered('notify_sync_ready').length === 1, 'the answer');
    const order = host.calls.map((c) => c.cmd).filter((c) => c === 'plugin:fs|write_text_file' || c === 'notify_sync_ready');
    expect(order).toEqual(['plugin:fs|write_text_file', 'notify_sync_ready']);
    const text = await readFile(backupFolderStore.syncExportPath()!.fullPath, 'utf8');
    expect(text).not.toContain('\n');
    const { export_date: _date, ...expected } = await buildSyncExport();
    expect({ ...JSON.parse(text), export_date: undefined }).toEqual({ ...expected, export_date: undefined });
  });

  it('leave the request unanswered when the document cannot be written', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    host.failures.set('plugin:fs|write_text_file', 'No space left on device (os error 28)');
    unlisten.push(await answerSyncDataRequests());
    host.emit('sync-data-requested', null);
    // the listener's last act
    await until(() => error.mock.calls.length === 1, 'the failure line');
    expect(error).toHaveBeenCalledWith('SYNC SERVER | Sync document failed |', 'No space left on device (os error 28)');
    expect(answered('notify_sync_ready')).toEqual([]);
  });
});

describe('the export server', () => {
  const started = (code: string) => JSON.stringify({ code, url: 'http://10.200.0.1:41235/download/db' });

  it('starts once the search index is ready, listeners first, and only once per run', async () => {
    const info = vi.spyOn(console, 'info').mockImplementation(() => {});
    host.handle('stop_export_server', async () => null);
    host.handle('start_export_server', async () => started('0042'));
    searchState.ready = false;
    expect(startSyncServerWhenSearchReady()).toBeUndefined();
    expect(host.calls.some((c) => c.cmd === 'start_export_server')).toBe(false);
    searchState.ready = true;
    await startSyncServerWhenSearchReady();
    expect(startSyncServerWhenSearchReady()).toBeUndefined();
    expect(host.listenerCount('sync-data-requested')).toBe(1);
    expect(host.listenerCount('album-received')).toBe(1);
    expect(host.calls.filter((c) => c.cmd.endsWith('_export_server'))).toEqual([
      { cmd: 'stop_export_server', args: undefined },
      { cmd: 'start_export_server', args: { fullPath: backupFolderStore.syncExportPath()!.fullPath } }
    ]);
    expect({ ...syncServer }).toEqual({ url: 'http://10.200.0.1:41235/download/db', code: '0042', exportedFolder: backupFolderStore.syncExportPath()!.folder, running: true });
    expect(info.mock.calls.filter(([line]) => String(line).startsWith('SYNC SERVER'))).toEqual([['SYNC SERVER | Search ready, starting server...'], ['SYNC SERVER | Started successfully']]);
    searchState.ready = false;
  });

  it('a failed start leaves running false, keeps the last address and code, and only warns', async () => {
    Object.assign(syncServer, { url: 'http://10.200.0.1:41235/download/db', code: '1111', running: true });
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    host.handle('stop_export_server', async () => null);
    host.failures.set('start_export_server', 'Address already in use (os error 98)');
    await restartExportServer();
    expect({ ...syncServer }).toMatchObject({ url: 'http://10.200.0.1:41235/download/db', code: '1111', running: false });
    expect(warn).toHaveBeenCalledWith('SYNC SERVER | Failed to start:', 'Address already in use (os error 98)');
  });

  it('Restart stops only a running server and writes the document before it starts', async () => {
    let code = 1000;
    host.handle('stop_export_server', async () => null);
    host.handle('start_export_server', async () => started(String(++code)));
    await rewriteExportAndRestart();
    await rewriteExportAndRestart();
    const order = host.calls.map((c) => c.cmd).filter((c) => c.endsWith('_export_server') || c === 'plugin:fs|write_text_file');
    expect(order).toEqual(['plugin:fs|write_text_file', 'start_export_server', 'stop_export_server', 'plugin:fs|write_text_file', 'start_export_server']);
    expect(syncServer).toMatchObject({ code: '1002', running: true });
    host.failures.set('start_export_server', 'Address already in use (os error 98)');
    await expect(rewriteExportAndRestart()).rejects.toBe('Address already in use (os error 98)');
    expect(syncServer.running).toBe(false);
  });
});
