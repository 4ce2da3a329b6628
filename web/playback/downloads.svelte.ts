// Offline copies of albums: a queue of albums whose tracks are copied, one album and one track at
// a time, from their playable addresses into the "tracks" folder, so a long list never floods
// the network or the SMB proxy. The queue (not its progress) is kept under "downloadQueue" and
// resumes at the next start; tracks already stored are skipped, so an album cut off by a restart
// goes on where it stopped.
import { offlineTrackExists, removeOfflineTrackFile, resolveAlbumOrTrack, downloadTrackFile, type TrackRecord } from '$db';
import { captureEvent } from '$shell/analytics';
import { mapSequential } from '$shell/sequential';
import { hasStorage, readText, writeJson } from '$shell/storage/local-storage';
import { liveQueryState } from '$shell/utils';
import { debounce } from '$shell/utils/timing';
import { isOffline, markOffline, unmarkOffline } from './offline';
import { resolveTrackHref } from './resolve-href';

export const DOWNLOAD_QUEUE_KEY = 'downloadQueue';
export const DOWNLOAD_QUEUE_SAVE_DELAY_MS = 500;

/** A track as the album's offline button hands it over: a track row, or at least these fields. */
export type OfflineTrack = Partial<TrackRecord> & { trackId: string; title?: string; sourceRef?: string };

export interface AlbumDownload {
  albumId: string;
  tracks: OfflineTrack[];
  /** 0 to 100, whole; in memory only. */
  progress: number;
}

export type TrackDownloadStatus = 'downloaded' | 'skipped' | 'failed';

export interface TrackOfflineResult {
  trackId: string;
  offline: 'yes' | 'no';
}

export interface AlbumDownloadSummary {
  total: number;
  downloaded: number;
  skipped: number;
  failed: number;
  results: TrackOfflineResult[];
}

export interface RemovalSummary {
  removed: number;
  failed: number;
  results: TrackOfflineResult[];
}

function storedDownloadQueue(): AlbumDownload[] {
  if (!hasStorage()) return [];
  const text = readText(DOWNLOAD_QUEUE_KEY);
  if (!text) return [];
  try {
    const value: unknown = JSON.parse(text);
    if (!Array.isArray(value)) throw new Error('not a list');
    return value
      .filter((e): e is { albumId: string; tracks: OfflineTrack[] } => !!e && typeof e.albumId === 'string' && Array.isArray(e.tracks))
      .map(({ albumId, tracks }) => ({ albumId, tracks: tracks.filter((t) => !!t && typeof t.trackId === 'string'), progress: 0 }));
  } catch (error) {
    console.warn('DOWNLOAD QUEUE | Stored queue unreadable; starting empty |', error instanceof Error ? error.message : error);
    return [];
  }
}

/** The albums waiting for their copies; the first is the one being copied. */
export const albumDownloadQueue: AlbumDownload[] = $state(storedDownloadQueue());

const drain = $state({ running: false });
/** True while an album is being copied; at most one is. */
export const downloadInProgress = () => drain.running;

const save = debounce(() => {
  try {
    const entries = $state.snapshot(albumDownloadQueue).map(({ albumId, tracks }) => ({ albumId, tracks }));
    writeJson(DOWNLOAD_QUEUE_KEY, entries);
  } catch (error) {
    console.error('DOWNLOAD QUEUE | Queue not saved |', error);
  }
}, DOWNLOAD_QUEUE_SAVE_DELAY_MS);

if (typeof window !== 'undefined' && typeof window.addEventListener === 'function') {
  window.addEventListener('beforeunload', () => {
    save();
    save.flush();
  });
}

/** Copies one track unless its copy and record are both there already; never throws. */
async function downloadOfflineTrack(track: OfflineTrack): Promise<{ result: TrackOfflineResult; status: TrackDownloadStatus }> {
  const { trackId, title } = track;
  try {
    if ((await offlineTrackExists(trackId)) && (await isOffline({ itemId: trackId }))) return { result: { trackId, offline: 'yes' }, status: 'skipped' };
    const { href } = await resolveTrackHref(track);
    // The download facility fetches http(s) only; a folder library's file is on this computer already.
    if (href.startsWith('file://')) throw new Error(`Cannot keep track "${title}" offline: its file is already on this computer.`);
    console.info('DOWNLOAD TRACK | START |', { title, url: href });
    await downloadTrackFile({ url: href, filename: trackId });
    console.info('DOWNLOAD TRACK | STORED |', { title, url: href });
    await markOffline({ itemId: trackId, type: 'track' });
    return { result: { trackId, offline: 'yes' }, status: 'downloaded' };
  } catch (error) {
    console.error(`DOWNLOAD ALBUM | TRACK FAILED | ${title} (${trackId})`, error);
    return { result: { trackId, offline: 'no' }, status: 'failed' };
  }
}

