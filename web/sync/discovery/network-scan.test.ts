// The network scan over scripted SSDP answers and device descriptions: what becomes a library or
// a renderer, what is counted, and what a failing answer or search leaves behind.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { listLibraries, loadLibraryRegistry } from '$db';
import { installNativeHost, type FakeNativeHost } from '$db/testing/native-host';
import { addRenderer, rendererRegistry, resetRendererRegistry, selectRenderer } from '$playback/renderers.svelte';
import { createUpnpDevice, createUpnpTransport } from '$playback/upnp';
import type { HttpClient } from '$shell/http';
import { toastQueue } from '$shell/toast';
import { scanNetworkDevices } from './network-scan';
import { isMediaServerType, isOpenHomeSourceType } from './ssdp-discovery';

const MEDIA_SERVER = 'urn:schemas-upnp-org:device:MediaServer:1';
const SOURCE = 'urn:av-openhome-org:device:Source:1';

const description = (deviceType: string, friendlyName: string, udn?: string) => `<?xml version="1.0"?>
<root xmlns="urn:schemas-upnp-org:device-1-0"><device>
  <deviceType>${deviceType}</deviceType><friendlyName>${friendlyName}</friendlyName><manufacturer>Maker</manufacturer>
  ${udn ? `<UDN>${udn}</UDN>` : ''}
  <serviceList><service><serviceType>urn:schemas-upnp-org:service:ContentDirectory:1</serviceType>
    <serviceId>urn:upnp-org:serviceId:ContentDirectory</serviceId><SCPDURL>/cd.xml</SCPDURL><controlURL>/ctl/cd</controlURL></service></serviceList>
</device></root>`;

const DEVICES: Record<string, string> = {
  'http://10.200.0.1:8200/rootDesc.xml': description(MEDIA_SERVER, 'minidlna', 'uuid:4d696e69-444c-164e-9d41-000000000001'),
  'http://10.200.0.2:49152/source.xml': description(SOURCE, 'Living Room', 'uuid:source-1'),
  'http://10.200.0.3:49494/description.xml': description('urn:schemas-upnp-org:device:MediaRenderer:1', 'gmediarender', 'uuid:renderer-1'),
  'http://10.200.0.4:8200/desc.xml': description('urn:schemas-upnp-org:device:MediaServer:2', 'Newer server', 'uuid:ms2'),
  'http://10.200.0.5:8200/desc.xml': description(MEDIA_SERVER, 'No UDN'),
  'http://[fd00::5]:8200/rootDesc.xml': description(MEDIA_SERVER, 'Six', 'uuid:six')
};
const STALLED = 'http://10.200.0.9:8200/stalled.xml';

// The descriptions as the UPnP client reads them, through its own bounds.
let gets = 0;
const client = {
  get: (url: string) => {
    gets++;
    if (url === STALLED) return new Promise(() => {});
    const data = DEVICES[url];
    return data ? Promise.resolve({ data, status: 200, headers: { 'content-type': 'text/xml' } }) : Promise.reject(`request to ${url} failed: connection refused`);
  }
} as unknown as HttpClient;
const transport = createUpnpTransport(client, { totalTimeout: 100 });
const createDevice = (url: string) => createUpnpDevice({ url, http: transport });

const answer = (location: string, server = 'Linux UPnP/1.0 Test/1') => JSON.stringify({ location, search_target: 'upnp:rootdevice', server, usn: 'uuid:x::upnp:rootdevice' });

let host: FakeNativeHost;
const captured: Array<[string, Record<string, unknown>]> = [];
const capture = (name: string, properties: Record<string, unknown>) => void captured.push([name, properties]);

/** The search: emits the answers, then ends once every description asked for has been answered. */
function searchAnswering(answers: unknown[]) {
  host.handle('start_ssdp_raw_scan', async () => {
    gets = 0;
    for (const payload of answers) host.emit('ssdp-response', payload);
    const readable = answers.filter((a) => typeof a === 'string' && a.startsWith('{') && !a.includes('stalled')).length;
    while (gets < readable) await new Promise((r) => setImmediate(r));
    await new Promise((r) => setImmediate(r));
    return null;
  });
}

beforeEach(async () => {
  localStorage.clear();
  host = installNativeHost();
  await loadLibraryRegistry({ reload: true });
  resetRendererRegistry();
  toastQueue.clear();
  captured.length = 0;
});
afterEach(() => {
  vi.restoreAllMocks();
  host.dispose();
});

const toasts = () => toastQueue.list.map((t) => t.message);
const rendererNames = () => rendererRegistry.renderers.map((r) => r.friendlyName);

describe('device types', () => {
  it.each([
    [MEDIA_SERVER, true, false],
    [SOURCE, false, true],
    ['urn:schemas-upnp-org:device:MediaRenderer:1', false, false],
    ['urn:schemas-upnp-org:device:MediaServer:2', false, false],
    ['urn:schemas-upnp-org:device:mediaserver:1', false, false],
    [undefined, false, false]
  ])('%s: media server %s, OpenHome source %s', (type, server, source) => {
    expect([isMediaServerType(type), isOpenHomeSourceType(type)]).toEqual([server, source]);
  });
});

