// Picks the renderer client by the device type the registry holds. A client is made for every
// command, but the device client under it (with the descriptions it has read) is kept per
// renderer: the state poll's commands every 750 ms would otherwise fetch and parse the
// descriptions again each time. A renderer found silent is forgotten, so that one coming back
// (perhaps restarted with other addresses) is read anew.
import { createUpnpDevice, defaultUpnpTransport, openHomeSourceType, type UpnpDevice, type UpnpTransport } from '$playback/upnp';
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

const devices = new WeakMap<UpnpTransport, Map<string, UpnpDevice>>();

function deviceAt(address: string, http: UpnpTransport): UpnpDevice {
  let known = devices.get(http);
  if (!known) devices.set(http, (known = new Map()));
  let device = known.get(address);
  if (!device) known.set(address, (device = createUpnpDevice({ url: address, http })));
  return device;
}

/** The next command for the renderer at `address` reads its descriptions again. */
export function forgetRendererDevice(address: string, http: UpnpTransport = defaultUpnpTransport): void {
  devices.get(http)?.delete(address);
}

export function createRendererClient({ http = defaultUpnpTransport, address, deviceType, extraOptions = {} }: RendererClientOptions): RendererClient {
  if (deviceType !== openHomeSourceType && deviceType !== mediaRendererType) throw new Error(`Unsupported deviceType: ${deviceType}`);
  const device = deviceAt(address, http);
  if (deviceType === openHomeSourceType) return new OpenHomeClient(device, extraOptions);
  return new AvTransportClient(device);
}
