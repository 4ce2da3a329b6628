// DLNA libraries against a real minidlna on a private LAN: its albums listed from "Album", an
// album of 250 tracks listed and imported whole, and a failing page that fails the scan without
// making albums look missing.
import { execFile } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { addLibrary, getAlbumTracks, loadLibraryRegistry, musicDb } from '$db';
import { freshMusicDb } from '$db/testing/reset';
import { createUpnpDevice } from '$playback/upnp';
import { startLanRig, until, type LanRig } from '../../../tests/web/helpers/lan-rig';
import { queueIngestJob, queueScanJob } from '../library-jobs';
import { installImportHost, type ImportHost } from '../testing/import-host';
import { listDlnaFolderItems, listDlnaFolders } from './dlna';

const run = promisify(execFile);
const PORT = 8200;
const LONG_ALBUM = 250;

/** 250 tracks of one album (each its own title and number), and a short album titled 1984. */
async function library(folder: string) {
  const long = path.join(folder, 'music', 'Long Album');
  const short = path.join(folder, 'music', 'Short');
  mkdirSync(long, { recursive: true });
  mkdirSync(short, { recursive: true });
  const base = path.join(folder, 'base.mp3');
  await run('ffmpeg', ['-loglevel', 'error', '-f', 'lavfi', '-i', 'sine=frequency=440:duration=1', '-c:a', 'libmp3lame', base]);
  const tag = (target: string, tags: Record<string, string>) =>
    run('ffmpeg', ['-loglevel', 'error', '-i', base, '-c', 'copy', ...Object.entries(tags).flatMap(([k, v]) => ['-metadata', `${k}=${v}`]), target]);
  const jobs = Array.from({ length: LONG_ALBUM }, (_, i) => () =>
    tag(path.join(long, `${String(i + 1).padStart(3, '0')}.mp3`), { title: `Part ${i + 1}`, track: `${i + 1}/${LONG_ALBUM}`, artist: 'Many', album_artist: 'Many', album: 'Long Album', date: '2012' })
  );
  jobs.push(() => tag(path.join(short, '01.mp3'), { title: 'Only', artist: 'Tom & Jerry', album_artist: 'Tom & Jerry', album: '1984', date: '1984' }));
  // A few at a time: each is a process of its own.
  await Promise.all(Array.from({ length: 8 }, async () => {
    while (jobs.length) await jobs.shift()!();
  }));
}

let rig: LanRig;
/** The server's UDN, the library's id. */
let LIBRARY_ID = '';
let host: ImportHost;
const descriptor = () => `http://${rig.address}:${PORT}/rootDesc.xml`;

let media = '';

beforeAll(async () => {
  media = mkdtempSync(path.join(tmpdir(), 'velmar-dlna-'));
  await library(media);
  rig = await startLanRig({
    ports: [PORT],
    services: (f) => {
      const conf = path.join(f, 'minidlna.conf');
      mkdirSync(path.join(f, 'db'));
      writeFileSync(conf, [`media_dir=A,${path.join(media, 'music')}`, `db_dir=${path.join(f, 'db')}`, `log_dir=${f}`, `port=${PORT}`, 'network_interface=v0', 'friendly_name=Test Library', 'inotify=no', ''].join('\n'));
      return [{ name: 'minidlna', command: 'minidlnad', args: ['-S', '-f', conf, '-P', path.join(f, 'minidlna.pid'), '-R'] }];
    }
  });
  await freshMusicDb();
  localStorage.clear();
  host = installImportHost({ socketFor: (url) => (url.hostname === rig.address ? path.join(rig.folder, `${url.port || 80}.sock`) : undefined) });
  await loadLibraryRegistry({ reload: true });
  const probe = createUpnpDevice({ url: descriptor() });
  await until('the media server\'s index', async () => {
    const outputs = await probe.callAction('ContentDirectory', 'Browse', { ObjectID: '1$4', BrowseFlag: 'BrowseDirectChildren', Filter: '*', StartingIndex: 0, RequestedCount: 1, SortCriteria: '' });
    return outputs.TotalMatches === String(LONG_ALBUM + 1) ? outputs : undefined;
  });
  const description = await probe.getDeviceDescription();
  LIBRARY_ID = description.UDN!;
  addLibrary({ ...description, libraryId: description.UDN, type: 'dlna', ip: rig.address, href: descriptor(), friendlyName: description.friendlyName, enabled: true });
  vi.spyOn(console, 'info').mockImplementation(() => {});
  vi.spyOn(console, 'debug').mockImplementation(() => {});
}, 180000);

