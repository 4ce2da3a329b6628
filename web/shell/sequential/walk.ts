// The map walk, asynchronous and synchronous: one element at a time under an error strategy.
import type {
  Elements,
  ItemFailure,
  ListResult,
  SequentialOptions,
  SyncOptions
} from './types';

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

function elementCount<T>(elements: Elements<T>, total: number | undefined): number | undefined {
  if (total !== undefined) return total;
  if (Array.isArray(elements)) return elements.length;
  const length = (elements as { length?: unknown }).length;
  if (typeof length === 'number') return length;
  if (elements instanceof Set || elements instanceof Map) return elements.size;
  return undefined;
}

/** The smaller of `take` and the element count; absent when the count is unknown. */
export function expectedCount<T>(elements: Elements<T>, take?: number, total?: number): number | undefined {
  const count = elementCount(elements, total);
  if (count === undefined) return undefined;
  return take === undefined ? count : Math.min(take, count);
}

function withTotal<F extends object>(record: F, total: number | undefined): F & { total?: number } {
  return total === undefined ? { ...record } : { ...record, total };
}

export async function runMapWalk<T, R>(
  elements: Elements<T>,
  step: (item: T, index: number) => R | undefined | Promise<R | undefined>,
  options: SequentialOptions<T, R> = {}
): Promise<ListResult<R, ItemFailure<T>>> {
  const { strategy = 'collect', take, onProgress, onError, onFailure, pause, pauseOnErrors = false } = options;
  const total = expectedCount(elements, take, options.total);
  const results: R[] = [];
  const errors: ItemFailure<T>[] = [];
  const iterator: Iterator<T> | AsyncIterator<T> =
    Symbol.asyncIterator in (elements as object)
      ? (elements as AsyncIterable<T>)[Symbol.asyncIterator]()
      : (elements as Iterable<T>)[Symbol.iterator]();
  const waitPause = async () => {
    if (pause) await sleep(pause);
  };

  let index = 0;
  let finished = false;
  try {
    for (;;) {
      if (take !== undefined && index >= take) break;
      const next = await iterator.next();
      if (next.done) {
        finished = true;
        break;
      }
      const item = next.value;
      try {
        const result = await step(item, index);
        if (result !== undefined) {
          if (onProgress) await onProgress(withTotal({ item, result, index }, total));
          results.push(result);
        }
        await waitPause();
      } catch (error) {
        if (strategy === 'throw') throw error;
        const failure: ItemFailure<T> = { item, error, index };
        if (onError) await onError(withTotal(failure, total));
        if (strategy === 'failFast') {
          onFailure?.(failure);
          return { results: [], errors: [], failure };
        }
        if (strategy === 'skip') {
          await waitPause();
        } else {
          errors.push(failure);
          if (pauseOnErrors) await waitPause();
        }
      }
      index++;
    }
  } finally {
    // A walk that stops early (take reached, failure, thrown error) closes its source.
    if (!finished) await iterator.return?.();
  }
  const failure = strategy === 'failLate' && errors.length > 0 ? { errors } : false;
  if (failure) onFailure?.(failure);
  return { results, errors, failure };
}

export function runMapWalkSync<T, R>(
  elements: Iterable<T>,
  step: (item: T, index: number) => R | undefined,
  options: SyncOptions<T, R> = {}
): ListResult<R, ItemFailure<T>> {
  const { strategy = 'collect', take, onProgress, onError, onFailure } = options;
  const total = expectedCount(elements, take, options.total);
  const results: R[] = [];
  const errors: ItemFailure<T>[] = [];
  let index = 0;
  for (const item of elements) {
    if (take !== undefined && index >= take) break;
    try {
      const result = step(item, index);
      if (result !== undefined) {
        if (onProgress) onProgress(withTotal({ item, result, index }, total));
        results.push(result);
      }
    } catch (error) {
      if (strategy === 'throw') throw error;
      const failure: ItemFailure<T> = { item, error, index };
      if (onError) onError(withTotal(failure, total));
      if (strategy === 'failFast') {
        onFailure?.(failure);
        return { results: [], errors: [], failure };
      }
      if (strategy !== 'skip') errors.push(failure);
    }
    index++;
  }
  const failure = strategy === 'failLate' && errors.length > 0 ? { errors } : false;
  if (failure) onFailure?.(failure);
  return { results, errors, failure };
}
