// Offline copies against a loopback media server: the queue and its drain, skipped and failed
// tracks, the album's record, the stored queue across a restart, removal, and the files written
// into the real "tracks" folder of the native stand-in.
import { createServer, type Server } from 'node:http';
import { existsSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import type { AddressInfo } from 'node:net';
import path from 'node:path';
import { setMaxListeners } from 'node:events';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';

type Downloads = typeof import('./downloads.svelte');
type Db = typeof import('$db');
type Fixtures = typeof import('./testing/fixtures');

/** Each file's bytes: its name repeated, so a copy shows where it came from. */
const body = (name: string) => Buffer.from(`${name}|`.repeat(2000));
let server: Server;
let base = '';
const requests: string[] = [];
/** The progress of the album being copied, as it stood at each request. */
const progressAtRequest: number[] = [];
const missing = new Set<string>();

beforeAll(async () => {
  server = createServer((req, res) => {
    const name = decodeURIComponent(new URL(req.url!, 'http://x').pathname).split('/').pop()!;
    requests.push(name);
    progressAtRequest.push(dl.albumDownloadQueue[0]?.progress ?? -1);
    if (missing.has(name)) return void res.writeHead(404).end('not found');
    res.writeHead(200, { 'content-type': 'audio/flac' }).end(body(name));
  });
  await new Promise<void>((ok) => server.listen(0, '127.0.0.1', ok));
  base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
});
afterAll(() => new Promise((ok) => server.close(ok)));

/** The page the modules run in: a window whose unload the tests can raise. */
const page = new EventTarget();
setMaxListeners(100, page); // every fresh start of the modules adds its unload listener
Object.assign(globalThis, { window: globalThis, addEventListener: page.addEventListener.bind(page), removeEventListener: page.removeEventListener.bind(page) });

let dl: Downloads;
let db: Db;
let fixtures: Fixtures;
let host: { dispose(): void; appLocalData: string };
let events: Array<[string, unknown]>;

/** A fresh program over what localStorage and the database hold now. */
async function boot({ keepDatabase = false } = {}): Promise<void> {
  vi.resetModules();
  vi.doMock('$shell/analytics', async (original) => ({
    ...(await original<typeof import('$shell/analytics')>()),
    captureEvent: async (name: string, properties: unknown) => void events.push([name, properties])
  }));
  const { freshMusicDb } = await import('$db/testing/reset');
  const { installNativeHost } = await import('$db/testing/native-host');
  host?.dispose();
  host = installNativeHost();
  // The database outlives a restart; a fresh program otherwise starts from an empty one.
  if (!keepDatabase) await freshMusicDb();
  db = await import('$db');
  await db.openMusicDb();
  await db.loadLibraryRegistry({ reload: true });
  (await import('$library_sources/smb-proxy.svelte')).setSmbProxyBaseUrl(base);
  await db.createAppDataDirs();
  fixtures = await import('./testing/fixtures');
  dl = await import('./downloads.svelte');
}

const tracksDir = () => path.join(host.appLocalData, 'tracks');
const copyOf = (trackId: string) => path.join(tracksDir(), trackId);
const smbAlbum = (count: number, libraryId = 'smb-lib') => fixtures.seedAlbum({ libraryId, type: 'smb', lanAvailable: true }, count, (n) => `Music/${libraryId} ${n}.flac`);
const downloads = async () => (await db.musicDb.downloads.toArray()).map((r) => `${r.type}:${r.itemId}`).sort();
const logged = (spy: ReturnType<typeof vi.spyOn>, start: string) => spy.mock.calls.filter((c: unknown[]) => String(c[0]).startsWith(start));

let warn: ReturnType<typeof vi.spyOn>;
let error: ReturnType<typeof vi.spyOn>;
beforeEach(async () => {
  localStorage.clear();
  requests.length = 0;
  progressAtRequest.length = 0;
  missing.clear();
  events = [];
  for (const level of ['info', 'debug', 'log'] as const) vi.spyOn(console, level).mockImplementation(() => {});
  warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
  error = vi.spyOn(console, 'error').mockImplementation(() => {});
  await boot();
});
afterEach(() => {
  vi.restoreAllMocks();
  vi.doUnmock('$shell/analytics');
});

describe('keeping an album offline', () => {
  it('copies each track byte for byte, one after the other, then marks the album', async () => {
    const album = await smbAlbum(3);
    const queued = dl.queueAlbumDownload(album.albumId, album.tracks);
    expect(dl.offlineToggleState(album.albumId, false)).toBe('queue');
    await queued;
    expect(progressAtRequest).toEqual([0, 33, 67]);
    for (const t of album.tracks) expect(readFileSync(copyOf(t.trackId))).toEqual(body(`smb-lib ${t.track.no}.flac`));
    expect(requests).toEqual(['smb-lib 1.flac', 'smb-lib 2.flac', 'smb-lib 3.flac']);
    expect(await downloads()).toEqual([`album:${album.albumId}`, ...album.tracks.map((t) => `track:${t.trackId}`)].sort());
    expect(dl.albumDownloadQueue).toEqual([]);
    expect(dl.downloadInProgress()).toBe(false);
    expect(dl.offlineToggleState(album.albumId, true)).toBe('yes');
    expect(events).toEqual([['album_download_completed', { total: 3, downloaded: 3, skipped: 0, failed: 0 }]]);
    expect(logged(warn, 'DOWNLOAD ALBUM | INCOMPLETE |')).toEqual([]);
  });

  it('nine of ten tracks: nine track rows, no album row, the button back to "no"', async () => {
    const album = await smbAlbum(10);
    missing.add('smb-lib 7.flac');
    let progressAtEnd: number | undefined;
    warn.mockImplementation((line: unknown) => {
      if (String(line).startsWith('DOWNLOAD ALBUM | INCOMPLETE |')) progressAtEnd = dl.albumDownloadProgress(album.albumId);
    });
    await dl.queueAlbumDownload(album.albumId, album.tracks);
    expect(progressAtEnd).toBe(100);
    const failed = album.tracks[6];
    expect(await downloads()).toEqual(album.tracks.filter((t) => t !== failed).map((t) => `track:${t.trackId}`).sort());
    expect(existsSync(copyOf(failed.trackId))).toBe(false);
    expect(readdir()).toEqual(album.tracks.filter((t) => t !== failed).map((t) => t.trackId).sort());
    expect(dl.offlineToggleState(album.albumId, false)).toBe('no');
    expect(logged(error, `DOWNLOAD ALBUM | TRACK FAILED | ${failed.title} (${failed.trackId})`)).toHaveLength(1);
    expect(logged(warn, 'DOWNLOAD ALBUM | INCOMPLETE |')[0][1]).toEqual({ total: 10, downloaded: 9, skipped: 0, failed: 1 });
    expect(events).toEqual([['album_download_completed', { total: 10, downloaded: 9, skipped: 0, failed: 1 }]]);

    // Pressed again once the file is there: only the missing track is fetched.
    missing.clear();
    requests.length = 0;
    await dl.queueAlbumDownload(album.albumId, album.tracks);
    expect(requests).toEqual(['smb-lib 7.flac']);
    expect(await downloads()).toContain(`album:${album.albumId}`);
  });

  it('an album whose tracks are all stored: every track skipped, the incomplete warning, and the album row', async () => {
    const album = await smbAlbum(2);
    mkdirSync(tracksDir(), { recursive: true });
    for (const t of album.tracks) {
      writeFileSync(copyOf(t.trackId), 'stored');
      await db.musicDb.downloads.put({ itemId: t.trackId, type: 'track', offlineAt: '2024-01-01T00:00:00.000Z' });
    }
    await dl.queueAlbumDownload(album.albumId, album.tracks);
    expect(requests).toEqual([]);
    expect(logged(warn, 'DOWNLOAD ALBUM | INCOMPLETE |')[0][1]).toEqual({ total: 2, downloaded: 0, skipped: 2, failed: 0 });
    expect(events).toEqual([['album_download_completed', { total: 2, downloaded: 0, skipped: 2, failed: 0 }]]);
    expect(await downloads()).toContain(`album:${album.albumId}`);
  });

  it('an empty album gets its row at once', async () => {
    await dl.queueAlbumDownload('alb-empty', []);
    expect(await downloads()).toEqual(['album:alb-empty']);
  });

  it('an album queued twice is copied once; a second album queued meanwhile follows it', async () => {
    const first = await smbAlbum(3, 'lib-a');
    const second = await smbAlbum(2, 'lib-b');
    const drained = dl.queueAlbumDownload(first.albumId, first.tracks);
    let settledAtOnce = false;
    const again = dl.queueAlbumDownload(first.albumId, first.tracks).then(() => (settledAtOnce = dl.albumDownloadQueue.length > 0));
    const other = dl.queueAlbumDownload(second.albumId, second.tracks);
    expect(dl.albumDownloadQueue.map((d) => d.albumId)).toEqual([first.albumId, second.albumId]);
    await Promise.all([again, other]);
    expect(settledAtOnce).toBe(true);
    await drained;
    expect(requests).toEqual(['lib-a 1.flac', 'lib-a 2.flac', 'lib-a 3.flac', 'lib-b 1.flac', 'lib-b 2.flac']);
  });

  it('a folder library\'s track is refused with a message, not passed to the download facility', async () => {
    const album = await fixtures.seedAlbum({ libraryId: 'folder', type: 'filesystem', pathAvailable: true }, 1, () => '/music/a.flac');
    await dl.queueAlbumDownload(album.albumId, album.tracks);
    const [failure] = logged(error, 'DOWNLOAD ALBUM | TRACK FAILED |');
    expect((failure[1] as Error).message).toBe('Cannot keep track "Track 1" offline: its file is already on this computer.');
    expect(await downloads()).toEqual([]);
  });

  it('albumDownloadProgress of an album not queued throws', () => {
    expect(() => dl.albumDownloadProgress('alb-x')).toThrow('Album alb-x not in download queue');
  });
});

function readdir(): string[] {
  return existsSync(tracksDir()) ? readdirSync(tracksDir()).sort() : [];
}

describe('the stored queue', () => {
  it('holds albums and tracks without progress, written when the page unloads, and read back with progress 0', async () => {
    dl.albumDownloadQueue.push({ albumId: 'alb-x', tracks: [{ trackId: 'x-1', title: 'X', sourceRef: 'x' }], progress: 40 });
    page.dispatchEvent(new Event('beforeunload'));
    expect(JSON.parse(localStorage.getItem('downloadQueue')!)).toEqual([{ albumId: 'alb-x', tracks: [{ trackId: 'x-1', title: 'X', sourceRef: 'x' }] }]);
    await boot({ keepDatabase: true });
    expect(dl.albumDownloadQueue).toEqual([{ albumId: 'alb-x', tracks: [{ trackId: 'x-1', title: 'X', sourceRef: 'x' }], progress: 0 }]);
  });

  it('two albums queued before a restart are both copied after it, in their order', async () => {
    const first = await smbAlbum(2, 'lib-a');
    const second = await smbAlbum(2, 'lib-b');
    localStorage.setItem('downloadQueue', JSON.stringify([{ albumId: first.albumId, tracks: first.tracks }, { albumId: second.albumId, tracks: second.tracks }]));
    await boot({ keepDatabase: true });
    expect(dl.albumDownloadQueue.map((d) => [d.albumId, d.progress])).toEqual([[first.albumId, 0], [second.albumId, 0]]);
    await dl.resumeDownloads();
    expect(requests).toEqual(['lib-a 1.flac', 'lib-a 2.flac', 'lib-b 1.flac', 'lib-b 2.flac']);
    expect(await downloads()).toEqual(expect.arrayContaining([`album:${first.albumId}`, `album:${second.albumId}`]));
    // Saved half a second after the last album left the queue.
    await vi.waitFor(() => expect(JSON.parse(localStorage.getItem('downloadQueue') ?? 'null')).toEqual([]), { timeout: 5000 });
  });

  it('an unreadable stored queue starts empty', async () => {
    localStorage.setItem('downloadQueue', '{not json');
    await boot({ keepDatabase: true });
    expect(dl.albumDownloadQueue).toEqual([]);
  });
});

describe('removal', () => {
  it('removes files and records; a copy deleted by hand is fetched again, and its removal counts as failed', async () => {
    const album = await smbAlbum(3);
    await dl.queueAlbumDownload(album.albumId, album.tracks);
    const [gone] = album.tracks;
    rmSync(copyOf(gone.trackId));

    // The album record is still there, so pressing the button again would ask to remove; the
    // next copy of the album (after removal of its record) fetches the lost file again.
    await db.musicDb.downloads.delete(album.albumId);
    requests.length = 0;
    await dl.queueAlbumDownload(album.albumId, album.tracks);
    expect(requests).toEqual([`smb-lib 1.flac`]);
    expect(readFileSync(copyOf(gone.trackId))).toEqual(body('smb-lib 1.flac'));

    rmSync(copyOf(gone.trackId));
    const summary = await dl.removeOfflineTracks(album.tracks);
    expect(summary).toEqual({
      removed: 2, failed: 1,
      results: [{ trackId: gone.trackId, offline: 'yes' }, ...album.tracks.slice(1).map((t) => ({ trackId: t.trackId, offline: 'no' }))]
    });
    expect(logged(warn, `REMOVE TRACK | FAILED | ${gone.trackId}`)).toHaveLength(1);
    expect(await downloads()).toEqual([`album:${album.albumId}`, `track:${gone.trackId}`].sort());
    expect(readdir()).toEqual([]);
  });
});
