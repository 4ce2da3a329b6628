// The play queue and the renderer command layer over the native player's commands (a stand-in
// with their answers) and over the scripted OpenHome device in process: enqueueing and its
// failures, play/pause, skips, seeks, volume, the controls lock, the state poll's playlist step,
// and switching renderers with the queue.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { memoryOpenHome, type MemoryOpenHome } from '../../tests/web/helpers/memory-openhome';
import { createNativePlayerFake, type NativePlayerFake } from './testing/native-player';

type Playback = typeof import('./index');
type Db = typeof import('$db');
type Toasts = typeof import('$shell/toast');
type Fixtures = typeof import('./testing/fixtures');

let pb: Playback;
let db: Db;
let toasts: Toasts;
let fixtures: Fixtures;
let native: NativePlayerFake;
let host: { dispose(): void; appLocalData: string; emit(event: string, payload: unknown): void; listenerCount(event: string): number };
let renderer: MemoryOpenHome;
const OPENHOME = 'urn:av-openhome-org:device:Source:1';

/** The page the modules run in: a window whose unload the tests can raise. */
const page = new EventTarget();
Object.assign(globalThis, { window: globalThis, addEventListener: page.addEventListener.bind(page), removeEventListener: page.removeEventListener.bind(page) });

/** A fresh program: modules started over what localStorage holds now. */
async function boot(): Promise<void> {
  vi.resetModules();
  const { freshMusicDb } = await import('$db/testing/reset');
  const { installNativeHost } = await import('$db/testing/native-host');
  native = createNativePlayerFake();
  host?.dispose();
  host = installNativeHost({ extra: native.commands });
  await freshMusicDb();
  db = await import('$db');
  await db.loadLibraryRegistry({ reload: true });
  toasts = await import('$shell/toast');
  fixtures = await import('./testing/fixtures');
  pb = await import('./index');
  renderer = memoryOpenHome();
  (await import('./commands/run-command')).useNetworkTransport(renderer.http);
}

function selectOpenHome() {
  pb.addRenderer({ location: renderer.url, friendlyName: 'Living Room', deviceType: OPENHOME, ip: '10.0.0.9' });
  pb.selectRenderer({ rendererHref: renderer.url });
}

const dlnaAlbum = (count = 3, libraryId = 'dlna-lib') => fixtures.seedAlbum({ libraryId, type: 'dlna', lanAvailable: true, ip: '10.78.0.1' }, count, (n) => `${n}.flac`);
const folderAlbum = (count = 3) => fixtures.seedAlbum({ libraryId: 'folder-lib', type: 'filesystem', pathAvailable: true }, count, (n) => `/music/Album/${n}.flac`);
const storedQueue = () => JSON.parse(localStorage.getItem('queue') ?? 'null');
const toastList = () => toasts.toastQueue.list.map(({ type, context, message, detail, copyable, onRetry }) => ({ type, context, message, detail, copyable, retry: !!onRetry }));

