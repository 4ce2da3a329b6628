// Playable addresses per library type, the offline copy for the local player only, and the messages.
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { loadLibraryRegistry, musicDb } from '$db';
import { freshMusicDb } from '$db/testing/reset';
import { installNativeHost, type FakeNativeHost } from '$db/testing/native-host';
import { setSmbProxyBaseUrl } from '$library_sources/smb-proxy.svelte';
import { addRenderer, resetRendererRegistry, selectRenderer } from './renderers.svelte';
import { isLocalOnlyAddress, resolveTrackHref } from './resolve-href';
import { seedAlbum } from './testing/fixtures';

let host: FakeNativeHost;
beforeEach(async () => {
  localStorage.clear();
  await freshMusicDb();
  await loadLibraryRegistry({ reload: true });
  host = installNativeHost();
  resetRendererRegistry();
  setSmbProxyBaseUrl('http://10.78.0.1:41236');
  vi.spyOn(console, 'info').mockImplementation(() => {});
});
afterEach(() => {
  vi.restoreAllMocks();
  host.dispose();
});

const NETWORK = 'http://10.78.0.5:49152/description.xml';
function selectNetworkRenderer() {
  addRenderer({ location: NETWORK, friendlyName: 'Living Room', deviceType: 'urn:av-openhome-org:device:Source:1', ip: '10.78.0.5' });
  selectRenderer({ rendererHref: NETWORK });
}

function keepOffline(trackId: string) {
  mkdirSync(path.join(host.appLocalData, 'tracks'), { recursive: true });
  writeFileSync(path.join(host.appLocalData, 'tracks', trackId), 'audio');
  return musicDb.downloads.put({ itemId: trackId, type: 'track', offlineAt: '2024-01-01T00:00:00.000Z' });
}

describe('resolveTrackHref by library type', () => {
  it.each([
    ['filesystem', { pathAvailable: true }, '/music/Artist/a b#.flac', 'file:///music/Artist/a b#.flac', 'RESOLVE HREF | FILESYSTEM |'],
    ['smb', { lanAvailable: false, tailscaleAvailable: true }, 'Music/AC DC/01 #1.flac', 'http://10.78.0.1:41236/smb/smb-lib/Music/AC%20DC/01%20%231.flac', 'RESOLVE HREF | SMB |'],
    ['dlna', { lanAvailable: true, tailscaleAvailable: true, ip: '10.78.0.1', tailscaleIp: '100.64.0.9' }, '23.mp3', 'http://10.78.0.1:8200/MediaItems/23.mp3', 'RESOLVE HREF | LAN |'],
    ['dlna', { lanAvailable: false, tailscaleAvailable: true, ip: '10.78.0.1', tailscaleIp: '100.64.0.9' }, '23.mp3', 'http://100.64.0.9:8200/MediaItems/23.mp3', 'RESOLVE HREF | TAILSCALE |']
  ] as const)('%s %j: %s → %s', async (type, flags, sourceRef, href, logLine) => {
    const libraryId = type === 'smb' ? 'smb-lib' : `${type}-lib`;
    const { tracks } = await seedAlbum({ libraryId, type, ...flags }, 1, () => sourceRef);
    const input = { ...tracks[0] };
    const resolved = await resolveTrackHref(input);
    expect(resolved.href).toBe(href);
    expect(resolved).toMatchObject({ trackId: tracks[0].trackId, title: 'Track 1', codec: 'FLAC' });
    expect(input).not.toHaveProperty('href');
    const logged = vi.mocked(console.info).mock.calls.find((c) => c[0] === logLine);
    expect(logged).toBeDefined();
  });

  it.each([
    ['filesystem', {}, 'Cannot resolve track "Track 1": Filesystem path is currently unavailable.'],
    ['filesystem', { pathAvailable: 'yes' }, 'Cannot resolve track "Track 1": Filesystem path is currently unavailable.'],
    ['smb', {}, 'Cannot resolve track "Track 1": SMB library is unreachable (LAN: undefined, Tailscale: undefined)'],
    ['smb', { lanAvailable: false, tailscaleAvailable: false }, 'Cannot resolve track "Track 1": SMB library is unreachable (LAN: false, Tailscale: false)'],
    ['dlna', {}, 'Cannot resolve track "Track 1": DLNA library is unreachable (LAN: false, Tailscale: false)'],
    ['nfs', { lanAvailable: true }, /^Unsupported library type: "nfs" for track: alb-\d+-trk-1$/]
  ] as const)('%s %j fails with its message', async (type, flags, message) => {
    const { tracks } = await seedAlbum({ libraryId: `${type}-lib`, type: type as 'dlna', ...flags }, 1);
    await expect(resolveTrackHref(tracks[0])).rejects.toThrow(message);
  });

  it('fails for a track without album and for an album of a library the registry lacks', async () => {
    await expect(resolveTrackHref({ trackId: 'trk-nowhere', title: 'Lost' })).rejects.toThrow('Album not found for track: trk-nowhere');
    const { tracks } = await seedAlbum({ libraryId: 'gone-lib', type: 'dlna', lanAvailable: true }, 1);
    await musicDb.albums.update(tracks[0].albumId, { libraryId: 'never-added' });
    await expect(resolveTrackHref(tracks[0])).rejects.toThrow(/^CRITICAL \| Library not found \| id: never-added url: /);
  });
});

describe('offline copies', () => {
  it('serve the local player when the downloads row and the file are both there, even with the library unreachable', async () => {
    const { tracks } = await seedAlbum({ libraryId: 'dlna-off', type: 'dlna', lanAvailable: false }, 1);
    await keepOffline(tracks[0].trackId);
    const resolved = await resolveTrackHref(tracks[0]);
    expect(resolved.href).toBe(`file://${path.join(host.appLocalData, 'tracks', tracks[0].trackId)}`);
  });

  it('are passed over for a network renderer, and when the file has gone', async () => {
    const { tracks } = await seedAlbum({ libraryId: 'dlna-on', type: 'dlna', lanAvailable: true, ip: '10.78.0.1' }, 1, () => '7.flac');
    await keepOffline(tracks[0].trackId);
    selectNetworkRenderer();
    expect((await resolveTrackHref(tracks[0])).href).toBe('http://10.78.0.1:8200/MediaItems/7.flac');
    resetRendererRegistry();
    rmSync(path.join(host.appLocalData, 'tracks', tracks[0].trackId));
    expect((await resolveTrackHref(tracks[0])).href).toBe('http://10.78.0.1:8200/MediaItems/7.flac');
  });
});

describe('addresses only this computer opens', () => {
  it.each([
    ['file:///music/a.flac', true],
    ['http://localhost:41236/smb/x/a.flac', true],
    ['http://127.0.0.1:8200/MediaItems/1.mp3', true],
    ['http://[::1]:8200/MediaItems/1.mp3', true],
    ['http://10.78.0.1:41236/smb/x/a.flac', false],
    ['http://nas.local:8200/MediaItems/1.mp3', false]
  ])('%s: %s', (href, local) => expect(isLocalOnlyAddress(href)).toBe(local));
});
