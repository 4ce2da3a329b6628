import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  fieldFrom,
  filterSequential,
  filterSync,
  flowSync,
  mapSequential,
  mapSync,
  pipeAsync,
  reduceSequential,
  reduceSequentialValue,
  reduceSyncValue,
  withLifecycle,
  type ErrorStrategy
} from './index';

const boom = new Error('boom');
// The third of five elements fails.
const step = (n: number) => {
  if (n === 3) throw boom;
  return n * 10;
};

interface StrategyCase {
  strategy: ErrorStrategy;
  results: number[];
  errorIndexes: number[];
  failure: 'none' | 'item' | 'late';
  onErrorCalls: number;
  onFailureCalls: number;
  ran: number[];
}

const strategyCases: StrategyCase[] = [
  { strategy: 'failFast', results: [], errorIndexes: [], failure: 'item', onErrorCalls: 1, onFailureCalls: 1, ran: [1, 2, 3] },
  { strategy: 'collect', results: [10, 20, 40, 50], errorIndexes: [2], failure: 'none', onErrorCalls: 1, onFailureCalls: 0, ran: [1, 2, 3, 4, 5] },
  { strategy: 'failLate', results: [10, 20, 40, 50], errorIndexes: [2], failure: 'late', onErrorCalls: 1, onFailureCalls: 1, ran: [1, 2, 3, 4, 5] },
  { strategy: 'skip', results: [10, 20, 40, 50], errorIndexes: [], failure: 'none', onErrorCalls: 1, onFailureCalls: 0, ran: [1, 2, 3, 4, 5] }
];

function checkStrategy(c: StrategyCase, result: { results: number[]; errors: any[]; failure: any }, onError: any, onFailure: any, ran: number[]) {
  expect(result.results).toEqual(c.results);
  expect(result.errors.map((e) => e.index)).toEqual(c.errorIndexes);
  for (const e of result.errors) {
    expect(e).toEqual({ item: 3, error: boom, index: 2 });
    expect(e).not.toHaveProperty('total');
  }
  if (c.failure === 'none') expect(result.failure).toBe(false);
  if (c.failure === 'item') expect(result.failure).toEqual({ item: 3, error: boom, index: 2 });
  if (c.failure === 'late') expect(result.failure).toEqual({ errors: result.errors });
  expect(onError).toHaveBeenCalledTimes(c.onErrorCalls);
  expect(onError).toHaveBeenCalledWith({ item: 3, error: boom, index: 2, total: 5 });
  expect(onFailure).toHaveBeenCalledTimes(c.onFailureCalls);
  if (c.onFailureCalls) expect(onFailure).toHaveBeenCalledWith(result.failure);
  expect(ran).toEqual(c.ran);
}

describe('error strategies', () => {
  it.each(strategyCases)('mapSequential under $strategy', async (c) => {
    const ran: number[] = [];
    const onError = vi.fn();
    const onFailure = vi.fn();
    const result = await mapSequential([1, 2, 3, 4, 5], async (n: number) => (ran.push(n), step(n)), { strategy: c.strategy, onError, onFailure });
    checkStrategy(c, result, onError, onFailure, ran);
  });

  it.each(strategyCases)('mapSync under $strategy', (c) => {
    const ran: number[] = [];
    const onError = vi.fn();
    const onFailure = vi.fn();
    const result = mapSync([1, 2, 3, 4, 5], (n: number) => (ran.push(n), step(n)), { strategy: c.strategy, onError, onFailure });
    checkStrategy(c, result, onError, onFailure, ran);
  });

  it('"throw" lets the step error leave without calling onError', async () => {
    const onError = vi.fn();
    await expect(mapSequential([1, 2, 3], async (n: number) => step(n), { strategy: 'throw', onError })).rejects.toBe(boom);
    expect(() => mapSync([1, 2, 3], step, { strategy: 'throw', onError })).toThrow(boom);
    expect(onError).not.toHaveBeenCalled();
  });

  it('an error thrown by onError leaves the walk', async () => {
    const inner = new Error('onError broke');
    await expect(
      mapSequential([1, 2, 3, 4], async (n: number) => step(n), {
        onError: () => {
          throw inner;
        }
      })
    ).rejects.toBe(inner);
  });

  it('onFailure is not waited for', async () => {
    let settled = false;
    const result = await mapSequential([1, 2, 3], async (n: number) => step(n), {
      strategy: 'failLate',
      onFailure: () => new Promise<void>((resolve) => setTimeout(() => ((settled = true), resolve()), 50))
    });
    expect(result.failure).not.toBe(false);
    expect(settled).toBe(false);
  });
});

