import { beforeEach, describe, expect, it, vi } from 'vitest';
import { createAnalytics, type AnalyticsClient } from './analytics';
import { ensureDeviceId, getDeviceId } from './device-id';
import { toError } from './to-error';
import { bareAddress, scrubProperties, scrubText } from './privacy';
import { analyticsSettings, isTestMode } from './settings';

beforeEach(() => {
  localStorage.clear();
  delete globalThis.__VELMAR_TEST__;
});

describe('device id', () => {
  it('is made once as "linux-" and five URL-safe characters and kept', () => {
    const id = ensureDeviceId('linux');
    expect(id).toMatch(/^linux-[A-Za-z0-9_-]{5}$/);
    expect(JSON.parse(localStorage.getItem('device-id')!)).toEqual({ id });
    expect(ensureDeviceId('linux')).toBe(id);
    expect(getDeviceId()).toBe(id);
  });

  it('replaces a stored empty id', () => {
    localStorage.setItem('device-id', JSON.stringify({ id: '' }));
    expect(ensureDeviceId('linux')).toMatch(/^linux-.{5}$/);
  });

  it.each([undefined, ''])('refuses an unknown platform (%j)', (platform) => {
    expect(() => ensureDeviceId(platform)).toThrow('We do not accept on unknown platforms.');
  });

  it.each([
    { name: 'nothing stored', stored: null },
    { name: 'an object without fields', stored: '{}' }
  ])('getDeviceId fails with $name', ({ stored }) => {
    if (stored !== null) localStorage.setItem('device-id', stored);
    expect(() => getDeviceId()).toThrow('deviceId missing.');
  });

  it('a stored value that is not JSON fails getDeviceId with the parse error', () => {
    localStorage.setItem('device-id', 'linux-abcde');
    expect(() => getDeviceId()).toThrow(SyntaxError);
  });

  it('a stored value that is not JSON is set aside at start and a new id is made', () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    localStorage.setItem('device-id', 'linux-abcde');
    const id = ensureDeviceId('linux');
    expect(id).toMatch(/^linux-[A-Za-z0-9_-]{5}$/);
    expect(getDeviceId()).toBe(id);
    const aside = Array.from({ length: localStorage.length }, (_, i) => localStorage.key(i)!).filter((k) => k.startsWith('unreadable:device-id@'));
    expect(aside.map((k) => localStorage.getItem(k))).toEqual(['linux-abcde']);
    vi.restoreAllMocks();
  });
});

describe('toError', () => {
  it.each([
    { value: 'plain text', message: 'plain text' },
    { value: 404, message: '404' },
    { value: null, message: 'null' },
    { value: { a: 1 }, message: '[object Object]' },
    { value: { message: 'forbidden path', source: 'velmar-native', context: 'fs' }, message: 'forbidden path' }
  ])('turns $value into an error with message $message', ({ value, message }) => {
    const error = toError(value);
    expect(error).toBeInstanceOf(Error);
    expect(error.message).toBe(message);
  });

  it('answers an error value unchanged', () => {
    const error = new TypeError('x');
    expect(toError(error)).toBe(error);
  });
});

function fakeClient() {
  return {
    capture: vi.fn(),
    captureException: vi.fn(),
    register: vi.fn(),
    identify: vi.fn()
  } satisfies AnalyticsClient;
}

