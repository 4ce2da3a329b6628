// The folders table: one record per source folder of a library (a folder holding audio files, or
// a DLNA album container), its import status and its presence in the latest listing. A scan's
// listing is merged in here; the ingest reads and marks folders through the small operations below.
import { FolderSyncStatus, musicDb, requireValue, resetFolderToPending, type AlbumRecord, type FolderRecord, type FolderState, type ResolutionStatus, type ScannedFileRecord } from '$db';
import { failureText } from '$shell/native/failure';
import { filterSequential, mapSequential, throwStrategy } from '$shell/sequential';

export { FolderSyncStatus, resetFolderToPending };

export const FolderStates = { PENDING: 'pending', ACTIVE: 'active', MISSING: 'missing' } as const satisfies Record<string, FolderState>;

export const ResolutionStatuses = {
  MISSING_MULTI_SOURCE: 'missing-multi-source',
  MISSING_SINGLE_SOURCE: 'missing-single-source'
} as const satisfies Record<string, ResolutionStatus>;

/** A folder as a lister gives it: a folder record without status, state and error. */
export type ListedFolder = Omit<FolderRecord, 'synced' | 'state' | 'error'>;

export interface ReconcileCounts {
  added: number;
  skipped: number;
  active: number;
  missing: number;
  /** Known folders whose file list changed since it was stored (stored anew), or that had failed: set PENDING. */
  refreshed: number;
}

const requireLibraryId = (libraryId: string | undefined | null) => requireValue(libraryId, 'libraryId');

const folderNotFound = (sourceId: string) => new Error(`Folder not found: ${sourceId}`);

/** A folder's identity while a listing is compared with the stored folders. */
export const folderKey = (folder: { libraryId: string; path?: string; sourceId: string }) =>
  `${folder.libraryId}:${folder.path ? folder.path : folder.sourceId}`;

export function queryLibraryFolders(libraryId: string) {
  requireLibraryId(libraryId);
  return musicDb.folders.where('libraryId').equals(libraryId);
}

export interface FolderDiff<K, L> {
  added: L[];
  active: K[];
  removed: K[];
}

export function diffFolders<K extends ListedFolder, L extends ListedFolder>(known: K[], listed: L[]): FolderDiff<K, L> {
  const knownKeys = new Set(known.map(folderKey));
  const listedKeys = new Set(listed.map(folderKey));
  return {
    added: listed.filter((f) => !knownKeys.has(folderKey(f))),
    active: known.filter((f) => listedKeys.has(folderKey(f))),
    removed: known.filter((f) => !listedKeys.has(folderKey(f)))
  };
}

const fileSet = (items: ScannedFileRecord[] | undefined) => (items ?? []).map((item) => item.path).sort().join('\n');

/** Whether a listing brought a file list other than the stored one (a listing without one says nothing). */
function fileListChanged(stored: FolderRecord, listed: ListedFolder): boolean {
  if (!Array.isArray(listed.items)) return false;
  return fileSet(stored.items) !== fileSet(listed.items);
}

export async function setFolderState(sourceId: string, state: FolderState): Promise<void> {
  const changed = await musicDb.folders.update(sourceId, { state });
  if (changed === 0) throw folderNotFound(sourceId);
}

/**
 * Merges a fresh listing of one library into its stored folders, all in one transaction: new
 * folders are stored PENDING, listed ones become "active" (those whose file list changed take the
 * new list and become PENDING again, so new files are imported, and so do those that had failed),
 * absent ones "missing".
 */
export async function reconcileFolders({ libraryId, currentFolders }: { libraryId: string; currentFolders: ListedFolder[] }): Promise<ReconcileCounts> {
  requireLibraryId(libraryId);
  const known = await queryLibraryFolders(libraryId).toArray();
  const { added, active, removed } = diffFolders(known, currentFolders);
  const listedByKey = new Map(currentFolders.map((f) => [folderKey(f), f]));
  const { results: records } = await mapSequential(
    added,
    (folder): FolderRecord => ({ ...folder, synced: FolderSyncStatus.PENDING, state: FolderStates.PENDING }),
    { strategy: throwStrategy }
  );
  let refreshed = 0;
  await musicDb.transaction('rw', musicDb.folders, async () => {
    if (records.length) await musicDb.folders.bulkAdd(records);
    await mapSequential(
      active,
      async (folder) => {
        const listed = listedByKey.get(folderKey(folder))!;
        const changedFiles = fileListChanged(folder, listed);
        // A folder that failed is tried again by every scan that lists it: what made it fail
        // (a file's permissions, a server's answer) may be gone while its file list is the same.
        if (!changedFiles && folder.synced !== FolderSyncStatus.FAILED) return setFolderState(folder.sourceId, FolderStates.ACTIVE);
        refreshed++;
        const changed = await musicDb.folders.update(folder.sourceId, {
          state: FolderStates.ACTIVE,
          ...(changedFiles ? { items: listed.items, title: listed.title } : {}),
          synced: FolderSyncStatus.PENDING
        });
        if (changed === 0) throw folderNotFound(folder.sourceId);
      },
      { strategy: throwStrategy }
    );
    await mapSequential(removed, (folder) => setFolderState(folder.sourceId, FolderStates.MISSING), { strategy: throwStrategy });
  });
  return { added: records.length, skipped: currentFolders.length - records.length, active: active.length, missing: removed.length, refreshed };
}

