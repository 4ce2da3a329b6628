// The libraries that albums name but the registry does not hold. A backup carries no registry,
// so after a reset and a restore every album can belong to such a library: it is in the database
// and shown nowhere, since every list reads only the registered libraries.
import { musicDb } from './db';
import { listLibraries } from './registry.svelte';
import type { SourceType } from './records';

export interface UnregisteredLibrary {
  libraryId: string;
  /** The source type its albums say, when they say one. */
  sourceType?: SourceType;
  /** Its albums that no registered library holds. */
  albums: number;
}

const libraryIdsOf = (album: { libraryIds?: unknown; libraryId?: unknown }): string[] => {
  if (Array.isArray(album.libraryIds) && album.libraryIds.length > 0) return album.libraryIds.filter((id): id is string => typeof id === 'string' && id !== '');
  return typeof album.libraryId === 'string' && album.libraryId !== '' ? [album.libraryId] : [];
};

/**
 * Every library id that albums out of sight name, with the number of those albums, most first
 * (ties by id). An album that a registered library also holds is in sight and not counted.
 */
export async function listUnregisteredLibraries(): Promise<UnregisteredLibrary[]> {
  const registered = new Set(listLibraries().map((l) => l.libraryId));
  const found = new Map<string, UnregisteredLibrary>();
  await musicDb.albums.each((album) => {
    const ids = libraryIdsOf(album);
    if (ids.length === 0 || ids.some((id) => registered.has(id))) return;
    for (const libraryId of new Set(ids)) {
      const entry = found.get(libraryId) ?? { libraryId, albums: 0 };
      entry.albums++;
      if (!entry.sourceType && album.sourceType) entry.sourceType = album.sourceType;
      found.set(libraryId, entry);
    }
  });
  return [...found.values()].sort((a, b) => b.albums - a.albums || (a.libraryId < b.libraryId ? -1 : 1));
}
