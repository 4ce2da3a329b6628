// The MusicBrainz release-group searches of a recommendation build, from the seed album's genre,
// year, release country and album artist, and the two prompts that ask the language model for
// searches and for a ranking.
//
// Every value placed inside a quoted phrase is escaped, so an artist or genre holding quotes stays
// one phrase and cannot add clauses; one blank separates the parts of a search.
import type { AlbumRecord, RecommendedAlbum } from '$db';
import { escapeQueryPhrase } from './musicbrainz-client';

export type SearchLabel = 'discovery-period' | 'discovery-genre' | 'discovery-regional' | 'discovery-classic' | 'llm-similar';

export interface RecommendationSearch {
  label: string;
  query: string;
  [extra: string]: unknown;
}

/** Tag words of the regional search, by the album's release country (compared exactly). */
export const COUNTRY_TAG_WORDS: Readonly<Record<string, readonly string[]>> = Object.freeze({
  GB: ['british', 'uk', 'english'],
  US: ['american', 'usa', 'us'],
  FR: ['french'],
  DE: ['german'],
  IT: ['italian'],
  JP: ['japanese']
});

type SeedAlbum = Pick<AlbumRecord, 'albumId' | 'title' | 'albumartist'> & Partial<Pick<AlbumRecord, 'genre' | 'year' | 'releasecountry'>>;

const phrase = (field: string, value: string) => `${field}:"${escapeQueryPhrase(value)}"`;

/** The album's year read as a decimal integer; 0 when it is absent or no number. */
export function seedYear(album: Pick<AlbumRecord, 'year'>): number {
  const year = Number.parseInt(String(album.year ?? ''), 10);
  return Number.isFinite(year) ? year : 0;
}

export const seedLabel = (album: SeedAlbum) => `${album.title} by ${album.albumartist}`;

/** The searches that need no language model, in the order they run. */
export function localSearches(album: SeedAlbum, { withClassic }: { withClassic: boolean }): RecommendationSearch[] {
  const genre = typeof album.genre === 'string' ? album.genre : '';
  if (!genre) return [];
  const exclusion = `AND NOT ${phrase('artistname', album.albumartist ?? '')}`;
  const tag = phrase('tag', genre);
  const year = seedYear(album);
  const searches: RecommendationSearch[] = [];
  if (year !== 0) {
    searches.push({ label: 'discovery-period', query: `${tag} AND firstreleasedate:[${year - 2} TO ${year + 2}] ${exclusion}` });
  } else {
    searches.push({ label: 'discovery-genre', query: `${tag} ${exclusion}` });
  }
  const country = typeof album.releasecountry === 'string' ? album.releasecountry : '';
  if (country) {
    const words = COUNTRY_TAG_WORDS[country];
    const regional = words ? ` AND (${words.map((w) => phrase('tag', w)).join(' OR ')})` : '';
    searches.push({ label: 'discovery-regional', query: `${tag}${regional} ${exclusion}` });
  }
  if (withClassic) {
    searches.push({ label: 'discovery-classic', query: `${tag} AND (tag:classic OR tag:essential OR tag:masterpiece) ${exclusion}` });
  }
  return searches;
}

/** The five-line request for extra searches. */
export function searchesPrompt(album: SeedAlbum): string {
  const year = seedYear(album);
  const genre = typeof album.genre === 'string' ? album.genre : '';
  return [
    `Find albums similar to "${album.title}" by ${album.albumartist}${year !== 0 ? `, released ${year}` : ''}${genre ? ` (genre: ${genre})` : ''}.`,
    'Return a JSON array of 3-5 MusicBrainz release-group search queries ',
    'as objects with "url" and "query" fields.',
    'Use Lucene syntax, e.g. tag:jazz AND firstreleasedate:[1955+TO+1965].',
    'Only return the JSON array, no explanation.'
  ].join('\n');
}

export const RANKING_SYSTEM_MESSAGE = 'Expert music critic.';

/** The request to rank the whole merged list. */
export function rankingPrompt(label: string, merged: RecommendedAlbum[]): string {
  return [`Given "${label}", rank top 20 albums:`, JSON.stringify(merged, null, 2), 'Return EXACTLY a JSON array of best albums, sorted by relevance.'].join('\n');
}
