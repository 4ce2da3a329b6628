// What the renderer command layer drives: the operations of a renderer client (the native local
// player, an OpenHome or an AVTransport renderer) and what the command `info` answers.
import type { ProtocolEntry } from '../clients/values';

/** A queue item or a resolved track record: clients read its address, ids, texts and stream properties. */
export interface PlayableItem {
  href?: string;
  trackId?: string;
  title?: unknown;
  artist?: unknown;
  album?: unknown;
  codec?: unknown;
  container?: unknown;
  bitRate?: unknown;
  sampleRate?: unknown;
  sourceRef?: unknown;
}

export interface RendererPlaylist {
  ids: number[] | string[];
  /** The id of the current entry; 0 when there is none. */
  currentId: number | string;
  /** The native player's own current index. */
  index?: number;
  /** An OpenHome playlist's token. */
  token?: string;
}

export interface PositionInfo {
  RelTime: string;
  TrackDuration: string;
  [output: string]: string;
}

export interface TransportInfo {
  CurrentTransportState: string;
  [output: string]: string;
}

export interface MediaInfo {
  current: unknown;
  player: string;
  playlist: string;
  device: string;
  [output: string]: unknown;
}

export interface RendererClient {
  /** Named in errors and in what `info` answers. */
  readonly name: string;
  /** Set by clients that keep the whole queue as their own playlist. */
  readonly isNative?: boolean;
  play(): Promise<void>;
  pause(): Promise<void>;
  stop(): Promise<void>;
  seek(seconds: number): Promise<void>;
  getVolume(): Promise<{ volume: number }>;
  setVolume(volume: number): Promise<void>;
  getPositionInfo(): Promise<PositionInfo>;
  getTransportInfo(): Promise<TransportInfo>;
  getMediaInfo(): Promise<MediaInfo>;
  getPlaylist(): Promise<RendererPlaylist | unknown[]>;
  seekIndex?(index: number): Promise<void>;
  setPlaylist?(items: PlayableItem[], index?: number, autoPlay?: boolean): Promise<void>;
  addToPlaylist?(items: PlayableItem[]): Promise<void>;
  getSupportedProtocols?(): Promise<ProtocolEntry[]>;
}

/** The extra options the command layer gives a network client. */
export interface ClientExtraOptions {
  deviceType?: string;
  device?: string;
  player?: string;
  playlist?: string;
  [option: string]: unknown;
}

export interface RendererInfo {
  player: string;
  device: string;
  current: unknown;
  positionInfo: PositionInfo;
  transportInfo: TransportInfo;
  volume: number;
  playlist: Partial<RendererPlaylist> & { name: string };
}