describe('map walk details', () => {
  it('an empty list answers empty results and fires no callback', async () => {
    const spies = { onProgress: vi.fn(), onError: vi.fn(), onFailure: vi.fn() };
    expect(await mapSequential([], async (x) => x, spies)).toEqual({ results: [], errors: [], failure: false });
    expect(Object.values(spies).every((s) => s.mock.calls.length === 0)).toBe(true);
  });

  it('a step answering nothing gives no result, no progress and no failure', async () => {
    const onProgress = vi.fn();
    const result = await mapSequential([1, 2, 3], async (n: number) => (n === 2 ? undefined : n), { onProgress });
    expect(result).toEqual({ results: [1, 3], errors: [], failure: false });
    expect(onProgress.mock.calls.map((c) => c[0])).toEqual([
      { item: 1, result: 1, index: 0, total: 3 },
      { item: 3, result: 3, index: 2, total: 3 }
    ]);
  });

  it('a throwing onProgress fails its element and drops its result', async () => {
    const result = await mapSequential([1, 2], async (n: number) => n, {
      onProgress: ({ item }) => {
        if (item === 1) throw boom;
      }
    });
    expect(result.results).toEqual([2]);
    expect(result.errors).toEqual([{ item: 1, error: boom, index: 0 }]);
  });

  it.each([
    { take: 0, total: undefined, handled: [], announced: undefined },
    { take: 2, total: undefined, handled: [1, 2], announced: 2 },
    { take: 9, total: undefined, handled: [1, 2, 3, 4, 5], announced: 5 },
    { take: undefined, total: 40, handled: [1, 2, 3, 4, 5], announced: 40 },
    { take: 3, total: 40, handled: [1, 2, 3], announced: 3 }
  ])('take $take / total $total', async ({ take, total, handled, announced }) => {
    const onProgress = vi.fn();
    const result = await mapSequential([1, 2, 3, 4, 5], async (n: number) => n, { take, total, onProgress });
    expect(result.results).toEqual(handled);
    for (const [p] of onProgress.mock.calls) expect(p.total).toBe(announced);
  });

  it('an asynchronous sequence has no expected count and is closed when take is reached', async () => {
    let closed = false;
    async function* source() {
      try {
        for (let i = 1; ; i++) yield i;
      } finally {
        closed = true;
      }
    }
    const progress: unknown[] = [];
    const result = await mapSequential(source(), async (n: number) => n * 2, { take: 3, onProgress: (p) => void progress.push(p) });
    expect(result.results).toEqual([2, 4, 6]);
    expect(closed).toBe(true);
    expect(progress[0]).toEqual({ item: 1, result: 2, index: 0 });
  });

  it('the prepared form takes the elements later', async () => {
    const double = mapSequential(async (n: number) => n * 2, { strategy: 'collect' });
    expect((await double([1, 2])).results).toEqual([2, 4]);
    expect(mapSync((n: number) => n + 1)([1, 2]).results).toEqual([2, 3]);
  });

  it('walks strictly one element at a time', async () => {
    const log: string[] = [];
    await mapSequential([1, 2, 3], async (n: number) => {
      log.push(`start ${n}`);
      await new Promise((r) => setTimeout(r, 3 - n));
      log.push(`end ${n}`);
      return n;
    });
    expect(log).toEqual(['start 1', 'end 1', 'start 2', 'end 2', 'start 3', 'end 3']);
  });
});

describe('pauses', () => {
  afterEach(() => vi.useRealTimers());

  async function pausesOf(strategy: ErrorStrategy, pauseOnErrors: boolean, failing: number | null) {
    vi.useFakeTimers();
    const spy = vi.spyOn(globalThis, 'setTimeout');
    const walk = mapSequential(
      [1, 2, 3],
      async (n: number) => {
        if (n === failing) throw boom;
        return n;
      },
      { strategy, pause: 100, pauseOnErrors }
    );
    await vi.runAllTimersAsync();
    await walk;
    const waits = spy.mock.calls.filter((c) => c[1] === 100).length;
    spy.mockRestore();
    return waits;
  }

  it.each([
    { name: 'three successes wait three times, the last too', strategy: 'collect' as const, pauseOnErrors: false, failing: null, waits: 3 },
    { name: 'a collected failure adds no wait', strategy: 'collect' as const, pauseOnErrors: false, failing: 2, waits: 2 },
    { name: 'a collected failure waits with pauseOnErrors', strategy: 'collect' as const, pauseOnErrors: true, failing: 2, waits: 3 },
    { name: 'a skipped failure waits', strategy: 'skip' as const, pauseOnErrors: false, failing: 2, waits: 3 },
    { name: 'no wait after a failFast failure', strategy: 'failFast' as const, pauseOnErrors: true, failing: 2, waits: 1 }
  ])('$name', async ({ strategy, pauseOnErrors, failing, waits }) => {
    expect(await pausesOf(strategy, pauseOnErrors, failing)).toBe(waits);
  });

  it('the next element starts only after the pause has passed', async () => {
    vi.useFakeTimers();
    const started: number[] = [];
    const walk = mapSequential([1, 2], async (n: number) => (started.push(n), n), { pause: 100 });
    await vi.advanceTimersByTimeAsync(99);
    expect(started).toEqual([1]);
    await vi.advanceTimersByTimeAsync(1);
    expect(started).toEqual([1, 2]);
    await vi.runAllTimersAsync();
    expect((await walk).results).toEqual([1, 2]);
  });
});

