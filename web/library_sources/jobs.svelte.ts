// The library job queue as the shell sees it: whether any job is under way, and the one ingest
// of every enabled library per run. The import registers how a library's jobs are queued.
import { listLibraries, type LibraryRecord } from '$db';

export const libraryJobs = $state<{ active: number }>({ active: 0 });

export const hasActiveJobs = () => libraryJobs.active > 0;

export type IngestQueuer = (library: LibraryRecord) => void;
let queueIngest: IngestQueuer | undefined;

export function registerIngestQueuer(queuer: IngestQueuer): void {
  queueIngest = queuer;
}

let ingestedThisRun = false;

export function ingestAllLibrariesOnce(): void {
  if (ingestedThisRun) return;
  ingestedThisRun = true;
  if (!queueIngest) return;
  for (const library of listLibraries({ disabled: false })) queueIngest(library);
}
