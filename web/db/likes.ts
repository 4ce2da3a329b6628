// Liked albums and tracks.
import { getAlbumsByIds } from './albums';
import { musicDb } from './db';
import type { AlbumRecord, LikeRecord } from './records';

type LikeKey = { itemId: string; type: LikeRecord['type'] };

const likesOf = ({ itemId, type }: LikeKey) => musicDb.likes.where('[type+itemId]').equals([type, itemId]);

export async function toggleLike(key: LikeKey): Promise<void> {
  if (await likesOf(key).first()) await likesOf(key).delete();
  else await musicDb.likes.add({ itemId: key.itemId, type: key.type, date: new Date().toISOString() });
}

export async function isLiked(key: LikeKey): Promise<boolean> {
  return (await likesOf(key).count()) > 0;
}

export async function likedAlbums(): Promise<AlbumRecord[]> {
  const likes = await musicDb.likes.where('type').equals('album').sortBy('id');
  const albums = await getAlbumsByIds(likes.map((l) => l.itemId));
  return albums.filter((a): a is AlbumRecord => !!a);
}

export const countLikedAlbums = () => musicDb.likes.where('type').equals('album').count();
