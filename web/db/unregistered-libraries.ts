// The libraries that albums name but the registry does not hold. A backup carries no registry,
// so after a reset and a restore every album can belong to such a library: it is in the database
// and shown nowhere, since every list reads only the registered libraries. What the albums know of
// where they came from tells the user which library to add again.
import { musicDb } from './db';
import { listLibraries } from './registry.svelte';
import type { AlbumRecord, SourceType } from './records';

export interface UnregisteredLibrary {
  libraryId: string;
  /** The source type its albums say, when they say one. */
  sourceType?: SourceType;
  /**
   * Where its albums came from, when they tell: "smb://host/share" for a share, the folder that
   * holds every album folder of a local library, the server's address ("host:port") for a DLNA
   * server.
   */
  location?: string;
  /** Its albums that no registered library holds. */
  albums: number;
}

const libraryIdsOf = (album: { libraryIds?: unknown; libraryId?: unknown }): string[] => {
  if (Array.isArray(album.libraryIds) && album.libraryIds.length > 0) return album.libraryIds.filter((id): id is string => typeof id === 'string' && id !== '');
  return typeof album.libraryId === 'string' && album.libraryId !== '' ? [album.libraryId] : [];
};

const texts = (value: unknown): string[] => (Array.isArray(value) ? value : [value]).filter((v): v is string => typeof v === 'string' && v !== '');

/**
 * The source folders an album holds for one of its libraries: all of them when it has one
 * library, else only the one it was first stored from, which is that first library's.
 */
function sourcesFor(album: AlbumRecord, libraryId: string, libraries: number): string[] {
  if (libraries === 1) return [...new Set([...texts(album.sourceIds), ...texts(album.sourceId)])];
  return album.libraryId === libraryId ? texts(album.sourceId) : [];
}

/** "smb://host/share" of an SMB folder id ("smb://host/share/path..."). */
const shareOf = (sourceId: string) => /^smb:\/\/[^/]+\/[^/]+/.exec(sourceId)?.[0];

/** The deepest folder that holds every one of these absolute folder paths. */
function commonFolder(paths: string[]): string | undefined {
  const [first, ...rest] = paths.map((p) => p.split('/').filter(Boolean));
  if (!first) return undefined;
  let depth = first.length;
  for (const segments of rest) {
    let same = 0;
    while (same < depth && same < segments.length && segments[same] === first[same]) same++;
    depth = same;
  }
  return `/${first.slice(0, depth).join('/')}`;
}

/** The address of the server one of the albums' tracks is played from. */
async function serverOf(albumIds: string[]): Promise<string | undefined> {
  for (const albumId of albumIds) {
    const track = await musicDb.tracks.where('albumId').equals(albumId).first();
    if (typeof track?.href !== 'string') continue;
    try {
      const { host, protocol } = new URL(track.href);
      if (host && (protocol === 'http:' || protocol === 'https:')) return host;
    } catch {
      // Not an address: the next album may have one.
    }
  }
  return undefined;
}

async function locationOf(sourceType: SourceType | undefined, sources: string[], albumIds: string[]): Promise<string | undefined> {
  const shares = sources.map(shareOf).filter((s): s is string => !!s);
  if (sourceType === 'smb' || (!sourceType && shares.length > 0)) return shares[0];
  const folders = sources.filter((s) => s.startsWith('/'));
  if (sourceType === 'filesystem' || (!sourceType && folders.length > 0)) return commonFolder(folders);
  if (sourceType === 'dlna') return serverOf(albumIds);
  return undefined;
}

interface Found extends UnregisteredLibrary {
  sources: string[];
  albumIds: string[];
}

/**
 * Every library id that albums out of sight name, with the number of those albums and where they
 * came from, most albums first (ties by id). An album that a registered library also holds is in
 * sight and not counted.
 */
export async function listUnregisteredLibraries(): Promise<UnregisteredLibrary[]> {
  const registered = new Set(listLibraries().map((l) => l.libraryId));
  const found = new Map<string, Found>();
  await musicDb.albums.each((album) => {
    const ids = [...new Set(libraryIdsOf(album))];
    if (ids.length === 0 || ids.some((id) => registered.has(id))) return;
    for (const libraryId of ids) {
      const entry = found.get(libraryId) ?? { libraryId, albums: 0, sources: [], albumIds: [] };
      entry.albums++;
      if (!entry.sourceType && album.sourceType) entry.sourceType = album.sourceType;
      entry.sources.push(...sourcesFor(album, libraryId, ids.length));
      // A few are enough to find a server's address among their tracks.
      if (entry.albumIds.length < 5) entry.albumIds.push(album.albumId);
      found.set(libraryId, entry);
    }
  });
  const libraries: UnregisteredLibrary[] = [];
  for (const { sources, albumIds, ...library } of found.values()) {
    const location = await locationOf(library.sourceType, sources, albumIds);
    libraries.push(location ? { ...library, location } : library);
  }
  return libraries.sort((a, b) => b.albums - a.albums || (a.libraryId < b.libraryId ? -1 : 1));
}
