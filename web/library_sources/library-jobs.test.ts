import { mkdirSync, writeFileSync } from 'node:fs';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { addLibrary, FolderSyncStatus, getLibrary, loadLibraryRegistry, musicDb } from '$db';
import { freshMusicDb } from '$db/testing/reset';
import { listActiveJobs, type LibraryJob } from './jobs.svelte';
import { ingestAllLibrariesOnce, queueIngestJob, queueScanJob, queueScanThenIngest } from './library-jobs';
import { installImportHost, type ImportHost } from './testing/import-host';
import { makeAudio } from './testing/audio-fixtures';

let host: ImportHost;
let info: ReturnType<typeof vi.spyOn>;
beforeEach(async () => {
  await freshMusicDb();
  localStorage.clear();
  host = installImportHost();
  await loadLibraryRegistry({ reload: true });
  info = vi.spyOn(console, 'info').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'debug').mockImplementation(() => {});
});
afterEach(async () => {
  // Let whatever a test queued end before the next test's database.
  for (const job of [...listActiveJobs()]) await job.finished;
  vi.restoreAllMocks();
  host.dispose();
});

const linesOf = (text: string) => info.mock.calls.filter((call: unknown[]) => call[0] === text);
const statuses = async (libraryId: string) => (await musicDb.folders.where('libraryId').equals(libraryId).toArray()).map((f) => f.synced);

/** A local library of `count` album folders of two files each, registered under `libraryId`. */
function localLibrary(libraryId: string, count: number, { broken = false, enabled = true } = {}) {
  const root = `${host.root}/${libraryId}`;
  for (let a = 0; a < count; a++) {
    for (let t = 1; t <= 2; t++) {
      const path = `${root}/Album ${a}/${t}.mp3`;
      if (broken) {
        mkdirSync(`${root}/Album ${a}`, { recursive: true });
        writeFileSync(path, 'no audio here');
      } else {
        makeAudio({ path, tags: { title: `T${t}`, artist: `Artist ${libraryId}`, album: `Album ${a}`, date: '2011' } });
      }
    }
  }
  addLibrary({ libraryId, type: 'filesystem', rootPath: root, enabled });
  return root;
}

