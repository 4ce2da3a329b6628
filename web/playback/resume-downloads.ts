// Picks up an offline-download queue left from the last run. The downloader registers the drain.
import { albumDownloadQueue } from './downloads.svelte';

type Drain = () => Promise<void>;
let drain: Drain | undefined;
let draining = false;

export function registerDownloadDrain(run: Drain): void {
  drain = run;
}

export function resumeDownloads(): void {
  if (draining || albumDownloadQueue.length === 0 || !drain) return;
  for (const album of albumDownloadQueue) album.progress = 0;
  draining = true;
  void drain().finally(() => (draining = false));
}
