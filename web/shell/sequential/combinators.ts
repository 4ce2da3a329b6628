// Small combinators for chaining steps and wrapping work with lifecycle hooks.

type MaybePromise<T> = T | Promise<T>;

/** Chains the steps, each awaited; the chain stops with nothing as soon as a value is absent. */
export function pipeAsync(...steps: Array<(value: any) => unknown>): (value: unknown) => Promise<any> {
  return async (input: unknown) => {
    let value: unknown = input;
    for (const step of steps) {
      value = await value;
      if (value === undefined) return undefined;
      value = step(value);
    }
    return await value;
  };
}

export interface LifecycleHooks<R> {
  onStart?: () => unknown;
  onSuccess?: (result: R) => MaybePromise<unknown>;
  onError?: (error: unknown) => MaybePromise<unknown>;
  onFinally?: () => unknown;
}

/** Answers the wrapped function's answer, or null after a failure (reported to `onError`). */
export function withLifecycle<A extends unknown[], R>(
  fn: (...args: A) => Promise<R> | R,
  hooks: LifecycleHooks<R> = {}
): (...args: A) => Promise<R | null> {
  return async (...args: A) => {
    try {
      hooks.onStart?.();
      const result = await fn(...args);
      if (hooks.onSuccess) await hooks.onSuccess(result);
      return result;
    } catch (error) {
      if (hooks.onError) await hooks.onError(error);
      return null;
    } finally {
      hooks.onFinally?.();
    }
  };
}

/** A one-field record of f's answer, or an empty record when f answers nothing. */
export function fieldFrom<K extends string, X, V>(key: K, f: (value: X) => V | undefined): (value: X) => { [P in K]?: V } {
  return (value: X) => {
    const answer = f(value);
    return (answer === undefined ? {} : { [key]: answer }) as { [P in K]?: V };
  };
}
