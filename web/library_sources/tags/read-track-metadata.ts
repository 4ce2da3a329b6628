// The tags and stream properties of one listed file: a local file read whole, an SMB file by
// byte ranges through the SMB proxy, a DLNA file by byte ranges of the media server too.
//
// A DLNA file read as one stream makes the reader go to its end whenever the size is known (it
// looks for trailing tags there), so a whole album would be downloaded to read its tags; by
// ranges it reads the head and a few bytes at the end. A server that ignores ranges is read as
// one stream that stops when the reader is done.
import { parseBuffer, parseFromTokenizer, parseWebStream, type IAudioMetadata } from 'music-metadata';
import { readFile, readFileHead } from '$shell/native/fs';
import { hostFetch } from '$shell/native/http';
import type { SourceItem } from '../listers/source-item';
import { bufferReader, oggDuration, plausibleDuration, wavDuration, type ByteReader } from './durations';
import { audioMimeByExtension } from './file-extension';
import { openBlockRangeSource, RangeProbeError, tagReadLimits, type RangeSource } from './range-source';

export type TrackMetadata = IAudioMetadata;

const rangeReader = (source: RangeSource): ByteReader => ({ size: source.fileInfo.size, bytes: (position, length) => source.bytes(position, length) });
const NOTHING_MORE: ByteReader['bytes'] = async () => new Uint8Array(0);

/**
 * The reader's answer with the duration it leaves out for Ogg streams (their length is on their
 * last page, which it reads only when it parses the whole file), and without a duration that no
 * file of this size can have (a corrupt header).
 */
async function withDuration(metadata: TrackMetadata, reader: ByteReader): Promise<TrackMetadata> {
  let duration = metadata.format.duration;
  if (duration === undefined && metadata.format.container === 'Ogg') {
    // The tags are read: a failure here costs the duration only.
    duration = await oggDuration(reader, metadata.format.sampleRate).catch(() => undefined);
  }
  return { ...metadata, format: { ...metadata.format, duration: plausibleDuration(duration, reader.size) } };
}

const isHttp = (href: string) => href.startsWith('http://') || href.startsWith('https://');

async function readLocal(href: string): Promise<TrackMetadata> {
  const path = href.replace('file://', '');
  const mimeType = audioMimeByExtension(path);
  const bytes = await readFile(path);
  return withDuration(await parseBuffer(bytes, { mimeType }), bufferReader(bytes, bytes.length));
}

/** Parses from a range source and closes it however the parse ends. */
export async function parseRangeSource(source: RangeSource): Promise<TrackMetadata> {
  try {
    return await withDuration(await parseFromTokenizer(source), rangeReader(source));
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
    const metadata = body ? await parseWebStream(body, { size, mimeType }) : await parseBuffer(new Uint8Array(0), { size, mimeType });
    return await withDuration(metadata, { size, bytes: NOTHING_MORE });
  } finally {
    // The reader stops as soon as it has what it needs: the rest of the file is not downloaded.
    await body?.cancel().catch(() => {});
  }
}

/** A media server's file by ranges; undefined when the server ignores ranges. */
async function openMediaServerFile(href: string): Promise<RangeSource | undefined> {
  try {
    return await openBlockRangeSource(href, { openEnded: true });
  } catch (error) {
    if (!(error instanceof RangeProbeError)) throw error;
    if (error.status >= 200 && error.status <= 299) return undefined;
    throw new Error(`HTTP ${error.status} for ${href}`);
  }
}

async function readMediaServerFile(href: string): Promise<TrackMetadata> {
  const source = await openMediaServerFile(href);
  return source ? parseRangeSource(source) : readStream(href);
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

/** A WAV header fits here unless chunks of other data come before it. */
export const WAV_HEAD_BYTES = 64 * 1024;

async function wavDurationOf(source: RangeSource | undefined): Promise<number | undefined> {
  if (!source) return undefined;
  try {
    return plausibleDuration(await wavDuration(rangeReader(source)), source.fileInfo.size);
  } finally {
    await source.close();
  }
}

/**
 * A WAV file's duration from its header: a local file's head, one range of an SMB or media
 * server's file. A file that cannot be read fails; a header without a duration answers none.
 */
export async function readWavDuration(item: Pick<SourceItem, 'href' | 'sourceType'>): Promise<number | undefined> {
  const { href } = item;
  if (typeof href === 'string' && href.startsWith('file://')) {
    const head = await readFileHead(href.replace('file://', ''), WAV_HEAD_BYTES);
    return plausibleDuration(await wavDuration(bufferReader(head)));
  }
  if (typeof href === 'string' && isHttp(href)) {
    return wavDurationOf(item.sourceType === 'smb' ? await openBlockRangeSource(href) : await openMediaServerFile(href));
  }
  throw new Error('Unsupported href |');
}
