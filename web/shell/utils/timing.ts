// Rate limiting of calls: trailing debounce (optionally leading) and throttle, each with
// `cancel` (drop what is pending) and `flush` (cancel, then run the pending call at once).

type Fn<A extends unknown[]> = (...args: A) => unknown;

export interface Limited<A extends unknown[]> {
  (...args: A): void;
  cancel(): void;
  flush(): void;
}

/**
 * Delays calls until `wait` ms pass without one, then runs the last. With `leading`, the first call
 * after a quiet spell runs at once, and a burst that follows it ends with one run of its last call.
 * Without a wait every call runs at once.
 */
export function debounce<A extends unknown[]>(fn: Fn<A>, wait?: number, leading = false): Limited<A> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  let pending: A | undefined;
  const cancel = () => {
    if (timer !== undefined) clearTimeout(timer);
    timer = undefined;
    pending = undefined;
  };
  const debounced = (...args: A) => {
    if (!wait) {
      fn(...args);
      return;
    }
    const quiet = timer === undefined;
    if (timer !== undefined) clearTimeout(timer);
    if (leading && quiet) {
      pending = undefined;
      fn(...args);
    } else {
      pending = args;
    }
    timer = setTimeout(() => {
      timer = undefined;
      const last = pending;
      pending = undefined;
      if (last) fn(...last);
    }, wait);
  };
  return Object.assign(debounced, {
    cancel,
    flush() {
      const last = pending;
      cancel();
      if (last) fn(...last);
    }
  });
}

export interface ThrottleOptions {
  leading?: boolean;
  trailing?: boolean;
}

/**
 * With `leading` (the default) the first call after a quiet `wait` runs at once and the others
 * within that `wait` are dropped, never deferred; without `leading`, the last call of each `wait`
 * window runs when the window ends (unless `trailing` is set false).
 */
export function throttle<A extends unknown[]>(fn: Fn<A>, wait: number, options: ThrottleOptions = {}): Limited<A> {
  const { leading = true } = options;
  const trailing = leading ? false : (options.trailing ?? true);
  let timer: ReturnType<typeof setTimeout> | undefined;
  let pending: A | undefined;
  const cancel = () => {
    if (timer !== undefined) clearTimeout(timer);
    timer = undefined;
    pending = undefined;
  };
  const throttled = (...args: A) => {
    if (timer === undefined) {
      if (leading) fn(...args);
      else if (trailing) pending = args;
      timer = setTimeout(() => {
        timer = undefined;
        const last = pending;
        pending = undefined;
        if (last) fn(...last);
      }, wait);
      return;
    }
    if (trailing) pending = args;
  };
  return Object.assign(throttled, {
    cancel,
    flush() {
      const last = pending;
      cancel();
      if (last) fn(...last);
    }
  });
}