describe('analytics wrapper', () => {
  it.each([
    { name: 'in the program', mark: false },
    { name: 'under a test harness', mark: true }
  ])('every event carries isTestMode $name', async ({ mark }) => {
    if (mark) globalThis.__VELMAR_TEST__ = {};
    const client = fakeClient();
    const { captureEvent } = createAnalytics(client);
    await captureEvent('app_launched');
    await captureEvent('database_synced', { albums_count: 3 });
    expect(client.capture.mock.calls).toEqual([
      ['app_launched', { isTestMode: mark }],
      ['database_synced', { albums_count: 3, isTestMode: mark }]
    ]);
  });

  it('the scanned code content does not leave with its event', async () => {
    const client = fakeClient();
    await createAnalytics(client, () => false).captureEvent('scanner_scan_succesfull', { content: 'velmar://import?src=http://10.0.0.2:41235/download/db' });
    expect(client.capture).toHaveBeenCalledWith('scanner_scan_succesfull', { isTestMode: false });
  });

  it('a failure of the client is logged and not passed to the caller', async () => {
    const client = fakeClient();
    client.capture.mockImplementation(() => {
      throw new Error('queue full');
    });
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    await expect(createAnalytics(client).captureEvent('app_launched')).resolves.toBeUndefined();
    expect(log).toHaveBeenCalledWith('PostHog signal failed |', { type: 'app_launched', error: 'queue full' });
  });

  it('captureError refuses a value that is not an error and accepts toError of it', () => {
    const client = fakeClient();
    const { captureError } = createAnalytics(client);
    expect(() => captureError('text')).toThrow(TypeError);
    expect(() => captureError('text')).toThrow('captureException expects an Error instance');
    captureError(toError('text'), { context: 'native.boot' });
    const [error, properties] = client.captureException.mock.calls[0];
    expect(error.message).toBe('text');
    expect(properties).toEqual(expect.objectContaining({ context: 'native.boot' }));
    expect(Object.keys(properties)).toEqual(['url', 'ua', 'context']);
  });

  it('caller properties replace url and ua', () => {
    const client = fakeClient();
    createAnalytics(client).captureError(new Error('x'), { url: '/app/[albumId]', params: {} });
    expect(client.captureException.mock.calls[0][1]).toEqual(expect.objectContaining({ url: '/app/[albumId]' }));
  });

  it.each([
    { name: 'without a project token no client is loaded, and every operation answers as usual', token: '', loads: 0 },
    { name: 'with a project token the client is loaded and takes the calls', token: 'phc_test', loads: 1 }
  ])('$name', async ({ token, loads }) => {
    const init = vi.fn();
    const capture = vi.fn();
    vi.resetModules();
    vi.doMock('posthog-js/dist/module.full.no-external', () => ({
      default: { init, capture, captureException: vi.fn(), register: vi.fn(), identify: vi.fn() }
    }));
    const g = globalThis as { window?: unknown };
    const hadWindow = 'window' in g;
    if (!hadWindow) g.window = globalThis;
    globalThis.__VELMAR_TEST__ = { analytics: { token } };
    const failures = vi.spyOn(console, 'error').mockImplementation(() => {});
    failures.mockClear();
    try {
      const client = await import('./client');
      await expect(client.captureEvent('app_launched')).resolves.toBeUndefined();
      client.identifyDevice('linux-abcde', { name: 'linux-abcde' });
      client.registerAnalyticsProperties({ platform: 'linux' });
      client.captureError(new Error('x'));
      // The argument check holds with or without a client.
      expect(() => client.captureError('text')).toThrow('captureException expects an Error instance');
      if (loads) {
        await client.clientLoading;
        await vi.waitFor(() => expect(capture).toHaveBeenCalledWith('app_launched', { isTestMode: true }));
      } else {
        expect(client.clientLoading).toBeNull();
      }
      expect(init).toHaveBeenCalledTimes(loads);
      expect(failures).not.toHaveBeenCalled();
    } finally {
      vi.doUnmock('posthog-js/dist/module.full.no-external');
      if (!hadWindow) delete g.window;
      failures.mockRestore();
    }
  });

  it('identity and super properties reach the client', () => {
    const client = fakeClient();
    const a = createAnalytics(client);
    a.identifyDevice('linux-abcde', { name: 'linux-abcde' });
    a.registerAnalyticsProperties({ platform: 'linux' });
    expect(client.identify).toHaveBeenCalledWith('linux-abcde', { name: 'linux-abcde' });
    expect(client.register).toHaveBeenCalledWith({ platform: 'linux' });
  });
});

