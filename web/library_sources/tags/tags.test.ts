import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { readFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import * as nodePath from 'node:path';
import { parseBuffer } from 'music-metadata';
import { EndOfStreamError } from 'strtok3';
import { UINT32_BE } from 'token-types';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { installImportHost, type ImportHost } from '../testing/import-host';
import { makeAudio } from '../testing/audio-fixtures';
import { startRangeServer, type RangeServer } from '../testing/range-server';
import { audioMimeByExtension, fileExtension } from './file-extension';
import { openBlockRangeSource, openRangeSource, RangeEndOfStream, sizeFromContentRange } from './range-source';
import { MAX_SECONDS, plausibleDuration, wavDuration, bufferReader } from './durations';
import { parseRangeSource, readTrackMetadata, readWavDuration } from './read-track-metadata';

let dir: string;
let server: RangeServer;
let host: ImportHost;

const FIXTURES = [
  { name: 'a.mp3', tags: { title: 'Song A', artist: 'Ann', album: 'First', track: '3/12', date: '1999' } },
  { name: 'b.flac', tags: { title: 'Song B', artist: 'Bob', album: 'Second', disc: '2/2', genre: 'Rock' } },
  { name: 'c.m4a', tags: { title: 'Song C', artist: 'Cy', album: 'Third' }, coverBytes: 30000 },
  { name: 'd.ogg', tags: { title: 'Song D', artist: 'Di', album: 'Fourth' } },
  { name: 'e.opus', tags: { title: 'Song E', artist: 'Ed', album: 'Fifth' }, seconds: 3 },
  { name: 'f.mp3', tags: { title: 'Song F', artist: 'Fay', album: 'Sixth' }, coverBytes: 30000, seconds: 4 }
];

beforeAll(async () => {
  dir = mkdtempSync(nodePath.join(tmpdir(), 'velmar-tags-'));
  for (const f of FIXTURES) makeAudio({ path: `${dir}/${f.name}`, tags: f.tags, coverBytes: f.coverBytes, seconds: f.seconds ?? 1 });
  makeAudio({ path: `${dir}/long.mp3`, seconds: 120, tags: { title: 'Long', artist: 'L', album: 'L' } });
  // Ogg streams longer than the first block of a range read, and a WAV file.
  makeAudio({ path: `${dir}/minute.opus`, seconds: 60, tags: { title: 'Opus', artist: 'O', album: 'O' } });
  makeAudio({ path: `${dir}/minute.ogg`, seconds: 60, tags: { title: 'Vorbis', artist: 'V', album: 'V' } });
  makeAudio({ path: `${dir}/tone.wav`, seconds: 2 });
  // An MP3 whose Info header claims 2^31 frames: about 56 million seconds.
  const corrupt = await readFile(makeAudio({ path: `${dir}/corrupt.mp3`, seconds: 5, tags: { title: 'Corrupt', artist: 'C', album: 'C' } }));
  corrupt.writeUInt32BE(0x80000000, corrupt.indexOf('Info') + 8);
  writeFileSync(`${dir}/corrupt.mp3`, corrupt);
  writeFileSync(`${dir}/empty.mp3`, '');
  server = await startRangeServer(dir);
});
afterAll(async () => {
  await server.close();
  rmSync(dir, { recursive: true, force: true });
});
beforeEach(() => {
  host = installImportHost();
  server.override = undefined;
  server.requests.length = 0;
});
afterEach(() => host.dispose());

const url = (name: string) => `${server.baseUrl}/${name}`;
/** What a reader result says that the import keeps. */
const kept = (m: Awaited<ReturnType<typeof parseBuffer>>) => {
  const { picture, ...common } = m.common;
  return { common: { ...common, pictures: picture?.map((p) => [p.format, p.data.length]) }, format: { ...m.format } };
};

describe('file extensions', () => {
  it.each([
    ['/music/Song.FLAC', 'flac', 'audio/flac'],
    ['C:\\music\\a.Mp3', 'mp3', 'audio/mpeg'],
    ['/music/a.b/track', '', 'Unknown audio extension: .'],
    ['/music/.flac', '', 'Unknown audio extension: .'],
    ['/music/x.wv', 'wv', 'Unknown audio extension: .wv'],
    ['/music/x.ape', 'ape', 'Unknown audio extension: .ape'],
    ['', '', 'Unknown audio extension: .']
  ])('%s', (path, extension, mime) => {
    expect(fileExtension(path)).toBe(extension);
    if (mime.startsWith('audio/')) expect(audioMimeByExtension(path)).toBe(mime);
    else expect(() => audioMimeByExtension(path)).toThrow(mime);
  });

  it('reads a size from a Content-Range, none from an unknown one', () => {
    expect(sizeFromContentRange('bytes 0-0/5242880')).toBe(5242880);
    expect(sizeFromContentRange('bytes 0-0/*')).toBeUndefined();
    expect(sizeFromContentRange(null)).toBeUndefined();
  });
});

describe('durations', () => {
  it.each([
    ['an ordinary track', 245.3, 5_000_000, 245.3],
    ['ten minutes of silence in FLAC, a few KiB', 600, 100_000, 600],
    ['56 million seconds in 5 MB', 56_000_000, 5_000_000, undefined],
    ['more than a week, size unknown', MAX_SECONDS + 1, undefined, undefined],
    ['a day, size unknown', 86_400, undefined, 86_400],
    ['negative', -1, 1000, undefined],
    ['not a number', Number.NaN, 1000, undefined],
    ['none', undefined, 1000, undefined]
  ])('%s', (_name, seconds, size, expected) => {
    expect(plausibleDuration(seconds, size)).toBe(expected);
  });

  /** A RIFF file of the given chunks, each padded to an even length. */
  const riff = (chunks: Array<[string, Uint8Array]>) => {
    const parts = chunks.flatMap(([id, body]) => {
      const head = Buffer.alloc(8);
      head.write(id, 0, 'ascii');
      head.writeUInt32LE(body.length, 4);
      return [head, Buffer.from(body), Buffer.alloc(body.length % 2)];
    });
    const body = Buffer.concat([Buffer.from('WAVE'), ...parts]);
    const head = Buffer.alloc(8);
    head.write('RIFF', 0, 'ascii');
    head.writeUInt32LE(body.length, 4);
    return new Uint8Array(Buffer.concat([head, body]));
  };
  const fmt = (byteRate: number) => {
    const b = Buffer.alloc(16);
    b.writeUInt16LE(1, 0);
    b.writeUInt16LE(2, 2);
    b.writeUInt32LE(44100, 4);
    b.writeUInt32LE(byteRate, 8);
    return new Uint8Array(b);
  };
  const data = (size: number) => new Uint8Array(size);

  it.each([
    ['fmt then data', riff([['fmt ', fmt(1000)], ['data', data(3000)]]), 3],
    ['an odd-sized chunk before fmt', riff([['LIST', data(7)], ['fmt ', fmt(1000)], ['data', data(2500)]]), 2.5],
    ['data before fmt', riff([['data', data(1000)], ['fmt ', fmt(1000)]]), undefined],
    ['no RIFF header', new Uint8Array(64), undefined],
    ['a zero byte rate', riff([['fmt ', fmt(0)], ['data', data(10)]]), undefined]
  ])('WAV: %s', async (_name, bytes, expected) => {
    expect(await wavDuration(bufferReader(bytes, bytes.length))).toBe(expected);
  });

  it('WAV: a data size left unwritten (0 or 0xFFFFFFFF) is the rest of the file when its size is known', async () => {
    for (const unknown of [0, 0xffffffff]) {
      const bytes = riff([['fmt ', fmt(1000)], ['data', data(4000)]]);
      new DataView(bytes.buffer).setUint32(40, unknown, true);
      expect(await wavDuration(bufferReader(bytes, bytes.length))).toBe(4);
      expect(await wavDuration(bufferReader(bytes))).toBeUndefined();
    }
  });
});

describe('range sources', () => {
  it('the block source reads exactly what the plain source and a local parse read, in far fewer requests', async () => {
    const figures: Record<string, [number, number]> = {};
    for (const { name } of FIXTURES) {
      const local = await parseBuffer(new Uint8Array(await readFile(`${dir}/${name}`)), { mimeType: audioMimeByExtension(name), size: (await readFile(`${dir}/${name}`)).length });
      const plain = await openRangeSource(url(name));
      const plainResult = await parseRangeSource(plain);
      const blocks = await openBlockRangeSource(url(name));
      const blockResult = await parseRangeSource(blocks);
      expect(kept(blockResult), name).toEqual(kept(plainResult));
      expect(kept(blockResult).common, name).toEqual(kept(local).common);
      figures[name] = [plain.stats.requests, blocks.stats.requests];
      expect(blocks.stats.requests, name).toBeLessThanOrEqual(4);
    }
    // The plain source asks once per read of the reader.
    expect(figures['c.m4a'][0]).toBeGreaterThan(figures['c.m4a'][1]);
  });

  it('fails a probe answered 404 or 416 (an empty file) with the status', async () => {
    for (const open of [openRangeSource, openBlockRangeSource]) {
      await expect(open(url('missing.mp3'))).rejects.toThrow(`Request failed for ${url('missing.mp3')} (status: 404)`);
      await expect(open(url('empty.mp3'))).rejects.toThrow(`Request failed for ${url('empty.mp3')} (status: 416)`);
    }
  });

  it('refuses a server that answers the probe with the whole file', async () => {
    server.override = (req, res) => (res.writeHead(200, { 'content-length': 3 }).end('abc'), true);
    for (const open of [openRangeSource, openBlockRangeSource]) {
      await expect(open(url('a.mp3'))).rejects.toThrow(`Server does not support Range requests for ${url('a.mp3')}`);
    }
  });

  it('reads on without a size when the probe gives none', async () => {
    const bytes = await readFile(`${dir}/a.mp3`);
    server.override = (req, res) => {
      const [, from, to] = /bytes=(\d+)-(\d+)/.exec(req.headers.range!)!.map(Number);
      const part = bytes.subarray(from, Math.min(to + 1, bytes.length));
      res.writeHead(206, { 'content-range': `bytes ${from}-${from + part.length - 1}/*`, 'content-type': 'audio/mpeg' }).end(part);
      return true;
    };
    for (const open of [openRangeSource, openBlockRangeSource]) {
      const source = await open(url('a.mp3'));
      expect(source.fileInfo.size).toBeUndefined();
      expect(source.fileInfo.mimeType).toBe('audio/mpeg');
      const result = await parseRangeSource(source);
      expect([result.common.title, result.common.track]).toEqual(['Song A', { no: 3, of: 12 }]);
    }
  });

  it('copies only the asked count of a longer answer, and a short answer ends in "End of stream"', async () => {
    const source = await openRangeSource(url('a.mp3'));
    server.override = (req, res) => (res.writeHead(206, { 'content-range': 'bytes 0-9/100' }).end('0123456789'), true);
    const four = new Uint8Array(4);
    expect(await source.readBuffer(four, { position: 0, length: 4 })).toBe(4);
    expect(new TextDecoder().decode(four)).toBe('0123');
    expect(source.position).toBe(4);
    server.override = (req, res) => (res.writeHead(206, { 'content-range': 'bytes 0-1/100' }).end('01'), true);
    expect(await source.peekBuffer(four, { position: 0, length: 4, mayBeLess: true })).toBe(2);
    const failure = await source.readToken(UINT32_BE, 0).catch((e) => e);
    expect(failure).toBeInstanceOf(EndOfStreamError);
    expect(failure).toBeInstanceOf(RangeEndOfStream);
    expect(failure.message).toBe('End of stream');
    await expect(source.ignore(-1)).rejects.toThrow('ignore length must be >= 0');
  });

  it('fails a read answered with anything but 206', async () => {
    const source = await openRangeSource(url('a.mp3'));
    server.override = (req, res) => (res.writeHead(200).end('whole'), true);
    await expect(source.readBuffer(new Uint8Array(4))).rejects.toThrow(`Range requests not supported (status 200) for ${url('a.mp3')}`);
  });
});

describe('readTrackMetadata', () => {
  it('reads a local file whole, an SMB file by ranges and a DLNA file as a stream', async () => {
    const local = await readTrackMetadata({ href: `file://${dir}/b.flac`, sourceType: 'filesystem' });
    const smb = await readTrackMetadata({ href: url('b.flac'), sourceType: 'smb' });
    const dlna = await readTrackMetadata({ href: url('b.flac'), sourceType: 'dlna' });
    for (const result of [local, smb, dlna]) expect([result.common.title, result.common.disk, result.format.codec]).toEqual(['Song B', { no: 2, of: 2 }, 'FLAC']);
    expect(server.requests.filter((r) => r.range).length).toBe(2);
  });

  /** Sixteen copies of a two-minute MP3 in a row: far more than the sockets between server and reader hold. */
  const longFile = async () => Buffer.concat(Array(16).fill(await readFile(`${dir}/long.mp3`)));

  /** Serves long.mp3 as a media server may: `ranges` answers a range with the rest of the file. */
  function pumpingServer(bytes: Buffer, ranges: boolean) {
    const seen = { sent: 0, closed: 0 };
    server.override = (req, res) => {
      if (!req.url!.includes('long')) return false;
      const from = ranges ? Number(/bytes=(\d+)-/.exec(req.headers.range ?? '')?.[1] ?? 0) : 0;
      res.writeHead(ranges ? 206 : 200, {
        'content-type': 'audio/mpeg',
        ...(ranges ? { 'content-range': `bytes ${from}-${bytes.length - 1}/${bytes.length}` } : {})
      });
      res.on('close', () => seen.closed++);
      let at = from;
      const pump = () => {
        while (at < bytes.length) {
          const piece = bytes.subarray(at, at + 16384);
          at += piece.length;
          seen.sent += piece.length;
          if (!res.write(piece)) return void res.once('drain', pump);
        }
        res.end();
      };
      pump();
      return true;
    };
    return seen;
  }

  it('reads a DLNA file by ranges and takes only the ranges of a server that answers the rest', async () => {
    const bytes = await longFile();
    const seen = pumpingServer(bytes, true);
    const result = await readTrackMetadata({ href: url('long.mp3'), sourceType: 'dlna' });
    expect([result.common.title, Math.round(result.format.duration!)]).toEqual(['Long', 120]);
    const requests = server.requests.filter((r) => r.url.includes('long')).length;
    await expect.poll(() => seen.closed).toBe(requests);
    expect(seen.sent).toBeLessThan(bytes.length / 4);
  });

  it('reads a DLNA file of a server that ignores ranges as one stream, stopped when the reader is done', async () => {
    const bytes = await longFile();
    const seen = pumpingServer(bytes, false);
    const result = await readTrackMetadata({ href: url('long.mp3'), sourceType: 'dlna' });
    expect(result.common.title).toBe('Long');
    await expect.poll(() => seen.closed).toBe(2);
    expect(seen.sent).toBeLessThan(bytes.length / 2);
    expect(server.requests.filter((r) => r.url.includes('long')).map((r) => !!r.range)).toEqual([true, false]);
  });

  const rounded = (m: { format: { duration?: number } }) => (m.format.duration === undefined ? undefined : Math.round(m.format.duration));
  const rangedRequests = (name: string) => server.requests.filter((r) => r.url.includes(name) && r.range).length;

  it('takes an Ogg stream\'s duration from its last page: read whole, and by ranges with at most one request for the end', async () => {
    for (const name of ['minute.opus', 'minute.ogg']) {
      const local = await readTrackMetadata({ href: `file://${dir}/${name}`, sourceType: 'filesystem' });
      const smb = await readTrackMetadata({ href: url(name), sourceType: 'smb' });
      const dlna = await readTrackMetadata({ href: url(name), sourceType: 'dlna' });
      expect([rounded(local), rounded(smb), rounded(dlna)], name).toEqual([60, 60, 60]);
      // Each ranged read: the probe with the first block, and at most one more for the end.
      expect(rangedRequests(name), name).toBeLessThanOrEqual(4);
    }
  });

  it('reads a WAV file\'s duration from its header alone: the head of a local file, one range of a remote one', async () => {
    expect(await readWavDuration({ href: `file://${dir}/tone.wav`, sourceType: 'filesystem' })).toBe(2);
    expect(await readWavDuration({ href: url('tone.wav'), sourceType: 'smb' })).toBe(2);
    expect(await readWavDuration({ href: url('tone.wav'), sourceType: 'dlna' })).toBe(2);
    expect(rangedRequests('tone.wav')).toBe(2);
    await expect(readWavDuration({ href: url('gone.wav'), sourceType: 'smb' })).rejects.toThrow(`Request failed for ${url('gone.wav')} (status: 404)`);
  });

  it('takes no duration from a header that claims millions of seconds', async () => {
    const local = await readTrackMetadata({ href: `file://${dir}/corrupt.mp3`, sourceType: 'filesystem' });
    const smb = await readTrackMetadata({ href: url('corrupt.mp3'), sourceType: 'smb' });
    for (const result of [local, smb]) expect([result.common.title, result.format.duration]).toEqual(['Corrupt', undefined]);
  });

  it('fails a DLNA answer outside 200-299, an unknown local extension and an unsupported address', async () => {
    await expect(readTrackMetadata({ href: url('missing.mp3'), sourceType: 'dlna' })).rejects.toThrow(`HTTP 404 for ${url('missing.mp3')}`);
    writeFileSync(`${dir}/x.wv`, 'wvpk');
    await expect(readTrackMetadata({ href: `file://${dir}/x.wv`, sourceType: 'filesystem' })).rejects.toThrow('Unknown audio extension: .wv');
    for (const href of ['ftp://host/a.mp3', '']) await expect(readTrackMetadata({ href, sourceType: 'smb' })).rejects.toThrow(/^Unsupported href \|$/);
  });
});
