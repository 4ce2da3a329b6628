// The renderer command layer: the named commands every playback action becomes, over one
// renderer client and the stored copy of the queue. A new one is made for every command.
import type { JsonStorage } from './json-storage';
import type { PlayableItem, RendererClient, RendererInfo, RendererPlaylist } from './types';

export const STORED_QUEUE = 'queue.json';

const clampVolume = (volume: number) => Math.min(100, Math.max(0, Math.round(volume)));

/** A queue operation the client lacks (an AVTransport renderer keeps no playlist) is refused by name. */
function operation<K extends 'setPlaylist' | 'addToPlaylist' | 'seekIndex' | 'getSupportedProtocols'>(client: RendererClient, name: K): NonNullable<RendererClient[K]> {
  const fn = client[name];
  if (typeof fn !== 'function') throw new Error(`Not supported by ${client.name} renderer: ${name} (it plays single addresses and keeps no queue)`);
  return fn.bind(client) as NonNullable<RendererClient[K]>;
}

const idsOf = (playlist: RendererPlaylist | unknown[]): unknown[] => (Array.isArray(playlist) ? [] : Array.isArray(playlist?.ids) ? playlist.ids : []);
/** The renderer stands at an entry of its playlist (0 is none: an ended or emptied playlist). */
const hasCurrentEntry = (playlist: RendererPlaylist | unknown[]): boolean =>
  idsOf(playlist).length > 0 && !Array.isArray(playlist) && playlist.currentId !== 0 && playlist.currentId !== undefined;

export interface EnqueueParameters {
  tracks?: PlayableItem[];
  play?: boolean;
  currentIndex?: number;
  clear?: boolean;
}

export function createQueuePlayer(client: RendererClient, storage: JsonStorage) {
  const readQueue = (): unknown => storage.readJson(STORED_QUEUE) ?? [];
  const listQueue = (): PlayableItem[] => {
    const stored = readQueue();
    return Array.isArray(stored) ? (stored as PlayableItem[]) : [];
  };
  const writeQueue = (items: PlayableItem[]) => storage.writeJson(STORED_QUEUE, items);

  async function volumeChange(target: (before: number) => number) {
    const { volume: before } = await client.getVolume();
    await client.setVolume(clampVolume(target(before)));
    const { volume: after } = await client.getVolume();
    return { before, after };
  }

  return {
    async enqueue({ tracks = [], play = true, currentIndex = 0, clear = false }: EnqueueParameters = {}) {
      console.info('NODE PLAYER | Enqueue |', { tracks: tracks.length, clear, play, currentIndex });
      const stored = clear ? [...tracks] : [...listQueue(), ...tracks];
      writeQueue(stored);
      if (clear || play) await operation(client, 'setPlaylist')(stored, currentIndex, play);
      else await operation(client, 'addToPlaylist')(tracks);
      return { count: stored.length, current: stored[currentIndex] };
    },

    async play({ currentIndex }: { currentIndex?: number } = {}) {
      if (currentIndex === undefined) return client.play();
      // Past the end of its playlist there is nothing to resume: the stored queue plays again at
      // the interface's current track.
      if (hasCurrentEntry(await client.getPlaylist())) return client.play();
      const stored = readQueue();
      if (!Array.isArray(stored)) throw new Error('Persisted queue must be an array');
      if (stored[currentIndex] === undefined) throw new Error(`Inconsistent index: ${currentIndex}`);
      await operation(client, 'setPlaylist')(stored, currentIndex, true);
    },

    pause: async () => client.pause(),
    stop: async () => client.stop(),
    next: async ({ playIndex }: { playIndex: number }) => operation(client, 'seekIndex')(playIndex),
    previous: async ({ playIndex }: { playIndex: number }) => operation(client, 'seekIndex')(playIndex),
    seek: async ({ seconds }: { seconds: number }) => client.seek(seconds),
    /** Plays the entry at index from a position: a paused track moved here, resumed. */
    async playAt({ index, seconds = 0 }: { index: number; seconds?: number }) {
      await operation(client, 'seekIndex')(index);
      if (seconds > 0) await client.seek(seconds);
    },
    /** Whether the renderer can take the queue (or refuses by name) and answers: its transport state. */
    async probe() {
      operation(client, 'setPlaylist');
      return client.getTransportInfo();
    },

    changeVolume: ({ volumeChange: change = 0 }: { volumeChange?: number } = {}) => volumeChange((before) => before + change),
    setVolume: ({ volume }: { volume: number }) => volumeChange(() => volume),
    getVolume: async () => ({ volume: (await client.getVolume()).volume }),

    async info(): Promise<RendererInfo> {
      const { volume } = await client.getVolume();
      const positionInfo = await client.getPositionInfo();
      const transportInfo = await client.getTransportInfo();
      const media = await client.getMediaInfo();
      const playlist = await client.getPlaylist();
      return {
        player: media.player ?? '',
        device: media.device ?? '',
        current: media.current,
        positionInfo,
        transportInfo,
        volume,
        playlist: { ...(Array.isArray(playlist) ? { items: playlist } : playlist), name: media.playlist ?? '' }
      };
    },

    protocols: async () => operation(client, 'getSupportedProtocols')(),

    addToQueue(items: PlayableItem[]) {
      const stored = [...listQueue(), ...items];
      writeQueue(stored);
      return stored.length;
    },
    saveQueue: (items: PlayableItem[]) => void writeQueue(items),
    loadQueue: () => readQueue(),

    async clearQueue() {
      if (client.isNative !== true) throw new Error('All clients must be native');
      await operation(client, 'setPlaylist')([], 0, false);
      writeQueue([]);
    }
  };
}

export type QueuePlayer = ReturnType<typeof createQueuePlayer>;
export type RendererCommandName = keyof QueuePlayer;
