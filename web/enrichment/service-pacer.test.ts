import { describe, expect, it } from 'vitest';
import { createRequestPacer } from './service-pacer';

/** A clock that moves only when the pacer waits, so every start time is exact. */
function manualClock() {
  let now = 0;
  return { now: () => now, wait: async (ms: number) => void (now += ms), advance: (ms: number) => void (now += ms) };
}

describe('pacer', () => {
  it('runs requests one at a time in order, each a full gap after the previous one ended', async () => {
    const clock = manualClock();
    const pacer = createRequestPacer({ gapMs: 1000, ...clock });
    const starts: Array<[string, number]> = [];
    const request = (name: string, takes: number) => async () => {
      starts.push([name, clock.now()]);
      clock.advance(takes);
      return name;
    };
    const answers = await Promise.all([pacer.schedule(request('a', 300)), pacer.schedule(request('b', 0)), pacer.schedule(request('c', 50))]);
    expect(answers).toEqual(['a', 'b', 'c']);
    expect(starts).toEqual([['a', 0], ['b', 1300], ['c', 2300]]);
  });

  it('a failed request counts like any other and does not stop the queue', async () => {
    const clock = manualClock();
    const pacer = createRequestPacer({ gapMs: 1000, ...clock });
    const first = pacer.schedule(async () => { throw new Error('HTTP 503'); });
    const second = pacer.schedule(async () => clock.now());
    await expect(first).rejects.toThrow('HTTP 503');
    expect(await second).toBe(1000);
  });

  it('a request stopped while it waits never starts and leaves its turn to the next', async () => {
    const clock = manualClock();
    const pacer = createRequestPacer({ gapMs: 1000, ...clock });
    const started: string[] = [];
    const stop = new AbortController();
    const a = pacer.schedule(async () => void started.push('a'));
    const b = pacer.schedule(async () => void started.push('b'), { signal: stop.signal });
    const c = pacer.schedule(async () => void started.push('c'));
    expect(pacer.waiting).toBe(2);
    stop.abort();
    await expect(b).rejects.toMatchObject({ name: 'AbortError' });
    await Promise.all([a, c]);
    expect(started).toEqual(['a', 'c']);
    const before = AbortSignal.abort();
    await expect(pacer.schedule(async () => 'never', { signal: before })).rejects.toMatchObject({ name: 'AbortError' });
  });
});
