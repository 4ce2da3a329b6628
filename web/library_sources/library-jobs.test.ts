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

  it('folders that all fail: one warning each from the fast pass, none from the deep one, no rebuild', async () => {
    localLibrary('fs-bad', 2, { broken: true });
    await queueScanJob({ libraryId: 'fs-bad' }).finished;
    const ingest = await queueIngestJob({ libraryId: 'fs-bad' }).finished;
    expect(await statuses('fs-bad')).toEqual([FolderSyncStatus.FAILED, FolderSyncStatus.FAILED]);
    expect(ingest.errors).toHaveLength(2);
    expect(ingest.errors[0]).toMatchObject({ type: 'error', title: 'Album 0', name: 'Error', content: expect.stringContaining('No tracks could be read for album:'), totals: { toSync: 2 } });
    expect(linesOf('IMPORT LIBRARY | Run in memory re-index.')).toHaveLength(0);
    expect(getLibrary('fs-bad').importedAt).toBeDefined();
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
