import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { addLibrary, backupFolderStore, EXPORTED_TABLES, secretWritesSettled, listLibraries, listUnregisteredLibraries, loadLibraryRegistry, musicDb } from '$db';
import { reopenStorageAfterClear, writeJson, writeText } from '$shell/storage';
import { toastQueue } from '$shell/toast';
import { readLlmSettings, saveLlmSettings } from '$shell/settings/llm-settings';
import { generateCollection } from '$db/testing/collection';
import { installNativeHost, type FakeNativeHost } from '$db/testing/native-host';
import { freshMusicDb } from '$db/testing/reset';
import { seedCollection, snapshotTables } from '$db/testing/seed';
import { ManageDatabase, RESET_DONE, RESTORE_QUESTION } from './manage-database.svelte';

let host: FakeNativeHost;
let answers: { ask: boolean; open: string | null };
let dialogs: string[];

beforeEach(async () => {
  await freshMusicDb();
  reopenStorageAfterClear();
  localStorage.clear();
  await loadLibraryRegistry({ reload: true });
  host = installNativeHost();
  answers = { ask: true, open: null };
  dialogs = [];
  const g = globalThis as unknown as { window: { __VELMAR_IPC__: { invoke: (cmd: string, args: any, o?: unknown) => Promise<unknown> } } };
  const inner = g.window.__VELMAR_IPC__;
  g.window.__VELMAR_IPC__ = {
    ...inner,
    invoke: async (cmd, args, o) => {
      if (cmd.endsWith('dialog|message')) {
        dialogs.push(args.message);
        return args.buttons ? (answers.ask ? 'Yes' : 'No') : null;
      }
      if (cmd.endsWith('dialog|open')) return answers.open;
      return inner.invoke(cmd, args, o);
    }
  };
  backupFolderStore.setBackupFolderPath(host.root);
  collection = generateCollection({ albums: 6, tracksPerAlbum: 3 });
  await seedCollection(collection);
  toastQueue.clear();
});
afterEach(() => {
  vi.restoreAllMocks();
  host.dispose();
});

let collection: ReturnType<typeof generateCollection>;

/** Writes a file for the picker to answer with. */
function pick(name: string, content: unknown): string {
  const file = join(host.root, name);
  writeFileSync(file, typeof content === 'string' ? content : JSON.stringify(content));
  answers.open = file;
  return file;
}

