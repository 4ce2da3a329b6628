// Playlists with gap-free positions; the one the program creates is the listen-later list.
import Dexie from 'dexie';
import { musicDb } from './db';
import type { PlaylistRecord, PlaylistTrackRecord } from './records';

export const listenLaterPlaylistId = 'listen-later';
export const LISTEN_LATER_NAME = 'Listen Later';

type Entry = { playlistId: string; trackId: string };

const entriesOf = ({ playlistId, trackId }: Entry) => musicDb.playlistTracks.where('[playlistId+trackId]').equals([playlistId, trackId]);

export function getPlaylistTracks(playlistId: string): Promise<PlaylistTrackRecord[]> {
  return musicDb.playlistTracks.where('[playlistId+position]').between([playlistId, Dexie.minKey], [playlistId, Dexie.maxKey]).toArray();
}

export async function touchPlaylist(playlistId: string): Promise<void> {
  await musicDb.playlists.update(playlistId, { updatedAt: new Date().toISOString() });
}

export function appendToPlaylist(entry: Entry): Promise<void> {
  return musicDb.transaction('rw', musicDb.playlists, musicDb.playlistTracks, async () => {
    if (await entriesOf(entry).first()) return;
    const position = await musicDb.playlistTracks.where('playlistId').equals(entry.playlistId).count();
    await musicDb.playlistTracks.add({ ...entry, position, addedAt: new Date().toISOString() });
    await touchPlaylist(entry.playlistId);
  });
}

export function removeFromPlaylist(entry: Entry): Promise<void> {
  return musicDb.transaction('rw', musicDb.playlists, musicDb.playlistTracks, async () => {
    const removed = await entriesOf(entry).first();
    if (!removed) return;
    await entriesOf(entry).delete();
    const after = await musicDb.playlistTracks
      .where('[playlistId+position]')
      .between([entry.playlistId, removed.position + 1], [entry.playlistId, Dexie.maxKey], true, true)
      .toArray();
    if (after.length) {
      try {
        await musicDb.playlistTracks.bulkPut(after.map((row) => ({ ...row, position: row.position - 1 })));
      } catch (error) {
        console.info('REMOVE TRACK FROM PLAYLIST FAILED |', error);
        throw error;
      }
    }
    await touchPlaylist(entry.playlistId);
  });
}

export function ensureListenLaterPlaylist(): Promise<PlaylistRecord> {
  return musicDb.transaction('rw', musicDb.playlists, async () => {
    const existing = await musicDb.playlists.get(listenLaterPlaylistId);
    if (existing) return existing;
    const now = new Date().toISOString();
    const record = { id: listenLaterPlaylistId, name: LISTEN_LATER_NAME, createdAt: now, updatedAt: now };
    await musicDb.playlists.add(record);
    return record;
  });
}

export async function addToListenLater(trackId: string): Promise<void> {
  await ensureListenLaterPlaylist();
  await appendToPlaylist({ playlistId: listenLaterPlaylistId, trackId });
}

export async function isInListenLater(trackId: string): Promise<boolean> {
  return (await entriesOf({ playlistId: listenLaterPlaylistId, trackId }).count()) > 0;
}
