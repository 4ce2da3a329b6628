import { afterEach, describe, expect, it, vi } from 'vitest';
import { mirrorSearchText } from './search-mirroring';
import { startPoller } from '../utils/poller';
import { visibleDockEntries } from './dock-entries';
import { welcomeTarget } from './root-layout-load';
import { clampEntry } from '../settings/clamp';

describe('search mirroring', () => {
  const cases: Array<[string, string, string | undefined, Record<string, unknown> | undefined]> = [
    ['same text as the address: nothing', 'http://x/app/search?q=a', 'a', undefined],
    ['first text elsewhere opens the search page as a new entry', 'http://x/app/browse?z=1', 'rock', { href: '/app/search?z=1&q=rock', options: { keepFocus: true } }],
    ['later text on the search page replaces the entry', 'http://x/app/search?q=ro', 'rock', { href: '/app/search?q=rock', options: { keepFocus: true, replaceState: true, noScroll: true } }],
    ['clearing on the search page returns home replacing the entry', 'http://x/app/search?q=ro', '', { href: '/app', options: { keepFocus: true, replaceState: true } }],
    ['clearing elsewhere changes nothing', 'http://x/app/browse?q=ro', '', undefined]
  ];
  for (const [name, url, text, expected] of cases) {
    it(name, () => {
      const navigate = vi.fn();
      mirrorSearchText(text!, { url: new URL(url), navigate });
      if (expected) expect(navigate).toHaveBeenCalledWith(expected.href, expected.options);
      else expect(navigate).not.toHaveBeenCalled();
    });
  }
});

describe('poller', () => {
  afterEach(() => vi.useRealTimers());
  it('first runs one period after the start, and a run still going is not started twice', async () => {
    vi.useFakeTimers();
    let release: () => void = () => {};
    const run = vi.fn(() => new Promise<void>((ok) => (release = ok)));
    const stop = startPoller(run, 750);
    await vi.advanceTimersByTimeAsync(749);
    expect(run).toHaveBeenCalledTimes(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(run).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(750 * 3);
    expect(run).toHaveBeenCalledTimes(1);
    release();
    await vi.advanceTimersByTimeAsync(750);
    expect(run).toHaveBeenCalledTimes(2);
    stop();
    release();
    await vi.advanceTimersByTimeAsync(3000);
    expect(run).toHaveBeenCalledTimes(2);
  });

  it('a failing run is reported and the poller goes on', async () => {
    vi.useFakeTimers();
    const failures: unknown[] = [];
    const run = vi.fn(async () => { throw new Error('slow share'); });
    const stop = startPoller(run, 100, (e) => failures.push(e));
    await vi.advanceTimersByTimeAsync(300);
    expect(run).toHaveBeenCalledTimes(3);
    expect(failures).toHaveLength(3);
    stop();
  });
});

describe('dock entries', () => {
  const keys = (enabled: boolean, wide: boolean) => visibleDockEntries(() => enabled, wide).map((e) => e.key);
  it.each([
    [true, true, ['home', 'browse', 'queue', 'history', 'libraries', 'settings']],
    [false, true, ['home', 'browse', 'queue', 'libraries', 'settings']],
    [true, false, ['home', 'browse', 'queue', 'libraries', 'settings']]
  ])('history on %s, wide %s', (enabled, wide, expected) => expect(keys(enabled, wide)).toEqual(expected));
});

describe('welcome redirect and clamps', () => {
  it.each([
    [{ isMobile: true }, '/app/welcome/mobile'],
    [{ isDesktop: true }, '/app/welcome/desktop'],
    [{}, '/app/welcome/browser']
  ])('%o goes to %s', (flags, target) => expect(welcomeTarget(flags)).toBe(target));

  it.each([
    ['150', 1, 100, 100], ['0', 1, 100, 1], ['', 1, 100, 1], ['30000', 100, 25000, 25000], ['', 100, 25000, 100], ['40', 1, 100, 40], ['abc', 1, 100, 1]
  ])('"%s" in %i..%i stores %i', (entry, min, max, stored) => expect(clampEntry(entry, min, max)).toBe(stored));
});
