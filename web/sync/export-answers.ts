// The listeners that answer the export server's requests: the sync document and album updates.
import { backupFolderStore, buildSyncExport, getAlbum, putAlbum, type AlbumRecord } from '$db';
import { listen, type UnlistenFn } from '$shell/native';
import { notifyAlbumUpdate, notifySyncReady } from '$shell/native/commands';
import { writeTextFile } from '$shell/native/fs';

export function answerSyncDataRequests(): Promise<UnlistenFn> {
  return listen('sync-data-requested', async () => {
    try {
      const location = backupFolderStore.syncExportPath();
      if (!location) throw new Error('Sync document location is not known');
      await writeTextFile(location.fullPath, JSON.stringify(await buildSyncExport()));
      await notifySyncReady();
    } catch (error) {
      // Left unanswered: the native side answers 503 after its wait.
      console.error('SYNC SERVER | Sync document failed |', error);
    }
  });
}

export function answerAlbumUpdates(): Promise<UnlistenFn> {
  return listen<AlbumRecord>('album-received', async (event) => {
    const album = event.payload;
    if (!(await getAlbum(album?.albumId))) {
      await notifyAlbumUpdate(false);
      return;
    }
    await putAlbum(album);
    await notifyAlbumUpdate(true);
  });
}
