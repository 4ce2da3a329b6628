// Recommended albums: the search hits as candidates, their merge by release group, the ranking by
// how many searches found each, and what is kept of a list or searches the language model wrote.
//
// A model may answer anything. Its entries are stored and shown, and their `mbid` goes into a
// link, so an entry is kept only with a release-group id of UUID form, once per id, with its
// title, artist and year as text and its origins as a list of texts.
import type { RecommendedAlbum } from '$db';
import type { RecommendationSearch } from './recommendation-queries';

export const FINAL_LIST_SIZE = 20;
/** The prompt asks for 3–5 searches; each one costs a paced request to the web service. */
export const MAX_MODEL_SEARCHES = 5;

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;

const isRecord = (value: unknown): value is Record<string, unknown> => value !== null && typeof value === 'object' && !Array.isArray(value);

/** Text stays text and a number becomes its digits; anything else is the empty text. */
const asText = (value: unknown): string => (typeof value === 'string' ? value : typeof value === 'number' && Number.isFinite(value) ? String(value) : '');

/** One hit of a release-group search, found by the search of `label`. */
export function candidateFromHit(hit: unknown, label: string): RecommendedAlbum | undefined {
  if (!isRecord(hit) || typeof hit.id !== 'string' || hit.id === '') return undefined;
  const credits = Array.isArray(hit['artist-credit']) ? hit['artist-credit'] : [];
  const first = credits[0] as { name?: unknown } | undefined;
  return {
    mbid: hit.id,
    title: asText(hit.title),
    artist: asText(first?.name),
    year: asText(hit['first-release-date']).slice(0, 4),
    origins: [label]
  };
}

/** By release group, in arrival order: the first hit's fields, every later search's label once. */
export function mergeCandidates(candidates: RecommendedAlbum[]): RecommendedAlbum[] {
  const byId = new Map<string, RecommendedAlbum>();
  for (const candidate of candidates) {
    const known = byId.get(candidate.mbid);
    if (!known) byId.set(candidate.mbid, { ...candidate, origins: [...candidate.origins] });
    else for (const origin of candidate.origins) if (!known.origins.includes(origin)) known.origins.push(origin);
  }
  return [...byId.values()];
}

/** Most origins first; equally found albums in the order of one random draw each. */
export function rankByOrigins(merged: RecommendedAlbum[], random: () => number): RecommendedAlbum[] {
  return merged
    .map((album) => ({ album, draw: random() }))
    .sort((a, b) => b.album.origins.length - a.album.origins.length || a.draw - b.draw)
    .slice(0, FINAL_LIST_SIZE)
    .map(({ album }) => album);
}

/** What is kept of the model's ranked list: valid entries, each release group once, 20 at most. */
export function modelFinalList(answer: unknown[]): RecommendedAlbum[] {
  const seen = new Set<string>();
  const kept: RecommendedAlbum[] = [];
  for (const entry of answer) {
    if (kept.length === FINAL_LIST_SIZE) break;
    if (!isRecord(entry) || typeof entry.mbid !== 'string' || !UUID.test(entry.mbid)) continue;
    const mbid = entry.mbid.toLowerCase();
    if (seen.has(mbid)) continue;
    seen.add(mbid);
    kept.push({
      mbid,
      title: asText(entry.title),
      artist: asText(entry.artist),
      year: asText(entry.year),
      origins: Array.isArray(entry.origins) ? entry.origins.filter((o): o is string => typeof o === 'string') : []
    });
  }
  return kept;
}

/** The model's searches that can run: objects with a query text, 5 at most, labelled "llm-similar". */
export function modelSearches(answer: unknown[]): RecommendationSearch[] {
  return answer
    .filter((entry): entry is Record<string, unknown> => isRecord(entry) && typeof entry.query === 'string' && entry.query.trim() !== '')
    .slice(0, MAX_MODEL_SEARCHES)
    .map((entry) => ({ ...entry, label: 'llm-similar', query: entry.query as string }));
}
