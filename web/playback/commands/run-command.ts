// Runs one command of the command layer on the renderer selected at the time of the call. The
// client and the command layer are made for that one command; nothing of them outlives it.
import { getDeviceId } from '$shell/analytics';
import type { UpnpTransport } from '$playback/upnp';
import { createRendererClient, forgetRendererDevice } from '../clients/factory';
import { LOCAL_HREF, selectedRenderer, type RendererRecord } from '../renderers.svelte';
import { desktopJsonStorage, type JsonStorage } from './json-storage';
import { createNativePlayerClient, NATIVE_PLAYER_NAME } from './native-client';
import { createQueuePlayer, type QueuePlayer, type RendererCommandName } from './queue-player';
import type { RendererClient } from './types';

export const NETWORK_PLAYER_NAME = 'Velmar-UPnP';
export const QUEUE_PLAYLIST_NAME = 'CurrentQueue';

/** Tests and benchmarks give the network clients a transport of their own. */
let networkTransport: UpnpTransport | undefined;
export const useNetworkTransport = (http: UpnpTransport | undefined) => void (networkTransport = http);
/** The next command for that renderer reads its descriptions again (it went silent, it may come back changed). */
export const forgetRenderer = (href: string) => forgetRendererDevice(href, networkTransport);

function ownDeviceId(): string {
  try {
    return getDeviceId();
  } catch {
    return '';
  }
}

export function clientFor(renderer: Pick<RendererRecord, 'href' | 'deviceType'>): RendererClient {
  if (renderer.href === LOCAL_HREF) return createNativePlayerClient({ playlist: QUEUE_PLAYLIST_NAME, device: ownDeviceId() });
  return createRendererClient({
    http: networkTransport,
    address: renderer.href,
    deviceType: renderer.deviceType,
    extraOptions: { deviceType: renderer.deviceType, device: ownDeviceId(), player: NETWORK_PLAYER_NAME, playlist: QUEUE_PLAYLIST_NAME }
  });
}

type Parameters0<K extends RendererCommandName> = Parameters<QueuePlayer[K]>[0];
type Answer<K extends RendererCommandName> = Awaited<ReturnType<QueuePlayer[K]>>;

export interface RunOptions {
  /** The renderer to run on; the selected one at the time of the call when not given. */
  renderer?: Pick<RendererRecord, 'href' | 'deviceType'>;
  storage?: JsonStorage;
}

export async function runRendererCommand<K extends RendererCommandName>(name: K, parameters?: Parameters0<K>, options: RunOptions = {}): Promise<Answer<K>> {
  const renderer = options.renderer ?? selectedRenderer();
  const client = clientFor(renderer);
  const player = createQueuePlayer(client, options.storage ?? desktopJsonStorage);
  const command = Object.hasOwn(player, name) ? (player[name] as (p?: unknown) => unknown) : undefined;
  if (!command) {
    if (renderer.href === LOCAL_HREF) throw new Error(`Not supported by ${NATIVE_PLAYER_NAME} player: ${String(name)}`);
    throw new Error(`Not supported by ${client.name} renderer: ${String(name)}`);
  }
  return (await command(parameters)) as Answer<K>;
}
