// Albums waiting for their offline copies. The downloader drains this list.
import type { TrackRecord } from '$db';

export interface AlbumDownload {
  albumId: string;
  tracks: TrackRecord[];
  progress: number;
}

export const albumDownloadQueue: AlbumDownload[] = $state([]);

export function queueAlbumDownload(albumId: string, tracks: TrackRecord[]): void {
  if (albumDownloadQueue.some((d) => d.albumId === albumId)) return;
  albumDownloadQueue.push({ albumId, tracks, progress: 0 });
}
