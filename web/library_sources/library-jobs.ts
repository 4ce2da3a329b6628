// The three kinds of library job and the operations that queue them: a scan lists a library's
// folders into the folders table, an ingest reads the waiting folders in a fast and a deep pass
// and rebuilds the search index, an enrichment completes the albums from the metadata service.
import { countCatalog, getLibrary, listLibraries, markLibraryImported, markLibraryScanned, type LibraryRecord } from '$db';
import { rebuildSearchIndex, refreshSearchIndex } from '$browse/search/search-index';
import { enrichLibraryAlbums } from '$enrichment/library-enrichment';
import { mapSequential } from '$shell/sequential';
import { FolderSyncStatus, getFolder, listFoldersByStatus, reclaimFolders, reconcileFolders, resolveMissingSources, type ListedFolder } from './folder-records';
import { ingestFolder, type FolderIngestResult } from './ingest';
import { enqueueJob, type LibraryJob } from './jobs.svelte';
import { listDlnaFolders } from './listers/dlna';
import { listFilesystemFolders } from './listers/filesystem';
import { listSmbFolders } from './listers/smb';

export interface ScanReport {
  scanned: { albums: number };
  added: { albums: number };
  skipped: number;
  missing: number;
}

interface Totals {
  artists: number;
  albums: number;
  tracks: number;
  toSync: number;
}

/** A folder that failed, or (with `path`) one of its files that its ingest left out. */
export type IngestEvent =
  | { type: 'progress'; sourceId: string; content: FolderIngestResult; totals: Totals }
  | { type: 'error'; sourceId: string; title: string; name: string; content: string; path?: string; totals: Totals };

export async function listSourceFolders(library: LibraryRecord, extra: { onProgress?: (count: number) => void } = {}): Promise<ListedFolder[]> {
  switch (library.type) {
    case 'dlna':
      return (await listDlnaFolders(library)).results;
    case 'filesystem':
      return (await listFilesystemFolders({ ...(library as LibraryRecord & { rootPath: string }), ...extra })).results;
    case 'smb':
      return (await listSmbFolders(library)).results;
    default:
      throw new Error(`Unknown library type: ${(library as { type: unknown }).type}`);
  }
}

export async function scanLibrary(library: LibraryRecord, { onProgress }: { onProgress?: (count: number) => void } = {}): Promise<ScanReport> {
  const listed = await listSourceFolders(library, { onProgress });
  const { reclaimed } = await reclaimFolders(listed);
  const { added, skipped, missing, active, refreshed } = await reconcileFolders({ libraryId: library.libraryId, currentFolders: listed });
  await resolveMissingSources();
  console.info('INGESTED FOLDERS:', { added, skipped, reclaimed, missing, active, refreshed });
  return { scanned: { albums: listed.length }, added: { albums: added }, skipped, missing };
}

export async function runScan({ libraryId, onProgress }: { libraryId: string; onProgress?: (count: number) => void }): Promise<ScanReport> {
  const library = getLibrary(libraryId);
  try {
    const report = await scanLibrary(library, { onProgress });
    markLibraryScanned(library.libraryId);
    console.info('IMPORT LIBRARY | Report:', report);
    return report;
  } catch (error) {
    console.warn('SCAN LIBRARY | FAILED |', error);
    throw error;
  }
}

export async function* ingestPassEvents({ libraryId, fast = false, shouldStop }: { libraryId: string; fast?: boolean; shouldStop: () => boolean }): AsyncGenerator<IngestEvent> {
  const statusFilter = fast ? [FolderSyncStatus.PENDING] : [FolderSyncStatus.PENDING, FolderSyncStatus.QUICK];
  const folders = await listFoldersByStatus({ libraryId, statusFilter });
  const totals: Totals = { ...(await countCatalog()), toSync: folders.length };
  for (const folder of folders) {
    if (shouldStop()) return;
    try {
      const content = await ingestFolder({ libraryId: folder.libraryId, sourceId: folder.sourceId, fast });
      yield { type: 'progress', sourceId: folder.sourceId, content, totals };
    } catch (error) {
      const { name = 'Error', message = String(error) } = (error ?? {}) as { name?: string; message?: string };
      yield { type: 'error', sourceId: folder.sourceId, title: folder.title, name, content: message, totals };
    }
    // Files left out of the collection are warnings of their own, not silent log lines.
    for (const { path, message } of (await getFolder(folder.sourceId))?.fileErrors ?? []) {
      yield { type: 'error', sourceId: folder.sourceId, title: folder.title, name: 'FileLeftOut', content: message, path, totals };
    }
  }
}

export async function runIngestPass({ title, fast, libraryId, shouldStop, onWarning }: {
  title: string;
  fast: boolean;
  libraryId: string;
  shouldStop: () => boolean;
  onWarning: (event: IngestEvent) => void;
}): Promise<{ total: number }> {
  console.debug('IMPORT LIBRARY | Started |', { libraryId, fast });
  console.debug('IMPORT LIBRARY | Stage |', title);
  let current = 0;
  let total = 0;
  for await (const event of ingestPassEvents({ libraryId, fast, shouldStop })) {
    if (event.type === 'error') {
      onWarning(event);
      continue;
    }
    current += 1;
    total = event.totals.toSync;
    console.info('IMPORT LIBRARY PROGRESS |', { current, toSync: event.totals.toSync });
  }
  console.debug('IMPORT LIBRARY | Completed:', { total });
  return { total };
}

