// The export server as the interface sees it, and its (re)start with the sync document's path.
import { backupFolderStore } from '$db';
import { startExportServer, stopExportServer } from '$shell/native/commands';
import { failureText, isNotInThisBuild } from '$shell/native/failure';

export const syncServer = $state<{ url?: string; code?: string; running: boolean; exportedFolder?: string; error?: string }>({ running: false });

export async function restartExportServer(): Promise<void> {
  try {
    const location = backupFolderStore.syncExportPath();
    if (!location) throw new Error('Sync document location is not known');
    await stopExportServer();
    const answer = await startExportServer(location.fullPath);
    const { url, code } = JSON.parse(answer) as { url: string; code: string };
    Object.assign(syncServer, { url, code, exportedFolder: location.folder, running: true, error: undefined });
    console.info('SYNC SERVER | Started successfully');
  } catch (error) {
    if (isNotInThisBuild(error)) console.info('SYNC SERVER | Not available in this build:', failureText(error));
    else console.error('SYNC SERVER | Failed to start:', error);
    syncServer.running = false;
    syncServer.error = failureText(error);
  }
}
