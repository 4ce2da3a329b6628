// The folder records' small operations that the album store needs.
import { musicDb } from './db';
import { FolderSyncStatus } from './records';

/** Sets the folder back to PENDING; throws when there is no such folder. */
export async function resetFolderToPending({ sourceId }: { sourceId: string }): Promise<void> {
  const folder = await musicDb.folders.get(sourceId);
  if (!folder) throw new Error(`Folder not found: ${sourceId}`);
  await musicDb.folders.put({ ...folder, synced: FolderSyncStatus.PENDING });
}