describe('filter walks', () => {
  const rows = [{ id: 1, disabled: false }, { id: 2, disabled: true }, { id: 3 }, { id: 4, disabled: 0 }, { id: 5, disabled: false }];

  it('an object pattern matches strictly and a missing field never matches', async () => {
    expect((await filterSequential(rows, { disabled: false })).results.map((r) => r.id)).toEqual([1, 5]);
    expect(filterSync(rows, { disabled: false }).results.map((r) => r.id)).toEqual([1, 5]);
    expect(filterSync(rows, { disabled: undefined }).results.map((r) => r.id)).toEqual([]);
  });

  it('the prepared form accepts a pattern or a predicate, also over an asynchronous sequence', async () => {
    async function* source() {
      yield* rows;
    }
    expect((await filterSequential<(typeof rows)[number]>({ disabled: false })(source())).results.map((r) => r.id)).toEqual([1, 5]);
    expect((await filterSequential((r: { id: number }) => r.id > 3)(rows)).results.map((r) => r.id)).toEqual([4, 5]);
  });

  it('progress fires only for passing elements; a throwing predicate fails its element', async () => {
    const onProgress = vi.fn();
    const result = await filterSequential(
      [1, 2, 3, 4],
      (n: number) => {
        if (n === 3) throw boom;
        return n % 2 === 0;
      },
      { onProgress }
    );
    expect(result.results).toEqual([2, 4]);
    expect(result.errors).toEqual([{ item: 3, error: boom, index: 2 }]);
    expect(onProgress).toHaveBeenCalledTimes(2);
  });
});

describe('reduce walks', () => {
  const sum = (acc: number, x: number) => {
    if (Number.isNaN(x)) throw boom;
    return acc + x;
  };
  const values = [1, 2, NaN, 4];

  it.each([
    { strategy: 'failFast' as const, value: 3, errors: 0, failure: 'item' },
    { strategy: 'collect' as const, value: 7, errors: 1, failure: 'none' },
    { strategy: 'failLate' as const, value: 7, errors: 1, failure: 'late' },
    { strategy: 'skip' as const, value: 7, errors: 0, failure: 'none' }
  ])('reduceSequentialValue and reduceSyncValue under $strategy', async ({ strategy, value, errors, failure }) => {
    for (const result of [await reduceSequentialValue(values, sum, 0, { strategy }), reduceSyncValue(values, sum, 0, { strategy })]) {
      expect(result.value).toBe(value);
      expect(result.errors).toHaveLength(errors);
      if (failure === 'none') expect(result.failure).toBe(false);
      if (failure === 'item') expect(result.failure).toMatchObject({ item: NaN, index: 2 });
      if (failure === 'late') expect(result.failure).toEqual({ errors: result.errors });
    }
  });

  it('the default strategy is failFast and onError gets the total', async () => {
    const onError = vi.fn();
    const result = await reduceSequentialValue(values, sum, 0, { onError });
    expect(result.value).toBe(3);
    expect(onError).toHaveBeenCalledWith({ item: NaN, error: boom, index: 2, total: 4 });
  });

  it('the list form keeps every partial accumulator', async () => {
    expect(await reduceSequential([1, 2, 3], (a: number, x: number) => a + x, 0)).toEqual({ results: [1, 3, 6], errors: [], failure: false });
  });

  it('the list form drops its partial results at a failFast failure', async () => {
    const result = await reduceSequential(values, sum, 0);
    expect(result.results).toEqual([]);
    expect(result.failure).toMatchObject({ index: 2 });
  });

  it('"throw" lets the reducer error leave', async () => {
    await expect(reduceSequentialValue(values, sum, 0, { strategy: 'throw' })).rejects.toBe(boom);
    expect(() => reduceSyncValue(values, sum, 0, { strategy: 'throw' })).toThrow(boom);
  });
});

