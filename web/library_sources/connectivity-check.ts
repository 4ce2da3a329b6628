// The periodic check of every enabled library's reachability, and the probes it is made of. Each
// check writes its flags on the library as it learns them; a check that fails keeps the flags it
// had not written yet, and the run goes on with the next library. Every probe is bounded in time,
// and a run waits for one library's check only so long: a server that accepts connections and
// never answers costs its own library, never the others. User names and passwords go to the SMB
// check only and are never logged here.
import { listLibraries, updateLibrary, type LibraryRecord, type LibraryType } from '$db';
import { httpClient } from '$shell/http';
import { checkSmbConnectivity } from '$shell/native/commands';
import { exists } from '$shell/native/fs';
import { hostFetch } from '$shell/native/http';
import { mapSequential } from '$shell/sequential';
import { connectivity } from '$shell/storage';
import { smbProxy } from './smb-proxy.svelte';
import { loadSmbPassword } from './smb-password-store';

/** The port of the DLNA server program the DLNA libraries follow. */
export const DLNA_PORT = 8200;
/** Connection limits of the pings; the whole exchange of a ping may take twice as long. */
export const DLNA_LAN_PING_MS = 1000;
export const DLNA_TAILSCALE_PING_MS = 4000;
/**
 * How long a run waits for one library's check before it goes on with the next. The check carries
 * on by itself and writes its flags when its answers come (an SMB logon may wait the SMB client's
 * 20 s for each attempt); until it has ended, later runs leave that library out.
 */
export const LIBRARY_CHECK_PATIENCE_MS = 5000;
/**
 * The proxy is ours and on this machine: one that accepted the request and says nothing for this
 * long is hung, and a run waiting on it would hold every later run back.
 */
export const PROXY_STATUS_STALL_MS = 10000;

type Flags = Partial<Pick<LibraryRecord, 'pathAvailable' | 'lanAvailable' | 'tailscaleAvailable' | 'proxyAvailable'>>;

export interface LibraryCheckResult extends Flags {
  friendlyName?: string;
  type: LibraryType;
  /** The check had not ended when the run went on (or a check of an earlier run still runs). */
  pending?: true;
}

/**
 * False without a request when there is no address or the computer itself is offline; false too
 * for a server that has not answered within twice the connection limit.
 */
export async function pingDlnaServer({ ip, timeout = DLNA_LAN_PING_MS }: { ip?: string | null; timeout?: number }): Promise<boolean> {
  if (!ip || connectivity.isRawOffline) return false;
  return httpClient.ping(`http://${ip}:${DLNA_PORT}/`, { timeout });
}

export interface SmbShareCheck {
  host: string;
  share: string;
  username?: string;
  password?: string;
  port?: number | null;
}

/** Whether the share answers with something better than a request for credentials. */
export async function checkSmbShare({ host, share, username, password, port }: SmbShareCheck): Promise<boolean> {
  const answer = await checkSmbConnectivity({ host, share, username, password, port });
  return answer.status === 'ok' && answer.access !== 'credentials_required';
}

/** Whether the SMB proxy holds the library's credentials; a failed request or a body that is not JSON rejects. */
export async function smbProxyKnowsLibrary({ libraryId }: { libraryId: string }): Promise<boolean> {
  const response = await hostFetch(`${smbProxy.baseUrl}/smb/${encodeURIComponent(libraryId)}`, { stallTimeout: PROXY_STATUS_STALL_MS });
  const body = (await response.json()) as { status?: unknown } | null;
  return response.status === 200 && body?.status === 'ok';
}

async function checkFilesystemLibrary(library: LibraryRecord): Promise<Flags> {
  const pathAvailable = await exists(library.rootPath as string);
  updateLibrary(library.libraryId, { pathAvailable });
  return { pathAvailable };
}

/**
 * A DLNA library whose description address is not an HTTP one (the demo library's "demo://") has
 * no server to ask: its tracks have no audio, and it is never reachable.
 */
