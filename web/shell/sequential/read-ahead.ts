// Answers of a slow lookup taken strictly in order, with the next few already on their way: the
// caller still handles item i before item i+1 and sees each failure at its own item, but the
// waits of up to `width` items overlap (network round trips, a server's disk).

/** `take(i)` answers item i's result; asking for it starts the items up to i + width - 1 too. */
export function readAhead<T, R>(items: readonly T[], read: (item: T, index: number) => Promise<R>, width: number): (index: number) => Promise<R> {
  const started = new Map<number, Promise<R>>();
  let next = 0;
  const start = (index: number) => {
    const promise = Promise.resolve().then(() => read(items[index], index));
    // Taken later by its own item; until then its failure is not an unhandled one.
    promise.catch(() => {});
    started.set(index, promise);
  };
  return (index: number) => {
    if (index < 0 || index >= items.length) return Promise.reject(new RangeError(`no item ${index}`));
    next = Math.max(next, index);
    const until = Math.min(items.length, index + Math.max(1, width));
    for (; next < until; next++) if (!started.has(next)) start(next);
    if (!started.has(index)) start(index);
    const promise = started.get(index)!;
    started.delete(index);
    return promise;
  };
}
