import { describe, expect, it } from 'vitest';
import { enqueueJob, hasActiveJobs, listActiveJobs, stopLibraryJobs, type LibraryJob } from './jobs.svelte';

/** A job whose work waits until the test lets it end. */
function gated(libraryId: string, order: string[], name = libraryId) {
  let release!: (value?: unknown) => void;
  let fail!: (error: unknown) => void;
  const gate = new Promise((resolve, reject) => ((release = resolve), (fail = reject)));
  const job = enqueueJob({
    type: 'scan',
    libraryId,
    label: 'Scan folders',
    run: async () => {
      order.push(`start ${name}`);
      try {
        return await gate;
      } finally {
        order.push(`end ${name}`);
      }
    }
  });
  return { job, release, fail };
}

const until = async (test: () => boolean) => {
  for (let i = 0; i < 1000 && !test(); i++) await new Promise((r) => setTimeout(r, 1));
  expect(test()).toBe(true);
};

// One queue for the whole run of the interface: these cases run in order on it.
describe('job queue', () => {
  it('numbers jobs from 0 in queue order, whatever their types and libraries', async () => {
    const first = enqueueJob({ type: 'ingest', libraryId: 'a', label: 'Ingest metadata', run: async () => 1 });
    const second = enqueueJob({ type: 'enrich', libraryId: 'b', label: 'MusicBrainz enrichment', run: async () => 2 });
    expect(first.jobId).toMatch(/^ingest:a:\d+:0$/);
    expect(second.jobId).toMatch(/^enrich:b:\d+:1$/);
    expect(first.status).toBe('pending');
    await Promise.all([first.finished, second.finished]);
    expect([first.result, second.result, first.status]).toEqual([1, 2, 'done']);
  });

  it('runs jobs of two libraries one after the other, never side by side', async () => {
    const order: string[] = [];
    const one = gated('lib-1', order);
    const two = gated('lib-2', order);
    await until(() => order.length === 1);
    expect(hasActiveJobs({ libraryId: 'lib-2' })).toBe(true);
    expect(two.job.status).toBe('pending');
    expect(listActiveJobs()[0]).toBe(one.job);
    one.release('r1');
    await until(() => order.length === 3);
    two.release('r2');
    await two.job.finished;
    expect(order).toEqual(['start lib-1', 'end lib-1', 'start lib-2', 'end lib-2']);
  });

  it('a stop asked of a pending job has no effect; asked of a running one it is seen', async () => {
    const order: string[] = [];
    const blocker = gated('lib-3', order);
    let seen: boolean[] = [];
    const job = enqueueJob({ type: 'ingest', libraryId: 'lib-4', label: 'Ingest metadata', run: async (j: LibraryJob) => {
      seen.push(j.cancelRequested);
      j.requestCancel();
      seen.push(j.cancelRequested);
    } });
    job.requestCancel();
    expect(job.cancelRequested).toBe(true);
    blocker.release();
    await job.finished;
    expect(seen).toEqual([false, true]);
  });

  it('a failing job ends "failed" with its error, a plain text becomes an error, and the next runs', async () => {
    const order: string[] = [];
    const failing = gated('lib-5', order, 'fails');
    const texting = enqueueJob({ type: 'scan', libraryId: 'lib-5', label: 'Scan folders', run: async () => { throw 'share gone'; } });
    const next = enqueueJob({ type: 'scan', libraryId: 'lib-6', label: 'Scan folders', run: async () => 'ok' });
    failing.fail(new Error('No "Album" container'));
    const ended = await failing.job.finished;
    expect(ended).toBe(failing.job);
    expect([ended.status, ended.error?.message, ended.finishedAt !== '']).toEqual(['failed', 'No "Album" container', true]);
    await texting.finished;
    expect(texting.error).toBeInstanceOf(Error);
    expect(texting.error?.message).toBe('share gone');
    expect((await next.finished).status).toBe('done');
  });

  it('an ended job leaves the active lists but keeps its own state', async () => {
    const job = enqueueJob({ type: 'scan', libraryId: 'lib-7', label: 'Scan folders', run: async () => ({ folders: 3 }) });
    expect(listActiveJobs({ libraryId: 'lib-7' })).toEqual([job]);
    await job.finished;
    expect(listActiveJobs({ libraryId: 'lib-7' })).toEqual([]);
    expect(hasActiveJobs({ libraryId: 'lib-7' })).toBe(false);
    expect(hasActiveJobs()).toBe(false);
    expect(listActiveJobs({ libraryId: 'never-had-one' })).toEqual([]);
    expect(job.result).toEqual({ folders: 3 });
  });

  it('a job queued while the runner works is taken by it', async () => {
    const order: string[] = [];
    const first = gated('lib-8', order, 'first');
    await until(() => order.length === 1);
    const later = gated('lib-8', order, 'later');
    first.release();
    await until(() => order.length === 3);
    later.release();
    await later.job.finished;
    expect(order).toEqual(['start first', 'end first', 'start later', 'end later']);
  });

  it('stopping a library\'s jobs withdraws its pending ones, waits for its running one and for what that chains', async () => {
    const order: string[] = [];
    const other = gated('lib-other', order, 'other');
    let chained: LibraryJob | undefined;
    const running = enqueueJob({
      type: 'ingest', libraryId: 'lib-9', label: 'Ingest metadata',
      run: async (job) => {
        order.push('start ingest');
        while (!job.cancelRequested) await new Promise((r) => setTimeout(r, 1));
        order.push('ingest stopped');
        chained = enqueueJob({ type: 'enrich', libraryId: 'lib-9', label: 'MusicBrainz enrichment', run: async () => order.push('enrich ran') });
      }
    });
    const pending = enqueueJob({ type: 'scan', libraryId: 'lib-9', label: 'Scan folders', run: async () => order.push('scan ran') });
    const later = gated('lib-later', order, 'later');
    other.release();
    await until(() => order.includes('start ingest'));
    await stopLibraryJobs('lib-9');
    expect(hasActiveJobs({ libraryId: 'lib-9' })).toBe(false);
    expect([running.status, pending.status, chained?.status]).toEqual(['done', 'failed', 'failed']);
    expect(pending.error?.message).toBe('Stopped: the library is being deleted');
    later.release();
    await later.job.finished;
    expect(order).toEqual(['start other', 'end other', 'start ingest', 'ingest stopped', 'start later', 'end later']);
    await stopLibraryJobs('never-had-one');
  });
});
