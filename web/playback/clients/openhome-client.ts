// The OpenHome renderer client: the play queue becomes the renderer's own playlist (Playlist
// service), with its Time service for the position and its Volume service, or RenderingControl
// where a renderer offers no Volume service.
import { avTransportError, buildDidlItem, isUpnpError, parseDidlItem, type UpnpDevice } from '$playback/upnp';
import type { ClientExtraOptions, MediaInfo, PlayableItem, PositionInfo, RendererClient, RendererPlaylist, TransportInfo } from '../commands/types';
import { STREAMING_DLNA_FEATURES } from './dlna';
import { contentTypeOf, integerOf, parseProtocolList, timeText, type ProtocolEntry } from './values';

export const OPENHOME_PLAYLIST = 'urn:av-openhome-org:serviceId:Playlist';
export const OPENHOME_VOLUME = 'urn:av-openhome-org:serviceId:Volume';
export const OPENHOME_TIME = 'urn:av-openhome-org:serviceId:Time';
export const RENDERING_CONTROL = 'urn:upnp-org:serviceId:RenderingControl';

/** The pause a renderer is given after Stop and between DeleteAll passes. */
export const PLAYLIST_SETTLE_MS = 200;
/** DeleteAll passes before an empty playlist is taken as it is. */
export const DELETE_ALL_PASSES = 5;

const TRANSPORT_STATES: Record<string, string> = { Playing: 'PLAYING', Paused: 'PAUSED_PLAYBACK', Stopped: 'STOPPED', Buffering: 'TRANSITIONING' };

const settle = () => new Promise<void>((resolve) => setTimeout(resolve, PLAYLIST_SETTLE_MS));

/** A Playlist fault with a code reaches the command layer as the AVTransport error of that code. */
export function asAvTransportError(error: unknown): unknown {
  if (isUpnpError(error) && error.code === 'EUPNP') {
    const code = Number((error.extra as { errorCode?: unknown }).errorCode);
    if (code) return avTransportError(code);
  }
  return error;
}

/** Big-endian 32-bit ids in base64; a text that is not that is read as decimal ids separated by blanks. */
export function parseIdArray(text: string): number[] {
  const trimmed = (text ?? '').trim();
  if (!trimmed) return [];
  if (/^[A-Za-z0-9+/]+={0,2}$/.test(trimmed) && trimmed.length % 4 === 0) {
    const binary = atob(trimmed);
    if (binary.length % 4 === 0) {
      const ids: number[] = [];
      for (let i = 0; i < binary.length; i += 4) {
        ids.push(((binary.charCodeAt(i) << 24) | (binary.charCodeAt(i + 1) << 16) | (binary.charCodeAt(i + 2) << 8) | binary.charCodeAt(i + 3)) >>> 0);
      }
      return ids;
    }
  }
  return trimmed.split(/\s+/).map((part) => Number.parseInt(part, 10)).filter((n) => !Number.isNaN(n));
}

const messageOf = (error: unknown) => (error instanceof Error ? error.message : String(error));
const lacksService = (error: unknown) => String(error).includes('ENOSERVICE') || messageOf(error).includes('ENOSERVICE');

export class OpenHomeClient implements RendererClient {
  readonly name = 'OpenHome';
  readonly isNative = true;
  readonly #device: UpnpDevice;
  readonly #options: ClientExtraOptions;

  constructor(device: UpnpDevice, extraOptions: ClientExtraOptions = {}) {
    this.#device = device;
    this.#options = extraOptions;
  }

