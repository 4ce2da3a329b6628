// Reading one folder's files into the database. The listers of each library type plug in here.
import { FolderSyncStatus, getAlbum, musicDb, removeAlbumForResync, type AlbumRecord, type SourceType, type TrackRecord, type WriteAlbumResult } from '$db';
import { failureText } from '$shell/native/failure';

export interface FolderIngestResult {
  album: AlbumRecord;
  tracks?: TrackRecord[];
  addedIds?: WriteAlbumResult;
  duplicate?: boolean;
  duplicateType?: 'folder';
}

export type FolderIngester = (args: { sourceId: string; libraryId: string; fast?: boolean }) => Promise<FolderIngestResult>;

const ingesters = new Map<SourceType, FolderIngester>();

/** The import of each library type registers how it reads a folder. */
export function registerFolderIngester(type: SourceType, ingester: FolderIngester): void {
  ingesters.set(type, ingester);
}

async function markFailed(sourceId: string, error: unknown): Promise<void> {
  const message = failureText(error);
  await musicDb.folders.update(sourceId, { synced: FolderSyncStatus.FAILED, error: message }).catch(() => {});
}

export async function ingestFolder({ sourceId, libraryId, fast = false }: { sourceId: string; libraryId: string; fast?: boolean }): Promise<FolderIngestResult> {
  try {
    const folder = await musicDb.folders.get(sourceId);
    if (!folder) throw new Error(`Folder not found: ${sourceId}`);
    if (!folder.sourceType) throw new Error(`Missing sourceType for folder: ${sourceId}`);
    const ingester = ingesters.get(folder.sourceType);
    if (!ingester) throw new Error(`Unknown sourceType: ${folder.sourceType}`);
    return await ingester({ sourceId, libraryId, fast });
  } catch (error) {
    await markFailed(sourceId, error);
    throw error;
  }
}

export async function resyncAlbum({ albumId }: { albumId: string }): Promise<FolderIngestResult> {
  const album = await getAlbum(albumId);
  if (!album) throw new Error(`Album not found: ${albumId}`);
  await removeAlbumForResync({ albumId });
  return ingestFolder({ sourceId: album.sourceId!, libraryId: album.libraryId!, fast: false });
}
