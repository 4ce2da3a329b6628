// The library connectivity poll on fake timers, against a native side that answers each HTTP
// request by its address (a ping, the proxy's status route) and the SMB check by its host.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { addLibrary, getLibrary, loadLibraryRegistry } from '$db';
import { installNativeHost, type FakeNativeHost } from '$db/testing/native-host';
import { startLibraryConnectivityPolling } from '$shell/layout/pollers';
import { connectivity } from '$shell/storage';
import { checkLibrariesConnectivity, DLNA_LAN_PING_MS, DLNA_TAILSCALE_PING_MS, LIBRARY_CHECK_PATIENCE_MS } from './connectivity-check';
import { isLibraryAvailable, isLibraryReachable } from './reachability';
import { saveSmbPassword } from './smb-password-store';
import { scriptHttp, type ScriptedAnswer } from './testing/scripted-http';


let host: FakeNativeHost;
/** Answers by URL; an address not listed is refused. */
let http: Map<string, ScriptedAnswer>;
let requested: string[];
let smbChecks: Array<Record<string, unknown>>;
let smbAnswers: Map<string, unknown>;

beforeEach(async () => {
  localStorage.clear();
  host = installNativeHost();
  http = new Map();
  requested = [];
  smbChecks = [];
  smbAnswers = new Map();
  scriptHttp(host, (method, url) => {
    requested.push(`${method} ${url}`);
    return http.get(url) ?? { failure: `request to ${url} failed: connection refused (os error 111)` };
  });
  host.handle('check_smb_connectivity', (args: Record<string, unknown>) => {
    smbChecks.push(args);
    const answer = smbAnswers.get(args.host as string);
    if (answer instanceof Error) throw answer.message;
    return answer ?? { status: 'error', code: 'network_unreachable', access: null };
  });
  await loadLibraryRegistry({ reload: true });
  connectivity.isRawOnline = true;
  connectivity.override = undefined;
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  host.dispose();
});

const dlna = (libraryId: string, fields: Record<string, unknown> = {}) => addLibrary({ libraryId, type: 'dlna', enabled: true, friendlyName: libraryId, ...fields });
const smb = (libraryId: string, fields: Record<string, unknown> = {}) =>
  addLibrary({ libraryId, type: 'smb', enabled: true, friendlyName: libraryId, host: 'nas', share: 'music', username: 'ann', ...fields });
const proxyStatus = (libraryId: string, status: string) => http.set(`http://localhost:41236/smb/${libraryId}`, { status: 200, body: JSON.stringify({ status }) });

describe('the connectivity poll', () => {
  it('runs first one interval after the start, then every interval, and stops', async () => {
    vi.useFakeTimers();
    dlna('den', { ip: '10.0.0.9' });
    http.set('http://10.0.0.9:8200/', { status: 200 });
    const stop = startLibraryConnectivityPolling();
    await vi.advanceTimersByTimeAsync(4999);
    expect(requested).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(requested).toEqual(['HEAD http://10.0.0.9:8200/']);
    expect(getLibrary('den')).toMatchObject({ lanAvailable: true, tailscaleAvailable: false });
    await vi.advanceTimersByTimeAsync(5000);
    expect(requested).toHaveLength(2);
    stop();
    await vi.advanceTimersByTimeAsync(20000);
    expect(requested).toHaveLength(2);
  });

  it('a DLNA library without addresses gets false flags without a request; 404 is unreachable, 200 reachable', async () => {
    vi.useFakeTimers();
    dlna('none');
    dlna('missing', { ip: '10.0.0.7', tailscaleIp: '100.64.0.7' });
    dlna('answering', { ip: '10.0.0.8' });
    http.set('http://10.0.0.7:8200/', { status: 404 });
    http.set('http://10.0.0.8:8200/', { status: 200 });
    const stop = startLibraryConnectivityPolling({ intervalMs: 1000 });
    await vi.advanceTimersByTimeAsync(1000);
    stop();
    expect(requested).toEqual(['HEAD http://10.0.0.7:8200/', 'HEAD http://100.64.0.7:8200/', 'HEAD http://10.0.0.8:8200/']);
    expect(getLibrary('none')).toMatchObject({ lanAvailable: false, tailscaleAvailable: false });
    expect(getLibrary('missing')).toMatchObject({ lanAvailable: false, tailscaleAvailable: false });
    expect(getLibrary('answering')).toMatchObject({ lanAvailable: true, tailscaleAvailable: false });
  });

  it('with the computer offline DLNA libraries get false without a request; SMB shares and folders are still asked', async () => {
    vi.useFakeTimers();
    dlna('den', { ip: '10.0.0.9', tailscaleIp: '100.64.0.9', lanAvailable: true });
    smb('nas');
    addLibrary({ libraryId: 'folder', type: 'filesystem', enabled: true, rootPath: '/music' });
    host.handle('plugin:fs|exists', ({ path }: { path: string }) => path === '/music');
    proxyStatus('nas', 'ok');
    smbAnswers.set('nas', { status: 'ok', code: null, access: 'anonymous' });
    connectivity.isRawOnline = false;
    const stop = startLibraryConnectivityPolling();
    await vi.advanceTimersByTimeAsync(5000);
    stop();
    expect(requested).toEqual(['GET http://localhost:41236/smb/nas']);
    expect(getLibrary('den')).toMatchObject({ lanAvailable: false, tailscaleAvailable: false });
    expect(smbChecks).toEqual([{ host: 'nas', share: 'music', username: 'ann', password: '' }]);
    expect(getLibrary('nas')).toMatchObject({ proxyAvailable: true, lanAvailable: true, tailscaleAvailable: false });
    expect(getLibrary('folder').pathAvailable).toBe(true);
  });
});

