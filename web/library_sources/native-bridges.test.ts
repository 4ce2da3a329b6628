import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { addLibrary, getLibrary, loadLibraryRegistry, secretWritesSettled } from '$db';
import { freshMusicDb } from '$db/testing/reset';
import { chooseSmbHost, registerSmbCredentials, scanFilesystem, scanSmbShare } from './native-bridges';
import { saveSmbPassword } from './smb-password-store';
import { restartSmbProxy, setSmbProxyBaseUrl, smbProxy } from './smb-proxy.svelte';
import { installImportHost, type ImportHost } from './testing/import-host';
import { makeAudio } from './testing/audio-fixtures';

let host: ImportHost;
beforeEach(async () => {
  await freshMusicDb();
  localStorage.clear();
  host = installImportHost();
  await loadLibraryRegistry({ reload: true });
  setSmbProxyBaseUrl('http://localhost:41236');
});
afterEach(() => host.dispose());

const callsOf = (cmd: string) => host.calls.filter((c) => c.cmd === cmd).map((c) => JSON.parse(JSON.stringify(c.args)));
const smbLibrary = (id: string, fields: Record<string, unknown> = {}) =>
  addLibrary({ libraryId: id, type: 'smb', host: 'nas', share: 'music', username: 'ann', enabled: true, ...fields });

describe('scanFilesystem', () => {
  it('hands each folder to onFolder in order and answers them with the two counters', async () => {
    for (const p of ['A/1.mp3', 'A/2.flac', 'A/Bonus/3.mp3', 'B/4.ogg']) makeAudio({ path: `${host.root}/lib/${p}` });
    const seen: string[] = [];
    const result = await scanFilesystem({ rootPath: `${host.root}/lib`, onFolder: (f) => seen.push(f.path) });
    expect(seen).toEqual([`${host.root}/lib/A`, `${host.root}/lib/A/Bonus`, `${host.root}/lib/B`]);
    expect(result.folders.map((f) => f.path)).toEqual(seen);
    expect([result.total_folders, result.total_files]).toEqual([3, 4]);
  });

  it('waits for folders that arrive after the answer', async () => {
    const ipc = (globalThis as any).window.__VELMAR_IPC__;
    const invoke = ipc.invoke;
    let late: (() => void) | undefined;
    const channels = new Map<number, (m: unknown) => void>();
    ipc.createChannel = (on: (m: unknown) => void) => (channels.set(9, on), 9);
    ipc.invoke = async (cmd: string, args: any, options: unknown) => {
      if (cmd !== 'scan_filesystem') return invoke(cmd, args, options);
      channels.get(9)!({ id: '/a', title: 'a', path: '/a', items: [] });
      late = () => channels.get(9)!({ id: '/b', title: 'b', path: '/b', items: [] });
      return { total_folders: 2, total_files: 0 };
    };
    const scan = scanFilesystem({ rootPath: '/' });
    await vi.waitFor(() => expect(late).toBeDefined());
    late!();
    expect((await scan).folders.map((f) => f.id)).toEqual(['/a', '/b']);
  });

  it('passes a refused scan on', async () => {
    host.rejections.set('scan_filesystem', 'forbidden path: /x');
    await expect(scanFilesystem({ rootPath: '/x' })).rejects.toBe('forbidden path: /x');
  });
});

describe('SMB share scan and credentials', () => {
  it('refuses a missing host or share before any native call, naming the library', async () => {
    await expect(scanSmbShare({ libraryId: 'smb-1', host: '', share: 'music' })).rejects.toThrow(
      'SMB scan: missing host/share for library "smb-1" — host="" share="music"'
    );
    await expect(scanSmbShare({ libraryId: 'smb-1', host: 'nas' } as never)).rejects.toThrow('host="nas" share="undefined"');
    expect(callsOf('scan_smb_share')).toEqual([]);
  });

  it('logs the scan without user name or password', async () => {
    const info = vi.spyOn(console, 'info').mockImplementation(() => {});
    host.shares.set('nas/music', { host: 'nas', share: 'music', root: host.root });
    await scanSmbShare({ libraryId: 'smb-1', host: 'nas', share: 'music', username: 'ann', password: 'pw-secret' });
    expect(info).toHaveBeenCalledWith('SMB SCAN |', { libraryId: 'smb-1', host: 'nas', share: 'music', port: undefined });
    expect(JSON.stringify(info.mock.calls)).not.toMatch(/pw-secret|ann/);
  });

  it('sends empty texts without user name and password, and no port key without a port', async () => {
    await registerSmbCredentials({ libraryId: 'smb-1', host: 'nas', share: 'music' });
    expect(callsOf('register_smb_credentials')).toEqual([{ libraryId: 'smb-1', host: 'nas', share: 'music', username: '', password: '' }]);
  });

  it('chooses the Tailscale address only while the LAN is down and Tailscale up', () => {
    const cases: Array<[Record<string, unknown>, string | RegExp]> = [
      [{ lanAvailable: false, tailscaleAvailable: true, tailscaleIp: '100.1.2.3' }, '100.1.2.3'],
      [{ lanAvailable: true, tailscaleAvailable: true, tailscaleIp: '100.1.2.3' }, 'nas'],
      [{}, 'nas'],
      [{ lanAvailable: false, tailscaleAvailable: false, tailscaleIp: '100.1.2.3' }, 'nas'],
      [{ lanAvailable: false, tailscaleAvailable: true }, /^SMB tailscale host is missing: smb-x$/]
    ];
    for (const [flags, expected] of cases) {
      const library = { libraryId: 'smb-x', type: 'smb' as const, host: 'nas', ...flags };
      if (typeof expected === 'string') expect(chooseSmbHost(library)).toBe(expected);
      else expect(() => chooseSmbHost(library)).toThrow(expected);
    }
  });
});

