// Local folder libraries: their folders from the native folder scan, and a folder's files from a
// fresh scan of that folder.
import { getLibrary, hasLibrary } from '$db';
import { scanFilesystem } from '../native-bridges';
import type { ListedFolder } from '../folder-records';
import type { SourceItem } from './source-item';

/**
 * The scan's file list travels with each folder, so a later scan can tell that a folder's files
 * changed; the ingest still scans the folder afresh.
 */
export async function listFilesystemFolders({ libraryId, rootPath, onProgress }: { libraryId: string; rootPath: string; onProgress?: (count: number) => void }): Promise<{ results: ListedFolder[] }> {
  let count = 0;
  const { folders } = await scanFilesystem({ rootPath, onFolder: () => onProgress?.(++count) });
  return {
    results: folders.map((f) => ({ id: f.id, sourceId: f.id, title: f.title, path: f.path, items: f.items, libraryId, sourceType: 'filesystem' as const }))
  };
}

const withoutTrailingSlash = (path: string) => (path.length > 1 ? path.replace(/\/+$/, '') : path);

/** Whether the folder is its library's root folder. */
function isLibraryRoot(sourceId: string, libraryId: string | undefined): boolean {
  if (!libraryId || !hasLibrary(libraryId)) return false;
  const { rootPath } = getLibrary(libraryId) as { rootPath?: unknown };
  return typeof rootPath === 'string' && withoutTrailingSlash(rootPath) === withoutTrailingSlash(sourceId);
}

/**
 * The audio files of the folder and of every folder below it, the folder's own first. The
 * library's root folder is the exception: its own files are its album, and every folder below it
 * is an album of its own, so the root's album would otherwise hold the whole library.
 */
export async function listFilesystemFolderItems({ sourceId, libraryId }: { sourceId: string; libraryId?: string }): Promise<SourceItem[]> {
  const { folders } = await scanFilesystem({ rootPath: sourceId });
  const listed = isLibraryRoot(sourceId, libraryId) ? folders.filter((folder) => folder.path === sourceId) : folders;
  return listed.flatMap((folder) =>
    folder.items.map((file) => ({ ...file, href: `file://${file.path}`, sourceRef: file.path, sourceTrackId: file.id, sourceType: 'filesystem' as const }))
  );
}
