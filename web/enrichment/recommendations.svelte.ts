// Album recommendations: the shared set of albums being worked on, and the stored runs.
import { SvelteSet } from 'svelte/reactivity';
import { musicDb, type AlbumRecord, type RecommendationRun } from '$db';

const pending = new SvelteSet<string>();

export const markRecommendationPending = (albumId: string) => void pending.add(albumId);
export const clearRecommendationPending = (albumId: string) => void pending.delete(albumId);
export const isRecommendationPending = (albumId: string) => pending.has(albumId);
export const hasPendingRecommendations = () => pending.size > 0;

export async function getLatestRecommendationRun(albumId: string): Promise<RecommendationRun | undefined> {
  const runs = await musicDb.recommendations.where('seedItemId').equals(albumId).toArray();
  return runs.reduce<RecommendationRun | undefined>((best, run) => (!best || run.date > best.date ? run : best), undefined);
}

export type RecommendationBuilder = (album: AlbumRecord) => Promise<RecommendationRun>;
let builder: RecommendationBuilder | undefined;

/** The recommendation pipeline registers itself here. */
export function registerRecommendationBuilder(build: RecommendationBuilder): void {
  builder = build;
}

export async function buildRecommendations(album: AlbumRecord): Promise<RecommendationRun> {
  if (!album.title || !album.albumartist || !album.albumId) throw new Error('Incomplete album metadata for recommendation');
  if (!builder) throw new Error('Recommendations are not available in this build');
  return builder(album);
}
