// The client of one UPnP device: its description, its services' descriptions (both kept for the
// life of the client) and SOAP actions. Calls that need a description while it is being fetched
// wait for that one fetch; a failed fetch is forgotten, so the next call asks again, except an
// answer too large to read, which a device will not make smaller by being asked again. An action
// whose address refuses the connection makes the client read the descriptions again: the device
// may have restarted on other ports.
import { HttpError, NetworkError } from '$shell/http';
import { normalizeServiceId, parseDeviceDescription, parseServiceDescription, type DeviceDescription, type DeviceService, type ServiceDescription } from './description';
import { upnpError } from './errors';
import { buildSoapEnvelope, readActionOutputs, readFault, type ActionArgs } from './soap';
import { AnswerTooLargeError, defaultUpnpTransport, type UpnpTransport } from './transport';
import { bodyText } from './xml';

export interface UpnpDevice {
  /** The device description's address. */
  readonly url: string;
  getDeviceDescription(): Promise<DeviceDescription>;
  getServiceDescription(serviceId: string): Promise<ServiceDescription>;
  /** Answers each output the service declares for the action, as text ("" when the answer lacks it). */
  callAction(serviceId: string, actionName: string, args?: ActionArgs): Promise<Record<string, string>>;
}

export interface CreateUpnpDeviceOptions {
  url: string;
  http?: UpnpTransport;
}

const own = <T>(record: Record<string, T>, key: string): T | undefined => (Object.hasOwn(record, key) ? record[key] : undefined);

/** One fetch at a time per key; its answer is kept, its failure forgotten unless `sticky` says otherwise. */
function fetchedOnce<T>(fetch: (key: string) => Promise<T>, sticky: (error: unknown) => boolean) {
  const kept = new Map<string, Promise<T>>();
  const get = (key: string): Promise<T> => {
    let answer = kept.get(key);
    if (!answer) {
      const fetching = fetch(key);
      kept.set(key, fetching);
      fetching.catch((error) => {
        if (!sticky(error) && kept.get(key) === fetching) kept.delete(key);
      });
      answer = fetching;
    }
    return answer;
  };
  return Object.assign(get, { clear: () => kept.clear() });
}

const tooLarge = (error: unknown) => error instanceof AnswerTooLargeError;

export function createUpnpDevice({ url, http = defaultUpnpTransport }: CreateUpnpDeviceOptions): UpnpDevice {
  const deviceDescription = fetchedOnce(async () => parseDeviceDescription(bodyText((await http.makeUpnpGet({ url })).data), url), tooLarge);
  const serviceDescriptions = fetchedOnce(async (scpdUrl) => parseServiceDescription(bodyText((await http.makeUpnpGet({ url: scpdUrl })).data)), tooLarge);

  const getDeviceDescription = (): Promise<DeviceDescription> => deviceDescription(url);

  async function service(serviceId: string): Promise<{ id: string; service: DeviceService }> {
    const id = normalizeServiceId(serviceId);
    const found = own((await getDeviceDescription()).services, id);
    if (!found) throw upnpError('ENOSERVICE', `Service ${id} not provided by device`);
    return { id, service: found };
  }

  async function getServiceDescription(serviceId: string): Promise<ServiceDescription> {
    const { id, service: found } = await service(serviceId);
    if (!found.SCPDURL) throw new Error(`Service ${id} has no SCPDURL`);
    return serviceDescriptions(found.SCPDURL);
  }

  async function callAction(serviceId: string, actionName: string, args: ActionArgs = {}): Promise<Record<string, string>> {
    for (const [name, value] of Object.entries(args)) {
      if (value === undefined) throw new TypeError(`Argument ${name} of ${actionName} is undefined`);
    }
    const { id, service: found } = await service(serviceId);
    const action = own((await getServiceDescription(id)).actions, actionName);
    if (!action) throw upnpError('ENOACTION', `Action ${actionName} not implemented by service`);
    if (!found.controlURL) throw new Error(`Service ${id} has no controlURL`);
    const serviceType = found.serviceType ?? '';

    let answer;
    try {
      answer = await http.makeUpnpPost({ url: found.controlURL, serviceType, actionName, xml: buildSoapEnvelope(serviceType, actionName, args) });
    } catch (e) {
      // A status of 400 or more carries the device's fault; a failure without an answer passes as it is.
      if (e instanceof HttpError) throw readFault(bodyText(e.response.data), e.response.status);
      if (e instanceof NetworkError && e.code === 'ECONNREFUSED') {
        deviceDescription.clear();
        serviceDescriptions.clear();
      }
      throw e;
    }
    if (answer.status !== 200) throw readFault(bodyText(answer.data), answer.status);
    return readActionOutputs(bodyText(answer.data), actionName, action.outputs.map((o) => o.name));
  }

  return { url, getDeviceDescription, getServiceDescription, callAction };
}
