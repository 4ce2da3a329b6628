// The SMB proxy of this run: its address, and the credentials of every SMB library handed to it.
import { listLibraries, updateLibrary, type LibraryRecord } from '$db';
import { registerSmbCredentials, startSmbProxy, stopSmbProxy } from '$shell/native/commands';
import { failureText } from '$shell/native/failure';

export const smbProxy = $state<{ baseUrl: string | undefined }>({ baseUrl: undefined });

export const setSmbProxyBaseUrl = (url: string) => void (smbProxy.baseUrl = url);

async function registerLibrary(library: LibraryRecord): Promise<void> {
  const useTailscale = library.lanAvailable === false && library.tailscaleAvailable === true;
  const host = useTailscale ? (library.tailscaleIp as string | undefined) : (library.host as string | undefined);
  if (useTailscale && !host) throw new Error(`SMB tailscale host is missing: ${library.libraryId}`);
  await registerSmbCredentials({
    libraryId: library.libraryId,
    host: host ?? '',
    share: (library.share as string) ?? '',
    username: library.username ?? '',
    password: library.password ?? '',
    port: (library.port as number | undefined) ?? undefined
  });
  updateLibrary(library.libraryId, { proxyAvailable: true });
}

export async function restartSmbProxy({ stop = true }: { stop?: boolean } = {}): Promise<string> {
  if (stop) await stopSmbProxy();
  const proxyUrl = await startSmbProxy();
  console.info('SMB PROXY | Started |', { proxyUrl });
  setSmbProxyBaseUrl(proxyUrl);
  const libraries = listLibraries({ type: 'smb' });
  if (libraries.length === 0) {
    console.info('SMB: No libraries to register credentials');
    return proxyUrl;
  }
  const failed: string[] = [];
  for (const library of libraries) {
    try {
      await registerLibrary(library);
    } catch (error) {
      updateLibrary(library.libraryId, { proxyAvailable: false });
      failed.push(`${library.libraryId}: ${failureText(error)}`);
    }
  }
  if (failed.length) throw new Error(`SMB proxy credentials failed: ${failed.join(', ')}`);
  return proxyUrl;
}

