// Removing an album's offline copy: its files, then its downloads rows.
import { musicDb, removeOfflineTrackFile, type TrackRecord } from '$db';

export async function unmarkOffline(itemId: string): Promise<void> {
  await musicDb.downloads.where('itemId').equals(itemId).delete();
}

export async function removeAlbumOffline(albumId: string, tracks: TrackRecord[]): Promise<void> {
  for (const track of tracks) {
    await removeOfflineTrackFile(track.trackId).catch(() => {});
    await unmarkOffline(track.trackId);
  }
  await unmarkOffline(albumId);
}
