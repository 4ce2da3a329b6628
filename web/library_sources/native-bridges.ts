// The interface's calls of the native library commands: the local folder scan (which collects
// the folders streamed on its channel), the SMB share scan and the SMB credentials of the proxy.
import { listLibraries, updateLibrary, type LibraryRecord } from '$db';
import * as commands from '$shell/native/commands';
import { Channel } from '$shell/native/ipc';
import type { FsScanSummary, ScannedFolder, SmbScanResult } from '$shell/native/types';
import { collectStrategy, mapSequential } from '$shell/sequential';
import { failureText } from '$shell/native/failure';
import { loadSmbPassword } from './smb-password-store';

export interface FsScanResult extends FsScanSummary {
  folders: ScannedFolder[];
}

export interface SmbLoginInput {
  libraryId: string;
  host: string;
  share: string;
  username?: string;
  password?: string;
  port?: number | null;
}

/**
 * A folder message of 8 KiB or more reaches the page by a fetch of its own, so it can arrive
 * after the scan's answer: the scan answers once it holds as many folders as the native side
 * counted, and fails rather than answer short when they do not all come within this time.
 */
export const LATE_FOLDERS_LIMIT_MS = 30000;

export async function scanFilesystem({ rootPath, onFolder }: { rootPath: string; onFolder?: (folder: ScannedFolder) => void }): Promise<FsScanResult> {
  const folders: ScannedFolder[] = [];
  let arrived: (() => void) | undefined;
  const channel = new Channel<ScannedFolder>((folder) => {
    folders.push(folder);
    onFolder?.(folder);
    arrived?.();
  });
  try {
    const summary = await commands.scanFilesystem(rootPath, channel);
    if (folders.length < summary.total_folders) {
      await new Promise<void>((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error(`Folder scan of ${rootPath}: ${summary.total_folders - folders.length} folders did not arrive`)), LATE_FOLDERS_LIMIT_MS);
        arrived = () => {
          if (folders.length < summary.total_folders) return;
          clearTimeout(timer);
          resolve();
        };
        arrived();
      });
    }
    return { ...summary, folders };
  } finally {
    channel.close();
  }
}

const quoted = (value: unknown) => `"${value === undefined ? 'undefined' : String(value)}"`;

export async function scanSmbShare({ libraryId, host, share, username = '', password = '', port }: SmbLoginInput): Promise<SmbScanResult> {
  if (!host || !share) {
    throw new Error(`SMB scan: missing host/share for library ${quoted(libraryId)} — host=${quoted(host)} share=${quoted(share)}`);
  }
  console.info('SMB SCAN |', { libraryId, host, share, port });
  return commands.scanSmbShare({ libraryId, host, share, username, password, port });
}

export function registerSmbCredentials({ libraryId, host, share, username = '', password = '', port }: SmbLoginInput): Promise<null> {
  return commands.registerSmbCredentials({ libraryId, host, share, username, password, port });
}

/** Makes the proxy forget a library's credentials (a deleted library). */
export function removeSmbCredentials({ libraryId }: { libraryId: string }): Promise<boolean> {
  return commands.removeSmbCredentials(libraryId);
}

/** The Tailscale address while only it answers; the stored host otherwise, also when never tested. */
export function chooseSmbHost(library: LibraryRecord): string {
  if (library.lanAvailable === false && library.tailscaleAvailable === true) {
    const tailscaleIp = library.tailscaleIp as string | undefined;
    if (!tailscaleIp) throw new Error(`SMB tailscale host is missing: ${library.libraryId}`);
    return tailscaleIp;
  }
  return library.host as string;
}

export async function registerAllSmbCredentials(): Promise<void> {
  const libraries = listLibraries({ type: 'smb' });
  if (libraries.length === 0) {
    console.info('SMB: No libraries to register credentials');
    return;
  }
  const { errors } = await mapSequential(
    libraries,
    async (library) => {
      const host = chooseSmbHost(library);
      const password = await loadSmbPassword(library.libraryId);
      await registerSmbCredentials({
        libraryId: library.libraryId,
        host,
        share: library.share as string,
        username: library.username,
        password,
        port: library.port as number | null | undefined
      });
      updateLibrary(library.libraryId, { proxyAvailable: true });
    },
    { strategy: collectStrategy }
  );
  if (errors.length === 0) return;
  for (const { item } of errors) updateLibrary(item.libraryId, { proxyAvailable: false });
  throw new Error(`SMB proxy credentials failed: ${errors.map(({ item, error }) => `${item.libraryId}: ${failureText(error)}`).join(', ')}`);
}
