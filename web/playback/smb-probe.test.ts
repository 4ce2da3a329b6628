// The SMB stream probe before play, against loopback servers standing in for the SMB proxy:
// a proxy that answers 404 is restarted once and the failure shown with the restart action; a
// proxy that never answers ends the play request within the probe's bound.
import http from 'node:http';
import type { AddressInfo } from 'node:net';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { createHttpFacility, httpFacilityCommands } from '../../tests/fakes/http-facility.mjs';
import { createNativePlayerFake } from './testing/native-player';

interface Proxy {
  base: string;
  requests: { path: string; range?: string }[];
  close(): Promise<void>;
}

/** A loopback server: `answer` gives a status, or undefined to leave the request hanging. */
async function proxy(answer: () => number | undefined): Promise<Proxy> {
  const requests: Proxy['requests'] = [];
  const open = new Set<http.ServerResponse>();
  const server = http.createServer((request, response) => {
    requests.push({ path: request.url!, range: request.headers.range });
    const status = answer();
    if (status === undefined) return void open.add(response);
    response.writeHead(status, { 'content-length': status === 206 ? 1 : 0 });
    response.end(status === 206 ? 'x' : undefined);
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    base: `http://127.0.0.1:${(server.address() as AddressInfo).port}`,
    requests,
    close: () => new Promise((resolve) => {
      for (const response of open) response.destroy();
      server.closeAllConnections();
      server.close(() => resolve());
    })
  };
}

const page = new EventTarget();
Object.assign(globalThis, { window: globalThis, addEventListener: page.addEventListener.bind(page) });

let server: Proxy;
let facility: ReturnType<typeof createHttpFacility>;
let host: { dispose(): void };
let restarts = 0;
let playback: typeof import('./index') | undefined;

async function start(answer: () => number | undefined) {
  vi.resetModules();
  server = await proxy(answer);
  facility = createHttpFacility();
  restarts = 0;
  const native = createNativePlayerFake();
  const { installNativeHost } = await import('$db/testing/native-host');
  host = installNativeHost({
    extra: {
      ...httpFacilityCommands(facility),
      ...native.commands,
      stop_smb_proxy: async () => true,
      start_smb_proxy: async () => ((restarts += 1), server.base),
      register_smb_credentials: async () => null
    }
  });
  const { freshMusicDb } = await import('$db/testing/reset');
  await freshMusicDb();
  const db = await import('$db');
  await db.loadLibraryRegistry({ reload: true });
  (await import('$library_sources/smb-proxy.svelte')).setSmbProxyBaseUrl(server.base);
  const { seedAlbum } = await import('./testing/fixtures');
  const album = await seedAlbum({ libraryId: 'smb-nas', type: 'smb', lanAvailable: true, host: '10.78.0.9', share: 'music' }, 2, (n) => `Music/AC DC/0${n} #1.flac`);
  playback = await import('./index');
  return { album, pb: playback, toasts: await import('$shell/toast'), native };
}

// The first import pays for transforming the module graph; each test then starts it afresh.
beforeAll(() => import('./index'), 120000);
beforeEach(() => {
  localStorage.clear();
  localStorage.setItem('device-id', JSON.stringify({ id: 'desktop-t3st1' }));
  for (const level of ['info', 'debug', 'log', 'warn'] as const) vi.spyOn(console, level).mockImplementation(() => {});
});
afterEach(async () => {
  // Pending saves are written now, not into the next test's storage.
  playback?.flushQueueSave();
  playback?.flushRendererRegistry();
  vi.restoreAllMocks();
  host?.dispose();
  facility?.close();
  await server?.close();
});

describe('SMB stream probe', { timeout: 30000 }, () => {
  it('asks one byte of the track at the current index and plays when the proxy answers it', async () => {
    const { album, pb, native } = await start(() => 206);
    await pb.playNow(album.tracks);
    expect(server.requests).toEqual([{ path: '/smb/smb-nas/Music/AC%20DC/01%20%231.flac', range: 'bytes=0-0' }]);
    expect(native.named('set_playlist')).toHaveLength(1);
    expect(restarts).toBe(0);
  });

  it('restarts the proxy once on a 404, and on a second 404 shows the failure with the restart action', async () => {
    const { album, pb, toasts, native } = await start(() => 404);
    const message = `SMB playback stream is not available: ${album.tracks[0].trackId} http 404`;
    await expect(pb.playNow(album.tracks)).rejects.toThrow(message);
    expect(restarts).toBe(1);
    expect(server.requests).toHaveLength(2);
    expect(native.named('set_playlist')).toHaveLength(0);
    expect(pb.playQueue).toHaveLength(2);
    const [toast] = toasts.toastQueue.list;
    expect(toast).toMatchObject({ type: 'error', context: 'Playback', message: `Playback failed: ${message}`, detail: message, copyable: true });
    await toast.onRetry!();
    expect(restarts).toBe(2);
    expect(server.requests).toHaveLength(2);
  });

  it('ends within its bound when the proxy accepts the request and never answers', async () => {
    const { album, pb } = await start(() => undefined);
    const started = Date.now();
    const failure = await pb.playNow(album.tracks).catch((e) => e);
    const took = Date.now() - started;
    expect(failure.message).toMatch(new RegExp(`^SMB playback stream is not available: ${album.tracks[0].trackId} .*no complete answer within 4000 ms`));
    expect(restarts).toBe(1);
    expect(took).toBeGreaterThanOrEqual(8000);
    expect(took).toBeLessThan(20000);
  });

  it('does not probe when nothing is to be played', async () => {
    const { album, pb } = await start(() => 404);
    await pb.enqueueTracks(album.tracks);
    expect(server.requests).toHaveLength(0);
  });
});
