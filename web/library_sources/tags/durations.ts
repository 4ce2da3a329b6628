// Durations the tag reader cannot give from a file's head: an Ogg stream's (Opus, Vorbis) comes
// from the granule position of its last page, a WAV file's from its header's byte rate and data
// size. And the plausibility check every duration passes: a corrupt header can claim millions
// of seconds, which is taken as no duration at all.

/** Random access to one file's bytes; fewer bytes than asked only at its end. */
export interface ByteReader {
  size?: number;
  bytes(position: number, length: number): Promise<Uint8Array>;
}

/** A whole file, or its head, held in memory. */
export function bufferReader(buffer: Uint8Array, size?: number): ByteReader {
  return { size, bytes: async (position, length) => buffer.subarray(position, position + length) };
}

/** Longer than any recording a music player meets; a header claiming more is corrupt. */
export const MAX_SECONDS = 7 * 24 * 3600;
/**
 * Fewer bytes per second than even digital silence in FLAC takes (about 170): a duration that
 * would need fewer is a header's nonsense, not the file's length.
 */
export const MIN_BYTES_PER_SECOND = 8;

/** The duration when it can be true of a file of this size; else none. */
export function plausibleDuration(seconds: unknown, size?: number): number | undefined {
  if (typeof seconds !== 'number' || !Number.isFinite(seconds) || seconds < 0 || seconds > MAX_SECONDS) return undefined;
  if (size !== undefined && size > 0 && seconds * MIN_BYTES_PER_SECOND > size) return undefined;
  return seconds;
}

const ascii = (bytes: Uint8Array, at: number, length: number) => String.fromCharCode(...bytes.subarray(at, at + length));
const view = (bytes: Uint8Array) => new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);

// ---- Ogg ----

/** The longest page Ogg allows: 27 header bytes, 255 lacing values, 255 segments of 255 bytes. */
export const MAX_OGG_PAGE_BYTES = 27 + 255 + 255 * 255;
const SHORT_TAIL_BYTES = 8 * 1024;

const CRC_TABLE = (() => {
  const table = new Uint32Array(256);
  for (let i = 0; i < 256; i++) {
    let r = i << 24;
    for (let bit = 0; bit < 8; bit++) r = r & 0x80000000 ? (r << 1) ^ 0x04c11db7 : r << 1;
    table[i] = r >>> 0;
  }
  return table;
})();

/** Whether the page at `at` is whole within `bytes` and its checksum holds. */
function isWholePage(bytes: Uint8Array, at: number): boolean {
  if (at + 27 > bytes.length) return false;
  const segments = bytes[at + 26];
  if (at + 27 + segments > bytes.length) return false;
  let length = 27 + segments;
  for (let i = 0; i < segments; i++) length += bytes[at + 27 + i];
  if (at + length > bytes.length) return false;
  const stored = view(bytes).getUint32(at + 22, true);
  let crc = 0;
  for (let i = 0; i < length; i++) {
    const byte = i >= 22 && i < 26 ? 0 : bytes[at + i];
    crc = ((crc << 8) ^ CRC_TABLE[((crc >>> 24) ^ byte) & 0xff]) >>> 0;
  }
  return crc === stored;
}

const isPageStart = (bytes: Uint8Array, at: number) =>
  bytes[at] === 0x4f && bytes[at + 1] === 0x67 && bytes[at + 2] === 0x67 && bytes[at + 3] === 0x53 && bytes[at + 4] === 0;

/** The granule position of the last whole page of stream `serial` in `bytes`, when one ends a packet. */
export function lastGranulePosition(bytes: Uint8Array, serial: number): bigint | undefined {
  for (let at = bytes.length - 27; at >= 0; at--) {
    if (!isPageStart(bytes, at) || view(bytes).getUint32(at + 14, true) !== serial || !isWholePage(bytes, at)) continue;
    const granule = view(bytes).getBigInt64(at + 6, true);
    if (granule >= 0n) return granule;
  }
  return undefined;
}

interface OggStreamHead {
  serial: number;
  /** Samples per second of the granule positions. */
  rate?: number;
  /** Samples to drop at the start (Opus's pre-skip). */
  preSkip: number;
}

/** The first page's stream and the clock of its granule positions. */
export function oggStreamHead(head: Uint8Array, sampleRate?: number): OggStreamHead | undefined {
  if (head.length < 28 || !isPageStart(head, 0)) return undefined;
  const serial = view(head).getUint32(14, true);
  const packet = head.subarray(27 + head[26]);
  if (packet.length >= 12 && ascii(packet, 0, 8) === 'OpusHead') return { serial, rate: 48000, preSkip: view(packet).getUint16(10, true) };
  if (packet.length >= 16 && packet[0] === 1 && ascii(packet, 1, 6) === 'vorbis') return { serial, rate: view(packet).getUint32(12, true), preSkip: 0 };
  return { serial, rate: sampleRate, preSkip: 0 };
}

/** An Ogg file's duration from its last page: one read of the file's end. */
export async function oggDuration(reader: ByteReader, sampleRate?: number): Promise<number | undefined> {
  if (reader.size === undefined) return undefined;
  const stream = oggStreamHead(await reader.bytes(0, 27 + 255 + 64), sampleRate);
  if (!stream?.rate) return undefined;
  // The last page is mostly short and within what a reader of trailing tags fetched already;
  // only when it is not there is the longest a page can be read.
  let granule: bigint | undefined;
  for (const span of [SHORT_TAIL_BYTES, MAX_OGG_PAGE_BYTES]) {
    const from = Math.max(0, reader.size - span);
    granule = lastGranulePosition(await reader.bytes(from, reader.size - from), stream.serial);
    if (granule !== undefined || from === 0) break;
  }
  if (granule === undefined) return undefined;
  const samples = Number(granule) - stream.preSkip;
  return samples >= 0 ? samples / stream.rate : undefined;
}

// ---- WAV ----

/** Chunk headers walked before the data chunk at most (a RIFF file holds a handful). */
const MAX_WAV_CHUNKS = 64;
/** Data sizes that writers leave when they could not go back to fill them in. */
const UNKNOWN_DATA_SIZES = new Set([0, 0xffffffff]);

/** A WAV file's duration: its data size over the byte rate of its "fmt " chunk. */
export async function wavDuration(reader: ByteReader): Promise<number | undefined> {
  const riff = await reader.bytes(0, 12);
  if (riff.length < 12 || ascii(riff, 0, 4) !== 'RIFF' || ascii(riff, 8, 4) !== 'WAVE') return undefined;
  let byteRate: number | undefined;
  let at = 12;
  for (let chunk = 0; chunk < MAX_WAV_CHUNKS; chunk++) {
    // The chunk's id and size, and for "fmt " its format, channels, sample rate and byte rate.
    const header = await reader.bytes(at, 20);
    if (header.length < 8) return undefined;
    const id = ascii(header, 0, 4);
    const size = view(header).getUint32(4, true);
    if (id === 'fmt ' && header.length >= 20) byteRate = view(header).getUint32(16, true);
    if (id === 'data') {
      if (!byteRate) return undefined;
      const start = at + 8;
      const left = reader.size === undefined ? undefined : Math.max(0, reader.size - start);
      const dataSize = UNKNOWN_DATA_SIZES.has(size) ? left : left === undefined ? size : Math.min(size, left);
      return dataSize === undefined ? undefined : dataSize / byteRate;
    }
    // Chunks are padded to an even length.
    at += 8 + size + (size % 2);
  }
  return undefined;
}
