// The renderer clients against real peers on a private LAN: two scripted OpenHome renderers (one
// standard, one with RenderingControl instead of Volume, decimal ids, a DeleteAll that never
// empties and a full playlist after two entries), gmediarender as an AVTransport renderer, and a
// small media server whose log shows what the renderers really fetched.
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { AvTransportClient } from '$playback/clients/avtransport-client';
import { createRendererClient } from '$playback/clients/factory';
import { createQueuePlayer } from '$playback/commands/queue-player';
import { OpenHomeClient } from '$playback/clients/openhome-client';
import { createHttpClient, mapNativeHttpError } from '$shell/http';
import { createUpnpDevice, createUpnpTransport, parseDidlItem, type UpnpTransport } from '$playback/upnp';
import { startLanRig, until, type LanRig } from '../helpers/lan-rig';

const FILES_PORT = 8300;
const OPENHOME = { port: 49500, control: 49501 };
const QUIRKY = { port: 49510, control: 49511 };
const GMR_PORT = 49494;
const fakes = fileURLToPath(new URL('../../fakes/', import.meta.url));

interface RendererState {
  state: string;
  currentId: number;
  position: number;
  volume: number;
  entries: { id: number; uri: string }[];
  fetches: { id: number; uri: string; status?: number; duration?: number; codec?: string; error?: string }[];
}

interface Action {
  at: number;
  event: string;
  service?: string;
  action?: string;
  args?: Record<string, string>;
  uri?: string;
  id?: number;
}

function tone(file: string, seconds: number, extra: string[] = []) {
  execFileSync('ffmpeg', ['-loglevel', 'error', '-f', 'lavfi', '-i', `sine=frequency=440:duration=${seconds}:sample_rate=8000`, ...extra, file]);
}

const OPTIONS_EXTRA = { deviceType: 'urn:av-openhome-org:device:Source:1', device: 'desktop-t3st1', player: 'Velmar-UPnP', playlist: 'CurrentQueue' };

let rig: LanRig;
let http: UpnpTransport;
/** Every SOAP body sent, to read the arguments a renderer was given. */
const sentBodies: string[] = [];
let media: string;
const address = () => rig.address;
const files = (name: string) => `http://${address()}:${FILES_PORT}/${name}`;
const state = async (control: number) => (await rig.http.get<RendererState>(`http://${address()}:${control}/state`)).data;
const events = (name: string): Action[] => rig.log(name).split('\n').filter(Boolean).map((l) => JSON.parse(l)).filter((e) => e.event);
const actionsOf = (name: string, since = 0) => events(name).filter((e) => e.event === 'ACTION').slice(since);
const mediaLog = () => rig.log('files').split('\n').filter(Boolean).map((l) => JSON.parse(l));

beforeAll(async () => {
  rig = await startLanRig({
    ports: [FILES_PORT, OPENHOME.port, OPENHOME.control, QUIRKY.port, QUIRKY.control, GMR_PORT],
    services: (folder) => {
      media = path.join(folder, 'media');
      mkdirSync(media);
      tone(path.join(media, '01.flac'), 2);
      tone(path.join(media, '02.mp3'), 2);
      tone(path.join(media, '03.ogg'), 2, ['-c:a', 'libvorbis']);
      tone(path.join(media, 'long.mp3'), 300);
      const node = process.execPath;
      const json = (o: object) => JSON.stringify({ address: '10.78.0.1', work: folder, ...o });
      return [
        { name: 'files', command: node, args: [path.join(fakes, 'static-files.mjs'), JSON.stringify({ address: '10.78.0.1', port: FILES_PORT, root: media })] },
        { name: 'openhome', command: node, args: [path.join(fakes, 'openhome-renderer.mjs'), json({ port: OPENHOME.port, controlPort: OPENHOME.control, name: 'Living Room' })] },
        {
          name: 'quirky', command: node,
          args: [path.join(fakes, 'openhome-renderer.mjs'), json({ port: QUIRKY.port, controlPort: QUIRKY.control, name: 'Kitchen', uuid: '5c0a7a1e-0000-4000-8000-000000000002', volumeService: false, decimalIds: true, stickyDeleteAll: true, refuseInsertAfter: 2 })]
        },
        {
          name: 'gmediarender', command: 'gmediarender',
          args: ['-I', 'v0', '-p', String(GMR_PORT), '-f', 'Test Renderer', '-u', '0f3e2c1a-1111-4222-8333-444455556677', '--gstout-audiopipe', 'audioconvert ! fakesink sync=true']
        }
      ];
    }
  });
  http = createUpnpTransport(createHttpClient(async (url, init) => {
    if (init.method === 'POST' && typeof init.body === 'string') sentBodies.push(init.body);
    return rig.transport(url, init);
  }, mapNativeHttpError));
  await until('the media server', () => rig.http.get(files('01.flac'), { headers: { Range: 'bytes=0-0' } }));
  await until('the OpenHome renderers', async () => (await state(OPENHOME.control)) && (await state(QUIRKY.control)));
  await until('gmediarender', () => createUpnpDevice({ url: `http://${address()}:${GMR_PORT}/description.xml`, http }).getDeviceDescription());
}, 120000);

