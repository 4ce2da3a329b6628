// The library job queue: the long library work (scans, ingests, enrichments) runs as jobs of one
// in-memory queue, strictly one at a time over all libraries, in the order queued. Jobs and the
// active lists are observable: pages that show them follow every change. Nothing is stored.
import { filterSequential, mapSequential } from '$shell/sequential';
import { asError } from './as-error';

export type LibraryJobType = 'scan' | 'ingest' | 'enrich';
export type LibraryJobStatus = 'pending' | 'running' | 'done' | 'failed';

export interface LibraryJob {
  jobId: string;
  type: LibraryJobType;
  libraryId: string;
  label: string;
  status: LibraryJobStatus;
  /** Per-item warnings the work collected (an ingest's failed folders). */
  errors: unknown[];
  scanFolders: number;
  enrichCurrent?: number;
  enrichTotal?: number;
  cancelRequested: boolean;
  queuedAt: string;
  startedAt: string;
  finishedAt: string;
  /** Completes with the job when it ends, done or failed; never fails. */
  finished: Promise<LibraryJob>;
  result?: unknown;
  error?: Error;
  run: (job: LibraryJob) => Promise<unknown>;
  requestCancel: () => void;
}

export interface JobRequest {
  type: LibraryJobType;
  libraryId: string;
  label: string;
  run: (job: LibraryJob) => Promise<unknown>;
}

/** Every job queued since the interface started, finished ones included. */
const jobList: LibraryJob[] = [];
const activeJobs: LibraryJob[] = $state([]);
const activeByLibrary: Record<string, LibraryJob[]> = $state({});
const settle = new WeakMap<LibraryJob, (job: LibraryJob) => void>();
let queuedCount = 0;
let runnerWorking = false;

function activeListOf(libraryId: string): LibraryJob[] {
  activeByLibrary[libraryId] ??= [];
  return activeByLibrary[libraryId];
}

function removeFrom(list: LibraryJob[], job: LibraryJob): void {
  const i = list.indexOf(job);
  if (i >= 0) list.splice(i, 1);
}

function settleJob(job: LibraryJob): void {
  job.finishedAt = new Date().toISOString();
  removeFrom(activeJobs, job);
  removeFrom(activeListOf(job.libraryId), job);
  settle.get(job)?.(job);
}

async function runJob(job: LibraryJob): Promise<void> {
  // Withdrawn while it waited (its library was deleted).
  if (job.status !== 'pending') return;
  job.status = 'running';
  job.startedAt = new Date().toISOString();
  delete job.error;
  job.cancelRequested = false;
  try {
    job.result = await job.run(job);
    job.status = 'done';
  } catch (error) {
    job.status = 'failed';
    job.error = asError(error);
  } finally {
    settleJob(job);
  }
}

async function wakeRunner(): Promise<void> {
  if (runnerWorking) return;
  runnerWorking = true;
  try {
    const { results: pending } = await filterSequential(jobList, { status: 'pending' });
    await mapSequential(pending, runJob);
  } finally {
    runnerWorking = false;
  }
  if (jobList.some((job) => job.status === 'pending')) await wakeRunner();
}

export function enqueueJob({ type, libraryId, label, run }: JobRequest): LibraryJob {
  let resolveFinished!: (job: LibraryJob) => void;
  const finished = new Promise<LibraryJob>((resolve) => (resolveFinished = resolve));
  const job: LibraryJob = $state({
    jobId: `${type}:${libraryId}:${Date.now()}:${queuedCount++}`,
    type,
    libraryId,
    label,
    status: 'pending',
    errors: [],
    scanFolders: 0,
    cancelRequested: false,
    queuedAt: new Date().toISOString(),
    startedAt: '',
    finishedAt: '',
    finished,
    run,
    requestCancel: () => {
      job.cancelRequested = true;
    }
  });
  settle.set(job, resolveFinished);
  jobList.push(job);
  activeJobs.push(job);
  activeListOf(libraryId).push(job);
  void wakeRunner();
  return job;
}

/** A library's pending and running jobs (all libraries' without an id), oldest first. */
export function listActiveJobs({ libraryId }: { libraryId?: string } = {}): LibraryJob[] {
  if (!libraryId) return activeJobs;
  return activeByLibrary[libraryId] ?? [];
}

export function hasActiveJobs({ libraryId }: { libraryId?: string } = {}): boolean {
  return listActiveJobs({ libraryId }).length > 0;
}

/**
 * Ends every job of a library, for its deletion: pending ones are withdrawn (they end "failed"
 * without running), the running one is asked to stop and waited for, and so is whatever it
 * chains as it ends. Answers once the library has no active job. A scan cannot stop: it is
 * waited for to its end.
 */
export async function stopLibraryJobs(libraryId: string, reason = 'Stopped: the library is being deleted'): Promise<void> {
  for (;;) {
    const jobs = [...listActiveJobs({ libraryId })];
    if (jobs.length === 0) return;
    for (const job of jobs) {
      if (job.status !== 'pending') continue;
      job.status = 'failed';
      job.error = new Error(reason);
      settleJob(job);
    }
    const running = jobs.find((job) => job.status === 'running');
    if (running) {
      running.requestCancel();
      await running.finished;
    }
  }
}
