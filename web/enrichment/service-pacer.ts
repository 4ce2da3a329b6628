// The one pacer of the MusicBrainz web service: its requests run one at a time, in the order they
// were asked for, each starting at least `gapMs` after the previous one ended.
//
// The service allows about one request per second per address and answers 503 beyond, and it
// counts requests as they arrive. Measuring the gap from the end of the previous request (its
// answer, failure or abort) keeps arrivals a full gap apart however long the way there took, where
// a gap between starts would let a slow first request and a quick second one arrive too close.
// Every caller of the web service in the interface (enrichment, the matching pages, the
// recommendation searches) shares `webServicePacer`, so together they stay under the limit.

export interface PacedOptions {
  /** Aborting it while the request still waits drops it: it never starts and fails with the reason. */
  signal?: AbortSignal | null;
}

export interface RequestPacer {
  /** Runs `start` when its turn comes; answers what it answers. */
  schedule<T>(start: () => Promise<T>, options?: PacedOptions): Promise<T>;
  /** Requests waiting for their turn (the running one not counted). */
  readonly waiting: number;
}

export interface PacerOptions {
  gapMs?: number;
  now?: () => number;
  wait?: (ms: number) => Promise<void>;
}

interface Entry {
  start: () => Promise<unknown>;
  resolve: (value: unknown) => void;
  reject: (reason: unknown) => void;
  signal?: AbortSignal | null;
  onAbort?: () => void;
}

export const WEB_SERVICE_GAP_MS = 1000;

const abortReason = (signal: AbortSignal) =>
  signal.reason instanceof Error ? signal.reason : new DOMException('The request was stopped before it started', 'AbortError');

export function createRequestPacer({ gapMs = WEB_SERVICE_GAP_MS, now = Date.now, wait }: PacerOptions = {}): RequestPacer {
  const sleep = wait ?? ((ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms)));
  const queue: Entry[] = [];
  let running = false;
  // When the previous request ended; -Infinity before the first.
  let lastEnd = -Infinity;

  async function drain(): Promise<void> {
    if (running) return;
    running = true;
    try {
      for (;;) {
        const entry = queue.shift();
        if (!entry) return;
        if (entry.signal?.aborted) continue; // already rejected by its abort listener
        const due = lastEnd + gapMs - now();
        if (due > 0) await sleep(due);
        if (entry.signal?.aborted) continue;
        entry.signal?.removeEventListener('abort', entry.onAbort!);
        try {
          entry.resolve(await entry.start());
        } catch (error) {
          entry.reject(error);
        } finally {
          lastEnd = now();
        }
      }
    } finally {
      running = false;
    }
  }

  return {
    schedule<T>(start: () => Promise<T>, { signal }: PacedOptions = {}): Promise<T> {
      if (signal?.aborted) return Promise.reject(abortReason(signal));
      return new Promise<T>((resolve, reject) => {
        const entry: Entry = { start, resolve: resolve as (value: unknown) => void, reject, signal };
        if (signal) {
          entry.onAbort = () => {
            const index = queue.indexOf(entry);
            if (index >= 0) queue.splice(index, 1);
            reject(abortReason(signal));
          };
          signal.addEventListener('abort', entry.onAbort, { once: true });
        }
        queue.push(entry);
        void drain();
      });
    },
    get waiting() {
      return queue.length;
    }
  };
}

/** Shared by every caller of the MusicBrainz web service. */
export const webServicePacer: RequestPacer = createRequestPacer();