describe('outgoing records', () => {
  it.each([
    ['app://localhost/app/import?src=http%3A%2F%2F10.0.0.2%2Fdownload%2Fdb', 'app://localhost/app/import'],
    ['app://localhost/app/album/a-1#top', 'app://localhost/app/album/a-1'],
    ['app://localhost/app', 'app://localhost/app']
  ])('addresses lose their query and fragment: %s', (address, bare) => {
    expect(bareAddress(address)).toBe(bare);
  });

  it.each([
    ['forbidden path: /home/ann/Music/My Album/01 Song.flac', 'forbidden path: <path>'],
    ['No such file or directory (os error 2): /home/ann/x', 'No such file or directory (os error 2): <path>'],
    ["Failed to open '/home/ann/a b.flac' for reading", "Failed to open '<path>' for reading"],
    ['cannot read ~/Music/x.mp3, skipped', 'cannot read <path>, skipped'],
    ['Connection refused: 192.168.1.20:445', 'Connection refused: <address>'],
    ['GET http://10.0.0.2:8200/desc.xml?x=1 failed', 'GET <address> failed'],
    ['cannot list smb://nas/music/Pink Floyd/Animals: access denied', 'cannot list <address>: access denied'],
    ['\\\\NAS\\music\\a and //nas/music/b', '<address> and <address>'],
    ['login ann@nas.local refused by nas.local:445', 'login <address> refused by <address>'],
    ['fe80::1%eth0 and [::1]:41235 and 2001:db8:0:0:0:0:2:1 unreachable', '<address> and <address> and <address> unreachable'],
    ['query failed: ?q=pink+floyd&limit=5', 'query failed: ?<query>'],
    // Texts that carry none of them stay as they are.
    ['at 12:30:45 std::runtime_error', 'at 12:30:45 std::runtime_error'],
    ['Album not found: album-1a2b3c4d, 1/2 done and/or', 'Album not found: album-1a2b3c4d, 1/2 done and/or'],
    ['Command plugin:fs|mkdir not allowed by ACL', 'Command plugin:fs|mkdir not allowed by ACL']
  ])('failure texts lose paths, addresses and query texts: %s', (text, clean) => {
    expect(scrubText(text)).toBe(clean);
  });

  it('scrubs every exception value of an outgoing exception, keeping its stack frames', () => {
    const frames = [{ filename: 'app://localhost/_app/immutable/chunks/a.js', lineno: 1 }];
    const out = scrubProperties({
      $exception_list: [{ type: 'Error', value: 'forbidden path: /home/ann/x', stacktrace: { frames } }, { type: 'Error', value: 'from 10.0.0.2' }],
      $exception_message: 'forbidden path: /home/ann/x',
      $exception_values: ['forbidden path: /home/ann/x'],
      $exception_steps: [{ message: 'fetch http://10.0.0.2/x' }],
      context: 'native.boot'
    })!;
    expect(out).toEqual({
      $exception_list: [{ type: 'Error', value: 'forbidden path: <path>', stacktrace: { frames } }, { type: 'Error', value: 'from <address>' }],
      $exception_message: 'forbidden path: <path>',
      $exception_values: ['forbidden path: <path>'],
      $exception_steps: [{ message: 'fetch <address>' }],
      context: 'native.boot'
    });
  });

  it('scrubs content and page addresses, keeps the rest', () => {
    expect(scrubProperties({ content: 'secret', $current_url: 'x://h/p?src=1', $session_entry_url: 'x://h/e?src=2', url: 'x://h/q?y', n: 1, note: 'a?b' })).toEqual({ $current_url: 'x://h/p', $session_entry_url: 'x://h/e', url: 'x://h/q', n: 1, note: 'a?b' });
  });
});

describe('settings', () => {
  it('a harness mark turns test mode on and may point at its own collector', () => {
    expect(isTestMode()).toBe(false);
    expect(analyticsSettings().token).toBe('');
    globalThis.__VELMAR_TEST__ = { analytics: { apiHost: 'http://127.0.0.1:9', token: ' phc_x ' } };
    expect(isTestMode()).toBe(true);
    expect(analyticsSettings()).toEqual({ apiHost: 'http://127.0.0.1:9', uiHost: 'https://eu.posthog.com', token: 'phc_x' });
  });
});
