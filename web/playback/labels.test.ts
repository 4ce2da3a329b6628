// The player's position and stream labels for every renderer's way of writing a time.
import { describe, expect, it } from 'vitest';
import { clockTextLabel, codecLine } from './labels';

describe('clock labels', () => {
  it.each([
    ['00:04:05', '04:05'],
    ['01:02:03', '01:02:03'],
    ['0:00:03', '00:03'], // gmediarender
    ['0:00:01.273', '00:01'], // rygel
    ['00:00', '00:00'], // the player's initial text
    ['12:34', '12:34'],
    ['10:00:00', '10:00:00'],
    ['', '00:00'],
    ['NOT_IMPLEMENTED', '00:00']
  ])('%s shows as %s', (text, label) => {
    expect(clockTextLabel(text)).toBe(label);
  });
});

describe('codec line', () => {
  it.each([
    [{ codec: 'FLAC', sampleRate: 44100, bitRate: 1411200 }, 'FLAC - 44.1KHz - 1411Kbits'],
    [{ codec: 'MPEG 1 Layer 3', sampleRate: 48000, bitRate: 320999 }, 'MP3 - 48.0KHz - 320Kbits'],
    [{ codec: 'opus' }, 'OPUS - 0.0KHz - 0Kbits'],
    [undefined, '']
  ])('%j → %s', (item, line) => {
    expect(codecLine(item)).toBe(line);
  });
});
