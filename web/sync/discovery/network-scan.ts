// The network scan: the answers of one search classified into DLNA libraries (media servers) and
// network renderers (OpenHome sources); every other device is left alone.
import { addLibrary } from '$db';
import { addRenderer, resetRendererRegistry } from '$playback/renderers.svelte';
import { captureEvent } from '$shell/analytics';
import { discoverSsdpDevices, isMediaServerType, isOpenHomeSourceType, type DiscoveryOptions, type ScanTarget } from './ssdp-discovery';

export interface ScanOptions extends DiscoveryOptions {
  capture?: (name: string, properties: Record<string, unknown>) => unknown;
}

/**
 * Resets the renderer list to the local player, then adds what answers. The counters count
 * classified answers, not devices: a device that answers twice counts twice, and is stored once.
 */
export async function scanNetworkDevices(scanTarget: ScanTarget = 'all', { capture = captureEvent, ...discovery }: ScanOptions = {}): Promise<void> {
  resetRendererRegistry();
  let libraries = 0;
  let renderers = 0;
  capture('ssdp_scan_setup', { scanTarget });
  console.info('SSDP-SCAN | Setup |', { scanTarget });
  await discoverSsdpDevices(({ device, deviceType, location, server, ip }) => {
    if (isMediaServerType(deviceType) && (scanTarget === 'all' || scanTarget === 'libraries')) {
      libraries++;
      const { library, added } = addLibrary({ ...device, libraryId: device.UDN, type: 'dlna', href: location, server, ip });
      console.info('SSDP-SCAN | Library:', added ? 'Added' : 'Already exists', { libraryId: library.libraryId, friendlyName: device.friendlyName, ip });
    }
    if (isOpenHomeSourceType(deviceType) && (scanTarget === 'all' || scanTarget === 'renderers')) {
      renderers++;
      addRenderer({ ...device, location, server, ip });
    }
  }, discovery);
  capture('ssdp_devices_completed', { scan_target: scanTarget, libraries_count: libraries, renderers_count: renderers, total_count: libraries + renderers });
}
