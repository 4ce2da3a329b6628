import { afterEach, describe, expect, it, vi } from 'vitest';
import { createCopyToClipboard } from './copy-to-clipboard.svelte';

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('createCopyToClipboard', () => {
  it('hands the text over and the flag follows each copy\'s own 2000 ms timer', () => {
    vi.useFakeTimers();
    const writeText = vi.fn(() => Promise.resolve());
    vi.stubGlobal('navigator', { clipboard: { writeText } });
    const copier = createCopyToClipboard();
    expect(copier.copied).toBe(false);
    copier.copy('first');
    expect(writeText).toHaveBeenCalledWith('first');
    vi.advanceTimersByTime(1500);
    copier.copy('second');
    expect(copier.copied).toBe(true);
    vi.advanceTimersByTime(500);
    expect(copier.copied).toBe(false);
    copier.copy('third');
    vi.advanceTimersByTime(1500);
    expect(copier.copied).toBe(false);
  });

  it('a refused clipboard write is not reported', async () => {
    vi.stubGlobal('navigator', { clipboard: { writeText: () => Promise.reject(new Error('denied')) } });
    const copier = createCopyToClipboard();
    expect(() => copier.copy('x')).not.toThrow();
    await new Promise((r) => setTimeout(r, 0));
    expect(copier.copied).toBe(true);
  });

  it('each copier has its own flag', () => {
    vi.stubGlobal('navigator', {});
    const a = createCopyToClipboard();
    const b = createCopyToClipboard();
    a.copy('x');
    expect([a.copied, b.copied]).toEqual([true, false]);
  });
});
