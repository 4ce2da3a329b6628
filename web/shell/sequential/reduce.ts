// Reduce walks: the accumulator threads through the elements; a failing element never changes it.
import type { ErrorStrategy, ItemFailure, LateFailure, ListResult, ReduceOptions, ValueResult } from './types';

type MaybePromise<T> = T | Promise<T>;

/** How a failing element is described; the operations of flowSync describe themselves differently. */
type Describe<T, F> = (item: T, error: unknown, index: number) => F;

interface ReduceEngineOptions<F extends object> {
  strategy?: ErrorStrategy;
  onError?: (failure: F & { total?: number }) => MaybePromise<unknown>;
  onFailure?: (failure: F | LateFailure<F>) => unknown;
}

interface ReduceOutcome<A, F extends object> {
  value: A;
  partials: A[];
  errors: F[];
  failure: false | F | LateFailure<F>;
  stoppedEarly: boolean;
}

const describeItem = <T>(item: T, error: unknown, index: number): ItemFailure<T> => ({ item, error, index });

async function reduceEngine<T, A, F extends object>(
  elements: Iterable<T> | AsyncIterable<T>,
  reducer: (acc: A, item: T, index: number) => MaybePromise<A>,
  initial: A,
  describe: Describe<T, F>,
  options: ReduceEngineOptions<F>
): Promise<ReduceOutcome<A, F>> {
  const { strategy = 'failFast', onError, onFailure } = options;
  const total = Array.isArray(elements) ? elements.length : undefined;
  let value = initial;
  const partials: A[] = [];
  const errors: F[] = [];
  let index = 0;
  for await (const item of elements as AsyncIterable<T>) {
    try {
      value = await reducer(value, item, index);
      partials.push(value);
    } catch (error) {
      if (strategy === 'throw') throw error;
      const failure = describe(item, error, index);
      if (onError) await onError(total === undefined ? { ...failure } : { ...failure, total });
      if (strategy === 'failFast') {
        onFailure?.(failure);
        return { value, partials, errors, failure, stoppedEarly: true };
      }
      if (strategy !== 'skip') errors.push(failure);
    }
    index++;
  }
  const failure = strategy === 'failLate' && errors.length > 0 ? { errors } : false;
  if (failure) onFailure?.(failure);
  return { value, partials, errors, failure, stoppedEarly: false };
}

function reduceEngineSync<T, A, F extends object>(
  elements: Iterable<T>,
  reducer: (acc: A, item: T, index: number) => A,
  initial: A,
  describe: Describe<T, F>,
  options: ReduceEngineOptions<F>
): ValueResult<A, F> {
  const { strategy = 'failFast', onError, onFailure } = options;
  const total = Array.isArray(elements) ? elements.length : undefined;
  let value = initial;
  const errors: F[] = [];
  let index = 0;
  for (const item of elements) {
    try {
      value = reducer(value, item, index);
    } catch (error) {
      if (strategy === 'throw') throw error;
      const failure = describe(item, error, index);
      if (onError) onError(total === undefined ? { ...failure } : { ...failure, total });
      if (strategy === 'failFast') {
        onFailure?.(failure);
        return { value, errors, failure };
      }
      if (strategy !== 'skip') errors.push(failure);
    }
    index++;
  }
  const failure = strategy === 'failLate' && errors.length > 0 ? { errors } : false;
  if (failure) onFailure?.(failure);
  return { value, errors, failure };
}

export function reduceSequential<T, A>(
  elements: Iterable<T> | AsyncIterable<T>,
  reducer: (acc: A, item: T, index: number) => MaybePromise<A>,
  initial: A,
  options: ReduceOptions<T> & { storePartialResults: false }
): Promise<ValueResult<A, ItemFailure<T>>>;
export function reduceSequential<T, A>(
  elements: Iterable<T> | AsyncIterable<T>,
  reducer: (acc: A, item: T, index: number) => MaybePromise<A>,
  initial: A,
  options?: ReduceOptions<T>
): Promise<ListResult<A, ItemFailure<T>>>;
export async function reduceSequential<T, A>(
  elements: Iterable<T> | AsyncIterable<T>,
  reducer: (acc: A, item: T, index: number) => MaybePromise<A>,
  initial: A,
  options: ReduceOptions<T> = {}
): Promise<ListResult<A, ItemFailure<T>> | ValueResult<A, ItemFailure<T>>> {
  const { storePartialResults = true, ...rest } = options;
  const outcome = await reduceEngine(elements, reducer, initial, describeItem, rest);
  if (!storePartialResults) return { value: outcome.value, errors: outcome.errors, failure: outcome.failure };
  return {
    results: outcome.stoppedEarly ? [] : outcome.partials,
    errors: outcome.errors,
    failure: outcome.failure
  };
}

export function reduceSequentialValue<T, A>(
  elements: Iterable<T> | AsyncIterable<T>,
  reducer: (acc: A, item: T, index: number) => MaybePromise<A>,
  initial: A,
  options: Omit<ReduceOptions<T>, 'storePartialResults'> = {}
): Promise<ValueResult<A, ItemFailure<T>>> {
  return reduceSequential(elements, reducer, initial, { ...options, storePartialResults: false });
}

export function reduceSyncValue<T, A>(
  elements: Iterable<T>,
  reducer: (acc: A, item: T, index: number) => A,
  initial: A,
  options: Omit<ReduceOptions<T>, 'storePartialResults'> = {}
): ValueResult<A, ItemFailure<T>> {
  return reduceEngineSync(elements, reducer, initial, describeItem, options);
}

/** The synchronous reduce with a caller-chosen failure record; flowSync builds on it. */
export function reduceSyncDescribed<T, A, F extends object>(
  elements: Iterable<T>,
  reducer: (acc: A, item: T, index: number) => A,
  initial: A,
  describe: Describe<T, F>,
  options: ReduceEngineOptions<F>
): ValueResult<A, F> {
  return reduceEngineSync(elements, reducer, initial, describe, options);
}
