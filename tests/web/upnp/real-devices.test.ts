// The UPnP client against real devices on a private LAN: minidlna as the media server and
// gmediarender as an AVTransport renderer, both in one network namespace for the whole file.
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { createHttpClient, mapNativeHttpError, type Transport } from '$shell/http';
import {
  avTransportError, buildDidlItem, createUpnpDevice, createUpnpTransport, mediaServerType, musicAlbumClass, musicTrackClass,
  parseBrowseResult, parseDidlItem, type BrowseItem, type UpnpDevice, type UpnpTransport
} from '$playback/upnp';
import { startLanRig, until, type LanRig } from '../helpers/lan-rig';

const SERVER_PORT = 8200;
const RENDERER_PORT = 49494;
const RENDERER_UUID = '0f3e2c1a-1111-4222-8333-444455556666';
const BULK_TRACKS = 200;
const ALBUM_TITLES = ['1984', 'Rock & Roll <Live>', 'Été "d\'or"'];

function tone(file: string, tags: Record<string, string>) {
  const metadata = Object.entries(tags).flatMap(([k, v]) => ['-metadata', `${k}=${v}`]);
  execFileSync('ffmpeg', ['-loglevel', 'error', '-f', 'lavfi', '-i', 'sine=frequency=440:duration=1', ...metadata, file]);
}

/** A library with one album titled 1984 and a folder of 200 more tracks, and the two devices' set-up. */
function devices(folder: string) {
  const album = path.join(folder, 'music', 'Tom & Jerry - 1984');
  const bulk = path.join(folder, 'music', 'Bulk');
  mkdirSync(album, { recursive: true });
  mkdirSync(bulk, { recursive: true });
  mkdirSync(path.join(folder, 'db'));
  ALBUM_TITLES.forEach((title, i) =>
    tone(path.join(album, `0${i + 1}.mp3`), { title, artist: 'Tom & Jerry', album_artist: 'Tom & Jerry', album: '1984', track: `${i + 1}/3` })
  );
  tone(path.join(bulk, 'base.mp3'), { title: 'Bulk & <more>', artist: 'Various "Artists"', album: 'Bulk' });
  for (let i = 1; i < BULK_TRACKS; i++) copyFileSync(path.join(bulk, 'base.mp3'), path.join(bulk, `${String(i).padStart(3, '0')}.mp3`));
  const conf = path.join(folder, 'minidlna.conf');
  writeFileSync(conf, [
    `media_dir=A,${path.join(folder, 'music')}`, `db_dir=${path.join(folder, 'db')}`, `log_dir=${folder}`, `port=${SERVER_PORT}`,
    'network_interface=v0', 'friendly_name=Test Library', 'inotify=no', ''
  ].join('\n'));
  return [
    { name: 'minidlna', command: 'minidlnad', args: ['-S', '-f', conf, '-P', path.join(folder, 'minidlna.pid'), '-R'] },
    {
      name: 'gmediarender', command: 'gmediarender',
      args: ['-I', 'v0', '-p', String(RENDERER_PORT), '-f', 'Test Renderer', '-u', RENDERER_UUID, '--gstout-audiopipe', 'audioconvert ! fakesink sync=true']
    }
  ];
}

let rig: LanRig;
let http: UpnpTransport;
const answers: string[] = [];
const browseArgs = (ObjectID: string, RequestedCount = 200) =>
  ({ ObjectID, BrowseFlag: 'BrowseDirectChildren', Filter: '*', StartingIndex: 0, RequestedCount, SortCriteria: '' });

