// Shared shapes of the sequential list walks.

export type ErrorStrategy = 'failFast' | 'collect' | 'failLate' | 'skip' | 'throw';

export const collectStrategy: ErrorStrategy = 'collect';
export const failFastStrategy: ErrorStrategy = 'failFast';
export const throwStrategy: ErrorStrategy = 'throw';

/** One failing element of a walk; `total` only in the copy handed to `onError`. */
export interface ItemFailure<T> {
  item: T;
  error: unknown;
  index: number;
  total?: number;
}

export interface ItemProgress<T, R> {
  item: T;
  result: R;
  index: number;
  total?: number;
}

/** Reported under "failLate" when at least one element failed. */
export interface LateFailure<F> {
  errors: F[];
}

export type Failure<F> = false | F | LateFailure<F>;

export interface ListResult<R, F> {
  results: R[];
  errors: F[];
  failure: Failure<F>;
}

export interface ValueResult<V, F> {
  value: V;
  errors: F[];
  failure: Failure<F>;
}

type MaybePromise<T> = T | Promise<T>;

export interface SequentialOptions<T, R> {
  strategy?: ErrorStrategy;
  take?: number;
  total?: number;
  onProgress?: (progress: ItemProgress<T, R>) => MaybePromise<unknown>;
  onError?: (failure: ItemFailure<T>) => MaybePromise<unknown>;
  onFailure?: (failure: ItemFailure<T> | LateFailure<ItemFailure<T>>) => unknown;
  pause?: number;
  pauseOnErrors?: boolean;
}

export type SyncOptions<T, R> = Omit<SequentialOptions<T, R>, 'pause' | 'pauseOnErrors' | 'onProgress' | 'onError'> & {
  onProgress?: (progress: ItemProgress<T, R>) => unknown;
  onError?: (failure: ItemFailure<T>) => unknown;
};

export interface ReduceOptions<T> {
  strategy?: ErrorStrategy;
  onError?: (failure: ItemFailure<T>) => MaybePromise<unknown>;
  onFailure?: (failure: ItemFailure<T> | LateFailure<ItemFailure<T>>) => unknown;
  storePartialResults?: boolean;
}

export type Elements<T> = Iterable<T> | AsyncIterable<T>;

/** A record whose fields an element must match strictly. */
export type ObjectPattern = Record<string, unknown>;