describe('one run', () => {
  it('an SMB share asks with the stored password, a request for credentials is unreachable, the Tailscale address is asked too', async () => {
    smb('nas', { tailscaleIp: '100.64.0.5', port: 1445 });
    await saveSmbPassword('nas', 's3cret-pass');
    proxyStatus('nas', 'unknown');
    smbAnswers.set('nas', { status: 'ok', code: null, access: 'credentials_required' });
    smbAnswers.set('100.64.0.5', { status: 'ok', code: null, access: 'authenticated' });
    const debug = vi.spyOn(console, 'debug').mockImplementation(() => {});
    await checkLibrariesConnectivity();
    expect(smbChecks).toEqual([
      { host: 'nas', share: 'music', username: 'ann', password: 's3cret-pass', port: 1445 },
      { host: '100.64.0.5', share: 'music', username: 'ann', password: 's3cret-pass', port: 1445 }
    ]);
    expect(getLibrary('nas')).toMatchObject({ proxyAvailable: false, lanAvailable: false, tailscaleAvailable: true });
    expect(isLibraryReachable('nas')).toBe(true);
    expect(JSON.stringify(debug.mock.calls)).not.toContain('s3cret-pass');
    expect(debug).toHaveBeenCalledWith('Connectivity checks results |', [
      { friendlyName: 'nas', type: 'smb', proxyAvailable: false, lanAvailable: false, tailscaleAvailable: true }
    ]);
  });

  it('a check that fails keeps that library\'s flags and the run goes on; disabled libraries are never tried', async () => {
    smb('broken', { lanAvailable: true, proxyAvailable: true, tailscaleAvailable: true });
    http.set('http://localhost:41236/smb/broken', { status: 200, body: '<html>' });
    smb('refused', { host: 'refused-host', lanAvailable: true, proxyAvailable: true });
    proxyStatus('refused', 'ok');
    smbAnswers.set('refused-host', new Error('invalid args `port` for command `check_smb_connectivity`'));
    addLibrary({ libraryId: 'outside', type: 'filesystem', enabled: true, rootPath: '/outside', pathAvailable: true });
    host.failures.set('plugin:fs|exists', 'forbidden path: /outside');
    dlna('off', { enabled: false, ip: '10.0.0.1', lanAvailable: true });
    dlna('den', { ip: '10.0.0.9' });
    http.set('http://10.0.0.9:8200/', { status: 200 });
    await checkLibrariesConnectivity();
    expect(getLibrary('broken')).toMatchObject({ lanAvailable: true, proxyAvailable: true, tailscaleAvailable: true });
    expect(getLibrary('refused')).toMatchObject({ lanAvailable: true, proxyAvailable: true });
    expect(getLibrary('outside').pathAvailable).toBe(true);
    expect(getLibrary('off').lanAvailable).toBe(true);
    expect(requested).not.toContain('HEAD http://10.0.0.1:8200/');
    expect(getLibrary('den').lanAvailable).toBe(true);
    expect(isLibraryAvailable('off')).toBe(false);
  });

  it('a DLNA server that takes the connection and never answers is unreachable after the ping\'s limit; the run goes on', async () => {
    vi.useFakeTimers();
    vi.spyOn(console, 'debug').mockImplementation(() => {});
    dlna('silent', { ip: '10.0.0.9', tailscaleIp: '100.64.0.9', lanAvailable: true, tailscaleAvailable: true });
    addLibrary({ libraryId: 'folder', type: 'filesystem', enabled: true, rootPath: '/music', pathAvailable: false });
    host.handle('plugin:fs|exists', () => true);
    http.set('http://10.0.0.9:8200/', { silent: true });
    http.set('http://100.64.0.9:8200/', { silent: true });
    let ended = false;
    void checkLibrariesConnectivity().then(() => (ended = true));
    await vi.advanceTimersByTimeAsync(2 * DLNA_LAN_PING_MS);
    expect(getLibrary('silent').lanAvailable).toBe(false);
    await vi.advanceTimersByTimeAsync(LIBRARY_CHECK_PATIENCE_MS - 2 * DLNA_LAN_PING_MS);
    // The Tailscale ping may take 8 s: the run has gone on without it.
    expect([ended, getLibrary('folder').pathAvailable, getLibrary('silent').tailscaleAvailable]).toEqual([true, true, true]);
    await vi.advanceTimersByTimeAsync(2 * DLNA_TAILSCALE_PING_MS);
    expect(getLibrary('silent').tailscaleAvailable).toBe(false);
  });

  it('an SMB check that does not end holds no run: later runs check the others and leave that library out until it ends', async () => {
    vi.useFakeTimers();
    vi.spyOn(console, 'debug').mockImplementation(() => {});
    smb('stuck', { host: 'sleepy-nas' });
    proxyStatus('stuck', 'ok');
    addLibrary({ libraryId: 'folder', type: 'filesystem', enabled: true, rootPath: '/music' });
    let present = true;
    host.handle('plugin:fs|exists', () => present);
    let answer!: (value: unknown) => void;
    host.handle('check_smb_connectivity', (args: Record<string, unknown>) => {
      smbChecks.push(args);
      return new Promise((resolve) => (answer = resolve));
    });
    const stop = startLibraryConnectivityPolling();
    await vi.advanceTimersByTimeAsync(5000 + LIBRARY_CHECK_PATIENCE_MS);
    expect(getLibrary('folder').pathAvailable).toBe(true);
    for (const state of [false, true, false]) {
      present = state;
      await vi.advanceTimersByTimeAsync(5000);
      expect(getLibrary('folder').pathAvailable).toBe(state);
    }
    expect(smbChecks).toHaveLength(1);
    answer({ status: 'ok', code: null, access: 'anonymous' });
    await vi.advanceTimersByTimeAsync(0);
    expect(getLibrary('stuck')).toMatchObject({ proxyAvailable: true, lanAvailable: true });
    await vi.advanceTimersByTimeAsync(5000);
    expect(smbChecks).toHaveLength(2);
    stop();
    answer({ status: 'ok', code: null, access: 'anonymous' });
  });

  it('a DLNA library whose description address is no HTTP one (the demo\'s) is unreachable without a request', async () => {
    dlna('demo', { ip: '127.0.0.1', location: 'demo://library', lanAvailable: true });
    dlna('den', { ip: '10.0.0.9', href: 'http://10.0.0.9:8200/rootDesc.xml' });
    http.set('http://127.0.0.1:8200/', { status: 200 });
    http.set('http://10.0.0.9:8200/', { status: 200 });
    await checkLibrariesConnectivity();
    expect(requested).toEqual(['HEAD http://10.0.0.9:8200/']);
    expect(getLibrary('demo')).toMatchObject({ lanAvailable: false, tailscaleAvailable: false });
    expect([isLibraryReachable('demo'), isLibraryReachable('den')]).toEqual([false, true]);
  });

  it('the predicates read the flags with the network state; folders ignore it', async () => {
    dlna('den', { lanAvailable: true });
    addLibrary({ libraryId: 'folder', type: 'filesystem', enabled: true, pathAvailable: true });
    const debug = vi.spyOn(console, 'debug').mockImplementation(() => {});
    expect(isLibraryAvailable('den')).toBe(true);
    expect(debug).toHaveBeenCalledWith('CHECK LIBRARY AVAILABLE |', { library: { libraryId: 'den' } });
    connectivity.override = 'offline';
    expect([isLibraryReachable('den'), isLibraryReachable('folder')]).toEqual([false, true]);
    connectivity.override = 'online';
    connectivity.isRawOnline = false;
    expect(isLibraryReachable('den')).toBe(true);
    expect(() => isLibraryReachable('')).toThrow('libraryId is required');
    expect(() => isLibraryAvailable('nope')).toThrow('CRITICAL | Library not found | id: nope');
  });
});