afterAll(async () => {
  host?.dispose();
  await rig?.stop();
  rmSync(media, { recursive: true, force: true });
});

describe('DLNA listers against minidlna', () => {
  it('list the albums of the "Album" container', async () => {
    const { results } = await listDlnaFolders({ libraryId: LIBRARY_ID, type: 'dlna' });
    expect(results.map((f) => f.title).sort()).toEqual(['1984', 'Long Album']);
    for (const f of results) {
      expect(f.id).toMatch(/^1\$7\$\d+$/);
      expect(f).toEqual({ id: f.id, title: f.title, sourceId: f.id, path: f.id, libraryId: LIBRARY_ID, sourceType: 'dlna' });
    }
  });

  it('list all 250 tracks of an album, past the first page', async () => {
    const { results } = await listDlnaFolders({ libraryId: LIBRARY_ID, type: 'dlna' });
    const long = results.find((f) => f.title === 'Long Album')!;
    const items = await listDlnaFolderItems({ sourceId: long.sourceId, libraryId: LIBRARY_ID });
    expect(items).toHaveLength(LONG_ALBUM);
    expect(new Set(items.map((i) => i.sourceTrackId)).size).toBe(LONG_ALBUM);
    expect(items[0]).toMatchObject({ sourceType: 'dlna', class: 'object.item.audioItem.musicTrack', libraryId: LIBRARY_ID, parent: {} });
    expect(items[0].sourceRef).toMatch(/^\d+\.mp3$/);
    expect(items[0].href).toBe(`http://${rig.address}:${PORT}/MediaItems/${items[0].sourceRef}`);
  });

  it('scan and ingest the server: the 250-track album keeps every track; a later scan whose page fails marks nothing missing', async () => {
    const scan = await queueScanJob({ libraryId: LIBRARY_ID }).finished;
    expect(scan.result).toMatchObject({ scanned: { albums: 2 }, added: { albums: 2 } });
    const ingest = await queueIngestJob({ libraryId: LIBRARY_ID }).finished;
    expect([ingest.status, ingest.errors]).toEqual(['done', []]);
    const long = (await musicDb.albums.toArray()).find((a) => a.title === 'Long Album')!;
    expect(long.tracks).toBe(LONG_ALBUM);
    const tracks = await getAlbumTracks({ albumId: long.albumId });
    expect(tracks).toHaveLength(LONG_ALBUM);
    expect(tracks.map((t) => t.title).slice(0, 3)).toEqual(['Part 1', 'Part 2', 'Part 3']);
    expect(tracks[249]).toMatchObject({ title: 'Part 250', track: { no: 250, of: 250 }, duration: 1, sourceType: 'dlna' });
    expect((await musicDb.albums.toArray()).find((a) => a.title === '1984')).toMatchObject({ year: 1984, albumartist: 'Tom & Jerry' });

    // The server fails the "Album" container's Browse: the scan fails and the folders stay as they were.
    host.refuseRequest = (config) =>
      config.method === 'POST' && String(config.data).includes('<ObjectID>1$7</ObjectID>') ? 'request failed: connection reset by peer' : undefined;
    const failed = await queueScanJob({ libraryId: LIBRARY_ID }).finished;
    host.refuseRequest = undefined;
    expect(failed.status).toBe('failed');
    const folders = await musicDb.folders.toArray();
    expect(folders.map((f) => [f.state, f.synced])).toEqual([['pending', 2], ['pending', 2]]);
    expect((await musicDb.albums.toArray()).every((a) => a.resolutionStatus === undefined)).toBe(true);
  }, 120000);
});