function hasServer(library: LibraryRecord): boolean {
  const address = library.href ?? library.location;
  return typeof address !== 'string' || /^https?:\/\//i.test(address);
}

async function checkDlnaLibrary(library: LibraryRecord): Promise<Flags> {
  const { friendlyName, libraryId } = library;
  if (!hasServer(library)) {
    updateLibrary(libraryId, { lanAvailable: false, tailscaleAvailable: false });
    return { lanAvailable: false, tailscaleAvailable: false };
  }
  const tailscaleIp = library.tailscaleIp as string | undefined;
  console.debug('CONNECTIVITY | Check | LAN |', { type: 'dlna', friendlyName }, library.ip);
  const lanAvailable = await pingDlnaServer({ ip: library.ip, timeout: DLNA_LAN_PING_MS });
  updateLibrary(libraryId, { lanAvailable });
  console.debug('CONNECTIVITY | Check | Tailscale |', { type: 'dlna', friendlyName, tailscaleIp });
  const tailscaleAvailable = await pingDlnaServer({ ip: tailscaleIp, timeout: DLNA_TAILSCALE_PING_MS });
  updateLibrary(libraryId, { tailscaleAvailable });
  return { lanAvailable, tailscaleAvailable };
}

async function checkSmbLibrary(library: LibraryRecord): Promise<Flags> {
  const { friendlyName, libraryId } = library;
  const tailscaleIp = library.tailscaleIp as string | undefined;
  console.debug('CONNECTIVITY | Check smb LAN |', { friendlyName, libraryId, host: library.host });
  const proxyAvailable = await smbProxyKnowsLibrary({ libraryId });
  const login = {
    share: library.share as string,
    username: library.username,
    password: await loadSmbPassword(libraryId),
    port: library.port as number | null | undefined
  };
  const lanAvailable = await checkSmbShare({ host: library.host as string, ...login });
  updateLibrary(libraryId, { proxyAvailable, lanAvailable });
  console.debug('CONNECTIVITY | Check smb Tailscale |', { friendlyName, libraryId, tailscaleIp });
  const tailscaleAvailable = tailscaleIp ? await checkSmbShare({ host: tailscaleIp, ...login }) : false;
  updateLibrary(libraryId, { tailscaleAvailable });
  return { proxyAvailable, lanAvailable, tailscaleAvailable };
}

const checks: Record<LibraryType, (library: LibraryRecord) => Promise<Flags>> = {
  filesystem: checkFilesystemLibrary,
  dlna: checkDlnaLibrary,
  smb: checkSmbLibrary
};

/** The checks that have not ended yet, by library id. */
const underWay = new Map<string, Promise<Flags>>();

/** The check's flags, or nothing when it has not ended within the patience (it goes on then). */
async function withinPatience(check: Promise<Flags>): Promise<Flags | undefined> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const patience = new Promise<undefined>((resolve) => (timer = setTimeout(resolve, LIBRARY_CHECK_PATIENCE_MS)));
  try {
    return await Promise.race([check, patience]);
  } finally {
    clearTimeout(timer);
  }
}

/** One run over the enabled libraries, one after another; resolves once each has been tried. */
export async function checkLibrariesConnectivity(): Promise<void> {
  const { results } = await mapSequential(listLibraries({ disabled: false }), async (library): Promise<LibraryCheckResult> => {
    const check = checks[library.type];
    if (!check) throw new Error(`Unknown library type: ${library.type}`);
    const head = { friendlyName: library.friendlyName, type: library.type };
    if (underWay.has(library.libraryId)) return { ...head, pending: true };
    const running = check(library);
    underWay.set(library.libraryId, running);
    // Its failure after the run went on has no one left to hear it.
    running.catch(() => {}).finally(() => underWay.delete(library.libraryId));
    const flags = await withinPatience(running);
    return flags ? { ...head, ...flags } : { ...head, pending: true };
  });
  console.debug('Connectivity checks results |', results);
}
