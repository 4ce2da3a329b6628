// One SSDP search of the home network: every answer's device description read with the UPnP
// client and handed on as a DiscoveredDevice. A description read is bounded in total time by the
// client, so a device that accepts the connection and then stalls costs its own answer only.
import { urlHostname } from '$db';
import { createUpnpDevice, mediaServerType, openHomeSourceType, type DeviceDescription, type UpnpDevice } from '$playback/upnp';
import { listen, type NativeEvent } from '$shell/native';
import { startSsdpRawScan } from '$shell/native/commands';
import { failureText } from '$shell/native/failure';
import { withErrorToast } from '$shell/toast';

export interface DiscoveredDevice {
  device: DeviceDescription;
  deviceType?: string;
  friendlyName?: string;
  /** The answer's LOCATION: the description's address. */
  location: string;
  /** The answer's SERVER text, "" when it had none. */
  server: string;
  /** The host name of the location, as the URL parser gives it (an IPv6 literal in brackets). */
  ip: string;
}

export type ScanTarget = 'all' | 'libraries' | 'renderers';

export const isMediaServerType = (deviceType: unknown): boolean => deviceType === mediaServerType;
export const isOpenHomeSourceType = (deviceType: unknown): boolean => deviceType === openHomeSourceType;

export interface DiscoveryOptions {
  /** The client of one device; the program's own UPnP client unless a test brings one. */
  createDevice?: (url: string) => Pick<UpnpDevice, 'getDeviceDescription'>;
}

function readAnswer(payload: unknown): { location: string; server: string } {
  const answer = (typeof payload === 'string' ? JSON.parse(payload) : payload) as { location?: unknown; server?: unknown } | null;
  const location = answer?.location;
  if (typeof location !== 'string' || location === '') throw new Error('SSDP answer without a location');
  return { location, server: typeof answer?.server === 'string' ? answer.server : '' };
}

/**
 * Runs one search (about five seconds) and calls `callback` for every answer whose description
 * could be read; one answer's failure is its own toast. Fails with the search command's error
 * text; the subscriptions are gone either way.
 */
export async function discoverSsdpDevices(
  callback: (device: DiscoveredDevice) => unknown,
  { createDevice = (url) => createUpnpDevice({ url }) }: DiscoveryOptions = {}
): Promise<void> {
  const onResponse = withErrorToast(
    async (event: NativeEvent<unknown>) => {
      const { location, server } = readAnswer(event.payload);
      const device = await createDevice(location).getDeviceDescription();
      await callback({ device, deviceType: device.deviceType, friendlyName: device.friendlyName, location, server, ip: urlHostname(location) });
    },
    { context: 'SSDP Response' }
  );
  const onError = withErrorToast(
    async (event: NativeEvent<unknown>) => {
      throw new Error(typeof event.payload === 'string' ? event.payload : failureText(event.payload));
    },
    { context: 'SSDP Error' }
  );
  const subscriptions = await Promise.all([
    listen('ssdp-response', (event) => void onResponse(event)),
    listen('airplay-response', (event) => console.info('FOUND | AIRPLAY |', event.payload)),
    listen('ssdp-error', (event) => void onError(event))
  ]);
  try {
    await startSsdpRawScan();
  } catch (failure) {
    throw new Error(failureText(failure));
  } finally {
    for (const unlisten of subscriptions) unlisten();
  }
}
