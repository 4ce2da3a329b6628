// Random-access views of one HTTP address for the tag reader, read by byte ranges: every read one
// request (`openRangeSource`), or whole blocks kept for the rest of the file's parse, the first
// one fetched by the probe itself (`openBlockRangeSource`, what the import uses). Both answer the
// tag reader exactly the same bytes; the block source only asks the server less often.
import { AbstractRandomAccessTokenizer, EndOfStreamError, type IGetToken, type INormalizedReadChunkOptions, type IToken } from 'strtok3';
import { hostFetch } from '$shell/native/http';

/** The reader's normal end of data, with this program's text; the parsers recognise it by its class. */
export class RangeEndOfStream extends EndOfStreamError {
  constructor() {
    super();
    this.message = 'End of stream';
  }
}

async function withOwnEnd<T>(read: () => Promise<T>): Promise<T> {
  try {
    return await read();
  } catch (error) {
    if (error instanceof EndOfStreamError && !(error instanceof RangeEndOfStream)) throw new RangeEndOfStream();
    throw error;
  }
}

/** Bounds of every tag-reading request: a server that stops answering fails the file it serves. */
export const tagReadLimits = { connectTimeoutMs: 10000, stallTimeoutMs: 20000 };

export interface RangeFileInfo {
  url: string;
  size?: number;
  mimeType?: string;
}

export interface RangeSourceStats {
  requests: number;
}

export interface RangeOptions {
  /**
   * Ask for "bytes=<first>-" and take only what is wanted of the answer: for media servers that
   * refuse a range reaching past the end of the file (minidlna answers 416), and that answer the
   * rest of the file whatever range is asked.
   */
  openEnded?: boolean;
}

/** A server may answer a range with the rest of the file: only the range is taken. */
function rangeGet(url: string, first: number, last: number, { openEnded = false }: RangeOptions): Promise<Response> {
  return hostFetch(url, {
    headers: { Range: openEnded ? `bytes=${first}-` : `bytes=${first}-${last}` },
    connectTimeout: tagReadLimits.connectTimeoutMs,
    stallTimeout: tagReadLimits.stallTimeoutMs,
    maxBodyBytes: last - first + 1
  });
}

/** A probe the server answered with a status other than 206; `status` tells which. */
export class RangeProbeError extends Error {
  constructor(message: string, readonly status: number) {
    super(message);
  }
}

/** The total length after the last "/" of a Content-Range, or nothing (as for "bytes 0-0/*"). */
export function sizeFromContentRange(header: string | null): number | undefined {
  const match = header ? /\/(\d+)$/.exec(header) : null;
  return match ? Number.parseInt(match[1], 10) : undefined;
}

async function probe(url: string, first: number, last: number, stats: RangeSourceStats, options: RangeOptions): Promise<{ info: RangeFileInfo; body: Uint8Array }> {
  stats.requests++;
  const response = await rangeGet(url, first, last, options);
  if (response.status < 200 || response.status > 299) {
    await response.body?.cancel();
    throw new RangeProbeError(`Request failed for ${url} (status: ${response.status})`, response.status);
  }
  if (response.status !== 206) {
    await response.body?.cancel();
    throw new RangeProbeError(`Server does not support Range requests for ${url}`, response.status);
  }
  const body = new Uint8Array(await response.arrayBuffer());
  const info: RangeFileInfo = { url, size: sizeFromContentRange(response.headers.get('Content-Range')) };
  const mimeType = response.headers.get('Content-Type');
  if (mimeType) info.mimeType = mimeType;
  return { info, body };
}

/** One byte range as the server answers it (possibly more or fewer bytes than asked). */
async function fetchRange(url: string, position: number, length: number, stats: RangeSourceStats, options: RangeOptions): Promise<Uint8Array> {
  stats.requests++;
  const response = await rangeGet(url, position, position + length - 1, options);
  if (response.status !== 206) {
    await response.body?.cancel();
    throw new Error(`Range requests not supported (status ${response.status}) for ${url}`);
  }
  return new Uint8Array(await response.arrayBuffer());
}

/**
 * The tokenizer side shared by both sources: strtok3's cursor and token decoding over `bytesAt`,
 * with this program's failure texts. Reads past a known end answer short without a request.
 */
abstract class RangeTokenizer extends AbstractRandomAccessTokenizer {
  readonly fileInfo: RangeFileInfo & { size: number };
  readonly stats: RangeSourceStats;
  protected readonly options: RangeOptions;

  protected constructor(info: RangeFileInfo, stats: RangeSourceStats, options: RangeOptions) {
    super();
    // A size the probe could not tell stays absent: the reader then skips its trailing-tag checks.
    this.fileInfo = info as RangeFileInfo & { size: number };
    this.stats = stats;
    this.options = options;
  }

  /** Bytes from `position`, at most `length` of them; fewer only at the end of the file. */
  protected abstract bytesAt(position: number, length: number): Promise<Uint8Array>;

  protected async readAt(target: Uint8Array, { length, position, mayBeLess }: INormalizedReadChunkOptions): Promise<number> {
    const size = this.fileInfo.size;
    const wanted = size === undefined ? length : Math.max(0, Math.min(length, size - position));
    let count = 0;
    if (wanted > 0) {
      const bytes = await this.bytesAt(position, wanted);
      count = Math.min(bytes.length, wanted);
      target.set(bytes.subarray(0, count), 0);
    }
    if (count < length && !mayBeLess) throw new RangeEndOfStream();
    return count;
  }

