// One recommendation build for a seed album: a few release-group searches from its genre, years,
// country and artist (and, when the settings ask for it, searches the language model writes),
// their hits merged by release group and ranked by how many searches found each (or by the
// model), and the best twenty stored as a new run.
//
// The build reads no local tracks, only the seed album and the web service. Its searches run one
// after another through the shared client, so the shared pacer keeps them and every other caller
// of the service under its limit. A failed build stores nothing.
import type { AlbumRecord, RecommendationRun, RecommendedAlbum } from '$db';
import { readLlmSettingsForBuild, type LlmSettings } from '$shell/settings/llm-settings';
import { mapSequential } from '$shell/sequential';
import { askLlm as sharedAskLlm, parseLlmJson } from './llm-client';
import { musicBrainzGet as sharedMusicBrainzGet } from './musicbrainz-client';
import { clearRecommendationPending } from './recommendation-pending.svelte';
import { localSearches, rankingPrompt, RANKING_SYSTEM_MESSAGE, searchesPrompt, seedLabel, type RecommendationSearch } from './recommendation-queries';
import { saveRecommendationRun } from './recommendation-runs';
import { candidateFromHit, mergeCandidates, modelFinalList, modelSearches, rankByOrigins } from './recommended-albums';

export const INCOMPLETE_ALBUM_MESSAGE = 'Incomplete album metadata for recommendation';
export const SEARCHES_NOT_A_LIST = 'LLM response is not a JSON array';
export const RANKING_NOT_A_LIST = 'LLM finalList is not a JSON array';
export const RECOMMENDATION_STRATEGY = 'three-queries-local-mix';
export const SEARCH_LIMIT = 20;

/** A number in [0, 1) from the system's cryptographically strong generator. */
export const cryptoRandom = (): number => crypto.getRandomValues(new Uint32Array(1))[0] / 2 ** 32;

export interface RecommendationPipelineSetup {
  musicBrainzGet?: (path: string, params: Record<string, string | number>) => Promise<{ data: unknown }>;
  askLlm?: (prompt: string, system?: string) => Promise<string>;
  readSettings?: () => Promise<LlmSettings>;
  random?: () => number;
  save?: (run: Omit<RecommendationRun, 'id'>) => Promise<RecommendationRun>;
  clearPending?: (albumId: string) => void;
  now?: () => Date;
}

type SeedAlbum = Pick<AlbumRecord, 'albumId' | 'title' | 'albumartist'> & Partial<AlbumRecord>;

export function createRecommendationPipeline({
  musicBrainzGet = sharedMusicBrainzGet,
  askLlm = sharedAskLlm,
  readSettings = readLlmSettingsForBuild,
  random = cryptoRandom,
  save = saveRecommendationRun,
  clearPending = clearRecommendationPending,
  now = () => new Date()
}: RecommendationPipelineSetup = {}) {
  async function askForList(prompt: string, system: string | undefined, notAList: string): Promise<unknown[]> {
    const answer = parseLlmJson(await askLlm(prompt, system));
    if (!Array.isArray(answer)) throw new Error(notAList);
    return answer;
  }

  async function runSearches(searches: RecommendationSearch[]): Promise<RecommendedAlbum[]> {
    const { results, errors } = await mapSequential(searches, async (search) => {
      const { data } = await musicBrainzGet('/release-group', { query: search.query, limit: SEARCH_LIMIT });
      const hits = (data as { 'release-groups'?: unknown } | null)?.['release-groups'];
      return (Array.isArray(hits) ? hits : []).map((hit) => candidateFromHit(hit, search.label)).filter((c): c is RecommendedAlbum => !!c);
    });
    if (errors.length > 0) {
      console.warn(`[reco] ${errors.length}/${searches.length} failed`, errors.map((f) => f.error));
      if (errors.length === searches.length) throw errors[0].error;
    }
    return results.flat();
  }

  async function buildRecommendations(album: SeedAlbum): Promise<RecommendationRun> {
    if (!album?.albumId || !album.title || !album.albumartist) throw new Error(INCOMPLETE_ALBUM_MESSAGE);
    const settings = await readSettings();
    const modelWritesSearches = !!(settings.queriesOnly || settings.both) && !!(settings.apiUrl || settings.apiKey);
    const modelRanks = !!(settings.rankOnly || settings.both);
    const label = seedLabel(album);

    const searches = localSearches(album, { withClassic: !modelWritesSearches });
    if (modelWritesSearches) {
      searches.push(...modelSearches(await askForList(searchesPrompt(album), undefined, SEARCHES_NOT_A_LIST)));
    }
    const merged = mergeCandidates(await runSearches(searches));
    const finalList = modelRanks
      ? modelFinalList(await askForList(rankingPrompt(label, merged), RANKING_SYSTEM_MESSAGE, RANKING_NOT_A_LIST))
      : rankByOrigins(merged, random);

    const run = await save({
      date: now().toISOString(),
      seedItemId: album.albumId,
      seedItemType: 'album',
      seedItem: { id: album.albumId, type: 'album', label },
      mbQueries: searches,
      finalList,
      strategy: RECOMMENDATION_STRATEGY,
      status: 'completed'
    });
    clearPending(album.albumId);
    return run;
  }

  return { buildRecommendations };
}

export const recommendationPipeline = createRecommendationPipeline();
