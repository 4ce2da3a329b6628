// Album recommendations as the pages use them: the set of albums being worked on, the stored runs,
// the build, and one way to start a build from a button.
import type { AlbumRecord, RecommendationRun } from '$db';
import { withErrorToast } from '$shell/toast';
import { clearRecommendationPending, isRecommendationPending, markRecommendationPending } from './recommendation-pending.svelte';
import { recommendationPipeline } from './recommendation-pipeline';

export {
  clearRecommendationPending, hasPendingRecommendations, isRecommendationPending, markRecommendationPending
} from './recommendation-pending.svelte';
export { getLatestRecommendationRun, listRecommendationRuns, removeRecommendedAlbum, saveRecommendationRun } from './recommendation-runs';

export const buildRecommendations = (album: AlbumRecord): Promise<RecommendationRun> => recommendationPipeline.buildRecommendations(album);

/**
 * Builds the album's recommendations unless a build of it is already running: marks it pending,
 * builds under the error toast of `context`, calls `onBuilt` with the stored run, and clears the
 * mark however the build ends. Answers false, doing nothing, when the album was already pending.
 */
export async function startRecommendationBuild(
  album: AlbumRecord,
  { context, onBuilt }: { context: string; onBuilt?: (run: RecommendationRun) => unknown }
): Promise<boolean> {
  const albumId = album.albumId;
  if (isRecommendationPending(albumId)) return false;
  markRecommendationPending(albumId);
  await withErrorToast(
    async () => {
      const run = await buildRecommendations(album);
      await onBuilt?.(run);
    },
    { context, onFinally: () => clearRecommendationPending(albumId) }
  )();
  return true;
}