async function downloadAlbum(entry: AlbumDownload): Promise<AlbumDownloadSummary> {
  const counts = { total: entry.tracks.length, downloaded: 0, skipped: 0, failed: 0 };
  const { results } = await mapSequential([...entry.tracks], async (track) => {
    const { result, status } = await downloadOfflineTrack($state.snapshot(track) as OfflineTrack);
    counts[status] += 1;
    entry.progress = Math.round((100 * (counts.downloaded + counts.skipped + counts.failed)) / counts.total);
    return result;
  });
  if (counts.failed > 0 || counts.skipped > 0) console.warn('DOWNLOAD ALBUM | INCOMPLETE |', counts);
  void captureEvent('album_download_completed', counts);
  // Skipped tracks are present; only a failure keeps the album from counting as offline.
  if (counts.failed === 0) await markOffline({ itemId: entry.albumId, type: 'album' });
  return { ...counts, results };
}

/** Copies the queue's albums in order until it is empty; a drain already running is left to it. */
async function drainDownloadQueue(): Promise<void> {
  if (drain.running || albumDownloadQueue.length === 0) return;
  drain.running = true;
  try {
    while (albumDownloadQueue.length > 0) {
      const entry = albumDownloadQueue[0];
      try {
        await downloadAlbum(entry);
      } catch (error) {
        console.error('DOWNLOAD QUEUE | FAILED |', { albumId: entry.albumId, error });
      }
      albumDownloadQueue.shift();
      save();
    }
  } finally {
    drain.running = false;
  }
}

/**
 * Queues an album's copy (an album already queued is left alone) and drains the queue. Settles
 * once the queue has run empty when this call started the drain, else at once.
 */
export function queueAlbumDownload(albumId: string, tracks: OfflineTrack[]): Promise<void> {
  if (!albumDownloadQueue.some((d) => d.albumId === albumId)) {
    albumDownloadQueue.push({ albumId, tracks: $state.snapshot(tracks) as OfflineTrack[], progress: 0 });
    save();
  }
  return drainDownloadQueue();
}

export function albumDownloadProgress(albumId: string): number {
  const entry = albumDownloadQueue.find((d) => d.albumId === albumId);
  if (!entry) throw new Error(`Album ${albumId} not in download queue`);
  return entry.progress;
}

export type OfflineToggleState = 'no' | 'queue' | 'active' | 'yes';

/**
 * An album's offline button: "active" while its copy is under way, "queue" while it waits (or
 * at 100 % before it leaves the queue), else "yes" when the album is kept, else "no".
 */
export function offlineToggleState(albumId: string, albumOffline: boolean | undefined): OfflineToggleState {
  const entry = albumDownloadQueue.find((d) => d.albumId === albumId);
  const progress = entry?.progress ?? 0;
  if (progress > 0 && progress < 100) return 'active';
  if (entry) return 'queue';
  return albumOffline ? 'yes' : 'no';
}

/** Starts a queue left from the last run, from its first album. */
export function resumeDownloads(): Promise<void> {
  if (drain.running || albumDownloadQueue.length === 0) return Promise.resolve();
  for (const entry of albumDownloadQueue) entry.progress = 0;
  return drainDownloadQueue();
}

/** Removes each track's copy, then its record; a track whose file could not be removed keeps its record. */
export async function removeOfflineTracks(tracks: OfflineTrack[]): Promise<RemovalSummary> {
  const summary: RemovalSummary = { removed: 0, failed: 0, results: [] };
  for (const { trackId } of tracks) {
    try {
      await removeOfflineTrackFile(trackId);
      await unmarkOffline({ itemId: trackId });
      summary.removed += 1;
      summary.results.push({ trackId, offline: 'no' });
    } catch (error) {
      console.warn(`REMOVE TRACK | FAILED | ${trackId}`, error);
      summary.failed += 1;
      summary.results.push({ trackId, offline: 'yes' });
    }
  }
  return summary;
}

/**
 * The queue as the downloads page shows it, each entry with its album (or track) record; follows
 * the queue live. Call it while a component initialises.
 */
export function downloadQueueView() {
  return liveQueryState(
    () => Promise.all($state.snapshot(albumDownloadQueue).map(({ albumId, progress }) => resolveAlbumOrTrack({ albumId, progress }))),
    () => albumDownloadQueue.map((d) => `${d.albumId}-${d.progress}`).join(',')
  );
}
