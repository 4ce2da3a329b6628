// Playable addresses: every track that reaches a renderer, and every track copied for offline
// use, first gets the address the renderer can fetch. The offline copy serves the local player
// only; otherwise the address comes from the type of the library holding the track's album.
import { getAlbumOfTrack, getLibrary, musicDb, offlineTrackExists, offlineTrackUrl, type LibraryRecord } from '$db';
import { smbProxy } from '$library_sources/smb-proxy.svelte';
import { LOCAL_HREF, rendererRegistry } from './renderers.svelte';

/** The SMB proxy's address before its first start. */
export const SMB_PROXY_FALLBACK_BASE = 'http://localhost:41236';
/** DLNA media servers serve their items on this port. */
export const DLNA_MEDIA_PORT = 8200;

export interface HrefTrack {
  trackId: string;
  title?: unknown;
  sourceRef?: string;
}

export type HrefBuilder = (track: HrefTrack, library: LibraryRecord, libraryId: string) => string;

function sourceRefOf(track: HrefTrack): string {
  if (typeof track.sourceRef !== 'string' || track.sourceRef === '') throw new Error(`Cannot resolve track "${track.title}": it has no source reference.`);
  return track.sourceRef;
}

const encodePath = (path: string) => path.split('/').map(encodeURIComponent).join('/');

export const hrefBuilders: Record<string, HrefBuilder> = {
  filesystem(track, library) {
    if (library.pathAvailable !== true) throw new Error(`Cannot resolve track "${track.title}": Filesystem path is currently unavailable.`);
    const href = `file://${sourceRefOf(track)}`;
    console.info('RESOLVE HREF | FILESYSTEM |', track.title, href);
    return href;
  },
  smb(track, library, libraryId) {
    if (library.lanAvailable !== true && library.tailscaleAvailable !== true) {
      throw new Error(`Cannot resolve track "${track.title}": SMB library is unreachable (LAN: ${library.lanAvailable}, Tailscale: ${library.tailscaleAvailable})`);
    }
    const base = smbProxy.baseUrl || SMB_PROXY_FALLBACK_BASE;
    const href = `${base}/smb/${libraryId}/${encodePath(sourceRefOf(track))}`;
    console.info('RESOLVE HREF | SMB |', track.title, href);
    return href;
  },
  dlna(track, library) {
    const lan = library.lanAvailable === true;
    const tailscale = library.tailscaleAvailable === true;
    if (!lan && !tailscale) throw new Error(`Cannot resolve track "${track.title}": DLNA library is unreachable (LAN: ${lan}, Tailscale: ${tailscale})`);
    const host = lan ? library.ip : library.tailscaleIp;
    const href = `http://${host}:${DLNA_MEDIA_PORT}/MediaItems/${sourceRefOf(track)}`;
    console.info(lan ? 'RESOLVE HREF | LAN |' : 'RESOLVE HREF | TAILSCALE |', { title: track.title, href });
    return href;
  }
};

async function offlineCopy(trackId: string): Promise<string | undefined> {
  const row = await musicDb.downloads.get(trackId);
  if (!row || !(await offlineTrackExists(trackId))) return undefined;
  return offlineTrackUrl(trackId);
}

export interface ResolveOptions {
  /** The renderer the address is for; the selected one when not given. */
  rendererHref?: string;
}

/** A copy of the track with `href` set to the address the renderer can fetch. */
export async function resolveTrackHref<T extends HrefTrack>(track: T, { rendererHref = rendererRegistry.selectedRendererHref }: ResolveOptions = {}): Promise<T & { href: string }> {
  if (rendererHref === LOCAL_HREF) {
    const offline = await offlineCopy(track.trackId);
    if (offline) {
      console.info('RESOLVE HREF | OFFLINE |', track.title, offline);
      return { ...track, href: offline };
    }
  }
  const album = await getAlbumOfTrack(track.trackId);
  if (!album) throw new Error(`Album not found for track: ${track.trackId}`);
  const libraryId = album.libraryId as string;
  const library = getLibrary(libraryId);
  const builder = Object.hasOwn(hrefBuilders, library.type) ? hrefBuilders[library.type] : undefined;
  if (!builder) throw new Error(`Unsupported library type: "${library.type}" for track: ${track.trackId}`);
  return { ...track, href: builder(track, library, libraryId) };
}

/** Addresses only this computer can open: files, and the loopback host. */
export function isLocalOnlyAddress(href: string): boolean {
  if (href.startsWith('file://')) return true;
  try {
    const host = new URL(href).hostname;
    return host === 'localhost' || host === '[::1]' || /^127\./.test(host);
  } catch {
    return false;
  }
}

/** The failure of a track a network renderer could not fetch. */
export function localOnlyAddressError(track: { title?: unknown; href: string }, rendererName: string): Error {
  const what = track.href.startsWith('file://') ? 'its file is on this computer' : 'its address can only be opened on this computer';
  return new Error(`Cannot play track "${track.title}" on ${rendererName}: ${what}; choose "Local player" to play it.`);
}
