import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import * as commands from './commands';
import * as dialog from './dialog';
import * as log from './log';
import * as opener from './opener';
import { Channel, invoke, type VelmarIpc } from './ipc';

const calls: Array<{ cmd: string; args: unknown }> = [];
let answer: (cmd: string) => Promise<unknown> = () => Promise.resolve(null);

beforeEach(() => {
  calls.length = 0;
  answer = () => Promise.resolve(null);
  const ipc: VelmarIpc = {
    invoke: (cmd, args) => {
      calls.push({ cmd, args: JSON.parse(JSON.stringify(args ?? {})) });
      return answer(cmd);
    },
    listen: () => 1,
    unlisten: () => {},
    createChannel: () => 7,
    setChannelHandler: () => {},
    closeChannel: () => {}
  };
  (globalThis as any).window = { __VELMAR_IPC__: ipc };
});
afterEach(() => delete (globalThis as any).window);

const track = { url: 'file:///a.flac', id: 't-1', title: 'A', artist: 'B', album: 'C', artwork: '' };
const login = { libraryId: 'smb-1', host: 'nas', share: 'music', username: 'u', password: 'p' };

describe('program commands', () => {
  it.each([
    ['allow_folder', () => commands.allowFolder('/music'), { path: '/music' }],
    ['get_launch_args', () => commands.getLaunchArgs(), {}],
    ['get_local_interfaces', () => commands.getLocalInterfaces(), {}],
    ['play', () => commands.play(), {}],
    ['pause', () => commands.pause(), {}],
    ['stop', () => commands.stop(), {}],
    ['load', () => commands.load('/a.flac', 't-1'), { path: '/a.flac', id: 't-1' }],
    ['load_next', () => commands.loadNext('/b.flac', 't-2'), { path: '/b.flac', id: 't-2' }],
    ['seek', () => commands.seek(12.5), { position: 12.5 }],
    ['seek_index', () => commands.seekIndex(3), { index: 3 }],
    ['set_volume', () => commands.setVolume(40), { volume: 40 }],
    ['get_volume', () => commands.getVolume(), {}],
    ['get_position', () => commands.getPosition(), {}],
    ['get_transport_info', () => commands.getTransportInfo(), {}],
    ['set_amplify_settings', () => commands.setAmplifySettings({ db: 3, normalized: 0.5 }), { db: 3, normalized: 0.5 }],
    ['get_amplify_settings', () => commands.getAmplifySettings(), {}],
    ['set_playlist', () => commands.setPlaylist([track], 0, true), { tracks: [track], index: 0, autoPlay: true }],
    ['add_to_playlist', () => commands.addToPlaylist([track]), { tracks: [track] }],
    ['get_playlist', () => commands.getPlaylist(), {}],
    ['get_current_track', () => commands.getCurrentTrack(), {}],
    ['scan_filesystem', () => commands.scanFilesystem('/music', new Channel()), { rootPath: '/music', onEvent: '__CHANNEL__:7' }],
    ['scan_smb_share', () => commands.scanSmbShare(login), login],
    ['scan_smb_share', () => commands.scanSmbShare({ ...login, port: null }), { ...login, port: null }],
    ['check_smb_connectivity', () => commands.checkSmbConnectivity({ host: 'nas', share: 'music', port: 445 }), { host: 'nas', share: 'music', port: 445 }],
    ['register_smb_credentials', () => commands.registerSmbCredentials({ ...login, port: 1445 }), { ...login, port: 1445 }],
    ['remove_smb_credentials', () => commands.removeSmbCredentials('smb-1'), { libraryId: 'smb-1' }],
    ['start_smb_proxy', () => commands.startSmbProxy(), {}],
    ['stop_smb_proxy', () => commands.stopSmbProxy(), {}],
    ['start_export_server', () => commands.startExportServer('/data/exports/sync-database.json'), { fullPath: '/data/exports/sync-database.json' }],
    ['stop_export_server', () => commands.stopExportServer(), {}],
    ['notify_sync_ready', () => commands.notifySyncReady(), {}],
    ['notify_album_update', () => commands.notifyAlbumUpdate(true), { found: true }],
    ['notify_album_update', () => commands.notifyAlbumUpdate(false, 'a-1f2e3d4c'), { found: false, albumId: 'a-1f2e3d4c' }],
    ['notify_album_update', () => commands.notifyAlbumUpdate(false, 'a-1f2e3d4c', 'title is not a text'), { found: false, albumId: 'a-1f2e3d4c', invalid: 'title is not a text' }],
    ['start_ssdp_raw_scan', () => commands.startSsdpRawScan(), {}],
    ['process_query', () => commands.processQuery('hello'), { input: 'hello' }],
    ['download_model', () => commands.downloadModel(), {}],
    ['check_model_status', () => commands.checkModelStatus(), {}]
  ] as const)('%s', async (cmd, call, args) => {
    await call();
    expect(calls).toEqual([{ cmd, args }]);
  });

  it('covers every command of the dispatcher', () => {
    expect(Object.keys(commands)).toHaveLength(35);
  });
});

describe('facilities', () => {
  it.each([
    ['plugin:opener|open_url', () => opener.openUrl('https://example.org'), { url: 'https://example.org' }],
    ['plugin:opener|open_path', () => opener.openPath('/data'), { path: '/data' }],
    ['plugin:log|log', () => log.sendLogRecord(log.LogLevel.Info, 'HOOK BOOT |'), { level: 3, message: 'HOOK BOOT |' }],
    ['plugin:dialog|message', () => dialog.ask('Sure?'), { message: 'Sure?', title: 'Velmar', kind: 'warning', buttons: 'YesNo' }],
    ['plugin:dialog|open', () => dialog.open({ directory: true }), { options: { directory: true } }]
  ] as const)('%s', async (cmd, call, args) => {
    await call();
    expect(calls).toEqual([{ cmd, args }]);
  });

  it.each([
    [true, true],
    ['Yes', true],
    ['No', false],
    [false, false]
  ])('ask answers %j as %j', async (reply, yes) => {
    answer = () => Promise.resolve(reply);
    expect(await dialog.ask('Sure?')).toBe(yes);
  });
});

describe('bridge', () => {
  it('passes the native rejection value through unchanged', async () => {
    const appError = { message: 'Share not found', source: 'native', context: 'smb_scan' };
    answer = () => Promise.reject(appError);
    await expect(commands.scanSmbShare(login)).rejects.toBe(appError);
  });

  it('rejects with a text when the bridge is missing', async () => {
    delete (globalThis as any).window;
    await expect(invoke('play')).rejects.toBe('The native bridge is not available');
  });
});
