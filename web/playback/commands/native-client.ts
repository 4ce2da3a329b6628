// The local player as a renderer client: each operation is one or two native player commands.
import { formatClock } from '$db';
import * as native from '$shell/native/commands';
import type { TrackItem } from '$shell/native/types';
import type { MediaInfo, PlayableItem, PositionInfo, RendererClient, RendererPlaylist, TransportInfo } from './types';

/** The product and the local audio layer. */
export const NATIVE_PLAYER_NAME = 'Velmar-ALSA';

export interface NativeClientOptions {
  playlist?: string;
  device?: string;
}

/** The native playlist entry of an item; a file URL becomes its plain path. */
export function toTrackItem(item: PlayableItem): TrackItem {
  const text = (value: unknown) => (value === undefined || value === null ? '' : String(value));
  return {
    url: (item.href ?? '').replaceAll('file://', ''),
    id: text(item.trackId),
    title: text(item.title),
    artist: text(item.artist),
    album: text(item.album),
    artwork: ''
  };
}

export function createNativePlayerClient(options: NativeClientOptions = {}): RendererClient & { readonly isNative: true } {
  return {
    name: NATIVE_PLAYER_NAME,
    isNative: true,
    play: async () => void (await native.play()),
    pause: async () => void (await native.pause()),
    stop: async () => void (await native.stop()),
    seek: async (seconds) => void (await native.seek(seconds)),
    seekIndex: async (index) => void (await native.seekIndex(index)),
    async setPlaylist(items: PlayableItem[], index = 0, autoPlay = true) {
      console.info('BACKEND SHARED | setPlaylist', { index, autoPlay });
      await native.setPlaylist(items.map(toTrackItem), index, autoPlay);
    },
    addToPlaylist: async (items) => void (await native.addToPlaylist(items.map(toTrackItem))),
    getVolume: async () => ({ volume: Math.round((await native.getVolume()).volume) }),
    setVolume: async (volume) => void (await native.setVolume(volume)),
    async getTransportInfo(): Promise<TransportInfo> {
      return { CurrentTransportState: (await native.getTransportInfo()).state };
    },
    async getPositionInfo(): Promise<PositionInfo> {
      try {
        const { position, duration } = await native.getPosition();
        return { RelTime: formatClock(position ?? 0), TrackDuration: formatClock(duration ?? 0) };
      } catch (error) {
        console.warn('NODE PLAYER | Position unavailable |', error);
        return { RelTime: '00:00', TrackDuration: '00:00' };
      }
    },
    async getPlaylist(): Promise<RendererPlaylist> {
      const { tracks } = (await native.getPlaylist()) ?? { tracks: [] };
      const current = await native.getCurrentTrack();
      return { ids: (tracks ?? []).map((t) => t.id), currentId: current?.track?.id ?? 0, index: current?.index };
    },
    async getMediaInfo(): Promise<MediaInfo> {
      const current = await native.getCurrentTrack();
      return { current: current?.track ?? {}, player: NATIVE_PLAYER_NAME, playlist: options.playlist ?? '', device: options.device ?? '' };
    }
  };
}