  // The token reads check a known size before reading: their end of data gets this text too.
  async readToken<T>(token: IGetToken<T>, position?: number): Promise<T> {
    return withOwnEnd(() => super.readToken(token, position));
  }

  async peekToken<T>(token: IGetToken<T>, position?: number | null): Promise<T> {
    return withOwnEnd(() => super.peekToken(token, position ?? this.position));
  }

  async readNumber(token: IToken<number>): Promise<number> {
    return withOwnEnd(() => super.readNumber(token));
  }

  async peekNumber(token: IToken<number>): Promise<number> {
    return withOwnEnd(() => super.peekNumber(token));
  }

  async ignore(length: number): Promise<number> {
    if (length < 0) throw new RangeError('ignore length must be >= 0');
    return super.ignore(length);
  }

  /** Bytes at a position, fewer only at the end of the file; the parse's position stays. */
  async bytes(position: number, length: number): Promise<Uint8Array> {
    const size = this.fileInfo.size;
    const wanted = size === undefined ? length : Math.max(0, Math.min(length, size - position));
    if (wanted <= 0) return new Uint8Array(0);
    return (await this.bytesAt(position, wanted)).subarray(0, wanted);
  }

  async close(): Promise<void> {}

  async abort(): Promise<void> {}
}

/** Every read and peek is one request of exactly its range; nothing is kept. */
class UnbufferedRangeSource extends RangeTokenizer {
  static async open(url: string, options: RangeOptions): Promise<UnbufferedRangeSource> {
    const stats = { requests: 0 };
    const { info } = await probe(url, 0, 0, stats, options);
    return new UnbufferedRangeSource(info, stats, options);
  }

  protected async bytesAt(position: number, length: number): Promise<Uint8Array> {
    return fetchRange(this.fileInfo.url, position, length, this.stats, this.options);
  }
}

/** The probe reads this much, so most files' tags come with it. */
export const FIRST_BLOCK_BYTES = 256 * 1024;
/** Later reads fetch whole aligned blocks of this size around what they need. */
export const BLOCK_BYTES = 64 * 1024;

interface Segment {
  start: number;
  bytes: Uint8Array;
}

/** Reads whole blocks and keeps them for the parse of this one file. */
class BlockRangeSource extends RangeTokenizer {
  #segments: Segment[] = [];
  /** Where the data ends when the size is unknown and a block came back short. */
  #end: number | undefined;

  static async open(url: string, options: RangeOptions): Promise<BlockRangeSource> {
    const stats = { requests: 0 };
    const { info, body } = await probe(url, 0, FIRST_BLOCK_BYTES - 1, stats, options);
    const source = new BlockRangeSource(info, stats, options);
    const first = info.size === undefined ? body.subarray(0, FIRST_BLOCK_BYTES) : body.subarray(0, Math.min(FIRST_BLOCK_BYTES, info.size));
    source.#keep(0, first, FIRST_BLOCK_BYTES);
    return source;
  }

  #keep(start: number, bytes: Uint8Array, asked: number): void {
    if (bytes.length) this.#segments.push({ start, bytes });
    this.#segments.sort((a, b) => a.start - b.start);
    if (this.fileInfo.size === undefined && bytes.length < asked) this.#end = Math.min(this.#end ?? Infinity, start + bytes.length);
  }

  /** The parts of [from, to) that no kept segment covers. */
  #gaps(from: number, to: number): Array<[number, number]> {
    const gaps: Array<[number, number]> = [];
    let at = from;
    for (const { start, bytes } of this.#segments) {
      const end = start + bytes.length;
      if (end <= at) continue;
      if (start >= to) break;
      if (start > at) gaps.push([at, start]);
      at = Math.max(at, end);
      if (at >= to) break;
    }
    if (at < to) gaps.push([at, to]);
    return gaps;
  }

  protected async bytesAt(position: number, length: number): Promise<Uint8Array> {
    const limit = this.fileInfo.size ?? this.#end ?? Infinity;
    const to = Math.min(position + length, limit);
    if (to <= position) return new Uint8Array(0);
    for (const [gapFrom, gapTo] of this.#gaps(position, to)) {
      const first = Math.floor(gapFrom / BLOCK_BYTES) * BLOCK_BYTES;
      const last = Math.min(Math.ceil(gapTo / BLOCK_BYTES) * BLOCK_BYTES, this.fileInfo.size ?? Infinity);
      const bytes = await fetchRange(this.fileInfo.url, first, last - first, this.stats, this.options);
      this.#keep(first, bytes.subarray(0, last - first), last - first);
    }
    // Only what is held without a hole from `position` on counts (a server may answer short).
    let covered = position;
    for (const { start, bytes } of this.#segments) if (start <= covered) covered = Math.max(covered, start + bytes.length);
    const end = Math.min(to, covered, this.fileInfo.size ?? this.#end ?? Infinity);
    const out = new Uint8Array(Math.max(0, end - position));
    for (const { start, bytes } of this.#segments) {
      const from = Math.max(start, position);
      const until = Math.min(start + bytes.length, end);
      if (from < until) out.set(bytes.subarray(from - start, until - start), from - position);
    }
    return out;
  }
}

export type RangeSource = RangeTokenizer;

/** The plain range source: one request per read of the tag reader. */
export const openRangeSource = (url: string, options: RangeOptions = {}): Promise<RangeSource> => UnbufferedRangeSource.open(url, options);

/** The block range source: the probe brings the first 256 KiB, later reads whole 64 KiB blocks. */
export const openBlockRangeSource = (url: string, options: RangeOptions = {}): Promise<RangeSource> => BlockRangeSource.open(url, options);
