// Registering a new library of each type under its content-derived id (a DLNA server under its
// UDN). Adding one that is registered already updates its names and addresses instead.
import { addLibrary, deleteLibrary, listLibraries, makeContentId, updateLibrary } from '$db';
import { ask } from '$shell/native/dialog';
import { collectStrategy, mapSequential } from '$shell/sequential';
import { stopLibraryJobs } from './jobs.svelte';
import { registerSmbCredentials } from './native-bridges';
import { saveSmbPassword } from './smb-password-store';

export function addFilesystemLibrary({ rootPath, friendlyName }: { rootPath: string; friendlyName?: string }): string {
  const libraryId = makeContentId(rootPath, 'filesystem');
  const { added } = addLibrary({ libraryId, type: 'filesystem', friendlyName, rootPath, enabled: true, pathAvailable: true });
  if (!added) updateLibrary(libraryId, { friendlyName });
  return libraryId;
}

export interface SmbLibraryInput {
  host: string;
  share: string;
  username?: string;
  password?: string;
  port?: number | null;
  friendlyName?: string;
}

/** The password goes to the SMB password store only; the proxy gets the credentials at once. */
export async function addSmbLibrary({ host, share, username, password = '', port, friendlyName }: SmbLibraryInput): Promise<string> {
  const libraryId = makeContentId(`${host}/${share}`, 'smb');
  const { added } = addLibrary({ libraryId, type: 'smb', friendlyName, host, share, username, port, enabled: true, proxyAvailable: true });
  if (!added) updateLibrary(libraryId, { host, share, username, port, friendlyName });
  await saveSmbPassword(libraryId, password);
  await registerSmbCredentials({ libraryId, host, share, username, password, port });
  return libraryId;
}

export interface DlnaLibraryInput {
  device: object & { UDN?: string; location?: string };
  ip?: string;
  tailscaleIp?: string;
  friendlyName?: string;
  lanAvailable?: boolean;
  tailscaleAvailable?: boolean;
}

export async function addDlnaLibrary({ device, ip, tailscaleIp, friendlyName, lanAvailable, tailscaleAvailable }: DlnaLibraryInput): Promise<string> {
  const libraryId = device.UDN as string;
  const { added } = addLibrary({
    ...device,
    libraryId,
    type: 'dlna',
    ip,
    tailscaleIp,
    friendlyName,
    lanAvailable,
    tailscaleAvailable,
    href: device.location,
    enabled: true
  });
  if (!added) updateLibrary(libraryId, { ip, tailscaleIp, friendlyName, lanAvailable, tailscaleAvailable });
  await removeDuplicateDlnaLibraries({ libraryId, friendlyName });
  return libraryId;
}

function replaceQuestion(friendlyName: string, count: number): string {
  return count === 1
    ? `An older DLNA library is also named "${friendlyName}". Remove it, with the albums only it holds?`
    : `${count} older DLNA libraries are also named "${friendlyName}". Remove them, with the albums only they hold?`;
}

/**
 * Older DLNA libraries of the same name (a server back under a new UDN) are deleted with their
 * albums once the user agrees; "No" keeps them all.
 */
export async function removeDuplicateDlnaLibraries({ libraryId, friendlyName }: { libraryId: string; friendlyName?: string }): Promise<void> {
  if (!friendlyName) return;
  const duplicates = listLibraries().filter((l) => l.type === 'dlna' && l.libraryId !== libraryId && l.friendlyName === friendlyName);
  if (duplicates.length === 0) return;
  const duplicateLibraryIds = duplicates.map((d) => d.libraryId);
  console.info('CLEANUP DUPLICATE DLNA | Found |', { friendlyName, currentLibraryId: libraryId, duplicateLibraryIds });
  if (!(await ask(replaceQuestion(friendlyName, duplicates.length), { title: 'Velmar', kind: 'warning' }))) {
    console.info('CLEANUP DUPLICATE DLNA | Kept |', { duplicateLibraryIds });
    return;
  }
  const { results, errors } = await mapSequential(
    duplicateLibraryIds,
    async (id) => {
      console.info('CLEANUP DUPLICATE DLNA | Removing:', id);
      await stopLibraryJobs(id);
      await deleteLibrary(id);
      return id;
    },
    { strategy: collectStrategy }
  );
  console.info('CLEANUP DUPLICATE DLNA | Results:', { results, errors });
}
