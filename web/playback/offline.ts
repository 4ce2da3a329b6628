// The offline records: one downloads row per track whose copy is kept, and one per album whose
// every track was copied. The copies themselves are files in the "tracks" folder (see $db).
import { musicDb, type AlbumRecord, type DownloadRecord } from '$db';

export async function markOffline({ itemId, type, offlineAt = new Date().toISOString() }: { itemId: string; type: DownloadRecord['type']; offlineAt?: string }): Promise<void> {
  await musicDb.downloads.put({ itemId, type, offlineAt });
}

export async function unmarkOffline({ itemId }: { itemId: string }): Promise<void> {
  await musicDb.downloads.where('itemId').equals(itemId).delete();
}

export async function isOffline({ itemId }: { itemId: string; type?: DownloadRecord['type'] }): Promise<boolean> {
  // Album and track ids never collide, so the type need not be consulted.
  return (await musicDb.downloads.where('itemId').equals(itemId).count()) > 0;
}

export async function offlineItemIds({ type }: { type: DownloadRecord['type'] }): Promise<Set<string>> {
  return new Set((await musicDb.downloads.where('type').equals(type).primaryKeys()) as string[]);
}

export const countDownloads = () => musicDb.downloads.count();
export const countOfflineAlbums = () => musicDb.downloads.where('type').equals('album').count();

/** Albums kept offline, newest copy first; one look-ahead row tells whether more follow. */
export async function offlineAlbumsPage({ offset = 0, limit = 20 }: { offset?: number; limit?: number } = {}): Promise<{ albums: AlbumRecord[]; hasMore: boolean }> {
  const rows = await musicDb.downloads
    .where('[type+offlineAt]')
    .between(['album', ''], ['album', '\uffff'])
    .reverse()
    .offset(offset)
    .limit(limit + 1)
    .toArray();
  const hasMore = rows.length > limit;
  const albums = await musicDb.albums.bulkGet(rows.slice(0, limit).map((r) => r.itemId));
  return { albums: albums.filter((a): a is AlbumRecord => !!a), hasMore };
}
