import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { addLibrary, hasLibrary, loadLibraryRegistry, musicDb } from '$db';
import { freshMusicDb } from '$db/testing/reset';
import { hasActiveJobs, listActiveJobs } from './jobs.svelte';
import { addSmbLibrary } from './library-creation';
import { deleteLibraryWithContent } from './library-deletion';
import { queueIngestJob, queueScanThenIngest } from './library-jobs';
import { makeAudio } from './testing/audio-fixtures';
import { installImportHost, type ImportHost } from './testing/import-host';

let host: ImportHost;
beforeEach(async () => {
  await freshMusicDb();
  localStorage.clear();
  host = installImportHost();
  await loadLibraryRegistry({ reload: true });
  for (const level of ['info', 'warn', 'debug', 'log'] as const) vi.spyOn(console, level).mockImplementation(() => {});
});
afterEach(async () => {
  for (const job of [...listActiveJobs()]) await job.finished;
  vi.restoreAllMocks();
  host.dispose();
});

function localLibrary(libraryId: string, albums: number) {
  const rootPath = `${host.root}/${libraryId}`;
  for (let a = 0; a < albums; a++) {
    for (let t = 1; t <= 2; t++) makeAudio({ path: `${rootPath}/Album ${a}/${t}.mp3`, tags: { title: `T${t}`, artist: 'Ann', album: `Album ${a}` } });
  }
  addLibrary({ libraryId, type: 'filesystem', rootPath, enabled: true });
}

describe('deleting a library', () => {
  it('stops its running ingest first, so that no album of it is written after the purge', async () => {
    localLibrary('fs-gone', 8);
    localLibrary('fs-kept', 1);
    queueScanThenIngest({ libraryId: 'fs-gone' });
    // The ingest has written its first album and more are to come.
    await vi.waitFor(async () => expect(await musicDb.albums.count()).toBeGreaterThan(0), { timeout: 20000, interval: 5 });
    expect(listActiveJobs({ libraryId: 'fs-gone' })[0]).toMatchObject({ type: 'ingest', status: 'running' });
    await deleteLibraryWithContent('fs-gone');
    expect(hasLibrary('fs-gone')).toBe(false);
    expect(hasActiveJobs({ libraryId: 'fs-gone' })).toBe(false);
    // A job queued after the deletion runs after anything the deleted library had queued.
    await queueIngestJob({ libraryId: 'fs-kept' }).finished;
    await queueScanThenIngest({ libraryId: 'fs-kept' }).finished;
    for (const job of [...listActiveJobs()]) await job.finished;
    const albums = await musicDb.albums.toArray();
    expect(albums.every((a) => !a.libraryIds?.includes('fs-gone'))).toBe(true);
    expect(await musicDb.folders.where('libraryId').equals('fs-gone').count()).toBe(0);
  });

  it('an SMB library takes its password and the proxy\'s copy of its credentials with it', async () => {
    const libraryId = await addSmbLibrary({ host: 'nas', share: 'music', username: 'ann', password: 'pw-1', friendlyName: 'NAS' });
    expect(host.registered.has(libraryId)).toBe(true);
    expect([...host.secrets.values()].join()).toContain('pw-1');
    await deleteLibraryWithContent(libraryId);
    expect(host.registered.has(libraryId)).toBe(false);
    expect(host.calls.filter((c) => c.cmd === 'remove_smb_credentials')).toEqual([{ cmd: 'remove_smb_credentials', args: { libraryId } }]);
    expect([...host.secrets.keys()]).toEqual([]);
    expect(hasLibrary(libraryId)).toBe(false);
  });
});
