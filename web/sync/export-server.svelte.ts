// The export server as the interface sees it: its (re)start with the sync document's path, and
// the synced devices page's Restart, which writes a fresh document first.
import { backupFolderStore, writeSyncExportFile } from '$db';
import { startExportServer, stopExportServer } from '$shell/native/commands';
import { failureText } from '$shell/native/failure';

export interface SyncServer {
  url?: string;
  code?: string;
  running: boolean;
  exportedFolder?: string;
}

/** Written only by the two (re)starts below; read by the synced devices page. */
export const syncServer: SyncServer = $state({ running: false });

function syncDocumentLocation(): { fullPath: string; folder: string } {
  const location = backupFolderStore.syncExportPath();
  if (!location) throw new Error('The sync document\'s location is not known yet');
  return location;
}

/** Builds the sync document from the database as it is now and writes it, compact, over the file. */
export async function writeSyncDocument(fullPath: string): Promise<void> {
  await writeSyncExportFile(fullPath);
}

async function startAndRecord(fullPath: string, folder: string): Promise<void> {
  const { url, code } = JSON.parse(await startExportServer(fullPath)) as { url: string; code: string };
  Object.assign(syncServer, { url, code, exportedFolder: folder, running: true });
}

/** Stops whatever runs and starts the server; a failure leaves `running` false and only a warning in the log. */
export async function restartExportServer(): Promise<void> {
  try {
    await stopExportServer();
    const { fullPath, folder } = syncDocumentLocation();
    await startAndRecord(fullPath, folder);
    console.info('SYNC SERVER | Started successfully');
  } catch (error) {
    console.warn('SYNC SERVER | Failed to start:', failureText(error));
    syncServer.running = false;
  }
}

/** The page's Restart: stops a running server, writes the document, starts. A failure is the caller's (its toast). */
export async function rewriteExportAndRestart(): Promise<void> {
  try {
    if (syncServer.running) await stopExportServer();
    const { fullPath, folder } = syncDocumentLocation();
    await writeSyncDocument(fullPath);
    await startAndRecord(fullPath, folder);
  } catch (error) {
    syncServer.running = false;
    throw error;
  }
}
