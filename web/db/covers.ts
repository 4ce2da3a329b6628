// The cover status of every album.
import { musicDb } from './db';

export const getCover = (albumId: string) => musicDb.covers.get(albumId);

export async function markCoverAvailable(albumId: string, paths: string[]): Promise<void> {
  const now = new Date().toISOString();
  await musicDb.covers.put({ albumId, paths, status: 'available', coverCheckedAt: now, updatedAt: now });
}

export async function markCoverMissing(albumId: string): Promise<void> {
  const now = new Date().toISOString();
  await musicDb.covers.put({ albumId, paths: [], status: 'missing', coverCheckedAt: now, updatedAt: now });
}

export const deleteCover = (albumId: string) => musicDb.covers.delete(albumId);
export const countCovers = () => musicDb.covers.count();
