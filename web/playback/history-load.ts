// The history page opens only while playback history is switched on.
import { redirect } from '@sveltejs/kit';
import { features } from '$shell/storage';
import { historyPage } from './history';

export async function loadHistoryPage() {
  if (!features.playbackHistory.enabled) redirect(302, '/app');
  return { historyTracks: await historyPage() };
}
