import { afterEach, describe, expect, it, vi } from 'vitest';
import { prettyJson } from './pretty-json';
import { debounce, throttle } from './timing';

afterEach(() => vi.useRealTimers());

describe('prettyJson', () => {
  it.each([
    { value: [], text: '[]' },
    { value: { a: [1] }, text: '{\n  "a": [\n    1\n  ]\n}' }
  ])('prints $text', ({ value, text }) => expect(prettyJson(value)).toBe(text));

  it.each([
    { value: 'text', type: 'string' },
    { value: 3, type: 'number' },
    { value: true, type: 'boolean' }
  ])('refuses a $type with a type error naming it', ({ value, type }) => {
    expect(() => prettyJson(value)).toThrow(TypeError);
    expect(() => prettyJson(value)).toThrow(`stringify: value must be an object or array, got ${type}`);
  });

  it.each([null, undefined])('refuses %s', (value) => {
    expect(() => prettyJson(value)).toThrow('stringify: value cannot be null or undefined');
  });
});

describe('debounce', () => {
  it('trailing: only the last call of a burst runs, after the quiet wait', () => {
    vi.useFakeTimers();
    const fn = vi.fn();
    const d = debounce(fn, 500);
    d('a');
    vi.advanceTimersByTime(300);
    d('ab');
    vi.advanceTimersByTime(499);
    expect(fn).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(fn.mock.calls).toEqual([['ab']]);
  });

  it('leading: the first call runs at once and a burst ends with one run of its last call', () => {
    vi.useFakeTimers();
    const fn = vi.fn();
    const d = debounce(fn, 20, true);
    d(1);
    expect(fn.mock.calls).toEqual([[1]]);
    vi.advanceTimersByTime(10);
    d(2);
    vi.advanceTimersByTime(10);
    d(3);
    vi.advanceTimersByTime(19);
    expect(fn.mock.calls).toEqual([[1]]);
    vi.advanceTimersByTime(1);
    expect(fn.mock.calls).toEqual([[1], [3]]);
    vi.advanceTimersByTime(100);
    d(4);
    expect(fn.mock.calls).toEqual([[1], [3], [4]]);
  });

  it('leading: a lone call runs once only', () => {
    vi.useFakeTimers();
    const fn = vi.fn();
    debounce(fn, 20, true)('x');
    vi.advanceTimersByTime(100);
    expect(fn).toHaveBeenCalledTimes(1);
  });

  it('without a wait every call runs at once', () => {
    const fn = vi.fn();
    const d = debounce(fn);
    d(1);
    d(2);
    expect(fn.mock.calls).toEqual([[1], [2]]);
  });

  it('cancel drops the pending call; flush runs it at once and only once', () => {
    vi.useFakeTimers();
    const fn = vi.fn();
    const d = debounce(fn, 1000);
    d('dropped');
    d.cancel();
    vi.advanceTimersByTime(2000);
    expect(fn).not.toHaveBeenCalled();
    d('kept');
    d.flush();
    expect(fn.mock.calls).toEqual([['kept']]);
    vi.advanceTimersByTime(2000);
    d.flush();
    expect(fn).toHaveBeenCalledTimes(1);
  });
});

describe('throttle', () => {
  it('leading: the first call runs and the rest of the window is dropped', () => {
    vi.useFakeTimers();
    const fn = vi.fn();
    const t = throttle(fn, 100);
    t(1);
    t(2);
    vi.advanceTimersByTime(50);
    t(3);
    vi.advanceTimersByTime(50);
    expect(fn.mock.calls).toEqual([[1]]);
    t(4);
    expect(fn.mock.calls).toEqual([[1], [4]]);
  });

  it('without leading: the last call of each window runs when it ends', () => {
    vi.useFakeTimers();
    const fn = vi.fn();
    const t = throttle(fn, 100, { leading: false });
    t(1);
    t(2);
    expect(fn).not.toHaveBeenCalled();
    vi.advanceTimersByTime(100);
    expect(fn.mock.calls).toEqual([[2]]);
  });

  it('leading always turns trailing off: calls within the window are dropped, not deferred', () => {
    vi.useFakeTimers();
    const fn = vi.fn();
    const t = throttle(fn, 100, { leading: true, trailing: true });
    t(1);
    t(2);
    vi.advanceTimersByTime(200);
    expect(fn.mock.calls).toEqual([[1]]);
  });

  it('flush runs the deferred last call at once; cancel ends the window', () => {
    vi.useFakeTimers();
    const fn = vi.fn();
    const t = throttle(fn, 100, { leading: false });
    t(1);
    t.flush();
    expect(fn.mock.calls).toEqual([[1]]);
    const lead = throttle(fn, 100);
    lead(2);
    lead.cancel();
    lead(3);
    expect(fn.mock.calls).toEqual([[1], [2], [3]]);
  });
});
