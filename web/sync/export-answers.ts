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

/**
 * What keeps a payload from being an album record as another device may send it back (its id, its
 * title and its libraries), or undefined when it is one.
 */
export function albumRecordProblem(payload: unknown): string | undefined {
  if (payload === null || typeof payload !== 'object' || Array.isArray(payload)) return 'the record is not an object';
  const { albumId, title, libraryIds } = payload as Record<string, unknown>;
  if (typeof albumId !== 'string' || albumId === '') return 'albumId is not a non-empty text';
  if (typeof title !== 'string') return 'title is not a text';
  if (!Array.isArray(libraryIds)) return 'libraryIds is not a list';
  if (!libraryIds.every((id) => typeof id === 'string')) return 'libraryIds holds an entry that is not a text';
  return undefined;
}

/**
 * Answers one album update: a record of an album this desktop holds replaces that album whole
 * (a field it lacks is gone); a record of such an album that cannot be stored is answered with
 * what is wrong with it; anything else is not found. Only the first writes. The answer names the
 * album, so it completes only that album's request.
 */
export async function answerAlbumUpdate(payload: unknown): Promise<void> {
  const albumId = (payload as { albumId?: unknown } | null)?.albumId;
  const named = typeof albumId === 'string' ? albumId : undefined;
  const held = named !== undefined && named !== '' && (await getAlbum(named)) !== undefined;
  const problem = albumRecordProblem(payload);
  if (held && problem === undefined) await putAlbum(payload as AlbumRecord);
  await notifyAlbumUpdate(held && problem === undefined, named, held ? problem : undefined);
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
