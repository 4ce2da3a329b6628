// The tags and stream properties of one listed file: a local file read whole, an SMB file by
// byte ranges through the SMB proxy, a DLNA file by byte ranges of the media server too.
//
// A DLNA file read as one stream makes the reader go to its end whenever the size is known (it
// looks for trailing tags there), so a whole album would be downloaded to read its tags; by
// ranges it reads the head and a few bytes at the end. A server that ignores ranges is read as
// one stream that stops when the reader is done.
import { parseBuffer, parseFromTokenizer, parseWebStream, type IAudioMetadata } from 'music-metadata';
import { readFile } from '$shell/native/fs';
import { hostFetch } from '$shell/native/http';
import type { SourceItem } from '../listers/source-item';
import { audioMimeByExtension } from './file-extension';
import { openBlockRangeSource, RangeProbeError, tagReadLimits, type RangeSource } from './range-source';

export type TrackMetadata = IAudioMetadata;

const isHttp = (href: string) => href.startsWith('http://') || href.startsWith('https://');

async function readLocal(href: string): Promise<TrackMetadata> {
  const path = href.replace('file://', '');
  const mimeType = audioMimeByExtension(path);
  return parseBuffer(await readFile(path), { mimeType });
}

/** Parses from a range source and closes it however the parse ends. */
export async function parseRangeSource(source: RangeSource): Promise<TrackMetadata> {
  try {
    return await parseFromTokenizer(source);
  } finally {
    await source.close();
  }
}

async function readStream(href: string): Promise<TrackMetadata> {
  const response = await hostFetch(href, {
    stream: true,
    connectTimeout: tagReadLimits.connectTimeoutMs,
    stallTimeout: tagReadLimits.stallTimeoutMs
  });
  const body = response.body;
  try {
    if (response.status < 200 || response.status > 299) throw new Error(`HTTP ${response.status} for ${href}`);
    const length = response.headers.get('Content-Length');
    const size = length !== null && /^\d+$/.test(length) ? Number.parseInt(length, 10) : undefined;
    const mimeType = response.headers.get('Content-Type') ?? undefined;
    if (!body) return await parseBuffer(new Uint8Array(0), { size, mimeType });
    return await parseWebStream(body, { size, mimeType });
  } finally {
    // The reader stops as soon as it has what it needs: the rest of the file is not downloaded.
    await body?.cancel().catch(() => {});
  }
}

async function readMediaServerFile(href: string): Promise<TrackMetadata> {
  let source: RangeSource;
  try {
    source = await openBlockRangeSource(href, { openEnded: true });
  } catch (error) {
    if (!(error instanceof RangeProbeError)) throw error;
    if (error.status >= 200 && error.status <= 299) return readStream(href);
    throw new Error(`HTTP ${error.status} for ${href}`);
  }
  return parseRangeSource(source);
}

export async function readTrackMetadata(item: Pick<SourceItem, 'href' | 'sourceType'>): Promise<TrackMetadata> {
  const { href } = item;
  if (typeof href === 'string' && href.startsWith('file://')) return readLocal(href);
  if (typeof href === 'string' && isHttp(href)) {
    if (item.sourceType === 'smb') return parseRangeSource(await openBlockRangeSource(href));
    return readMediaServerFile(href);
  }
  throw new Error('Unsupported href |');
}
