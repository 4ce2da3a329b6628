// The import's operations for real-program tests, bundled into the program's page: a copy of
// these modules that shares the page's database, storage and native bridge.
export { allowFolder } from '$library_sources/allow-folder';
export { addDlnaLibrary, addFilesystemLibrary, addSmbLibrary } from '$library_sources/library-creation';
export { queueIngestJob, queueScanJob, queueScanThenIngest } from '$library_sources/library-jobs';
export { createUpnpDevice } from '$playback/upnp';
export { listActiveJobs } from '$library_sources/jobs.svelte';
export { restartSmbProxy, smbProxy } from '$library_sources/smb-proxy.svelte';
export { readTrackMetadata } from '$library_sources/tags/read-track-metadata';
export { openBlockRangeSource, openRangeSource, tagReadLimits } from '$library_sources/tags/range-source';
export { parseRangeSource } from '$library_sources/tags/read-track-metadata';
export { getLibrary, loadLibraryRegistry, musicDb, openMusicDb } from '$db';

import { listActiveJobs } from '$library_sources/jobs.svelte';

/** Resolves once no job is pending or running (chained jobs included). */
export async function jobsSettled(): Promise<void> {
  for (;;) {
    const active = listActiveJobs();
    if (active.length === 0) {
      // A chained job is queued when its predecessor's end is handed on: give that a turn.
      await new Promise((r) => setTimeout(r, 0));
      if (listActiveJobs().length === 0) return;
      continue;
    }
    await active[0].finished;
  }
}
