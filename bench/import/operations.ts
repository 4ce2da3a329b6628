// The import benchmark's side in the program's page: the import's own operations, bundled, and
// the timed loops that run beside them there.
import { musicDb } from '$db';
import { listActiveJobs } from '$library_sources/jobs.svelte';
import { queueScanThenIngest } from '$library_sources/library-jobs';
import { NETWORK_READ_AHEAD } from '$library_sources/albums/build-album';
import { openBlockRangeSource, openRangeSource, type RangeSource } from '$library_sources/tags/range-source';
import { parseRangeSource } from '$library_sources/tags/read-track-metadata';
import { hostFetch } from '$shell/native/http';
import { readAhead } from '$shell/sequential/read-ahead';

export { allowFolder } from '$library_sources/allow-folder';
export { addFilesystemLibrary, addSmbLibrary } from '$library_sources/library-creation';
export { restartSmbProxy } from '$library_sources/smb-proxy.svelte';
export { readTrackMetadata } from '$library_sources/tags/read-track-metadata';
export { loadLibraryRegistry, openMusicDb } from '$db';

interface SourceRun {
  ms: number;
  /** Of which waiting for the probe's answer. */
  probeMs: number;
  requests: number;
  most: number;
  results: string[];
}

async function readOne(url: string, open: (url: string) => Promise<RangeSource>) {
  const p0 = performance.now();
  const source = await open(url);
  const probeMs = performance.now() - p0;
  const { common, format } = await parseRangeSource(source);
  const { picture, ...tags } = common;
  return { probeMs, requests: source.stats.requests, result: JSON.stringify([tags, picture?.map((p) => p.data.length), format]) };
}

/** The files in order, `width` of them on their way at once (as a deep read of a folder does). */
async function readWith(urls: string[], open: (url: string) => Promise<RangeSource>, width = 1): Promise<SourceRun> {
  const run: SourceRun = { ms: 0, probeMs: 0, requests: 0, most: 0, results: [] };
  const t0 = performance.now();
  const take = readAhead(urls, (url) => readOne(url, open), width);
  for (let i = 0; i < urls.length; i++) {
    const one = await take(i);
    run.probeMs += one.probeMs;
    run.requests += one.requests;
    run.most = Math.max(run.most, one.requests);
    run.results.push(one.result);
  }
  run.ms = performance.now() - t0;
  return run;
}

/**
 * Every file read by blocks one after the other, by blocks several at once (as the import reads),
 * and by one request per read; whether all three gave the same tags.
 */
export async function readAll(urls: string[]) {
  const blocks = await readWith(urls, openBlockRangeSource);
  const ahead = await readWith(urls, openBlockRangeSource, NETWORK_READ_AHEAD);
  const two = await readWith(urls, openBlockRangeSource, 2);
  const plain = await readWith(urls, openRangeSource);
  const identical = blocks.results.filter((r, i) => r === plain.results[i] && r === ahead.results[i] && r === two.results[i]).length;
  const strip = ({ results, ...figures }: SourceRun) => figures;
  return { blocks: strip(blocks), ahead: { ...strip(ahead), width: NETWORK_READ_AHEAD }, two: strip(two), plain: strip(plain), identical };
}

/** The mean time of one one-byte range request through the HTTP facility. */
export async function rangeLatency(url: string, count: number): Promise<number> {
  const t0 = performance.now();
  for (let i = 0; i < count; i++) await (await hostFetch(url, { headers: { Range: 'bytes=0-0' } })).arrayBuffer();
  return (performance.now() - t0) / count;
}

/** A library's scan and ingest, chained enrichment included, timed by their jobs. */
export async function timedImport(libraryId: string) {
  const scan = await queueScanThenIngest({ libraryId }).finished;
  let ingestMs = 0;
  for (;;) {
    const active = listActiveJobs();
    if (active.length === 0) {
      await new Promise((r) => setTimeout(r, 0));
      if (listActiveJobs().length === 0) break;
      continue;
    }
    const job = await active[0].finished;
    if (job.status !== 'done') throw new Error(`${job.label} failed: ${job.error?.message}`);
    if (job.type === 'ingest') ingestMs = Date.parse(job.finishedAt) - Date.parse(job.startedAt);
  }
  if (scan.status !== 'done') throw new Error(`scan failed: ${scan.error?.message}`);
  return {
    scanMs: Date.parse(scan.finishedAt) - Date.parse(scan.startedAt),
    ingestMs,
    albums: await musicDb.albums.count(),
    tracks: await musicDb.tracks.count()
  };
}

export async function clearMusic(): Promise<void> {
  await musicDb.transaction('rw', [musicDb.albums, musicDb.tracks, musicDb.artists, musicDb.folders, musicDb.lyrics], async () => {
    await Promise.all([musicDb.albums.clear(), musicDb.tracks.clear(), musicDb.artists.clear(), musicDb.folders.clear(), musicDb.lyrics.clear()]);
  });
}