async function rebuildIndexAfterIngest(total: number): Promise<void> {
  if (total > 0) {
    console.info('IMPORT LIBRARY | Run in memory re-index.');
    await rebuildSearchIndex();
    return;
  }
  // Nothing new was read, yet the index may lack the library's albums: a restore put them back
  // before the library was registered again (the index holds registered libraries only).
  const { rebuilt } = await refreshSearchIndex();
  if (rebuilt) console.info('IMPORT LIBRARY | Re-indexed: the index lacked tracks of the collection.');
}

/** Each warning once per job: the deep pass reads again the files the fast pass could not. */
function onceEach(onWarning: (event: IngestEvent) => void): (event: IngestEvent) => void {
  const seen = new Set<string>();
  return (event) => {
    const key = event.type === 'error' ? JSON.stringify([event.sourceId, event.path, event.name, event.content]) : '';
    if (seen.has(key)) return;
    seen.add(key);
    onWarning(event);
  };
}

export async function ingestLibrary({ libraryId, shouldStop, onWarning: report }: { libraryId: string; shouldStop: () => boolean; onWarning: (event: IngestEvent) => void }): Promise<void> {
  const onWarning = onceEach(report);
  try {
    const fast = await runIngestPass({ libraryId, title: 'Fast sync', fast: true, shouldStop, onWarning });
    const deep = shouldStop() ? { total: 0 } : await runIngestPass({ libraryId, title: 'Deep sync', fast: false, shouldStop, onWarning });
    if (shouldStop()) {
      console.info('IMPORT LIBRARY | Stopped |', { libraryId });
      return;
    }
    await rebuildIndexAfterIngest(fast.total + deep.total);
    markLibraryImported(libraryId);
  } catch (error) {
    console.warn('INGEST LIBRARY | FAILED |', error);
    throw error;
  }
}

export async function runEnrichment({ libraryId, shouldStop, onProgress }: { libraryId: string; shouldStop: () => boolean; onProgress: (progress: { current: number; total: number }) => void }): Promise<{ total: number }> {
  console.debug('ENRICH LIBRARY | Started |', { libraryId });
  let total = 0;
  for await (const event of enrichLibraryAlbums({ libraryId, shouldStop })) {
    console.debug('ENRICH LIBRARY PROGRESS |', { current: event.current, total: event.total });
    if (event.error !== undefined) console.warn('ENRICH LIBRARY | Error', event);
    onProgress({ current: event.current, total: event.total });
    total = event.total;
  }
  console.debug('ENRICH LIBRARY | Completed:', { total });
  return { total };
}

export function queueScanJob({ libraryId }: { libraryId: string }): LibraryJob {
  return enqueueJob({
    type: 'scan',
    libraryId,
    label: 'Scan folders',
    run: (job) => runScan({ libraryId, onProgress: (count) => (job.scanFolders = count) })
  });
}

export function queueEnrichJob({ libraryId }: { libraryId: string }): LibraryJob {
  return enqueueJob({
    type: 'enrich',
    libraryId,
    label: 'MusicBrainz enrichment',
    run: (job) =>
      runEnrichment({
        libraryId,
        shouldStop: () => job.cancelRequested,
        onProgress: ({ current, total }) => {
          job.enrichCurrent = current;
          job.enrichTotal = total;
        }
      })
  });
}

export function queueIngestJob({ libraryId, chainEnrich = false }: { libraryId: string; chainEnrich?: boolean }): LibraryJob {
  return enqueueJob({
    type: 'ingest',
    libraryId,
    label: 'Ingest metadata',
    run: async (job) => {
      await ingestLibrary({ libraryId, shouldStop: () => job.cancelRequested, onWarning: (event) => job.errors.push(event) });
      if (chainEnrich) queueEnrichJob({ libraryId });
      return undefined;
    }
  });
}

/** A scan, and once it has ended "done" an ingest with its enrichment chained. */
export function queueScanThenIngest({ libraryId }: { libraryId: string }): LibraryJob {
  const scan = queueScanJob({ libraryId });
  void scan.finished.then((job) => {
    if (job.status === 'done') queueIngestJob({ libraryId, chainEnrich: true });
  });
  return scan;
}

let ingestedThisRun = false;

/** Once per start of the interface: an ingest, enrichment chained, of every enabled library. */
export async function ingestAllLibrariesOnce(): Promise<void> {
  if (ingestedThisRun) return;
  ingestedThisRun = true;
  await mapSequential(listLibraries({ disabled: false }), (library) => {
    queueIngestJob({ libraryId: library.libraryId, chainEnrich: true });
  });
}

