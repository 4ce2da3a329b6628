// Picks the renderer client by the device type the registry holds.
import { createUpnpDevice, defaultUpnpTransport, openHomeSourceType, type UpnpTransport } from '$playback/upnp';
import type { ClientExtraOptions, RendererClient } from '../commands/types';
import { AvTransportClient } from './avtransport-client';
import { OpenHomeClient } from './openhome-client';

export const mediaRendererType = 'urn:schemas-upnp-org:device:MediaRenderer:1';

export interface RendererClientOptions {
  http?: UpnpTransport;
  /** The device description URL. */
  address: string;
  deviceType?: string;
  extraOptions?: ClientExtraOptions;
}

export function createRendererClient({ http = defaultUpnpTransport, address, deviceType, extraOptions = {} }: RendererClientOptions): RendererClient {
  const device = createUpnpDevice({ url: address, http });
  if (deviceType === openHomeSourceType) return new OpenHomeClient(device, extraOptions);
  if (deviceType === mediaRendererType) return new AvTransportClient(device);
  throw new Error(`Unsupported deviceType: ${deviceType}`);
}
