// The lyrics store over the real database schema.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { musicDb } from '$db';
import { freshMusicDb } from '$db/testing/reset';
import { getLyrics, saveLyrics } from './lyrics';

beforeEach(freshMusicDb);
afterEach(() => vi.useRealTimers());

const at = (iso: string) => vi.setSystemTime(new Date(iso));

describe('lyrics store', () => {
  it('a second save keeps the first createdAt and replaces content, language and updatedAt', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    at('2024-03-01T10:00:00.000Z');
    await saveLyrics({ trackId: 'track-1', content: 'First words', language: 'it' });
    at('2024-03-02T11:00:00.000Z');
    await saveLyrics({ trackId: 'track-1', content: 'Second words', language: 'eng' });
    const record = await getLyrics('track-1');
    expect(record).toEqual({ trackId: 'track-1', content: 'Second words', language: 'eng', createdAt: '2024-03-01T10:00:00.000Z', updatedAt: '2024-03-02T11:00:00.000Z' });
    expect(Object.keys(record!)).toEqual(['trackId', 'content', 'language', 'createdAt', 'updatedAt']);
  });

  it.each([[undefined], ['']])('a save with language %j stores "en", also over another language', async (language) => {
    await saveLyrics({ trackId: 'track-2', content: 'Parole', language: 'it' });
    await saveLyrics({ trackId: 'track-2', content: 'Words', language });
    expect(await getLyrics('track-2')).toMatchObject({ content: 'Words', language: 'en' });
  });

  it('answers nothing for a track without lyrics', async () => {
    expect(await getLyrics('track-none')).toBeUndefined();
  });

  it('the saves of one album at the same time each land whole', async () => {
    const ids = Array.from({ length: 12 }, (_, i) => `track-${i}`);
    await Promise.all(ids.map((trackId) => saveLyrics({ trackId, content: `Words of ${trackId}` })));
    const stored = await musicDb.lyrics.bulkGet(ids);
    expect(stored.map((r) => r?.content)).toEqual(ids.map((id) => `Words of ${id}`));
  });

  it.each([
    [{ trackId: '', content: 'x' }, 'CRITICAL | saveLyrics requires a trackId'],
    [{ trackId: 'track-3', content: undefined as unknown as string }, 'CRITICAL | saveLyrics requires the lyrics as text | trackId: track-3']
  ])('refuses %j and stores nothing', async (input, message) => {
    await expect(saveLyrics(input)).rejects.toThrow(message);
    expect(await musicDb.lyrics.count()).toBe(0);
  });
});
