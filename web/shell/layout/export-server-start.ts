// Starts the export server's wiring once per run of the interface, as soon as the search index
// is ready: the two listeners first, then the server. Desktop builds only (the /app layout).
import { backupFolderStore } from '$db';
import { failureText } from '$shell/native/failure';
import { answerAlbumUpdates, answerSyncDataRequests } from '$sync/export-answers';
import { restartExportServer } from '$sync/export-server.svelte';
import { searchState } from './search-state.svelte';

let exportWiringStarted = false;

/** Does nothing before the index is ready or after the first start; answers the start when it starts. */
export function startSyncServerWhenSearchReady(): Promise<void> | undefined {
  if (!searchState.ready || exportWiringStarted) return undefined;
  console.info('SYNC SERVER | Search ready, starting server...');
  exportWiringStarted = true;
  const listenerFailed = (error: unknown) => console.error('SYNC SERVER | Listener failed |', failureText(error));
  void answerSyncDataRequests().catch(listenerFailed);
  void answerAlbumUpdates().catch(listenerFailed);
  return backupFolderStore.initSyncExportPath().then(
    () => restartExportServer(),
    (error) => {
      console.warn('SYNC SERVER | Failed to start:', failureText(error));
    }
  );
}
