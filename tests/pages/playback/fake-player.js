// The native local player as the page sees it, added to the fake native host before any page
// script runs (context.addInitScript(fakeLocalPlayer, options)): its playlist, index, transport
// state, position and duration (seconds) and the amplification settings (options.amplify), all on
// window.__player for the test to read and set (options.amplifyFailure fails their read); every command lands in the host's `calls`.
// With options.holdDownloads, downloads to a file wait until the test calls
// window.__downloads.release() (one) and then succeed; the local data folder is "/data", empty.
export function fakeLocalPlayer(options = {}) {
  const host = window.__VELMAR_FAKE_HOST__;
  const p = (window.__player = { playlist: [], index: 0, state: 'STOPPED', position: 0, duration: 0, volume: 100, amplify: { db: 0, normalized: 1, ...options.amplify } });
  const on = (cmd, fn) => host.handle(cmd, (args) => fn(args ?? {}) ?? null);
  on('set_playlist', ({ tracks, index, autoPlay }) => {
    p.playlist = tracks;
    p.index = index;
    p.position = 0;
    p.state = index < tracks.length ? (autoPlay ? 'PLAYING' : 'PAUSED') : 'STOPPED';
  });
  on('add_to_playlist', ({ tracks }) => void p.playlist.push(...tracks));
  on('get_playlist', () => ({ tracks: p.playlist }));
  on('get_current_track', () => (p.index < p.playlist.length ? { track: p.playlist[p.index], index: p.index } : { index: -1 }));
  on('seek_index', ({ index }) => {
    if (index >= p.playlist.length) throw 'Index out of bounds';
    p.index = index;
    p.state = 'PLAYING';
  });
  on('play', () => void (p.state === 'PAUSED' && (p.state = 'PLAYING')));
  on('pause', () => void (p.state === 'PLAYING' && (p.state = 'PAUSED')));
  on('stop', () => void ((p.state = 'STOPPED'), (p.position = 0)));
  on('seek', ({ position }) => void (p.position = position));
  on('get_position', () => ({ position: p.position, duration: p.duration }));
  on('get_transport_info', () => ({ state: p.playlist.length ? p.state : 'STOPPED' }));
  on('set_volume', ({ volume }) => void (p.volume = volume));
  on('get_volume', () => ({ volume: p.volume }));
  on('get_amplify_settings', () => {
    if (options.amplifyFailure) throw new Error(options.amplifyFailure);
    return { ...p.amplify };
  });
  on('set_amplify_settings', ({ db, normalized }) => void (p.amplify = { db, normalized }));

  if (options.holdDownloads) {
    const waiting = [];
    window.__downloads = { requested: [], release: () => waiting.shift()?.() };
    host.handle('plugin:path|resolve_directory', ({ path }) => (path ? `/data/${path}` : '/data'));
    host.handle('plugin:path|join', ({ paths }) => paths.join('/'));
    host.handle('plugin:fs|exists', () => false);
    host.handle('plugin:upload|download', ({ url }) => {
      window.__downloads.requested.push(url);
      return new Promise((ok) => waiting.push(() => ok(null)));
    });
  }
}