describe('manage database', () => {
  it('a reset writes the backup first, then empties the tables, the registry and the settings, and reloads', async () => {
    addLibrary({ libraryId: 'lib', type: 'filesystem', enabled: true });
    addLibrary({ libraryId: 'nas', type: 'smb', enabled: true, host: 'nas', share: 'music', username: 'ann', password: 'pw' });
    await saveLlmSettings({ apiUrl: 'http://127.0.0.1:11434/v1', apiKey: 'sk-secret', model: 'm' });
    await secretWritesSettled();
    expect([...host.secrets.keys()].sort()).toEqual(['llm-api-key', 'smb-library:nas']);
    let reloaded = 0;
    const page = new ManageDatabase({ reload: () => reloaded++ });
    await page.reset();
    const backup = JSON.parse(readFileSync(join(host.root, 'database.json'), 'utf8'));
    expect(backup.total_albums).toBe(6);
    expect(await musicDb.albums.count()).toBe(0);
    expect(listLibraries()).toEqual([]);
    expect(localStorage.length).toBe(0);
    await secretWritesSettled();
    expect([...host.secrets.keys()]).toEqual([]);
    expect(await readLlmSettings()).toEqual({});
    expect(dialogs.at(-1)).toBe(RESET_DONE);
    expect([reloaded, page.resetStatus]).toEqual([1, 'Success']);
    // What still runs until the reload (the queue's and the player bar's savers) writes nothing back.
    writeJson('player', { currentTrack: 0 });
    writeText('theme-mode', 'dark');
    expect(localStorage.length).toBe(0);
  });

  it('answering No to the restore question changes nothing', async () => {
    const page = new ManageDatabase({ reload: () => {} });
    await page.backup();
    expect(page.status).toBe('Success');
    await musicDb.albums.clear();
    answers.ask = false;
    await page.restoreFromFolder();
    expect(dialogs).toContain(RESTORE_QUESTION);
    expect([await musicDb.albums.count(), page.status]).toEqual([0, 'Success']);
    answers.ask = true;
    await page.restoreFromFolder();
    expect(await musicDb.albums.count()).toBe(6);
  });

  it.each([
    ['not JSON', 'nope'],
    ['JSON without any table', '{"hello": 1}'],
    ['a table whose rows lack their key', '{"albums": [{"title": "x"}]}']
  ])('a picked file that is %s fails before anything is cleared', async (_name, text) => {
    const file = join(host.root, 'picked.json');
    writeFileSync(file, text);
    answers.open = file;
    const page = new ManageDatabase({ reload: () => {} });
    await page.restoreFromFile();
    expect(await musicDb.albums.count()).toBe(6);
    expect(page.status).toBe('Idle');
  });

  it('a picked file newer than this program is refused with nothing changed', async () => {
    const before = await snapshotTables(EXPORTED_TABLES);
    pick('newer.json', { version: 67, export_date: '2030-01-01T00:00:00.000Z', albums: [{ albumId: 'future' }] });
    const page = new ManageDatabase({ reload: () => {} });
    await page.restoreFromFile();
    expect(await snapshotTables(EXPORTED_TABLES)).toEqual(before);
    expect(page.status).toBe('Idle');
    expect(toastQueue.list.map((t) => t.message)).toEqual(['RESTORE FROM FILE | The backup is from database version 67, newer than version 66 of this program']);
  });

  it('a picked version-60 file is brought up like an older store: its albums are listed again', async () => {
    pick('old.json', {
      version: 60,
      export_date: '2019-01-01T00:00:00.000Z',
      albums: [{ albumId: 'old', indexType: 'album', albumartists: [], tracks: 1, libraryId: 'lib-a', sourceId: 's1', updateDate: '2019-01-01T00:00:00.000Z' }],
      tracks: [{ trackId: 't', indexType: 'track', albumId: 'old', artists: [], track: { no: 1 }, disk: { no: 1 }, libraryId: 'lib-a' }]
    });
    await new ManageDatabase({ reload: () => {} }).restoreFromFile();
    const album = await musicDb.albums.get('old');
    expect(album).toMatchObject({ libraryIds: ['lib-a'], sourceIds: ['s1'], updatedAt: '2019-01-01T00:00:00.000Z', createdAt: '2019-01-01T00:00:00.000Z' });
    expect(album).not.toHaveProperty('updateDate');
    expect(await musicDb.tracks.get('t')).not.toHaveProperty('libraryId');
    expect(await musicDb.albums.orderBy('createdAt').primaryKeys()).toEqual(['old']);
  });

  it('a picked file whose writing fails after the clear leaves the database as it was', async () => {
    const before = await snapshotTables(EXPORTED_TABLES);
    pick('good.json', { version: 66, export_date: 'x', albums: [{ albumId: 'new', indexType: 'album', albumartists: [], tracks: 1 }], tracks: [{ trackId: 'nt', albumId: 'new' }] });
    vi.spyOn(musicDb.tableNamed('tracks'), 'bulkPut').mockImplementation(() => Promise.reject(new Error('QuotaExceededError')) as never);
    const page = new ManageDatabase({ reload: () => {} });
    await page.restoreFromFile();
    expect(await snapshotTables(EXPORTED_TABLES)).toEqual(before);
    expect([page.status, toastQueue.list.map((t) => t.message)]).toEqual(['Idle', ['RESTORE FROM FILE | QuotaExceededError']]);
  });

  it('a restore whose albums belong to no registered library says which libraries they came from', async () => {
    const page = new ManageDatabase({ reload: () => {} });
    await page.backup();
    const [music, nas] = collection.libraries;
    // Only the local folder is registered again: the other libraries' albums are out of sight.
    addLibrary({ libraryId: music.libraryId, type: 'filesystem', enabled: true });
    await page.restoreFromFolder();
    const perLibrary = (id: string) => collection.albums.filter((a) => a.libraryIds?.includes(id) && !a.libraryIds.includes(music.libraryId)).length;
    // A share's albums tell its address; the generated DLNA tracks carry none.
    const location = (type: string) => (type === 'smb' ? { location: 'smb://nas.local/music' } : {});
    const expected = collection.libraries.slice(1).map((l) => ({ libraryId: l.libraryId, sourceType: l.type, ...location(l.type), albums: perLibrary(l.libraryId) })).filter((l) => l.albums > 0);
    expect(expected.length).toBeGreaterThan(0);
    expect(await listUnregisteredLibraries()).toEqual(expected.sort((a, b) => b.albums - a.albums || (a.libraryId < b.libraryId ? -1 : 1)));
    expect(page.status).toBe('Success');
    expect(page.restoreNotice).toContain(`SMB share smb://nas.local/music (${perLibrary(nas.libraryId)} album`);
    expect(page.restoreNotice).not.toContain(music.libraryId);
    // With every library registered, a restore has nothing to say.
    for (const l of collection.libraries) addLibrary({ libraryId: l.libraryId, type: l.type, enabled: true });
    await page.restoreFromFolder();
    expect([page.status, page.restoreNotice]).toEqual(['Success', undefined]);
    expect(await listUnregisteredLibraries()).toEqual([]);
  });

  it('a sync document restores its catalogue and leaves likes and history empty', async () => {
    const file = join(host.root, 'sync.json');
    const albums = await musicDb.albums.toArray();
    writeFileSync(file, JSON.stringify({ version: 66, albums, tracks: [], artists: [], playlists: [], playlistTracks: [] }));
    answers.open = file;
    await new ManageDatabase({ reload: () => {} }).restoreFromFile();
    expect([await musicDb.albums.count(), await musicDb.likes.count(), await musicDb.playbackHistory.count()]).toEqual([6, 0, 0]);
    expect(existsSync(file)).toBe(true);
  });
});
