import { describe, expect, it } from 'vitest';
import { assertNonEmptyString, bytesToBase64, codecLabel, formatClock, formatMinutes, isStale, parseClock, pickRandom, requireValue, toArray, toSet, urlHostname } from './values';

describe('value helpers', () => {
  it.each([
    ['MPEG 1 Layer 3', 'MP3'], ['mpeg 1 layer 3', 'MP3'], ['MPEG-4/AAC', 'AAC'], ['FLAC', 'FLAC'],
    ['ALAC', 'ALAC'], ['PCM', 'PCM'], ['MPEG 1 Layer 2', 'MPEG 1 LAYER 2'], ['', ''], [undefined, '']
  ])('codecLabel(%s) = %s', (codec, label) => expect(codecLabel(codec)).toBe(label));

  it.each([[-5, '00:00:00'], [3725.9, '01:02:05'], [360000, '100:00:00']])('formatClock(%s)', (s, text) => expect(formatClock(s)).toBe(text));
  it.each([['01:02:05', 3725], ['02:05', 125], ['75', 75], ['', 0]])('parseClock(%s)', (text, s) => expect(parseClock(text)).toBe(s));
  it('parseClock of a non-number part is not a number', () => expect(parseClock('1:x')).toBeNaN());
  it.each([[89, '1 min'], [3569, '59 min'], [3570, '1 hr 0 min'], [3600, '1 hr 0 min']])('formatMinutes(%s)', (s, text) => expect(formatMinutes(s)).toBe(text));

  it('isStale counts whole minutes', () => {
    const now = Date.parse('2024-01-01T00:10:00.000Z');
    expect(isStale('2024-01-01T00:05:01.000Z', 5, now)).toBe(false);
    expect(isStale('2024-01-01T00:05:00.000Z', 5, now)).toBe(true);
    expect(isStale(undefined)).toBe(true);
    expect(isStale('2024-01-01T00:20:00.000Z', 5, now)).toBe(false);
  });

  it('pickRandom', () => {
    const five = [1, 2, 3, 4, 5];
    expect(pickRandom(five, 6)).toEqual(five);
    const two = pickRandom(five, 2);
    expect(new Set(two).size).toBe(2);
    expect(pickRandom([])).toEqual([]);
  });

  it('bytesToBase64 over several slices', () => {
    const bytes = new Uint8Array(20000).map((_, i) => i % 256);
    expect(bytesToBase64(bytes)).toBe(Buffer.from(bytes).toString('base64'));
  });

  it('list coercion, host names and assertions', () => {
    expect(toArray(1)).toEqual([1]);
    expect(toArray([1])).toEqual([1]);
    expect([...toSet(['a', 'a'])]).toEqual(['a']);
    expect(urlHostname('http://box.local:8080/x')).toBe('box.local');
    expect(() => assertNonEmptyString('  ', 'libraryId')).toThrow('Assertion failed: libraryId must be a non-empty string');
    expect(assertNonEmptyString(' a ', 'x')).toBe(' a ');
    for (const bad of [undefined, null, false, 0, '', NaN]) expect(() => requireValue(bad, 'libraryId')).toThrow('libraryId is required');
    expect(requireValue('x', 'libraryId')).toBe('x');
  });
});
