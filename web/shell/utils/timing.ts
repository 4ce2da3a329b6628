// Rate limiting of calls: trailing debounce (optionally leading) and throttle.

type Fn<A extends unknown[]> = (...args: A) => unknown;

/**
 * Delays calls until `wait` ms pass without one, then runs the last. With `leading`, the first call
 * after a quiet spell runs at once, and a burst that follows it ends with one run of its last call.
 */
export function debounce<A extends unknown[]>(fn: Fn<A>, wait: number, leading = false): (...args: A) => void {
  let timer: ReturnType<typeof setTimeout> | undefined;
  let pending: A | undefined;
  return (...args: A) => {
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
}

export interface ThrottleOptions {
  leading?: boolean;
  trailing?: boolean;
}

/**
 * With `leading` (the default) the first call after a quiet `wait` runs at once and the others
 * within that `wait` are dropped (or, with `trailing`, the last of them runs when it ends);
 * without `leading`, the last call of each `wait` window runs when the window ends.
 */
export function throttle<A extends unknown[]>(fn: Fn<A>, wait: number, options: ThrottleOptions = {}): (...args: A) => void {
  const { leading = true } = options;
  const trailing = options.trailing ?? !leading;
  let timer: ReturnType<typeof setTimeout> | undefined;
  let pending: A | undefined;
  return (...args: A) => {
    if (timer === undefined) {
      if (leading) fn(...args);
      else pending = args;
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
}
