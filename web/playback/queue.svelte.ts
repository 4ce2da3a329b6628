// The play queue as the browsing pages use it. Renderer control comes with the player; until
// then the queue is kept in memory and nothing is sent to a renderer.
import type { TrackRecord } from '$db';

export interface QueueItem {
  trackId: string;
  albumId: string;
  duration?: number;
  title?: string;
  artist?: string;
  album?: string;
}

export const playQueue: QueueItem[] = $state([]);
export const queuePosition = $state({ currentIndex: -1, playing: false });

type PlayableTrack = Pick<TrackRecord, 'trackId' | 'albumId'> & Partial<TrackRecord>;

const toItem = (t: PlayableTrack): QueueItem => ({
  trackId: t.trackId, albumId: t.albumId, duration: t.duration, title: t.title, artist: t.artist, album: t.album
});

export async function enqueueTracks(
  tracks: PlayableTrack[],
  { clear = false, play = false, currentIndex = queuePosition.currentIndex }: { clear?: boolean; play?: boolean; currentIndex?: number } = {}
): Promise<{ currentIndex: number; playing: boolean }> {
  if (clear) playQueue.length = 0;
  playQueue.push(...tracks.map(toItem));
  queuePosition.currentIndex = play ? currentIndex : Math.max(queuePosition.currentIndex, playQueue.length ? 0 : -1);
  if (play) queuePosition.playing = true;
  return { currentIndex: queuePosition.currentIndex, playing: queuePosition.playing };
}

export const playNow = (tracks: PlayableTrack[]) => enqueueTracks(tracks, { clear: true, play: true, currentIndex: 0 });

export function isCurrentTrack(trackId: string): boolean {
  return playQueue[queuePosition.currentIndex]?.trackId === trackId;
}
