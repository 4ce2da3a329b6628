// SMB libraries: their folders from the native share scan (file lists included, stored with each
// folder), and a folder's files from that stored list, addressed through the SMB proxy.
import { getFolder, type ListedFolder } from '../folder-records';
import { scanSmbShare } from '../native-bridges';
import { loadSmbPassword } from '../smb-password-store';
import { smbProxy } from '../smb-proxy.svelte';
import type { SourceItem } from './source-item';

export async function listSmbFolders(library: { libraryId: string; host?: unknown; share?: unknown; username?: unknown; port?: unknown }): Promise<{ results: ListedFolder[] }> {
  const { libraryId } = library;
  const password = await loadSmbPassword(libraryId);
  const { folders } = await scanSmbShare({
    libraryId,
    host: library.host as string,
    share: library.share as string,
    username: library.username as string | undefined,
    password,
    port: library.port as number | null | undefined
  });
  return {
    results: folders.map((f) => ({ id: f.id, sourceId: f.id, title: f.title, path: f.path, items: f.items, libraryId, sourceType: 'smb' as const }))
  };
}

/** The proxy's address of a share-relative path: each segment percent-encoded, the id as it is. */
export function smbFileAddress(baseUrl: string, libraryId: string, path: string): string {
  return `${baseUrl}/smb/${libraryId}/${path.split('/').map(encodeURIComponent).join('/')}`;
}

export async function listSmbFolderItems({ sourceId, libraryId }: { sourceId: string; libraryId: string }): Promise<SourceItem[]> {
  const folder = await getFolder(sourceId);
  if (!folder || !folder.items) throw new Error(`Folder items not found: ${sourceId}`);
  return folder.items.map((file) => ({
    ...file,
    href: smbFileAddress(smbProxy.baseUrl, libraryId, file.path),
    sourceRef: file.path,
    sourceTrackId: file.id,
    sourceType: 'smb' as const
  }));
}
