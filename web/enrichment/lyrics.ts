// The lyrics of tracks, one record per track: saved by the import from the files' tags and by
// the player's lyrics panel after a lookup, read back by the panel.
import { musicDb, type LyricsRecord } from '$db';

export interface LyricsInput {
  trackId: string;
  content: string;
  /** A language code; "en" when none is given. */
  language?: string;
}

export function getLyrics(trackId: string): Promise<LyricsRecord | undefined> {
  return musicDb.lyrics.get(trackId);
}

/** Stores the track's lyrics whole, keeping the time of the first save; one transaction per track. */
export async function saveLyrics({ trackId, content, language }: LyricsInput): Promise<void> {
  if (typeof trackId !== 'string' || trackId.trim() === '') throw new TypeError('CRITICAL | saveLyrics requires a trackId');
  if (typeof content !== 'string') throw new TypeError(`CRITICAL | saveLyrics requires the lyrics as text | trackId: ${trackId}`);
  await musicDb.transaction('rw', musicDb.lyrics, async () => {
    const now = new Date().toISOString();
    const earlier = await musicDb.lyrics.get(trackId);
    await musicDb.lyrics.put({ trackId, content, language: language || 'en', createdAt: earlier?.createdAt ?? now, updatedAt: now });
  });
}
