import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { addLibrary, backupFolderStore, listLibraries, loadLibraryRegistry, musicDb } from '$db';
import { generateCollection } from '$db/testing/collection';
import { installNativeHost, type FakeNativeHost } from '$db/testing/native-host';
import { freshMusicDb } from '$db/testing/reset';
import { seedCollection } from '$db/testing/seed';
import { ManageDatabase, RESET_DONE, RESTORE_QUESTION } from './manage-database.svelte';

let host: FakeNativeHost;
let answers: { ask: boolean; open: string | null };
let dialogs: string[];

beforeEach(async () => {
  await freshMusicDb();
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
  await seedCollection(generateCollection({ albums: 6, tracksPerAlbum: 3 }));
});
afterEach(() => host.dispose());

describe('manage database', () => {
  it('a reset writes the backup first, then empties the tables, the registry and the settings, and reloads', async () => {
    addLibrary({ libraryId: 'lib', type: 'filesystem', enabled: true });
    let reloaded = 0;
    const page = new ManageDatabase({ reload: () => reloaded++ });
    await page.reset();
    const backup = JSON.parse(readFileSync(join(host.root, 'database.json'), 'utf8'));
    expect(backup.total_albums).toBe(6);
    expect(await musicDb.albums.count()).toBe(0);
    expect(listLibraries()).toEqual([]);
    expect(localStorage.length).toBe(0);
    expect(dialogs.at(-1)).toBe(RESET_DONE);
    expect([reloaded, page.resetStatus]).toEqual([1, 'Success']);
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
