// The library connectivity check of the /app layout, every 5 s. The renderer polls live with the
// playback code (web/playback/polling.ts). A run still going when the next is due is not doubled:
// its probes are bounded and it waits for any one library only a few seconds (a slower check goes
// on by itself), so a run ends soon and a silent server delays no other library for long.
import { checkLibrariesConnectivity } from '$library_sources/connectivity-check';
import { startPoller } from '../utils/poller';

export function startLibraryConnectivityPolling({ intervalMs = 5000 }: { intervalMs?: number } = {}): () => void {
  return startPoller(() => checkLibrariesConnectivity(), intervalMs, (error) => console.warn('LIBRARY CONNECTIVITY |', error));
}
