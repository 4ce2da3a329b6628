// The AVTransport client for UPnP media renderers: one address at a time (and the next one
// queued behind it), with RenderingControl for the volume. It keeps no playlist, so the play
// queue's operations are refused by the command layer with a "not supported" error.
import { buildDidlItem, parseDidlItem, type DidlOptions, type DidlItem, type UpnpDevice } from '$playback/upnp';
import type { MediaInfo, PlayableItem, PositionInfo, RendererClient, TransportInfo } from '../commands/types';
import { asAvTransportError, RENDERING_CONTROL } from './openhome-client';
import { contentTypeOf, integerOf, parseProtocolList, timeText, type ProtocolEntry } from './values';

export const AV_TRANSPORT = 'urn:upnp-org:serviceId:AVTransport';
export const CONNECTION_MANAGER = 'urn:upnp-org:serviceId:ConnectionManager';

export interface LoadOptions extends DidlOptions {
  autoplay?: boolean;
}

function readItem(text: string | undefined): DidlItem | undefined {
  if (!text || text === 'NOT_IMPLEMENTED') return undefined;
  try {
    return parseDidlItem(text);
  } catch (error) {
    console.warn('UPNP | Unreadable track metadata |', error instanceof Error ? error.message : String(error));
    return undefined;
  }
}

export class AvTransportClient implements RendererClient {
  readonly name = 'AVTransport';
  readonly #device: UpnpDevice;

  constructor(device: UpnpDevice) {
    this.#device = device;
  }

  async #transport(action: string, args: Record<string, unknown> = {}): Promise<Record<string, string>> {
    try {
      return await this.#device.callAction(AV_TRANSPORT, action, { InstanceID: 0, ...args });
    } catch (error) {
      throw asAvTransportError(error);
    }
  }

  async getSupportedProtocols(): Promise<ProtocolEntry[]> {
    return parseProtocolList((await this.#device.callAction(CONNECTION_MANAGER, 'GetProtocolInfo', {})).Sink);
  }

  async getTransportInfo(): Promise<TransportInfo> {
    return (await this.#transport('GetTransportInfo')) as TransportInfo;
  }

  async getPositionInfo(): Promise<PositionInfo> {
    const { RelTime, TrackDuration } = await this.#transport('GetPositionInfo');
    return { RelTime, TrackDuration };
  }

  async getMediaInfo(): Promise<MediaInfo> {
    const { CurrentURIMetaData, NextURIMetaData, ...outputs } = await this.#transport('GetMediaInfo');
    const current = readItem(CurrentURIMetaData);
    const info: MediaInfo = { ...outputs, current, player: current?.player ?? '', playlist: current?.playlist ?? '', device: current?.device ?? '' };
    const next = readItem(NextURIMetaData);
    if (next) info.next = next;
    return info;
  }

  play = async () => void (await this.#transport('Play', { Speed: 1 }));
  pause = async () => void (await this.#transport('Pause'));
  stop = async () => void (await this.#transport('Stop'));
  next = async () => void (await this.#transport('Next'));

  async seek(seconds: number): Promise<void> {
    await this.#transport('Seek', { Unit: 'REL_TIME', Target: timeText(seconds) });
  }

  async load(href: string, track: PlayableItem, options: LoadOptions = {}): Promise<void> {
    const metadata = buildDidlItem(href, { ...track }, { contentType: contentTypeOf({ ...track, href }), ...options });
    await this.#transport('SetAVTransportURI', { CurrentURI: href, CurrentURIMetaData: metadata });
    if (options.autoplay) await this.play();
  }

  async loadNext(href: string, track: PlayableItem, options: LoadOptions = {}): Promise<void> {
    const metadata = buildDidlItem(href, { ...track }, { contentType: contentTypeOf({ ...track, href }), ...options });
    try {
      await this.#transport('SetNextAVTransportURI', { NextURI: href, NextURIMetaData: metadata });
    } catch (error) {
      if ((error as { code?: unknown })?.code !== 'AVT_501') throw error;
      console.warn('UPNP | SetNextAVTransportURI refused; loading the address now |', href);
      await this.load(href, track, options);
    }
  }

  async getVolume(): Promise<{ volume: number }> {
    const { CurrentVolume } = await this.#device.callAction(RENDERING_CONTROL, 'GetVolume', { InstanceID: 0, Channel: 'Master' });
    return { volume: integerOf(CurrentVolume) };
  }

  async setVolume(volume: number): Promise<void> {
    await this.#device.callAction(RENDERING_CONTROL, 'SetVolume', { InstanceID: 0, Channel: 'Master', DesiredVolume: volume });
  }

  /** The current and the next item, those present. */
  async getPlaylist(): Promise<DidlItem[]> {
    const { current, next } = await this.getMediaInfo();
    return [current, next].filter((item): item is DidlItem => !!item);
  }
}