describe('a network scan', () => {
  it('takes media servers as disabled DLNA libraries and OpenHome sources as renderers, counting every answer', async () => {
    const info = vi.spyOn(console, 'info').mockImplementation(() => {});
    const minidlna = 'http://10.200.0.1:8200/rootDesc.xml';
    searchAnswering([answer(minidlna), answer('http://10.200.0.2:49152/source.xml'), answer('http://10.200.0.3:49494/description.xml'), answer('http://10.200.0.4:8200/desc.xml'), answer(minidlna, '')]);
    await scanNetworkDevices('all', { createDevice, capture });
    expect(listLibraries()).toHaveLength(1);
    expect(listLibraries()[0]).toMatchObject({
      libraryId: 'uuid:4d696e69-444c-164e-9d41-000000000001', type: 'dlna', enabled: false, friendlyName: 'minidlna', manufacturer: 'Maker',
      deviceType: MEDIA_SERVER, href: minidlna, server: 'Linux UPnP/1.0 Test/1', ip: '10.200.0.1'
    });
    expect(listLibraries()[0].services).toHaveProperty(['urn:upnp-org:serviceId:ContentDirectory']);
    expect(rendererNames()).toEqual(['Local player', 'Living Room']);
    expect(rendererRegistry.renderers[1]).toMatchObject({ href: 'http://10.200.0.2:49152/source.xml', ip: '10.200.0.2', deviceType: SOURCE, available: true });
    expect(captured).toEqual([
      ['ssdp_scan_setup', { scanTarget: 'all' }],
      ['ssdp_devices_completed', { scan_target: 'all', libraries_count: 2, renderers_count: 1, total_count: 3 }]
    ]);
    const libraryLines = info.mock.calls.filter(([first]) => first === 'SSDP-SCAN | Library:').map(([, outcome]) => outcome);
    expect(libraryLines).toEqual(['Added', 'Already exists']);
    expect(toasts()).toEqual([]);
    expect(['ssdp-response', 'ssdp-error', 'airplay-response'].map((e) => host.listenerCount(e))).toEqual([0, 0, 0]);
  });

  it('for libraries empties the renderer list to the local player and adds no renderer back', async () => {
    addRenderer({ location: 'http://10.200.0.2:49152/source.xml', friendlyName: 'Living Room', deviceType: SOURCE });
    selectRenderer({ rendererHref: 'http://10.200.0.2:49152/source.xml' });
    searchAnswering([answer('http://10.200.0.2:49152/source.xml'), answer('http://10.200.0.1:8200/rootDesc.xml')]);
    await scanNetworkDevices('libraries', { createDevice, capture });
    expect(rendererNames()).toEqual(['Local player']);
    expect([rendererRegistry.selectedRendererHref, rendererRegistry.userSelectedRendererHref]).toEqual(['local', 'local']);
    expect(listLibraries().map((l) => l.friendlyName)).toEqual(['minidlna']);
    expect(captured[1][1]).toMatchObject({ libraries_count: 1, renderers_count: 0 });
  });

  it('for renderers adds no library, even for a media server that answers', async () => {
    searchAnswering([answer('http://10.200.0.1:8200/rootDesc.xml'), answer('http://10.200.0.2:49152/source.xml')]);
    await scanNetworkDevices('renderers', { createDevice, capture });
    expect(listLibraries()).toEqual([]);
    expect(rendererNames()).toEqual(['Local player', 'Living Room']);
  });

  it('gives a bracketed host for an IPv6 location', async () => {
    searchAnswering([answer('http://[fd00::5]:8200/rootDesc.xml')]);
    await scanNetworkDevices('all', { createDevice, capture });
    expect(listLibraries()[0]).toMatchObject({ libraryId: 'uuid:six', ip: '[fd00::5]' });
  });

  it('skips an answer it cannot use with its own toast and goes on, a stalled description included', async () => {
    searchAnswering(['not json', answer(STALLED), answer('http://10.200.0.5:8200/desc.xml'), answer('http://10.200.0.6/gone.xml'), answer('http://10.200.0.1:8200/rootDesc.xml')]);
    await scanNetworkDevices('all', { createDevice, capture });
    expect(listLibraries().map((l) => l.friendlyName)).toEqual(['minidlna']);
    for (let i = 0; i < 400 && toasts().length < 4; i++) await new Promise((r) => setTimeout(r, 5));
    expect(toasts()).toHaveLength(4);
    expect(toasts()).toEqual(expect.arrayContaining([
      'SSDP RESPONSE | CRITICAL | addLibrary requires a libraryId',
      expect.stringMatching(/^SSDP RESPONSE \| .*not valid JSON/),
      'SSDP RESPONSE | request to http://10.200.0.6/gone.xml failed: connection refused',
      expect.stringMatching(/^SSDP RESPONSE \| request to http:\/\/10\.200\.0\.9:8200\/stalled\.xml failed: no complete answer within 100 ms/)
    ]));
  });

  it('whose search fails removes its subscriptions, shows the send error and captures no completion', async () => {
    const send = 'Failed to send M-SEARCH multicast packet: Network is unreachable (os error 101)';
    host.handle('start_ssdp_raw_scan', async () => {
      host.emit('ssdp-error', send);
      throw send;
    });
    addRenderer({ location: 'http://10.200.0.2:49152/source.xml', friendlyName: 'Living Room', deviceType: SOURCE });
    await expect(scanNetworkDevices('all', { createDevice, capture })).rejects.toThrow(send);
    expect(['ssdp-response', 'ssdp-error', 'airplay-response'].map((e) => host.listenerCount(e))).toEqual([0, 0, 0]);
    for (let i = 0; i < 200 && toasts().length === 0; i++) await new Promise((r) => setTimeout(r, 5));
    expect(toasts()).toEqual([`SSDP ERROR | ${send}`]);
    expect(captured.map(([name]) => name)).toEqual(['ssdp_scan_setup']);
    expect(rendererNames()).toEqual(['Local player']);
    // a later answer reaches nobody
    gets = 0;
    host.emit('ssdp-response', answer('http://10.200.0.1:8200/rootDesc.xml'));
    expect(gets).toBe(0);
  });
});
