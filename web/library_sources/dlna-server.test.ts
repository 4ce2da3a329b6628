// The DLNA server set-up against a native side whose companion program is scripted: the
// configuration file as written, a start that counts only once the port answers, a server that
// ends at once, and a second start while one runs.
import { readFileSync, existsSync } from 'node:fs';
import * as nodePath from 'node:path';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installNativeHost, type FakeNativeHost } from '$db/testing/native-host';
import type { VelmarIpc } from '$shell/native/ipc';
import { buildMiniDlnaConfig, startDlnaServer } from './dlna-server';
import { scriptHttp } from './testing/scripted-http';

let host: FakeNativeHost;
let channels: Map<number, (message: unknown) => void>;
let spawned: Array<{ pid: number; args: string[]; channel: number }>;
let killed: number[];
/** Whether a HEAD of the server's address answers, asked at each request ('silent': taken, never answered). */
let serving: () => boolean | 'silent';

const send = (pid: number, message: unknown) => channels.get(spawned.find((s) => s.pid === pid)!.channel)!(message);
const terminate = (pid: number, code: number | null = 0, signal: number | null = null) => send(pid, { event: 'Terminated', payload: { code, signal } });

beforeEach(() => {
  host = installNativeHost();
  channels = new Map();
  spawned = [];
  killed = [];
  serving = () => false;
  const ipc = (globalThis as unknown as { window: { __VELMAR_IPC__: VelmarIpc } }).window.__VELMAR_IPC__;
  ipc.createChannel = (onmessage) => {
    const id = channels.size + 1;
    channels.set(id, onmessage ?? (() => {}));
    return id;
  };
  ipc.closeChannel = () => {};
  host.handle('plugin:path|resolve_directory', ({ directory }: { directory: string }) => {
    if (directory !== 'AppData') throw `unexpected directory ${directory}`;
    return host.appLocalData;
  });
  host.handle('plugin:shell|spawn', ({ program, args, options, onEvent }: { program: string; args: string[]; options: { sidecar: boolean }; onEvent: { __velmarChannelId: number } }) => {
    expect([program, options]).toEqual(['binaries/minidlnad', { sidecar: true }]);
    const pid = 4000 + spawned.length;
    spawned.push({ pid, args, channel: onEvent.__velmarChannelId });
    return pid;
  });
  host.handle('plugin:shell|kill', ({ pid }: { pid: number }) => {
    killed.push(pid);
    setTimeout(() => terminate(pid, null, 15), 10);
    return null;
  });
  scriptHttp(host, (method, url) => {
    expect(`${method} ${url}`).toBe('HEAD http://127.0.0.1:8200/');
    const state = serving();
    if (state === 'silent') return { silent: true };
    return state ? { status: 200 } : { failure: 'request to http://127.0.0.1:8200/ failed: connection refused (os error 111)' };
  });
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'info').mockImplementation(() => {});
  vi.spyOn(console, 'debug').mockImplementation(() => {});
});

afterEach(async () => {
  // A server left "running" by a test is ended, so the next test starts without one.
  for (const { pid } of spawned) terminate(pid);
  vi.restoreAllMocks();
  host.dispose();
});

const confFile = () => nodePath.join(host.appLocalData, 'minidlna', 'minidlna.conf');

describe('the configuration', () => {
  it('has the seven fixed lines and one line per folder, paths unquoted, no final line feed', () => {
    const text = buildMiniDlnaConfig({ databaseDirectory: '/d/minidlna/db', logDirectory: '/d/minidlna/logs', folders: ['/music/My Albums', '/b'] });
    expect(text.split('\n')).toEqual([
      'friendly_name=Velmar Music',
      'port=8200',
      'inotify=yes',
      'notify_interval=60',
      'db_dir=/d/minidlna/db',
      'log_dir=/d/minidlna/logs',
      'presentation_url=http://127.0.0.1:8200/',
      'media_dir=A,/music/My Albums',
      'media_dir=A,/b'
    ]);
    expect(text.endsWith('\n')).toBe(false);
  });

  it.each(['/music\nmedia_dir=A,/etc', '/music\r'])('refuses a folder path with a line break (%j)', async (folder) => {
    expect(() => buildMiniDlnaConfig({ databaseDirectory: '/d', logDirectory: '/l', folders: [folder] })).toThrow('A folder path holds a line break');
    await expect(startDlnaServer(['/ok', folder])).rejects.toThrow('A folder path holds a line break');
    expect(existsSync(confFile())).toBe(false);
    expect(spawned).toEqual([]);
  });
});

describe('starting the server', () => {
  it('writes the file, starts the companion and answers only once the port answers', async () => {
    let polls = 0;
    serving = () => spawned.length > 0 && ++polls > 3;
    const child = await startDlnaServer(['/music/A', '/music/B']);
    expect(child.pid).toBe(4000);
    expect(polls).toBe(4);
    expect(spawned[0].args).toEqual(['-f', confFile(), '-S']);
    expect(readFileSync(confFile(), 'utf8').split('\n').slice(4)).toEqual([
      `db_dir=${nodePath.join(host.appLocalData, 'minidlna', 'db')}`,
      `log_dir=${nodePath.join(host.appLocalData, 'minidlna', 'logs')}`,
      'presentation_url=http://127.0.0.1:8200/',
      'media_dir=A,/music/A',
      'media_dir=A,/music/B'
    ]);
    expect(existsSync(nodePath.join(host.appLocalData, 'minidlna', 'logs'))).toBe(true);
  });

  it('a server that ends before it answers is a failure with its last words', async () => {
    const starting = startDlnaServer(['/music']);
    await vi.waitFor(() => expect(spawned).toHaveLength(1));
    send(4000, { event: 'Stdout', payload: 'minidlna.c:1053: error: MiniDLNA is already running. EXITING.' });
    terminate(4000, 255);
    await expect(starting).rejects.toThrow('MiniDLNA ended at once (code 255): minidlna.c:1053: error: MiniDLNA is already running. EXITING.');
  });

  it('a second start stops the server this run started first; the two never run side by side', async () => {
    serving = () => spawned.length > killed.length;
    await startDlnaServer(['/music']);
    const second = await startDlnaServer(['/music', '/more']);
    expect(killed).toEqual([4000]);
    expect(second.pid).toBe(4001);
    expect(readFileSync(confFile(), 'utf8')).toContain('media_dir=A,/more');
  });

  it('does not start while another program answers on the port', async () => {
    serving = () => true;
    await expect(startDlnaServer(['/music'])).rejects.toThrow('Port 8200 is taken: another DLNA server runs on this computer');
    expect(spawned).toEqual([]);
  });

  it('does not start, and says so once the port check\'s limit has passed, while a program holds the port and never answers', async () => {
    serving = () => 'silent';
    await expect(startDlnaServer(['/music'])).rejects.toThrow('Port 8200 is taken by a program that does not answer');
    expect(spawned).toEqual([]);
  });

  it('a refused spawn or an unwritable folder fails with the platform\'s text', async () => {
    host.failures.set('plugin:shell|spawn', 'Command plugin:shell|spawn not allowed by ACL');
    await expect(startDlnaServer(['/music'])).rejects.toBe('Command plugin:shell|spawn not allowed by ACL');
    host.failures.delete('plugin:shell|spawn');
    host.failures.set('plugin:fs|mkdir', 'forbidden path: /x');
    await expect(startDlnaServer(['/music'])).rejects.toBe('forbidden path: /x');
    expect(spawned).toEqual([]);
  });
});
