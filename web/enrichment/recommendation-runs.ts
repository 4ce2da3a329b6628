// The stored recommendation runs. Every build adds a run and never replaces an older one; the
// latest run of a seed is the one with the greatest date.
import { musicDb, type RecommendationRun } from '$db';

export async function saveRecommendationRun(run: Omit<RecommendationRun, 'id'>): Promise<RecommendationRun> {
  const id = await musicDb.recommendations.add(run as RecommendationRun);
  return { id, ...run };
}

const latestOf = (runs: RecommendationRun[]) =>
  runs.reduce<RecommendationRun | undefined>((best, run) => (!best || run.date > best.date ? run : best), undefined);

export async function getLatestRecommendationRun(albumId: string): Promise<RecommendationRun | undefined> {
  return latestOf(await musicDb.recommendations.where('seedItemId').equals(albumId).toArray());
}

/** Every completed run, in key order. */
export async function listRecommendationRuns(): Promise<RecommendationRun[]> {
  return (await musicDb.recommendations.orderBy('id').toArray()).filter((run) => run.status === 'completed');
}

/**
 * Takes one album out of a seed's run and notes the time. The run is the seed's latest, or the
 * one given by `runId` (the browse page shows every run of a seed as its own group, and a removal
 * edits the group it was pressed in). Nothing happens when there is no such run of that seed or
 * the album is not in it.
 */
export async function removeRecommendedAlbum(albumId: string, mbid: string, runId?: number): Promise<void> {
  await musicDb.transaction('rw', musicDb.recommendations, async () => {
    const run =
      runId === undefined ? await getLatestRecommendationRun(albumId) : await musicDb.recommendations.get(runId);
    if (!run || run.seedItemId !== albumId) return;
    const finalList = run.finalList.filter((album) => album.mbid !== mbid);
    if (finalList.length === run.finalList.length) return;
    await musicDb.recommendations.put({ ...run, finalList, updatedAt: new Date().toISOString() });
  });
}