describe('scan and ingest jobs', () => {
  it('a new library: the scan stores every folder PENDING, both passes read them, the index is rebuilt once', async () => {
    localLibrary('fs-new', 3);
    const scan = await queueScanJob({ libraryId: 'fs-new' }).finished;
    expect(scan.status).toBe('done');
    expect(scan.result).toEqual({ scanned: { albums: 3 }, added: { albums: 3 }, skipped: 0, missing: 0 });
    expect(scan.scanFolders).toBe(3);
    expect(await statuses('fs-new')).toEqual([0, 0, 0]);
    expect(getLibrary('fs-new').lastScannedAt).toMatch(/^\d{4}-\d\d-\d\d \d\d:\d\d$/);

    const ingest = await queueIngestJob({ libraryId: 'fs-new' }).finished;
    expect([ingest.status, ingest.result, ingest.errors]).toEqual(['done', undefined, []]);
    expect(await statuses('fs-new')).toEqual([2, 2, 2]);
    expect(linesOf('IMPORT LIBRARY PROGRESS |').map((c: unknown[]) => c[1])).toEqual([
      { current: 1, toSync: 3 }, { current: 2, toSync: 3 }, { current: 3, toSync: 3 },
      { current: 1, toSync: 3 }, { current: 2, toSync: 3 }, { current: 3, toSync: 3 }
    ]);
    expect(linesOf('IMPORT LIBRARY | Run in memory re-index.')).toHaveLength(1);
    expect(await musicDb.tracks.count()).toBe(6);
    expect(getLibrary('fs-new').importedAt).toMatch(/^\d{4}-\d\d-\d\d \d\d:\d\d$/);
  });

  it('an ingest with nothing waiting rebuilds nothing and still marks the library imported and enabled', async () => {
    addLibrary({ libraryId: 'fs-empty', type: 'filesystem', rootPath: '/nowhere', enabled: false });
    const ingest = await queueIngestJob({ libraryId: 'fs-empty' }).finished;
    expect(ingest.status).toBe('done');
    expect(linesOf('IMPORT LIBRARY | Run in memory re-index.')).toHaveLength(0);
    expect(getLibrary('fs-empty')).toMatchObject({ enabled: true, importedAt: expect.any(String) });
  });

  it('folders that all fail: one warning each from the fast pass, and one for each of their files, none from the deep one, no rebuild', async () => {
    const root = localLibrary('fs-bad', 2, { broken: true });
    await queueScanJob({ libraryId: 'fs-bad' }).finished;
    const ingest = await queueIngestJob({ libraryId: 'fs-bad' }).finished;
    expect(await statuses('fs-bad')).toEqual([FolderSyncStatus.FAILED, FolderSyncStatus.FAILED]);
    const folderWarnings = ingest.errors.filter((e) => e.type === 'error' && !e.path);
    expect(folderWarnings).toHaveLength(2);
    expect(folderWarnings[0]).toMatchObject({ type: 'error', title: 'Album 0', name: 'Error', content: expect.stringContaining('No tracks could be read for album:'), totals: { toSync: 2 } });
    expect(ingest.errors.filter((e) => e.type === 'error' && e.path).map((e) => e.type === 'error' && [e.name, e.path])).toEqual([
      ['FileLeftOut', `${root}/Album 0/1.mp3`], ['FileLeftOut', `${root}/Album 0/2.mp3`],
      ['FileLeftOut', `${root}/Album 1/1.mp3`], ['FileLeftOut', `${root}/Album 1/2.mp3`]
    ]);
    expect(linesOf('IMPORT LIBRARY | Run in memory re-index.')).toHaveLength(0);
    expect(getLibrary('fs-bad').importedAt).toBeDefined();
  });

  it('lists every file left out of the collection among the job\'s warnings once, with why, and keeps them on the folder', async () => {
    const root = `${host.root}/fs-left`;
    makeAudio({ path: `${root}/A/1.mp3`, tags: { title: 'Kept', artist: 'Ann', album: 'A' } });
    makeAudio({ path: `${root}/A/2.mp3`, tags: { title: 'Untagged' } });
    addLibrary({ libraryId: 'fs-left', type: 'filesystem', rootPath: root, enabled: true });
    await queueScanJob({ libraryId: 'fs-left' }).finished;
    const ingest = await queueIngestJob({ libraryId: 'fs-left' }).finished;
    expect(ingest.errors).toEqual([expect.objectContaining({ type: 'error', title: 'A', name: 'FileLeftOut', path: `${root}/A/2.mp3`, content: 'Missing artist data for track: Untagged' })]);
    expect((await musicDb.folders.get(`${root}/A`))?.fileErrors).toEqual([{ path: `${root}/A/2.mp3`, message: 'Missing artist data for track: Untagged' }]);
    expect(await statuses('fs-left')).toEqual([FolderSyncStatus.COMPLETE]);
  });

  it('a folder that failed is read again by the next scan and ingest, its file list unchanged', async () => {
    const root = localLibrary('fs-retry', 1, { broken: true });
    await queueScanJob({ libraryId: 'fs-retry' }).finished;
    await queueIngestJob({ libraryId: 'fs-retry' }).finished;
    expect(await statuses('fs-retry')).toEqual([FolderSyncStatus.FAILED]);
    // Mended in place: the same two names.
    for (const t of [1, 2]) makeAudio({ path: `${root}/Album 0/${t}.mp3`, tags: { title: `T${t}`, artist: 'Fixed', album: 'Album 0' } });
    await queueIngestJob({ libraryId: 'fs-retry' }).finished;
    expect(await statuses('fs-retry')).toEqual([FolderSyncStatus.FAILED]);
    await queueScanThenIngest({ libraryId: 'fs-retry' }).finished;
    await vi.waitFor(async () => expect(await statuses('fs-retry')).toEqual([FolderSyncStatus.COMPLETE]));
    expect(await musicDb.tracks.count()).toBe(2);
  });

  it('a stop in the fast pass leaves the rest PENDING, skips the deep pass and still chains the enrichment', async () => {
    localLibrary('fs-stop', 3);
    await queueScanJob({ libraryId: 'fs-stop' }).finished;
    const job = queueIngestJob({ libraryId: 'fs-stop', chainEnrich: true });
    // The stop is asked while the first folder's progress is reported.
    info.mockImplementation((...line: unknown[]) => {
      if (line[0] === 'IMPORT LIBRARY PROGRESS |') job.requestCancel();
    });
    await job.finished;
    expect(job.status).toBe('done');
    expect(await statuses('fs-stop')).toEqual([FolderSyncStatus.QUICK, FolderSyncStatus.PENDING, FolderSyncStatus.PENDING]);
    expect(info).toHaveBeenCalledWith('IMPORT LIBRARY | Stopped |', { libraryId: 'fs-stop' });
    expect(getLibrary('fs-stop').importedAt).toBeUndefined();
    const enrich = listActiveJobs({ libraryId: 'fs-stop' })[0];
    expect(enrich).toMatchObject({ type: 'enrich', label: 'MusicBrainz enrichment' });
    expect((await enrich.finished).result).toEqual({ total: 0 });
  });

  it('a scan of an unknown library type fails; so does a scan then ingest, which queues nothing more', async () => {
    addLibrary({ libraryId: 'odd-1', type: 'ftp' as never });
    const scan = queueScanThenIngest({ libraryId: 'odd-1' });
    await scan.finished;
    expect([scan.status, scan.error?.message]).toEqual(['failed', 'Unknown library type: ftp']);
    expect(listActiveJobs({ libraryId: 'odd-1' })).toEqual([]);
    const unregistered = await queueScanJob({ libraryId: 'nobody' }).finished;
    expect(unregistered.error?.message).toMatch(/^CRITICAL \| Library not found \| id: nobody/);
  });

  it('a scan then ingest that scans runs the ingest and then the enrichment', async () => {
    localLibrary('fs-chain', 1);
    const kinds: string[] = [];
    const scan = queueScanThenIngest({ libraryId: 'fs-chain' });
    const watch = async (job: LibraryJob) => {
      kinds.push(job.type);
      await job.finished;
    };
    await watch(scan);
    await vi.waitFor(() => expect(listActiveJobs({ libraryId: 'fs-chain' }).length).toBeGreaterThan(0));
    await watch(listActiveJobs({ libraryId: 'fs-chain' })[0]);
    await vi.waitFor(() => expect(listActiveJobs({ libraryId: 'fs-chain' }).length).toBeGreaterThan(0));
    await watch(listActiveJobs({ libraryId: 'fs-chain' })[0]);
    expect(kinds).toEqual(['scan', 'ingest', 'enrich']);
    expect(await statuses('fs-chain')).toEqual([FolderSyncStatus.COMPLETE]);
  });

  it('ingests every enabled library once per start: ingest 1, ingest 2, then enrichment 1, enrichment 2', async () => {
    localLibrary('fs-one', 1);
    localLibrary('fs-two', 1);
    localLibrary('fs-off', 1, { enabled: false });
    const order: string[] = [];
    await ingestAllLibrariesOnce();
    await ingestAllLibrariesOnce();
    for (let seen = 0; seen < 4; seen++) {
      await vi.waitFor(() => expect(listActiveJobs().length).toBeGreaterThan(0));
      const job = listActiveJobs()[0];
      order.push(`${job.type} ${job.libraryId}`);
      await job.finished;
    }
    expect(order).toEqual(['ingest fs-one', 'ingest fs-two', 'enrich fs-one', 'enrich fs-two']);
    expect(listActiveJobs()).toEqual([]);
  });
});