afterAll(async () => {
  await rig?.stop();
});

const openHome = (port: number) => new OpenHomeClient(createUpnpDevice({ url: `http://${address()}:${port}/description.xml`, http }), OPTIONS_EXTRA);
const track = (name: string, fields: Record<string, unknown> = {}) => ({ trackId: `trk-${name}`, href: files(name), title: `Title ${name}`, artist: 'Tom & Jerry', album: 'Tones', ...fields });

describe('OpenHome client', () => {
  it('replaces the playlist: Stop, 200 ms, DeleteAll, inserts chained by their new ids, SeekId of the entry at index, Play; the renderer fetches that entry', async () => {
    const client = openHome(OPENHOME.port);
    const before = actionsOf('openhome').length;
    const items = [
      track('01.flac', { codec: 'FLAC', container: 'FLAC' }),
      track('02.mp3', { codec: 'MPEG 1 Layer 3', container: 'MPEG' }),
      track('03.ogg', { codec: 'Vorbis I', container: 'Ogg' })
    ];
    await client.setPlaylist(items, 1, true);
    const sent = actionsOf('openhome', before);
    expect(sent.map((a) => a.action)).toEqual(['Stop', 'DeleteAll', 'Insert', 'Insert', 'Insert', 'SeekId', 'Play']);
    expect(sent[1].at - sent[0].at).toBeGreaterThanOrEqual(195);
    const { entries } = await state(OPENHOME.control);
    expect(entries.map((e) => e.uri)).toEqual(items.map((i) => i.href));
    expect(sent.slice(2, 5).map((a) => a.args!.AfterId)).toEqual(['0', String(entries[0].id), String(entries[1].id)]);
    expect(sent[5].args).toEqual({ Value: String(entries[1].id) });
    // Each track is announced with its own type, the streaming features and who queued it.
    const protocol = (a: Action) => /protocolInfo="([^"]*)"/.exec(a.args!.Metadata)![1];
    expect(sent.slice(2, 5).map(protocol)).toEqual(['audio/flac', 'audio/mpeg', 'audio/ogg'].map((t) => `http-get:*:${t}:DLNA.ORG_OP=01;DLNA.ORG_CI=0;DLNA.ORG_FLAGS=41500000000000000000000000000000`));
    expect(parseDidlItem(sent[3].args!.Metadata)).toMatchObject({ title: 'Title 02.mp3', href: files('02.mp3'), player: 'Velmar-UPnP', playlist: 'CurrentQueue', device: 'desktop-t3st1' });

    const played = await until('the renderer playing entry 2', async () => {
      const s = await state(OPENHOME.control);
      const fetched = s.fetches.find((f) => f.id === entries[1].id && f.duration);
      return s.state === 'Playing' && fetched ? fetched : undefined;
    });
    expect(played).toMatchObject({ uri: files('02.mp3'), status: 200, codec: 'mp3' });
    expect(played.duration).toBeCloseTo(2, 0);
    expect(mediaLog().some((r) => r.path === '/02.mp3' && r.method === 'GET')).toBe(true);
    expect(await client.getTransportInfo()).toEqual({ CurrentTransportState: 'PLAYING', CurrentTransportStatus: 'OK', CurrentSpeed: '1' });
    // It moves on by itself: entry 3 follows once entry 2 is over, and the client reads it as current.
    await until('the renderer moving on to entry 3', async () => ((await client.getPlaylist()).currentId === entries[2].id ? true : undefined));
    const media = await client.getMediaInfo();
    expect(media).toMatchObject({ player: 'Velmar-UPnP', playlist: 'CurrentQueue', device: 'desktop-t3st1', current: { title: 'Title 03.ogg', href: files('03.ogg') } });
    expect(media.current).not.toHaveProperty('player');
  });

  it('reads the playlist from base64 and from decimal ids alike, with the current id only when listed', async () => {
    const standard = openHome(OPENHOME.port);
    const quirky = openHome(QUIRKY.port);
    await standard.setPlaylist([track('01.flac'), track('02.mp3')], 0, false);
    await quirky.setPlaylist([track('01.flac'), track('02.mp3')], 0, false);
    const [a, b] = [await standard.getPlaylist(), await quirky.getPlaylist()];
    expect(a.ids).toEqual((await state(OPENHOME.control)).entries.map((e) => e.id));
    expect(b.ids).toEqual((await state(QUIRKY.control)).entries.map((e) => e.id));
    expect(a.ids).toHaveLength(2);
    expect(a.currentId).toBe(0);
    await standard.seekIndex(1);
    expect((await standard.getPlaylist()).currentId).toBe(a.ids[1]);
    expect(typeof a.token).toBe('string');
  });

  it('seeks to whole seconds: 125.9 s is sent as 125 and the Time service answers the position as hh:mm:ss', async () => {
    const client = openHome(OPENHOME.port);
    await client.setPlaylist([track('long.mp3')], 0, true);
    await until('the long track playing', async () => ((await state(OPENHOME.control)).state === 'Playing' ? true : undefined));
    const before = actionsOf('openhome').length;
    await client.seek(125.9);
    expect(actionsOf('openhome', before)[0]).toMatchObject({ action: 'SeekSecondAbsolute', args: { Value: '125', StreamId: '0' } });
    const position = await client.getPositionInfo();
    expect(position.RelTime).toMatch(/^00:02:0[5-9]$/);
    expect(position).toMatchObject({ TrackDuration: '00:05:00', Duration: '300' });
    await client.pause();
    expect((await client.getTransportInfo()).CurrentTransportState).toBe('PAUSED_PLAYBACK');
    await client.stop();
    expect((await client.getTransportInfo()).CurrentTransportState).toBe('STOPPED');
  });

  it('reports a renderer still fetching its track as TRANSITIONING', async () => {
    const client = openHome(OPENHOME.port);
    await client.setPlaylist([track('01.flac', { href: `${files('01.flac')}?delay=1500` })], 0, true);
    expect((await client.getTransportInfo()).CurrentTransportState).toBe('TRANSITIONING');
    await until('the slow track playing', async () => ((await client.getTransportInfo()).CurrentTransportState === 'PLAYING' ? true : undefined));
  });

  it('reads and sets the volume on the Volume service, and on RenderingControl\'s Master where there is none', async () => {
    const standard = openHome(OPENHOME.port);
    await standard.setVolume(33);
    expect(await standard.getVolume()).toEqual({ volume: 33 });
    const quirky = openHome(QUIRKY.port);
    const before = actionsOf('quirky').length;
    await quirky.setVolume(57);
    expect(await quirky.getVolume()).toEqual({ volume: 57 });
    expect(actionsOf('quirky', before).map((a) => [a.service, a.action, a.args])).toEqual([
      ['RenderingControl', 'SetVolume', { InstanceID: '0', Channel: 'Master', DesiredVolume: '57' }],
      ['RenderingControl', 'GetVolume', { InstanceID: '0', Channel: 'Master' }]
    ]);
  });

  it('gives up emptying a renderer that keeps an entry after five more DeleteAll passes, without an error', async () => {
    const quirky = openHome(QUIRKY.port);
    const before = actionsOf('quirky').length;
    await quirky.setPlaylist([], 0, false);
    const sent = actionsOf('quirky', before).map((a) => a.action);
    expect(sent.filter((a) => a === 'DeleteAll')).toHaveLength(6);
    expect(sent.filter((a) => a === 'IdArray')).toHaveLength(5);
    expect((await state(QUIRKY.control)).entries).toHaveLength(1);
  });

  it('passes a refused insert on and keeps the entries inserted before it; nothing is played', async () => {
    const quirky = openHome(QUIRKY.port);
    const before = actionsOf('quirky').length;
    // The sticky entry counts: the renderer takes one more and refuses the next.
    const failure = await quirky.setPlaylist([track('01.flac'), track('02.mp3'), track('03.ogg')], 0, true).catch((e) => e);
    expect(failure).toMatchObject({ code: 'AVT_801', message: 'AVTransportError: 801 - Unknown error - No description available' });
    const sent = actionsOf('quirky', before).map((a) => a.action);
    expect(sent.filter((a) => a === 'Insert')).toHaveLength(2);
    expect(sent).not.toContain('SeekId');
    expect(sent).not.toContain('Play');
    expect((await state(QUIRKY.control)).entries.map((e) => e.uri)).toContain(files('01.flac'));
    await expect(quirky.addToPlaylist([track('02.mp3')])).rejects.toMatchObject({ code: 'AVT_801' });
  });

  it('reads an entry whose metadata is not DIDL-Lite as no current entry, with a warning', async () => {
    const client = openHome(OPENHOME.port);
    await client.setPlaylist([], 0, false);
    const device = createUpnpDevice({ url: `http://${address()}:${OPENHOME.port}/description.xml`, http });
    const { NewId } = await device.callAction('urn:av-openhome-org:serviceId:Playlist', 'Insert', { AfterId: 0, Uri: files('01.flac'), Metadata: 'not metadata' });
    await device.callAction('urn:av-openhome-org:serviceId:Playlist', 'SeekId', { Value: NewId });
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    try {
      expect(await client.getMediaInfo()).toEqual({ current: null, player: '', playlist: '', device: '' });
      expect(warn).toHaveBeenCalledWith('OPENHOME | fetchCurrent failed for ID:', Number(NewId), 'DIDL-Lite document holds no item');
    } finally {
      warn.mockRestore();
    }
  });

  it('lists the protocols it plays', async () => {
    const protocols = await openHome(OPENHOME.port).getSupportedProtocols();
    expect(protocols).toContainEqual({ protocol: 'http-get', network: '*', contentFormat: 'audio/mpeg', additionalInfo: '*' });
  });
});

