// mapSequential / filterSequential and their synchronous twins, in immediate and prepared forms.
import { runMapWalk, runMapWalkSync } from './walk';
import type { Elements, ItemFailure, ListResult, ObjectPattern, SequentialOptions, SyncOptions } from './types';

type AsyncStep<T, R> = (item: T, index: number) => R | undefined | Promise<R | undefined>;
type SyncStep<T, R> = (item: T, index: number) => R | undefined;
type Predicate<T> = (item: T, index: number) => unknown;

/** An element passes a pattern when every pattern field is strictly equal to the element's own field. */
export function matchesPattern(item: unknown, pattern: ObjectPattern): boolean {
  if (item === null || typeof item !== 'object') return false;
  return Object.keys(pattern).every((key) => key in (item as object) && (item as Record<string, unknown>)[key] === pattern[key]);
}

function toPredicate<T>(test: Predicate<T> | ObjectPattern): Predicate<T> {
  return typeof test === 'function' ? test : (item: T) => matchesPattern(item, test);
}

export function mapSequential<T, R>(elements: Elements<T>, step: AsyncStep<T, R>, options?: SequentialOptions<T, R>): Promise<ListResult<R, ItemFailure<T>>>;
export function mapSequential<T, R>(step: AsyncStep<T, R>, options?: SequentialOptions<T, R>): (elements: Elements<T>) => Promise<ListResult<R, ItemFailure<T>>>;
export function mapSequential<T, R>(a: Elements<T> | AsyncStep<T, R>, b?: AsyncStep<T, R> | SequentialOptions<T, R>, c?: SequentialOptions<T, R>) {
  if (typeof a === 'function') {
    const step = a;
    const options = b as SequentialOptions<T, R> | undefined;
    return (elements: Elements<T>) => runMapWalk(elements, step, options);
  }
  return runMapWalk(a, b as AsyncStep<T, R>, c);
}

export function mapSync<T, R>(elements: Iterable<T>, step: SyncStep<T, R>, options?: SyncOptions<T, R>): ListResult<R, ItemFailure<T>>;
export function mapSync<T, R>(step: SyncStep<T, R>, options?: SyncOptions<T, R>): (elements: Iterable<T>) => ListResult<R, ItemFailure<T>>;
export function mapSync<T, R>(a: Iterable<T> | SyncStep<T, R>, b?: SyncStep<T, R> | SyncOptions<T, R>, c?: SyncOptions<T, R>) {
  if (typeof a === 'function') {
    const step = a;
    const options = b as SyncOptions<T, R> | undefined;
    return (elements: Iterable<T>) => runMapWalkSync(elements, step, options);
  }
  return runMapWalkSync(a, b as SyncStep<T, R>, c);
}

const isPreparedFilter = (first: unknown) =>
  typeof first === 'function' || (first !== null && typeof first === 'object' && !Array.isArray(first));

export function filterSequential<T>(elements: T[], test: Predicate<T> | ObjectPattern, options?: SequentialOptions<T, T>): Promise<ListResult<T, ItemFailure<T>>>;
export function filterSequential<T>(test: Predicate<T> | ObjectPattern, options?: SequentialOptions<T, T>): (elements: Elements<T>) => Promise<ListResult<T, ItemFailure<T>>>;
export function filterSequential<T>(a: T[] | Predicate<T> | ObjectPattern, b?: Predicate<T> | ObjectPattern | SequentialOptions<T, T>, c?: SequentialOptions<T, T>) {
  const walk = (elements: Elements<T>, test: Predicate<T> | ObjectPattern, options?: SequentialOptions<T, T>) => {
    const predicate = toPredicate(test);
    return runMapWalk(elements, async (item: T, index) => ((await predicate(item, index)) ? item : undefined), options);
  };
  if (isPreparedFilter(a)) {
    const test = a as Predicate<T> | ObjectPattern;
    const options = b as SequentialOptions<T, T> | undefined;
    return (elements: Elements<T>) => walk(elements, test, options);
  }
  return walk(a as T[], b as Predicate<T> | ObjectPattern, c);
}

export function filterSync<T>(elements: T[], test: Predicate<T> | ObjectPattern, options?: SyncOptions<T, T>): ListResult<T, ItemFailure<T>>;
export function filterSync<T>(test: Predicate<T> | ObjectPattern, options?: SyncOptions<T, T>): (elements: Iterable<T>) => ListResult<T, ItemFailure<T>>;
export function filterSync<T>(a: T[] | Predicate<T> | ObjectPattern, b?: Predicate<T> | ObjectPattern | SyncOptions<T, T>, c?: SyncOptions<T, T>) {
  const walk = (elements: Iterable<T>, test: Predicate<T> | ObjectPattern, options?: SyncOptions<T, T>) => {
    const predicate = toPredicate(test);
    return runMapWalkSync(elements, (item: T, index) => (predicate(item, index) ? item : undefined), options);
  };
  if (isPreparedFilter(a)) {
    const test = a as Predicate<T> | ObjectPattern;
    const options = b as SyncOptions<T, T> | undefined;
    return (elements: Iterable<T>) => walk(elements, test, options);
  }
  return walk(a as T[], b as Predicate<T> | ObjectPattern, c);
}