beforeAll(async () => {
  rig = await startLanRig({ ports: [SERVER_PORT, RENDERER_PORT], services: devices });
  // Every answer body is kept, to look at what the server really sent.
  const recording: Transport = async (url, init) => {
    const response = await rig.transport(url, init);
    answers.push(await response.clone().text());
    return response;
  };
  http = createUpnpTransport(createHttpClient(recording, mapNativeHttpError));
  // Ready once the server has indexed every file.
  const probe = createUpnpDevice({ url: `http://${rig.address}:${SERVER_PORT}/rootDesc.xml`, http });
  await until('the media server\'s index', async () => {
    const outputs = await probe.callAction('ContentDirectory', 'Browse', browseArgs('1$4', 1));
    return outputs.TotalMatches === String(ALBUM_TITLES.length + BULK_TRACKS) ? outputs : undefined;
  });
  await until('the renderer', () => createUpnpDevice({ url: `http://${rig.address}:${RENDERER_PORT}/description.xml`, http }).getDeviceDescription());
}, 120000);

afterAll(async () => {
  await rig?.stop();
});

describe('minidlna', () => {
  let server: UpnpDevice;
  const browse = (id: string, count?: number) => server.callAction('ContentDirectory', 'Browse', browseArgs(id, count));
  beforeAll(() => {
    server = createUpnpDevice({ url: `http://${rig.address}:${SERVER_PORT}/rootDesc.xml`, http });
  });

  it('reads the device description with absolute service addresses', async () => {
    const description = await server.getDeviceDescription();
    expect(description).toMatchObject({
      deviceType: mediaServerType,
      friendlyName: 'Test Library',
      modelNumber: '1.3.0',
      UDN: expect.stringMatching(/^uuid:4d696e69-444c-164e-9d41-0200000000\d\d$/)
    });
    expect(description.services['urn:upnp-org:serviceId:ContentDirectory']).toEqual({
      serviceType: 'urn:schemas-upnp-org:service:ContentDirectory:1',
      SCPDURL: `http://${rig.address}:${SERVER_PORT}/ContentDir.xml`,
      controlURL: `http://${rig.address}:${SERVER_PORT}/ctl/ContentDir`,
      eventSubURL: `http://${rig.address}:${SERVER_PORT}/evt/ContentDir`
    });
    expect(description.icons[0].url).toBe(`http://${rig.address}:${SERVER_PORT}/icons/sm.png`);
  });

  it('browses down to an album titled 1984 and reads its tracks with names as text', async () => {
    const music = parseBrowseResult(await browse('1'));
    const albums = music.folders.find((f) => f.title === 'Album');
    expect(albums).toBeDefined();
    const album = parseBrowseResult(await browse(albums!.id)).folders.find((f) => f.title === '1984');
    expect(album).toMatchObject({ class: musicAlbumClass, parentID: albums!.id });

    const { items } = parseBrowseResult(await browse(album!.id));
    expect(items.map((i) => i.title)).toEqual(ALBUM_TITLES);
    const first = items[0] as BrowseItem & { res: Record<string, unknown> };
    expect(first).toMatchObject({ id: expect.any(String), parentID: album!.id, class: musicTrackClass, artist: 'Tom & Jerry', album: '1984' });
    expect(first.res).toMatchObject({
      '#text': expect.stringMatching(new RegExp(`^http://${rig.address}:${SERVER_PORT}/MediaItems/\\d+\\.mp3$`)),
      '@_size': expect.any(Number),
      '@_sampleFrequency': 44100,
      '@_duration': expect.stringMatching(/^0:00:01\.\d+$/)
    });
  });

  it('reads a Browse of 200 tracks whose answer holds thousands of entity references', async () => {
    const before = answers.length;
    const { items } = parseBrowseResult(await browse('1$4', BULK_TRACKS));
    expect(items).toHaveLength(BULK_TRACKS);
    expect(items.filter((i) => i.title === 'Bulk & <more>')).toHaveLength(BULK_TRACKS - ALBUM_TITLES.length);
    expect(items.find((i) => i.title === 'Bulk & <more>')?.artist).toBe('Various "Artists"');
    const references = answers.slice(before).join('').match(/&(?:lt|gt|amp|quot|apos|#\d+|#x[0-9a-f]+);/gi) ?? [];
    expect(references.length).toBeGreaterThan(5000);
  });

  it('answers faults with their codes, and refuses an action the service lacks without sending it', async () => {
    await expect(browse('no-such-object')).rejects.toMatchObject({
      code: 'EUPNP', message: 'EUPNP: No such object error', extra: { errorCode: 701, httpCode: 500 }
    });
    const before = answers.length;
    await expect(server.callAction('ContentDirectory', 'DestroyObject', { ObjectID: '1' })).rejects.toMatchObject({ code: 'ENOACTION' });
    await expect(server.callAction('AVTransport', 'Play', {})).rejects.toMatchObject({ code: 'ENOSERVICE' });
    expect(answers.length).toBe(before);
  });
});

describe('gmediarender', () => {
  let renderer: UpnpDevice;
  let href: string;
  beforeAll(async () => {
    renderer = createUpnpDevice({ url: `http://${rig.address}:${RENDERER_PORT}/description.xml`, http });
    const server = createUpnpDevice({ url: `http://${rig.address}:${SERVER_PORT}/rootDesc.xml`, http });
    const { items } = parseBrowseResult(await server.callAction('ContentDirectory', 'Browse', browseArgs('1$4', 1)));
    href = (items[0].res as { '#text': string })['#text'];
  });

  it('reads the renderer\'s description and its three services', async () => {
    const description = await renderer.getDeviceDescription();
    expect(description).toMatchObject({ deviceType: 'urn:schemas-upnp-org:device:MediaRenderer:1', friendlyName: 'Test Renderer', UDN: `uuid:${RENDERER_UUID}` });
    expect(Object.keys(description.services).sort()).toEqual([
      'urn:upnp-org:serviceId:AVTransport', 'urn:upnp-org:serviceId:ConnectionManager', 'urn:upnp-org:serviceId:RenderingControl'
    ]);
  });

  it('sets and reads the volume through RenderingControl', async () => {
    expect(await renderer.callAction('RenderingControl', 'SetVolume', { InstanceID: 0, Channel: 'Master', DesiredVolume: 37 })).toEqual({});
    expect(await renderer.callAction('RenderingControl', 'GetVolume', { InstanceID: 0, Channel: 'Master' })).toEqual({ CurrentVolume: '37' });
  });

  it('takes a track with our metadata and gives the same metadata back', async () => {
    const metadata = buildDidlItem(href, { title: '1984', artist: 'Tom & Jerry', album: '1984', codec: 'MP3' }, {
      contentType: 'audio/mpeg', player: 'Velmar-UPnP', playlist: 'CurrentQueue', device: 'desktop-t3st1'
    });
    await renderer.callAction('AVTransport', 'SetAVTransportURI', { InstanceID: 0, CurrentURI: href, CurrentURIMetaData: metadata });
    const media = await renderer.callAction('AVTransport', 'GetMediaInfo', { InstanceID: 0 });
    expect(media.CurrentURI).toBe(href);
    expect(parseDidlItem(media.CurrentURIMetaData)).toEqual({
      id: '0', parentID: '-1', title: '1984', class: musicTrackClass, type: musicTrackClass, artist: 'Tom & Jerry', album: '1984', codec: 'MP3',
      href, player: 'Velmar-UPnP', playlist: 'CurrentQueue', device: 'desktop-t3st1'
    });
    expect(await renderer.callAction('AVTransport', 'GetTransportInfo', { InstanceID: 0 })).toEqual({
      CurrentTransportState: 'STOPPED', CurrentTransportStatus: 'OK', CurrentSpeed: '1'
    });
  });

  it('answers a refused transition as a fault whose code the renderer clients name', async () => {
    const failure = await renderer.callAction('AVTransport', 'Pause', { InstanceID: 0 }).catch((e) => e);
    expect(failure).toMatchObject({ code: 'EUPNP', extra: { errorCode: 501, httpCode: 500 } });
    expect(failure.message).toMatch(/^EUPNP: Transition to PAUSE not allowed/);
    expect(avTransportError(failure.extra.errorCode).message).toBe('AVTransportError: 501 - Action Failed - the current state of the service prevents invoking that action');
  });
});
