// Lyrics from the LRCLIB service, asked for on the player page's request. The request goes
// through the HTTP facility and is bounded as a whole, so the panel's spinner always ends.
import { serviceEndpoints, USER_AGENT } from '$enrichment/service-endpoints';
import { withTimeLimit } from '$shell/http';
import { failureText } from '$shell/native/failure';
import { hostFetch } from '$shell/native/http';

export const LRCLIB_CONNECT_MS = 10000;
export const LRCLIB_TOTAL_MS = 20000;

export interface FetchedLyrics {
  plainLyrics: string;
  syncedLyrics: string;
}

const text = (value: unknown) => (typeof value === 'string' ? value : '');

/** The lyrics of one recording by artist and title; fails with a message fit to show. */
export async function fetchLrclibLyrics({ artist, title }: { artist?: string; title?: string }, { limitMs = LRCLIB_TOTAL_MS } = {}): Promise<FetchedLyrics> {
  if (!artist || !title) throw new Error('artist and title are required');
  const query = new URLSearchParams({ artist_name: artist, track_name: title });
  const url = `${serviceEndpoints().lrclib}/api/get?${query}`;
  let status: number;
  let body: string;
  try {
    ({ status, body } = await withTimeLimit(url, limitMs, async (signal) => {
      const answer = await hostFetch(url, { headers: { accept: 'application/json', 'user-agent': USER_AGENT }, connectTimeout: LRCLIB_CONNECT_MS, signal });
      return { status: answer.status, body: await answer.text() };
    }));
  } catch (error) {
    const timedOut = (error as { code?: unknown } | null)?.code === 'ETIMEDOUT';
    throw new Error(timedOut ? `LRCLIB did not answer within ${limitMs / 1000} s` : `LRCLIB request failed: ${failureText(error)}`);
  }
  let answer: { plainLyrics?: unknown; syncedLyrics?: unknown } | null;
  try {
    answer = JSON.parse(body);
  } catch {
    throw new Error(`LRCLIB answered ${status} with a body that is not JSON`);
  }
  const found = { plainLyrics: text(answer?.plainLyrics), syncedLyrics: text(answer?.syncedLyrics) };
  if (status >= 400 || (!found.plainLyrics && !found.syncedLyrics)) throw new Error(`No lyrics found for "${artist} - ${title}"`);
  return found;
}

/**
 * The words to keep: the plain lyrics, or, for an answer with time-synced lyrics only, those
 * lines without their time tags ("[01:02.50] words" gives "words").
 */
export function lyricsText({ plainLyrics, syncedLyrics }: FetchedLyrics): string {
  if (plainLyrics) return plainLyrics;
  return syncedLyrics
    .split(/\r?\n/)
    .map((line) => line.replace(/^(\s*\[\d+:\d+(?:[.:]\d+)?\])+\s?/, ''))
    .join('\n')
    .trim();
}