describe('restartSmbProxy', () => {
  it('without SMB libraries stops, starts, logs that there is nothing to register and answers the URL', async () => {
    const info = vi.spyOn(console, 'info').mockImplementation(() => {});
    expect(smbProxy.baseUrl).toBe('http://localhost:41236');
    await expect(restartSmbProxy()).resolves.toBe('http://10.0.0.5:41236');
    expect(host.calls.map((c) => c.cmd).filter((c) => !c.startsWith('plugin:'))).toEqual(['stop_smb_proxy', 'start_smb_proxy']);
    expect(info).toHaveBeenCalledWith('SMB: No libraries to register credentials');
    expect(smbProxy.baseUrl).toBe('http://10.0.0.5:41236');
  });

  it('with stop false registers every SMB library, disabled ones too, with its stored password', async () => {
    smbLibrary('smb-a');
    smbLibrary('smb-b', { enabled: false, port: 1445 });
    await secretWritesSettled();
    await saveSmbPassword('smb-a', 'first-pw');
    await restartSmbProxy({ stop: false });
    expect(host.calls.some((c) => c.cmd === 'stop_smb_proxy')).toBe(false);
    expect(host.registered.get('smb-a')).toEqual({ libraryId: 'smb-a', host: 'nas', share: 'music', username: 'ann', password: 'first-pw' });
    expect(host.registered.get('smb-b')).toEqual({ libraryId: 'smb-b', host: 'nas', share: 'music', username: 'ann', password: '', port: 1445 });
    expect([getLibrary('smb-a').proxyAvailable, getLibrary('smb-b').proxyAvailable]).toEqual([true, true]);
  });

  it('collects each failing library, marks it unavailable, still registers the rest, and then fails', async () => {
    smbLibrary('smb-a', { lanAvailable: false, tailscaleAvailable: true });
    smbLibrary('smb-b');
    smbLibrary('smb-c', { port: 70000 });
    await expect(restartSmbProxy()).rejects.toThrow(
      'SMB proxy credentials failed: smb-a: SMB tailscale host is missing: smb-a, smb-c: invalid args `port` for command `register_smb_credentials`: invalid value: integer `70000`, expected u16'
    );
    expect(getLibrary('smb-a').proxyAvailable).toBe(false);
    expect(getLibrary('smb-b').proxyAvailable).toBe(true);
    expect(getLibrary('smb-c').proxyAvailable).toBe(false);
    expect([...host.registered.keys()]).toEqual(['smb-b']);
    // The new address holds although a registration failed.
    expect(smbProxy.baseUrl).toBe('http://10.0.0.5:41236');
  });

  it('a failed start leaves the address as it was and registers nothing', async () => {
    smbLibrary('smb-a');
    host.rejections.set('start_smb_proxy', { message: 'No LAN IP found', source: 'native', context: 'smb_scan' });
    await expect(restartSmbProxy({ stop: false })).rejects.toEqual({ message: 'No LAN IP found', source: 'native', context: 'smb_scan' });
    expect(smbProxy.baseUrl).toBe('http://localhost:41236');
    expect(host.registered.size).toBe(0);
  });

  it('never shows a password in a log line or a failure', async () => {
    const lines: unknown[] = [];
    for (const level of ['log', 'info', 'warn', 'error', 'debug'] as const) vi.spyOn(console, level).mockImplementation((...a) => void lines.push(a));
    smbLibrary('smb-a');
    await secretWritesSettled();
    await saveSmbPassword('smb-a', 'Very-Secret-42');
    host.rejections.set('register_smb_credentials', { message: 'logon failure', source: 'native', context: 'smb_scan' });
    const failure = await restartSmbProxy().catch((e) => e);
    expect(String(failure.message)).toBe('SMB proxy credentials failed: smb-a: logon failure');
    expect(JSON.stringify(lines)).not.toContain('Very-Secret-42');
  });
});