/** Moves folders another library had stored to the library that listed them now, PENDING again. */
export async function reclaimFolders(listed: ListedFolder[]): Promise<{ reclaimed: number }> {
  if (listed.length === 0) return { reclaimed: 0 };
  const bySourceId = new Map(listed.map((f) => [f.sourceId, f]));
  const stored = await musicDb.folders.bulkGet([...bySourceId.keys()]);
  const moved = stored.filter((f): f is FolderRecord => !!f && f.libraryId !== bySourceId.get(f.sourceId)!.libraryId);
  if (moved.length === 0) return { reclaimed: 0 };
  await musicDb.transaction('rw', musicDb.folders, async () => {
    for (const folder of moved) {
      await musicDb.folders.update(folder.sourceId, { libraryId: bySourceId.get(folder.sourceId)!.libraryId, synced: FolderSyncStatus.PENDING });
    }
  });
  return { reclaimed: moved.length };
}

export function listMissingFolders(): Promise<FolderRecord[]> {
  return musicDb.folders.orderBy('sourceId').filter((f) => f.state === FolderStates.MISSING).toArray();
}

/** Marks every album that has a source folder in state "missing" with how it can be resolved. */
export async function resolveMissingSources(): Promise<{ missingFolders: number; affectedAlbums: number; multiSourceAlbums: number; singleSourceAlbums: number }> {
  const missing = await listMissingFolders();
  const { results: ids } = await mapSequential(missing, (f) => f.sourceId, { strategy: throwStrategy });
  const missingIds = new Set(ids);
  const albums = await musicDb.albums.toArray();
  const { results: affected } = await filterSequential(albums, (a: AlbumRecord) => (a.sourceIds ?? []).some((id) => missingIds.has(id)), { strategy: throwStrategy });
  const isMulti = (a: AlbumRecord) => (a.sourceIds?.length ?? 0) > 1 || (a.libraryIds?.length ?? 0) > 1;
  const { results: multi } = await filterSequential(affected, isMulti, { strategy: throwStrategy });
  const { results: single } = await filterSequential(affected, (a: AlbumRecord) => !isMulti(a), { strategy: throwStrategy });
  const mark = (list: AlbumRecord[], resolutionStatus: ResolutionStatus) =>
    list.length ? musicDb.albums.bulkUpdate(list.map((a) => ({ key: a.albumId, changes: { resolutionStatus } }))) : Promise.resolve(0);
  await mark(multi, ResolutionStatuses.MISSING_MULTI_SOURCE);
  await mark(single, ResolutionStatuses.MISSING_SINGLE_SOURCE);
  return { missingFolders: missing.length, affectedAlbums: affected.length, multiSourceAlbums: multi.length, singleSourceAlbums: single.length };
}

type StatusFilter = FolderSyncStatus | FolderSyncStatus[];

export function listFoldersByStatus(args: { libraryId: string; statusFilter: StatusFilter; count: true }): Promise<number>;
export function listFoldersByStatus(args: { libraryId: string; statusFilter: StatusFilter; count?: false }): Promise<FolderRecord[]>;
export async function listFoldersByStatus({ libraryId, statusFilter, count = false }: { libraryId: string; statusFilter: StatusFilter; count?: boolean }): Promise<FolderRecord[] | number> {
  const statuses = new Set<number>(Array.isArray(statusFilter) ? statusFilter : [statusFilter]);
  const folders = (await queryLibraryFolders(libraryId).toArray()).filter((f) => statuses.has(f.synced));
  return count ? folders.length : folders;
}

export const getFolder = (sourceId: string): Promise<FolderRecord | undefined> => musicDb.folders.get(sourceId);

export const setFolderSyncStatus = ({ sourceId, status }: { sourceId: string; status: FolderSyncStatus }) =>
  musicDb.folders.update(sourceId, { synced: status });

/** The error is kept as its name and message, which is what the pages show of it. */
export function markFolderFailed({ sourceId, error }: { sourceId: string; error: unknown }): Promise<number> {
  const failure = error instanceof Error ? { name: error.name, message: error.message } : { name: 'Error', message: failureText(error) };
  return musicDb.folders.update(sourceId, { synced: FolderSyncStatus.FAILED, error: failure });
}

export interface LibraryImportError {
  /** The folder that failed, or the file that was left out. */
  path: string;
  message: string;
}

/** The library's failed folders and the files its ingests left out, each with why, in folder order. */
export async function listLibraryImportErrors(libraryId: string): Promise<LibraryImportError[]> {
  const folders = await queryLibraryFolders(libraryId).sortBy('sourceId');
  return folders.flatMap((folder) => [
    ...(folder.synced === FolderSyncStatus.FAILED ? [{ path: folder.path, message: failureText((folder.error as { message?: unknown } | undefined)?.message ?? folder.error) }] : []),
    ...(folder.fileErrors ?? []).map(({ path, message }) => ({ path, message }))
  ]);
}

export async function resetLibraryFolders({ libraryId }: { libraryId: string }): Promise<number> {
  return queryLibraryFolders(libraryId).modify({ synced: FolderSyncStatus.PENDING });
}

export const listAlbumsWithResolutionStatus = () =>
  musicDb.albums.filter((a) => typeof a.resolutionStatus === 'string' && (a.resolutionStatus as string) !== '');