describe('AVTransport client against gmediarender', () => {
  const url = () => `http://${address()}:${GMR_PORT}/description.xml`;
  const client = () => createRendererClient({ http, address: url(), deviceType: 'urn:schemas-upnp-org:device:MediaRenderer:1' }) as AvTransportClient;
  const transport = async () => (await client().getTransportInfo()).CurrentTransportState;

  it('plays an address, follows it, pauses, seeks to 00:02:05 and stops, each through its action', async () => {
    const gmr = client();
    expect(gmr).toBeInstanceOf(AvTransportClient);
    expect((await gmr.getSupportedProtocols()).some((p) => p.protocol === 'http-get' && p.contentFormat.startsWith('audio/'))).toBe(true);
    const long = track('long.mp3', { codec: 'MPEG 1 Layer 3' });
    await gmr.load(long.href, long, { autoplay: true, player: 'Velmar-UPnP', playlist: 'CurrentQueue', device: 'desktop-t3st1' });
    // PLAYING proves nothing on its own: the media server saw the fetch, and the time moves.
    await until('gmediarender fetching the track', async () => (mediaLog().some((r) => r.path === '/long.mp3') ? true : undefined));
    await until('a moving position', async () => ((await gmr.getPositionInfo()).RelTime !== '0:00:00' ? true : undefined));
    expect(await transport()).toBe('PLAYING');
    const media = await gmr.getMediaInfo();
    expect(media.current).toMatchObject({ title: 'Title long.mp3', href: long.href, player: 'Velmar-UPnP', device: 'desktop-t3st1' });
    expect(media).toMatchObject({ player: 'Velmar-UPnP', device: 'desktop-t3st1', CurrentURI: long.href });

    const before = sentBodies.length;
    await gmr.seek(125.9);
    expect(sentBodies.slice(before).join('')).toContain('<u:Seek xmlns:u="urn:schemas-upnp-org:service:AVTransport:1"><InstanceID>0</InstanceID><Unit>REL_TIME</Unit><Target>00:02:05</Target></u:Seek>');
    await until('the position after the seek', async () => (/^0:02:0[5-9]$/.test((await gmr.getPositionInfo()).RelTime) ? true : undefined));
    await gmr.pause();
    await until('PAUSED_PLAYBACK', async () => ((await transport()) === 'PAUSED_PLAYBACK' ? true : undefined));
    await gmr.play();
    await until('PLAYING again', async () => ((await transport()) === 'PLAYING' ? true : undefined));

    const next = track('02.mp3');
    await gmr.loadNext(next.href, next, {});
    expect((await gmr.getPlaylist()).map((i) => i.href)).toEqual([long.href, next.href]);
    expect((await gmr.getMediaInfo()).next).toMatchObject({ title: 'Title 02.mp3' });

    // gmediarender offers no Next: the client says so before sending anything.
    const sent = sentBodies.length;
    await expect(gmr.next()).rejects.toMatchObject({ code: 'ENOACTION', message: 'ENOACTION: Action Next not implemented by service' });
    expect(sentBodies.length).toBe(sent);

    await gmr.setVolume(150);
    expect(await gmr.getVolume()).toEqual({ volume: 150 });
    await gmr.setVolume(40);
    await gmr.stop();
    await until('STOPPED', async () => ((await transport()) === 'STOPPED' ? true : undefined));
  });

  it('serves the command layer\'s info and volume, and refuses its queue operations with a clear text', async () => {
    const storage = { readJson: () => [track('01.flac')], writeJson: () => {} };
    const layer = createQueuePlayer(client(), storage);
    const info = await layer.info();
    expect(info).toMatchObject({ transportInfo: { CurrentTransportState: expect.any(String) }, volume: expect.any(Number), playlist: { name: expect.any(String) } });
    expect(await layer.setVolume({ volume: 150 })).toEqual({ before: expect.any(Number), after: 100 });
    const refusal = 'Not supported by AVTransport renderer: setPlaylist (it plays single addresses and keeps no queue)';
    await expect(layer.enqueue({ tracks: [track('01.flac')], clear: true })).rejects.toThrow(refusal);
    await expect(layer.play({ currentIndex: 0 })).rejects.toThrow(refusal);
    await expect(layer.enqueue({ tracks: [track('01.flac')], play: false })).rejects.toThrow('Not supported by AVTransport renderer: addToPlaylist');
    await expect(layer.next({ playIndex: 1 })).rejects.toThrow('Not supported by AVTransport renderer: seekIndex');
    await expect(layer.clearQueue()).rejects.toThrow('All clients must be native');
  });

  it('refuses device types it does not drive', () => {
    expect(() => createRendererClient({ http, address: url(), deviceType: 'urn:schemas-upnp-org:device:MediaRenderer:2' })).toThrow('Unsupported deviceType: urn:schemas-upnp-org:device:MediaRenderer:2');
    expect(() => createRendererClient({ http, address: url(), deviceType: 'urn:schemas-upnp-org:device:MediaServer:1' })).toThrow('Unsupported deviceType: urn:schemas-upnp-org:device:MediaServer:1');
  });
});