  async #playlist(action: string, args: Record<string, unknown> = {}): Promise<Record<string, string>> {
    try {
      return await this.#device.callAction(OPENHOME_PLAYLIST, action, args);
    } catch (error) {
      throw asAvTransportError(error);
    }
  }

  /** The metadata every inserted track carries: its type, the streaming features, and who queued it. */
  #metadata(item: PlayableItem): string {
    return buildDidlItem(item.href, { ...item }, {
      autoplay: false,
      contentType: contentTypeOf(item),
      dlnaFeatures: STREAMING_DLNA_FEATURES,
      ...this.#options
    });
  }

  async #insert(afterId: number, item: PlayableItem): Promise<number> {
    const { NewId } = await this.#playlist('Insert', { AfterId: afterId, Uri: item.href ?? '', Metadata: this.#metadata(item) });
    return integerOf(NewId);
  }

  play = async () => void (await this.#playlist('Play'));
  pause = async () => void (await this.#playlist('Pause'));
  stop = async () => void (await this.#playlist('Stop'));

  async seek(seconds: number): Promise<void> {
    await this.#playlist('SeekSecondAbsolute', { Value: Math.floor(seconds), StreamId: 0 });
  }

  async getSupportedProtocols(): Promise<ProtocolEntry[]> {
    return parseProtocolList((await this.#playlist('ProtocolInfo')).Value);
  }

  async getTransportInfo(): Promise<TransportInfo> {
    const { Value } = await this.#playlist('TransportState');
    return { CurrentTransportState: TRANSPORT_STATES[Value] ?? 'STOPPED', CurrentTransportStatus: 'OK', CurrentSpeed: '1' };
  }

  async getPositionInfo(): Promise<PositionInfo> {
    try {
      const outputs = await this.#device.callAction(OPENHOME_TIME, 'Time', {});
      return { RelTime: timeText(integerOf(outputs.Seconds)), TrackDuration: timeText(integerOf(outputs.Duration)), ...outputs };
    } catch (error) {
      console.warn('OPENHOME | Time failed |', messageOf(error));
      return { RelTime: '00:00:00', TrackDuration: '00:00:00' };
    }
  }

  async getPlaylist(): Promise<RendererPlaylist & { ids: number[]; currentId: number; token: string }> {
    const { Token, Array: array } = await this.#playlist('IdArray');
    const { Value } = await this.#playlist('Id');
    const ids = parseIdArray(array);
    const current = integerOf(Value);
    return { ids, token: Token, currentId: ids.includes(current) ? current : 0 };
  }

  async getMediaInfo(): Promise<MediaInfo> {
    const none: MediaInfo = { current: null, player: '', playlist: '', device: '' };
    const { Value } = await this.#playlist('Id');
    if (!Value || Value === '0') return none;
    const { ids } = await this.getPlaylist();
    const id = integerOf(Value);
    if (!ids.includes(id)) return none;
    try {
      const { Metadata } = await this.#playlist('Read', { Id: id });
      if (!Metadata) return none;
      const { player = '', playlist = '', device = '', ...current } = parseDidlItem(Metadata);
      return { current, player, playlist, device };
    } catch (error) {
      console.warn('OPENHOME | fetchCurrent failed for ID:', id, messageOf(error));
      return none;
    }
  }

  async seekIndex(index: number): Promise<void> {
    const { ids } = await this.getPlaylist();
    if (ids[index] === undefined) return;
    await this.#playlist('SeekId', { Value: ids[index] });
    await this.#playlist('Play');
  }

  /**
   * Replaces the renderer's playlist. A failing insert ends the walk and is passed on; the
   * entries inserted before it stay on the renderer and nothing is played.
   */
  async setPlaylist(items: PlayableItem[], index = 0, autoPlay = true): Promise<void> {
    await this.#playlist('Stop');
    await settle();
    await this.#playlist('DeleteAll');
    if (items.length === 0) {
      for (let pass = 0; pass < DELETE_ALL_PASSES; pass++) {
        if ((await this.getPlaylist()).ids.length === 0) return;
        await settle();
        await this.#playlist('DeleteAll');
      }
      return;
    }
    const newIds: number[] = [];
    let after = 0;
    for (const item of items) {
      after = await this.#insert(after, item);
      newIds.push(after);
    }
    if (autoPlay && newIds[index] !== undefined) {
      await this.#playlist('SeekId', { Value: newIds[index] });
      await this.#playlist('Play');
    }
  }

  async addToPlaylist(items: PlayableItem[]): Promise<void> {
    const { ids } = await this.getPlaylist();
    let after = ids.length ? ids[ids.length - 1] : 0;
    for (const item of items) after = await this.#insert(after, item);
  }

  async getVolume(): Promise<{ volume: number }> {
    try {
      const { Value } = await this.#device.callAction(OPENHOME_VOLUME, 'Volume', {});
      return { volume: integerOf(Value) };
    } catch (error) {
      if (!lacksService(error)) throw error;
    }
    try {
      const { CurrentVolume } = await this.#device.callAction(RENDERING_CONTROL, 'GetVolume', { InstanceID: 0, Channel: 'Master' });
      return { volume: integerOf(CurrentVolume) };
    } catch (error) {
      console.warn('OPENHOME |', messageOf(error));
      return { volume: 0 };
    }
  }

  async setVolume(volume: number): Promise<void> {
    try {
      await this.#device.callAction(OPENHOME_VOLUME, 'SetVolume', { Value: volume });
      return;
    } catch (error) {
      if (!lacksService(error)) throw error;
    }
    try {
      await this.#device.callAction(RENDERING_CONTROL, 'SetVolume', { InstanceID: 0, Channel: 'Master', DesiredVolume: volume });
    } catch (error) {
      console.warn('OPENHOME |', messageOf(error));
    }
  }
}
