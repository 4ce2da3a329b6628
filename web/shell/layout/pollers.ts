// The library connectivity check of the /app layout, every 5 s. The renderer polls live with the
// playback code (web/playback/polling.ts).
import { checkLibrariesConnectivity } from '$library_sources/connectivity-check';
import { startPoller } from '../utils/poller';

export function startLibraryConnectivityPolling({ intervalMs = 5000 }: { intervalMs?: number } = {}): () => void {
  return startPoller(() => checkLibrariesConnectivity(), intervalMs, (error) => console.warn('LIBRARY CONNECTIVITY |', error));
}
