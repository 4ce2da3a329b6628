// A stand-in for the native local player in unit tests: its playlist, current index, transport
// state, position and volume as the native commands answer them, and every call it received.
import type { TrackItem } from '$shell/native/types';

export interface NativePlayerFake {
  playlist: TrackItem[];
  currentIndex: number;
  state: 'STOPPED' | 'PAUSED' | 'PLAYING';
  position: number;
  duration: number;
  /** The 32-bit volume factor, as the native player keeps it. */
  factor: number;
  calls: { cmd: string; args: Record<string, unknown> }[];
  commands: Record<string, (args: any) => Promise<unknown>>;
  named(cmd: string): Record<string, unknown>[];
}

export function createNativePlayerFake(): NativePlayerFake {
  const fake: NativePlayerFake = {
    playlist: [], currentIndex: 0, state: 'STOPPED', position: 0, duration: 0, factor: 1, calls: [], commands: {},
    named: (cmd) => fake.calls.filter((c) => c.cmd === cmd).map((c) => c.args)
  };
  const record = (cmd: string, run: (args: any) => unknown) => {
    fake.commands[cmd] = async (args = {}) => {
      fake.calls.push({ cmd, args });
      return run(args);
    };
  };
  record('set_playlist', ({ tracks, index, autoPlay }) => {
    fake.playlist = tracks;
    fake.currentIndex = index;
    fake.position = 0;
    fake.state = index < tracks.length ? (autoPlay ? 'PLAYING' : 'PAUSED') : 'STOPPED';
    return null;
  });
  record('add_to_playlist', ({ tracks }) => void fake.playlist.push(...tracks) ?? null);
  record('get_playlist', () => ({ tracks: fake.playlist }));
  record('get_current_track', () => (fake.currentIndex < fake.playlist.length ? { track: fake.playlist[fake.currentIndex], index: fake.currentIndex } : { index: -1 }));
  record('seek_index', ({ index }) => {
    if (index >= fake.playlist.length) throw 'Index out of bounds';
    fake.currentIndex = index;
    fake.state = 'PLAYING';
    return null;
  });
  // Play resumes a pause, and on a stopped player starts the current entry again; past the end
  // there is nothing to play.
  record('play', () => {
    if (fake.state === 'STOPPED' && fake.currentIndex >= fake.playlist.length) throw `Nothing to play: the playlist ${fake.playlist.length ? 'has ended' : 'is empty'}`;
    if (fake.state === 'STOPPED') fake.position = 0;
    fake.state = 'PLAYING';
    return null;
  });
  record('pause', () => ((fake.state = fake.state === 'PLAYING' ? 'PAUSED' : fake.state), null));
  record('stop', () => ((fake.state = 'STOPPED'), (fake.position = 0), null));
  record('seek', ({ position }) => ((fake.position = position), null));
  record('get_position', () => ({ position: fake.position, duration: fake.duration }));
  record('get_transport_info', () => ({ state: fake.playlist.length ? fake.state : 'STOPPED' }));
  record('set_volume', ({ volume }) => ((fake.factor = Math.fround(Math.fround(volume) / 100)), null));
  record('get_volume', () => ({ volume: Math.fround(fake.factor * 100) }));
  return fake;
}
