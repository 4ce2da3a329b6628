// The play queue: the ordered tracks to play, each with the address its renderer fetches. It
// only grows at its end or is emptied whole, so an item's `index` is always its position. It is
// kept under "queue": read when this module starts, written 500 ms after the last change and
// once more when the page unloads.
import type { NumberOf, TrackRecord } from '$db';
import { hasStorage, readText, writeJson } from '$shell/storage/local-storage';
import { debounce } from '$shell/utils/timing';
import { playerState } from './player-state.svelte';

export const QUEUE_KEY = 'queue';
export const QUEUE_SAVE_DELAY_MS = 500;

export interface QueueItem {
  trackId: string;
  /** The playable address: a file URL, an SMB proxy address (".../smb/...") or a DLNA media URL. */
  href: string;
  sourceRef?: string;
  albumId?: string;
  artistId?: string;
  title?: string;
  album?: string;
  artist?: string;
  track?: NumberOf | 'unknown';
  container?: string;
  codec?: string;
  bitRate?: number;
  sampleRate?: number;
  /** Seconds. */
  duration?: number;
  /** Position in the queue, from 0. */
  index: number;
}

/** A track record whose playable address has been resolved. */
export type ResolvedTrack = Partial<TrackRecord> & { trackId: string; href: string };

const ITEM_FIELDS = ['trackId', 'href', 'sourceRef', 'albumId', 'artistId', 'title', 'album', 'artist', 'track', 'container', 'codec', 'bitRate', 'sampleRate', 'duration'] as const;

/** Only the queue's own fields, each only when the record has it. */
export function toQueueItem(track: ResolvedTrack, index: number): QueueItem {
  const item: Record<string, unknown> = {};
  for (const field of ITEM_FIELDS) if (track[field] !== undefined) item[field] = track[field];
  item.index = index;
  return item as unknown as QueueItem;
}

function storedQueue(): QueueItem[] {
  if (!hasStorage()) return [];
  const text = readText(QUEUE_KEY);
  if (!text) return [];
  try {
    const value: unknown = JSON.parse(text);
    if (Array.isArray(value)) return value.filter((v): v is QueueItem => !!v && typeof v === 'object' && typeof v.trackId === 'string');
    console.warn('PLAYER COMMANDS | Stored queue is not a list; starting empty');
  } catch (error) {
    console.warn('PLAYER COMMANDS | Stored queue unreadable; starting empty |', error);
  }
  return [];
}

export const playQueue: QueueItem[] = $state(storedQueue());

const save = debounce(() => {
  try {
    writeJson(QUEUE_KEY, $state.snapshot(playQueue));
  } catch (error) {
    console.error('PLAYER COMMANDS | Queue not saved |', error);
  }
}, QUEUE_SAVE_DELAY_MS);

export const scheduleQueueSave = () => save();
/** Writes a pending save now (the page is going away). */
export const flushQueueSave = () => save.flush();

if (typeof window !== 'undefined' && typeof window.addEventListener === 'function') {
  window.addEventListener('beforeunload', () => {
    // A save runs even when none is pending, so the stored queue is always the queue.
    save();
    save.flush();
  });
}

/** Appends resolved tracks at the end; answers how many were added. */
export function appendToQueue(tracks: ResolvedTrack[]): number {
  const start = playQueue.length;
  playQueue.push(...tracks.map((t, i) => toQueueItem(t, start + i)));
  save();
  return tracks.length;
}

export function emptyQueue(): void {
  playQueue.length = 0;
  save();
}

/** Replaces the addresses of items in place (a renderer switch re-resolves some). */
export function updateQueueHrefs(hrefs: Map<number, string>): void {
  for (const [index, href] of hrefs) if (playQueue[index]) playQueue[index].href = href;
  if (hrefs.size) save();
}

/** Plain copies of every item, as they stand now. */
export const queueSnapshot = (): QueueItem[] => $state.snapshot(playQueue) as QueueItem[];

export const currentQueueItem = (): QueueItem | undefined => playQueue[playerState.currentTrack];
export const isCurrentTrack = (trackId: string) => currentQueueItem()?.trackId === trackId;
export const hasNextTrack = (index = playerState.currentTrack) => playQueue[index + 1] !== undefined;
export const hasPreviousTrack = (index = playerState.currentTrack) => index - 1 >= 0 && playQueue[index - 1] !== undefined;
