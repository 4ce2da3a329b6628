// The listeners that answer the export server's requests from the database: the sync document,
// and album updates sent back by another device.
import { backupFolderStore, getAlbum, putAlbum, type AlbumRecord } from '$db';
import { listen, type UnlistenFn } from '$shell/native';
import { notifyAlbumUpdate, notifySyncReady } from '$shell/native/commands';
import { failureText } from '$shell/native/failure';
import { writeSyncDocument } from './export-server.svelte';

export function answerSyncDataRequests(): Promise<UnlistenFn> {
  return listen('sync-data-requested', async () => {
    try {
      const location = backupFolderStore.syncExportPath();
      if (!location) throw new Error('The sync document\'s location is not known yet');
      await writeSyncDocument(location.fullPath);
      // Only once the whole document is on disk: the server reads the file as soon as it hears.
      await notifySyncReady();
    } catch (error) {
      // Left unanswered: the download gets its 503 after the server's wait.
      console.error('SYNC SERVER | Sync document failed |', failureText(error));
    }
  });
}

/** An album record as another device may send it back: its id, its title and its libraries. */
export function isAlbumRecord(payload: unknown): payload is AlbumRecord {
  if (payload === null || typeof payload !== 'object' || Array.isArray(payload)) return false;
  const { albumId, title, libraryIds } = payload as Record<string, unknown>;
  return (
    typeof albumId === 'string' && albumId !== '' && typeof title === 'string' &&
    Array.isArray(libraryIds) && libraryIds.every((id) => typeof id === 'string')
  );
}

/**
 * Answers one album update: a record of an album this desktop holds replaces that album whole
 * (a field it lacks is gone); anything else is not found and writes nothing. The answer names the
 * album, so it completes only that album's request.
 */
export async function answerAlbumUpdate(payload: unknown): Promise<void> {
  const albumId = (payload as { albumId?: unknown } | null)?.albumId;
  const named = typeof albumId === 'string' ? albumId : undefined;
  const known = isAlbumRecord(payload) && (await getAlbum(payload.albumId)) !== undefined;
  if (known) await putAlbum(payload);
  await notifyAlbumUpdate(known, named);
}

export function answerAlbumUpdates(): Promise<UnlistenFn> {
  return listen<unknown>('album-received', async (event) => {
    try {
      await answerAlbumUpdate(event.payload);
    } catch (error) {
      // Left unanswered: the update gets its 503 after the server's wait.
      console.error('SYNC SERVER | Album update failed |', failureText(error));
    }
  });
}