describe('flowSync', () => {
  function addGenre() {
    return { genre: 'rock' };
  }
  function badList() {
    return [1] as unknown as Record<string, unknown>;
  }
  function addYear(state: Record<string, unknown>) {
    return { year: 1999, sawGenre: state.genre };
  }

  it('under collect a failing operation contributes nothing', () => {
    const onError = vi.fn();
    const result = flowSync([addGenre, badList, addYear], { onError })({ id: 'a', genre: 'pop' });
    expect(result.value).toEqual({ id: 'a', genre: 'rock', year: 1999, sawGenre: 'rock' });
    expect(result.failure).toBe(false);
    expect(result.errors).toHaveLength(1);
    expect(result.errors[0]).toMatchObject({ operation: 'badList', index: 1 });
    expect((result.errors[0].error as Error).message).toBe('Operation badList must return a non-null, non-array object');
    expect(onError).toHaveBeenCalledWith(expect.objectContaining({ operation: 'badList', index: 1, total: 3 }));
  });

  it('names an anonymous operation by its index', () => {
    const result = flowSync([addGenre, [() => null][0]] as never)({});
    expect(result.errors[0].operation).toBe('operation-1');
    expect((result.errors[0].error as Error).message).toBe('Operation operation-1 must return a non-null, non-array object');
  });

  it('failFast stops with the state before the failing operation; failLate reports all at the end', () => {
    const onFailure = vi.fn();
    const fast = flowSync([addGenre, badList, addYear], { strategy: 'failFast', onFailure })({});
    expect(fast.value).toEqual({ genre: 'rock' });
    expect(fast.failure).toMatchObject({ operation: 'badList', index: 1 });
    const late = flowSync([badList, addYear], { strategy: 'failLate', onFailure })({});
    expect(late.value).toEqual({ year: 1999, sawGenre: undefined });
    expect(late.failure).toEqual({ errors: late.errors });
    expect(onFailure).toHaveBeenCalledTimes(2);
  });

  it.each([
    { name: 'operations not a list', build: () => flowSync({} as never), text: 'flowSync() requires an array of operations' },
    { name: 'an entry not a function', build: () => flowSync([addGenre, 5 as never]), text: 'flowSync() requires every operation to be a function' },
    { name: 'a list as initial state', build: () => flowSync([addGenre])([] as never), text: 'flowSync() requires initialState to be a non-null, non-array object' },
    { name: 'null as initial state', build: () => flowSync([addGenre], { strategy: 'collect' })(null as never), text: 'flowSync() requires initialState to be a non-null, non-array object' }
  ])('throws a type error for $name', ({ build, text }) => {
    expect(build).toThrow(TypeError);
    expect(build).toThrow(text);
  });
});

describe('combinators', () => {
  it('pipeAsync awaits each step and stops at an absent value', async () => {
    const second = vi.fn((x: number) => x + 1);
    expect(await pipeAsync(async (x: number) => x * 2, second)(3)).toBe(7);
    expect(await pipeAsync(() => undefined, second)(3)).toBeUndefined();
    expect(await pipeAsync(second)(undefined)).toBeUndefined();
    expect(second).toHaveBeenCalledTimes(1);
    expect(await pipeAsync(() => null, (x: unknown) => `got ${x}`)(1)).toBe('got null');
  });

  it('withLifecycle answers null after a failure and still runs onFinally', async () => {
    const calls: string[] = [];
    const hooks = {
      onStart: () => calls.push('start'),
      onSuccess: () => void calls.push('success'),
      onError: (e: unknown) => void calls.push(`error ${(e as Error).message}`),
      onFinally: () => calls.push('finally')
    };
    expect(await withLifecycle(async () => { throw boom; }, hooks)()).toBeNull();
    expect(calls).toEqual(['start', 'error boom', 'finally']);
    calls.length = 0;
    expect(await withLifecycle(async (a: number, b: number) => a + b, hooks)(1, 2)).toBe(3);
    expect(calls).toEqual(['start', 'success', 'finally']);
  });

  it('withLifecycle lets an error of onError leave after onFinally', async () => {
    const onFinally = vi.fn();
    const inner = new Error('inner');
    await expect(withLifecycle(async () => { throw boom; }, { onError: () => { throw inner; }, onFinally })()).rejects.toBe(inner);
    expect(onFinally).toHaveBeenCalled();
  });

  it('fieldFrom answers an empty record for an absent value and keeps null', () => {
    expect(fieldFrom('genre', () => undefined)({})).toEqual({});
    expect(fieldFrom('genre', () => null)({})).toEqual({ genre: null });
  });
});
