// The history page opens only while playback history is switched on.
import { redirect } from '@sveltejs/kit';
import { recentTracks } from '$browse/lists/history-lists';
import { features } from '$shell/storage';

export async function loadHistoryPage() {
  if (features.playbackHistory.enabled !== true) redirect(302, '/app');
  return { historyTracks: await recentTracks() };
}
