// The scripted OpenHome device in process, behind a UPnP transport: unit tests drive the real
// OpenHome client against it (fake timers and all) without a network. Play "fetches" through
// the given function, by default a 180 s FLAC that is always there.
import type { UpnpTransport } from '$playback/upnp';
// A plain JavaScript module, shared with the renderer on the test LAN.
import { createOpenHomeDevice } from '../../fakes/openhome-device.mjs';

export interface DeviceEvent {
  event: string;
  service?: string;
  action?: string;
  args?: Record<string, string>;
  [field: string]: unknown;
}

export interface MemoryOpenHome {
  url: string;
  http: UpnpTransport;
  events: DeviceEvent[];
  actions(): DeviceEvent[];
  state(): { state: string; currentId: number; position: number; volume: number; entries: { id: number; uri: string }[] };
  close(): void;
}

type FetchTrack = (uri: string) => Promise<{ status: number; duration?: number; codec?: string }>;

export function memoryOpenHome(options: Record<string, unknown> = {}, fetchTrack: FetchTrack = async () => ({ status: 200, duration: 180, codec: 'flac' })): MemoryOpenHome {
  const url = `http://10.0.0.9:49152/description.xml`;
  const events: DeviceEvent[] = [];
  const device = createOpenHomeDevice(options, { log: (event: string, fields: object) => void events.push({ event, ...fields }), fetchTrack });
  const reply = (answer: { status: number; body: string; type: string }) => ({ data: answer.body, status: answer.status, headers: { 'content-type': answer.type } });
  const http: UpnpTransport = {
    makeUpnpGet: async ({ url: target }) => reply(device.get(new URL(target).pathname)),
    makeUpnpPost: async ({ url: target, serviceType, actionName, xml }) => reply(device.action(new URL(target).pathname, `"${serviceType}#${actionName}"`, xml))
  };
  return { url, http, events, actions: () => events.filter((e) => e.event === 'ACTION'), state: () => device.state(), close: () => device.close() };
}