// The first import pays for transforming the module graph; each test then starts it afresh.
beforeAll(() => import('./index'), 120000);
beforeEach(async () => {
  localStorage.clear();
  localStorage.setItem('device-id', JSON.stringify({ id: 'desktop-t3st1' }));
  for (const level of ['info', 'debug', 'log', 'warn'] as const) vi.spyOn(console, level).mockImplementation(() => {});
  await boot();
}, 60000);
afterEach(() => {
  // Pending saves are written now, not into the next test's storage.
  pb?.flushQueueSave();
  pb?.flushRendererRegistry();
  renderer?.close();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('enqueueTracks on the local player', () => {
  it('plays an album: queue items with their addresses and positions, the native playlist with plain paths, no lock', async () => {
    const album = await folderAlbum(3);
    const answer = await pb.playNow(album.tracks);
    // Playing from the answer on, before any poll has read the player.
    expect(answer).toEqual({ currentIndex: 0, playing: true });
    expect(pb.playQueue.map((i) => [i.index, i.href])).toEqual([1, 2, 3].map((n, i) => [i, `file:///music/Album/${n}.flac`]));
    expect(pb.playQueue[0]).toEqual({
      trackId: album.tracks[0].trackId, href: 'file:///music/Album/1.flac', sourceRef: '/music/Album/1.flac', albumId: album.albumId, title: 'Track 1', album: 'Album',
      artist: 'Artist', track: { no: 1, of: 3 }, container: 'FLAC', codec: 'FLAC', duration: 180, index: 0
    });
    expect(native.named('set_playlist')).toEqual([{ tracks: [1, 2, 3].map((n, i) => ({ url: `/music/Album/${n}.flac`, id: album.tracks[i].trackId, title: `Track ${n}`, artist: 'Artist', album: 'Album', artwork: '' })), index: 0, autoPlay: true }]);
    expect(pb.playerState).toMatchObject({ currentTrack: 0, forceControlsDisabled: false });
    expect(console.info).toHaveBeenCalledWith('PLAYER COMMANDS |', 'Added 3 tracks. Queue has 3 items.');
    expect(console.info).toHaveBeenCalledWith('NODE PLAYER | Enqueue |', { tracks: 3, clear: true, play: true, currentIndex: 0 });
    expect(storedQueue().map((t: { trackId: string }) => t.trackId)).toEqual(album.tracks.map((t) => t.trackId));
  });

  it('appends without clear or play: the renderer\'s playlist grows and the current track stays', async () => {
    const first = await folderAlbum(2);
    await pb.playNow(first.tracks);
    pb.playerState.currentTrack = 1;
    const second = await folderAlbum(2);
    await pb.enqueueTracks(second.tracks);
    expect(pb.playQueue.map((i) => i.index)).toEqual([0, 1, 2, 3]);
    expect(pb.playerState.currentTrack).toBe(1);
    expect(native.named('add_to_playlist')).toHaveLength(1);
    expect((native.named('add_to_playlist')[0].tracks as unknown[]).length).toBe(2);
    expect(native.named('set_playlist')).toHaveLength(1);
  });

  it('with no tracks and play, loads the whole stored queue and plays the chosen position; with clear, empties the renderer', async () => {
    const album = await dlnaAlbum(6);
    await pb.enqueueTracks(album.tracks);
    await pb.enqueueTracks([], { currentIndex: 5, play: true });
    expect(native.named('set_playlist').at(-1)).toMatchObject({ index: 5, autoPlay: true });
    expect((native.named('set_playlist').at(-1)!.tracks as unknown[]).length).toBe(6);
    await pb.enqueueTracks([], { clear: true });
    expect(native.named('set_playlist').at(-1)).toEqual({ tracks: [], index: 5, autoPlay: false });
    expect(pb.playQueue).toHaveLength(0);
    expect(pb.playerState.currentTrack).toBe(0);
  });

  it('a track that cannot be resolved shows the failure and leaves the queue and the renderer as they were', async () => {
    const playing = await dlnaAlbum(2);
    await pb.playNow(playing.tracks);
    const calls = native.calls.length;
    const unreachable = await fixtures.seedAlbum({ libraryId: 'smb-off', type: 'smb' }, 2);
    await expect(pb.playNow(unreachable.tracks)).rejects.toThrow('Cannot resolve track "Track 1": SMB library is unreachable (LAN: undefined, Tailscale: undefined)');
    expect(pb.playQueue.map((i) => i.trackId)).toEqual(playing.tracks.map((t) => t.trackId));
    expect(pb.playerState.currentTrack).toBe(0);
    expect(native.calls.length).toBe(calls);
    expect(toastList()).toEqual([{
      type: 'error', context: 'Playback', copyable: true, retry: false,
      message: 'Playback failed: Cannot resolve track "Track 1": SMB library is unreachable (LAN: undefined, Tailscale: undefined)',
      detail: 'Cannot resolve track "Track 1": SMB library is unreachable (LAN: undefined, Tailscale: undefined)'
    }]);
  });

  it('a failing renderer command shows the failure and is passed on; the queue keeps the tracks and nothing is locked', async () => {
    selectOpenHome();
    const album = await dlnaAlbum(2);
    renderer.close();
    const failing = { ...renderer.http, makeUpnpPost: async () => { throw new Error('request to http://10.0.0.9:49152/ctl/Playlist failed: connection refused (os error 111)'); } };
    (await import('./commands/run-command')).useNetworkTransport(failing);
    await expect(pb.playNow(album.tracks)).rejects.toThrow('connection refused');
    expect(pb.playQueue).toHaveLength(2);
    expect(pb.playerState.forceControlsDisabled).toBe(false);
    expect(toastList()[0].message).toBe('Playback failed: request to http://10.0.0.9:49152/ctl/Playlist failed: connection refused (os error 111)');
  });

  it('two quick plays end with the queue the renderer was sent last', async () => {
    const first = await dlnaAlbum(3, 'lib-a');
    const second = await dlnaAlbum(2, 'lib-b');
    await Promise.all([pb.playNow(first.tracks), pb.playNow(second.tracks)]);
    expect(pb.playQueue.map((i) => i.trackId)).toEqual(second.tracks.map((t) => t.trackId));
    expect(native.playlist.map((t) => t.id)).toEqual(second.tracks.map((t) => t.trackId));
    expect(storedQueue().map((t: { trackId: string }) => t.trackId)).toEqual(second.tracks.map((t) => t.trackId));
  });

  it('refuses a local-folder track while a network renderer is selected, before anything changes', async () => {
    selectOpenHome();
    const album = await folderAlbum(2);
    await expect(pb.playNow(album.tracks)).rejects.toThrow('Cannot play track "Track 1" on Living Room: its file is on this computer; choose "Local player" to play it.');
    expect(pb.playQueue).toHaveLength(0);
    expect(renderer.actions()).toHaveLength(0);
  });
});

describe('transport on the local player', () => {
  it('after a restart with ten stored tracks at currentTrack 3, play loads the ten and plays the fourth; a stored lock does not carry over', async () => {
    const album = await dlnaAlbum(10);
    await pb.enqueueTracks(album.tracks);
    await new Promise((r) => setTimeout(r, 600));
    localStorage.setItem('player', JSON.stringify({ currentTrack: 3, RelTime: '00:01:10', TrackDuration: '00:03:00', volume: 40, forceControlsDisabled: true }));
    await boot();
    expect(pb.playQueue).toHaveLength(10);
    expect(pb.playerState).toEqual({ forceControlsDisabled: false, currentTrack: 3, RelTime: '00:01:10', TrackDuration: '00:03:00', volume: 40 });
    await pb.togglePlayPause();
    expect(native.named('set_playlist')).toEqual([expect.objectContaining({ index: 3, autoPlay: true })]);
    expect(native.playlist.map((t) => t.id)).toEqual(album.tracks.map((t) => t.trackId));
    expect(pb.isPlaying()).toBe(true);
    await pb.togglePlayPause();
    expect(native.calls.at(-1)!.cmd).toBe('pause');
    expect(pb.isPlaying()).toBe(false);
    await pb.togglePlayPause();
    expect(native.calls.at(-1)!.cmd).toBe('play');
  });

  it('play fails on a stored queue that is not a list or lacks the index, says so, and the playing flag stays', async () => {
    localStorage.setItem('queue', '{"0": {}}');
    await boot();
    await expect(pb.togglePlayPause()).rejects.toThrow('Persisted queue must be an array');
    localStorage.setItem('queue', '[]');
    pb.playerState.currentTrack = 12;
    await expect(pb.togglePlayPause()).rejects.toThrow('Inconsistent index: 12');
    expect(pb.isPlaying()).toBe(false);
    expect(toastList().map((t) => t.message)).toEqual(['Playback failed: Persisted queue must be an array', 'Playback failed: Inconsistent index: 12']);
  });

  it('play after the queue ended plays the shown track again; tracks added after the end start at the first of them', async () => {
    const album = await dlnaAlbum(3);
    await pb.playNow(album.tracks);
    // The native player ran past its last entry and stopped; the bar still shows the last track,
    // and the position it starts from again.
    native.position = 2;
    await pb.updateRendererState();
    Object.assign(native, { currentIndex: 3, state: 'STOPPED', position: 0 });
    pb.playerState.currentTrack = 2;
    await pb.updateRendererState();
    expect(pb.playerState).toMatchObject({ currentTrack: 2, RelTime: '00:00' });
    expect(pb.isPlaying()).toBe(false);
    await pb.togglePlayPause();
    expect(native.named('set_playlist').at(-1)).toMatchObject({ index: 2, autoPlay: true });
    expect(native.named('play')).toHaveLength(0);
    expect(pb.isPlaying()).toBe(true);

    Object.assign(native, { currentIndex: 3, state: 'STOPPED' });
    pb.setPlaying(false);
    const more = await dlnaAlbum(2, 'dlna-more');
    await pb.enqueueTracks(more.tracks);
    expect(native.named('add_to_playlist')).toHaveLength(1);
    await pb.togglePlayPause();
    expect(native.calls.at(-1)!.cmd).toBe('play');
    expect(native.named('set_playlist')).toHaveLength(2);
    await pb.updateRendererState();
    expect(pb.playerState.currentTrack).toBe(3);
    expect(pb.playQueue[pb.playerState.currentTrack].trackId).toBe(more.tracks[0].trackId);
  });

  it('a new track shows 00:00 beside its title at once, and a state read begun before the change is not laid over it', async () => {
    const first = await dlnaAlbum(3);
    await pb.playNow(first.tracks);
    native.position = 42;
    await pb.updateRendererState();
    expect(pb.playerState.RelTime).toBe('00:00:42');
    await pb.nextTrack();
    expect(pb.playerState).toMatchObject({ currentTrack: 1, RelTime: '00:00' });

    // A poll that started on the old album answers after the new album began.
    native.currentIndex = 2;
    native.position = 50;
    let release!: () => void;
    const held = new Promise<void>((r) => (release = r));
    const position = native.commands.get_position;
    native.commands.get_position = async (args) => (await held, position(args));
    const stale = pb.updateRendererState();
    const second = await dlnaAlbum(2, 'dlna-second');
    const playing = pb.playNow(second.tracks);
    await vi.waitFor(() => expect(pb.playerState.currentTrack).toBe(0));
    expect(pb.playerState.RelTime).toBe('00:00');
    release();
    await stale;
    await playing;
    native.commands.get_position = position;
    expect(pb.playerState).toMatchObject({ currentTrack: 0, RelTime: '00:00' });
    // Adding without play leaves the shown track and its position alone.
    native.position = 7;
    await pb.updateRendererState();
    await pb.enqueueTracks((await dlnaAlbum(1, 'dlna-third')).tracks);
    expect(pb.playerState).toMatchObject({ currentTrack: 0, RelTime: '00:00:07' });
  });

  it('next and previous seek the native playlist; a refused skip leaves the current track', async () => {
    const album = await dlnaAlbum(3);
    await pb.playNow(album.tracks);
    await pb.nextTrack();
    expect(native.named('seek_index')).toEqual([{ index: 1 }]);
    expect(pb.playerState.currentTrack).toBe(1);
    await pb.previousTrack();
    expect(pb.playerState.currentTrack).toBe(0);
    pb.playerState.currentTrack = 2;
    await expect(pb.nextTrack()).rejects.toBe('Index out of bounds');
    expect(pb.playerState.currentTrack).toBe(2);
    expect([pb.hasNextTrack(), pb.hasPreviousTrack(), pb.hasNextTrack(0), pb.hasPreviousTrack(0)]).toEqual([false, true, true, false]);
  });

  it('ten seeks within 300 ms send the first at once and the last at the end of the interval', async () => {
    vi.useFakeTimers();
    for (let i = 0; i < 10; i++) {
      pb.seekThrottled(10 + i);
      await vi.advanceTimersByTimeAsync(30);
    }
    expect(native.named('seek')).toEqual([{ position: 10 }]);
    await vi.advanceTimersByTimeAsync(1000);
    // The target the user ended on is not lost.
    expect(native.named('seek')).toEqual([{ position: 10 }, { position: 19 }]);
    pb.seekThrottled(99);
    await vi.advanceTimersByTimeAsync(0);
    expect(native.named('seek')).toEqual([{ position: 10 }, { position: 19 }, { position: 99 }]);
  });

  it('steps start from where the track is, add up faster than the polls, and one past the end moves on once', async () => {
    const album = await dlnaAlbum(3);
    await pb.playNow(album.tracks);
    const seeking = await import('./seeking');
    vi.useFakeTimers();
    pb.setPlaying(true);
    pb.setRelTime('00:02:30');
    seeking.seekBy(10);
    await vi.advanceTimersByTimeAsync(100);
    // Within the interval: not dropped, and counted from the first step's target, not the poll.
    seeking.seekBy(10);
    // The poll's 150 s is somewhere in [150, 151): its middle.
    const sent = () => native.named('seek').map((a) => Number(a.position));
    expect(sent()).toEqual([expect.closeTo(160.5, 2)]);
    await vi.advanceTimersByTimeAsync(400);
    expect(sent()).toEqual([expect.closeTo(160.5, 2), expect.closeTo(170.6, 2)]);
    // 180 s is the end: the next step moves on to the second track, and the steps pressed meanwhile do not again.
    seeking.seekBy(10);
    seeking.seekBy(10);
    await vi.advanceTimersByTimeAsync(0);
    expect(native.named('seek_index')).toEqual([{ index: 1 }]);
    expect(pb.playerState.currentTrack).toBe(1);
    expect(native.named('seek')).toHaveLength(2);
    // On the second track (no poll has read it yet), a step counts from its start.
    await vi.advanceTimersByTimeAsync(1000);
    seeking.seekBy(10);
    expect(sent().at(-1)).toBe(10);
    expect(sent()).toHaveLength(3);
    expect(native.named('seek_index')).toHaveLength(1);
  });

  it.each([
    [1, -2, 0],
    [99, 2, 100],
    [50, 0, 50]
  ])('changeVolume at %i by %i sets %i', async (start, step, after) => {
    native.factor = Math.fround(start / 100);
    expect(await pb.changeVolume(step)).toEqual({ before: start, after });
    expect(native.named('set_volume').at(-1)).toEqual({ volume: after });
  });

  it('setVolume keeps the value within 0 to 100 and reads the native float to the nearest whole number', async () => {
    await pb.setVolumeTo(150);
    expect(native.named('set_volume')).toEqual([{ volume: 100 }]);
    await pb.setVolumeTo(15);
    expect(native.factor * 100).not.toBe(15);
    expect(await pb.setVolumeTo(15)).toEqual({ before: 15, after: 15 });
  });
});

describe('skipped tracks', () => {
  it('each skip the local player announces is one warning naming the track and why; none once the listener stops', async () => {
    const { listenForSkippedTracks, SKIPPED_TRACK_EVENT } = await import('./skipped-tracks');
    const stop = listenForSkippedTracks();
    await vi.waitFor(() => expect(host.listenerCount(SKIPPED_TRACK_EVENT)).toBe(1));
    host.emit(SKIPPED_TRACK_EVENT, { index: 1, id: 't-2', title: 'Track 2', error: 'File error: No such file or directory' });
    host.emit(SKIPPED_TRACK_EVENT, { index: 3, id: 't-4', title: 'Track 4', error: 'HTTP 404 Not Found for http://10.78.0.1:8200/MediaItems/4.flac' });
    await vi.waitFor(() => expect(toastList()).toHaveLength(2));
    expect(toastList()).toEqual([
      { type: 'warning', context: 'Playback', message: 'Skipped "Track 2": File error: No such file or directory', detail: 'File error: No such file or directory', copyable: true, retry: false },
      { type: 'warning', context: 'Playback', message: 'Skipped "Track 4": HTTP 404 Not Found for http://10.78.0.1:8200/MediaItems/4.flac', detail: 'HTTP 404 Not Found for http://10.78.0.1:8200/MediaItems/4.flac', copyable: true, retry: false }
    ]);
    stop();
    expect(host.listenerCount(SKIPPED_TRACK_EVENT)).toBe(0);
    host.emit(SKIPPED_TRACK_EVENT, { index: 5, id: 't-6', title: 'Track 6', error: 'Decode error: x' });
    await new Promise((r) => setTimeout(r, 0));
    expect(toastList()).toHaveLength(2);
  });
});

describe('controls lock', () => {
  it('holds a network renderer\'s controls 400 ms for play/pause, 1800 ms for a skip, 1200 ms after enqueueing', async () => {
    const album = await dlnaAlbum(3);
    selectOpenHome();
    vi.useFakeTimers();
    const held = async (action: () => Promise<unknown>, ms: number) => {
      const done = action().catch(() => {});
      expect(pb.playerState.forceControlsDisabled).toBe(true);
      await vi.advanceTimersByTimeAsync(ms - 1);
      await done;
      expect(pb.playerState.forceControlsDisabled).toBe(true);
      await vi.advanceTimersByTimeAsync(1);
      expect(pb.playerState.forceControlsDisabled).toBe(false);
    };
    await held(() => pb.togglePlayPause(), 400);
    await held(() => pb.nextTrack(), 1800);
    let enqueued = false;
    void pb.enqueueTracks(album.tracks).then(() => (enqueued = true));
    while (!enqueued) await vi.advanceTimersByTimeAsync(1);
    expect(pb.playerState.forceControlsDisabled).toBe(true);
    await vi.advanceTimersByTimeAsync(1199);
    expect(pb.playerState.forceControlsDisabled).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    expect(pb.playerState.forceControlsDisabled).toBe(false);
  });

  it('never holds the local player\'s controls', async () => {
    const album = await dlnaAlbum(2);
    await pb.playNow(album.tracks);
    const toggled = pb.togglePlayPause();
    expect(pb.playerState.forceControlsDisabled).toBe(false);
    await toggled;
    const skipped = pb.nextTrack();
    expect(pb.playerState.forceControlsDisabled).toBe(false);
    await skipped;
  });
});

describe('command layer', () => {
  it('info reads volume, position, transport, media and playlist in this order and answers RendererInfo', async () => {
    const album = await dlnaAlbum(2);
    await pb.playNow(album.tracks);
    native.position = 65.4;
    native.duration = 180;
    native.calls.length = 0;
    const info = await pb.fetchRendererInfo();
    expect(native.calls.map((c) => c.cmd)).toEqual(['get_volume', 'get_position', 'get_transport_info', 'get_current_track', 'get_playlist', 'get_current_track']);
    expect(info).toEqual({
      player: 'Velmar-ALSA', device: 'desktop-t3st1', current: native.playlist[0],
      positionInfo: { RelTime: '00:01:05', TrackDuration: '00:03:00' }, transportInfo: { CurrentTransportState: 'PLAYING' }, volume: 100,
      playlist: { ids: album.tracks.map((t) => t.trackId), currentId: album.tracks[0].trackId, index: 0, name: 'CurrentQueue' }
    });
  });

  it('absorbs a failing position into 00:00', async () => {
    native.commands.get_position = async () => { throw 'poisoned lock: another task failed inside'; };
    const info = await pb.fetchRendererInfo();
    expect(info.positionInfo).toEqual({ RelTime: '00:00', TrackDuration: '00:00' });
    expect(info.current).toEqual({});
    expect(info.playlist).toEqual({ ids: [], currentId: 0, index: -1, name: 'CurrentQueue' });
  });

  it('refuses what a renderer cannot do, each with its own text', async () => {
    await expect(pb.runRendererCommand('bogus' as never)).rejects.toThrow('Not supported by Velmar-ALSA player: bogus');
    const avt = { name: 'AVTransport', getVolume: async () => ({ volume: 1 }) } as never;
    const storage = { readJson: () => [], writeJson: () => {} };
    await expect(pb.createQueuePlayer(avt, storage).clearQueue()).rejects.toThrow('All clients must be native');
    await expect(pb.createQueuePlayer(avt, storage).enqueue({ tracks: [], clear: true })).rejects.toThrow('Not supported by AVTransport renderer: setPlaylist (it plays single addresses and keeps no queue)');
    await expect(pb.createQueuePlayer(avt, storage).next({ playIndex: 1 })).rejects.toThrow('Not supported by AVTransport renderer: seekIndex');
  });

  it('clearQueue empties the native playlist and the stored queue', async () => {
    const album = await dlnaAlbum(2);
    await pb.playNow(album.tracks);
    await pb.runRendererCommand('clearQueue');
    expect(native.named('set_playlist').at(-1)).toEqual({ tracks: [], index: 0, autoPlay: false });
    expect(storedQueue()).toEqual([]);
  });
});

describe('applyRendererPlaylist', () => {
  it.each([
    ['the third entry', { ids: [7, 8, 9], currentId: 9 }, 0, 2],
    ['a current id twice: its first place', { ids: [7, 8, 7], currentId: 7 }, 1, 0],
    ['the native index tells the second place of a track queued twice', { ids: ['a', 'b', 'a'], currentId: 'a', index: 2 }, 0, 2],
    ['the native index moves a repeated track back', { ids: ['a', 'b', 'a'], currentId: 'a', index: 0 }, 2, 0],
    ['an id not in the playlist', { ids: [7, 8], currentId: 12 }, 1, 1],
    ['the same position', { ids: [7, 8], currentId: 8 }, 1, 1]
  ])('%s', (_, playlist, from, to) => {
    pb.playerState.currentTrack = from;
    pb.applyRendererPlaylist({ playlist });
    expect(pb.playerState.currentTrack).toBe(to);
    if (from !== to) expect(console.info).toHaveBeenCalledWith('ADVANCE QUEUE  | Updated current track', { oldIndex: from, currentIndex: to });
  });

  it('stops a renderer that plays with no current entry and clears the playing flag', async () => {
    pb.setPlaying(true);
    pb.applyRendererPlaylist({ playlist: { ids: [7], currentId: 0 } });
    expect(pb.isPlaying()).toBe(false);
    await vi.waitFor(() => expect(native.named('stop')).toHaveLength(1));
  });

  it('the state poll follows the native player moving on by itself', async () => {
    const album = await dlnaAlbum(3);
    await pb.playNow(album.tracks);
    native.currentIndex = 1;
    native.position = 3;
    native.factor = 0.5;
    await pb.updateRendererState();
    expect(pb.playerState).toMatchObject({ currentTrack: 1, RelTime: '00:00:03', volume: 50 });
    expect(pb.isPlaying()).toBe(true);
    native.state = 'PAUSED';
    native.position = 9;
    await pb.updateRendererState();
    expect(pb.isPlaying()).toBe(false);
    expect(pb.playerState.RelTime).toBe('00:00:03');
  });
});

describe('the state poll on a network renderer', () => {
  it('reads the renderer\'s descriptions once for all its ticks, not at each', async () => {
    selectOpenHome();
    const album = await dlnaAlbum(2);
    vi.useFakeTimers();
    const playing = pb.playNow(album.tracks);
    await vi.advanceTimersByTimeAsync(300);
    await playing;
    vi.useRealTimers();
    for (let tick = 0; tick < 10; tick++) await pb.updateRendererState();
    expect(renderer.state().state).toBe('Playing');
    const read = renderer.events.filter((e) => e.event === 'GET').map((e) => e.path);
    expect(read.sort()).toEqual(['/Playlist.xml', '/Time.xml', '/Volume.xml', '/description.xml']);
  });
});

describe('switchRenderer', () => {
  it('with an empty queue fails with the index and leaves the selection', async () => {
    pb.addRenderer({ location: renderer.url, friendlyName: 'Living Room', deviceType: OPENHOME });
    await expect(pb.switchRenderer({ rendererHref: renderer.url })).rejects.toThrow('Inconsistent index: -1');
    expect(pb.rendererRegistry.selectedRendererHref).toBe('local');
    expect(toastList()[0]).toMatchObject({ type: 'error', message: 'Renderer switch failed: Inconsistent index: -1' });
    expect(native.calls).toHaveLength(0);
  });

  it('moves the queue, the current track, its position and the playing state from the local player to a network renderer', async () => {
    const album = await dlnaAlbum(3);
    await pb.playNow(album.tracks);
    pb.playerState.currentTrack = 1;
    pb.setRelTime('00:01:05');
    pb.setPlaying(true);
    // The renderer selected already: nothing moves.
    const before = native.calls.length;
    await pb.switchRenderer({ rendererHref: 'local' });
    expect(native.calls).toHaveLength(before);
    pb.addRenderer({ location: renderer.url, friendlyName: 'Living Room', deviceType: OPENHOME });
    vi.useFakeTimers();
    const switched = pb.switchRenderer({ rendererHref: renderer.url });
    await vi.advanceTimersByTimeAsync(300);
    await switched;
    // The local player is paused while the renderer takes the queue, and stopped once it has it.
    expect(native.calls.slice(before).map((c) => c.cmd)).toEqual(['pause', 'stop']);
    expect(pb.rendererRegistry).toMatchObject({ selectedRendererHref: renderer.url, userSelectedRendererHref: renderer.url });
    const sent = renderer.actions().map((a) => a.action);
    expect(sent).toEqual(['TransportState', 'Stop', 'DeleteAll', 'Insert', 'Insert', 'Insert', 'SeekId', 'Play', 'SeekSecondAbsolute']);
    const { entries } = renderer.state();
    expect(entries.map((e) => e.uri)).toEqual([1, 2, 3].map((n) => `http://10.78.0.1:8200/MediaItems/${n}.flac`));
    expect(renderer.actions()[6].args).toEqual({ Value: String(entries[1].id) });
    expect(Number(renderer.actions()[8].args!.Value)).toBeGreaterThanOrEqual(65);
    expect(Number(renderer.actions()[8].args!.Value)).toBeLessThanOrEqual(66);
    expect(pb.playerState.forceControlsDisabled).toBe(false);
  });

  it('a move right after Play, before any poll, carries the album over playing', async () => {
    const album = await dlnaAlbum(3);
    await pb.playNow(album.tracks);
    pb.addRenderer({ location: renderer.url, friendlyName: 'Living Room', deviceType: OPENHOME });
    vi.useFakeTimers();
    const switched = pb.switchRenderer({ rendererHref: renderer.url });
    await vi.advanceTimersByTimeAsync(300);
    await switched;
    expect(renderer.actions().map((a) => a.action)).toContain('Play');
    expect(renderer.state().entries).toHaveLength(3);
  });

  it('sends an offline copy\'s library address to a network renderer, and refuses a local-folder queue before stopping anything', async () => {
    const album = await dlnaAlbum(2);
    const { mkdirSync, writeFileSync } = await import('node:fs');
    const path = await import('node:path');
    mkdirSync(path.join(host.appLocalData, 'tracks'), { recursive: true });
    writeFileSync(path.join(host.appLocalData, 'tracks', album.tracks[0].trackId), 'audio');
    await db.musicDb.downloads.put({ itemId: album.tracks[0].trackId, type: 'track', offlineAt: '2024-01-01T00:00:00.000Z' });
    await pb.playNow(album.tracks);
    expect(pb.playQueue[0].href).toMatch(/^file:\/\/.*\/tracks\//);
    pb.addRenderer({ location: renderer.url, friendlyName: 'Living Room', deviceType: OPENHOME });
    vi.useFakeTimers();
    const switched = pb.switchRenderer({ rendererHref: renderer.url });
    await vi.advanceTimersByTimeAsync(300);
    await switched;
    expect(renderer.state().entries.map((e) => e.uri)).toEqual(['http://10.78.0.1:8200/MediaItems/1.flac', 'http://10.78.0.1:8200/MediaItems/2.flac']);
    expect(pb.playQueue[0].href).toBe('http://10.78.0.1:8200/MediaItems/1.flac');
    vi.useRealTimers();

    await pb.switchRenderer({ rendererHref: 'local' });
    const local = await folderAlbum(2);
    await pb.playNow(local.tracks);
    const stops = native.named('stop').length;
    const actions = renderer.actions().length;
    await expect(pb.switchRenderer({ rendererHref: renderer.url })).rejects.toThrow('Cannot play track "Track 1" on Living Room: its file is on this computer');
    expect(native.named('stop')).toHaveLength(stops);
    expect(renderer.actions()).toHaveLength(actions);
    expect(pb.rendererRegistry.selectedRendererHref).toBe('local');
  });
});
