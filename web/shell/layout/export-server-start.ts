// Starts the export server once per run, as soon as the search index is ready.
import { backupFolderStore } from '$db';
import { answerAlbumUpdates, answerSyncDataRequests } from '$sync/export-answers';
import { restartExportServer } from '$sync/export-server.svelte';
import { searchState } from './search-state.svelte';

let startedThisRun = false;

export function startSyncServerWhenSearchReady(): void {
  if (!searchState.ready || startedThisRun) return;
  console.info('SYNC SERVER | Search ready, starting server...');
  startedThisRun = true;
  void answerSyncDataRequests().catch((e) => console.error('SYNC SERVER | listener failed |', e));
  void answerAlbumUpdates().catch((e) => console.error('SYNC SERVER | listener failed |', e));
  backupFolderStore.initSyncExportPath().then(() => restartExportServer(), () => {});
}
