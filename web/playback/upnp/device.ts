// The client of one UPnP device: its description, its services' descriptions (both kept for the
// life of the client) and SOAP actions.
import { HttpError } from '$shell/http';
import { normalizeServiceId, parseDeviceDescription, parseServiceDescription, type DeviceDescription, type DeviceService, type ServiceDescription } from './description';
import { upnpError } from './errors';
import { buildSoapEnvelope, readActionOutputs, readFault, type ActionArgs } from './soap';
import { defaultUpnpTransport, type UpnpTransport } from './transport';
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

export function createUpnpDevice({ url, http = defaultUpnpTransport }: CreateUpnpDeviceOptions): UpnpDevice {
  let deviceDescription: DeviceDescription | undefined;
  const serviceDescriptions = new Map<string, ServiceDescription>();

  async function getDeviceDescription(): Promise<DeviceDescription> {
    if (deviceDescription) return deviceDescription;
    const answer = await http.makeUpnpGet({ url });
    deviceDescription = parseDeviceDescription(bodyText(answer.data), url);
    return deviceDescription;
  }

  async function service(serviceId: string): Promise<{ id: string; service: DeviceService }> {
    const id = normalizeServiceId(serviceId);
    const found = own((await getDeviceDescription()).services, id);
    if (!found) throw upnpError('ENOSERVICE', `Service ${id} not provided by device`);
    return { id, service: found };
  }

  async function getServiceDescription(serviceId: string): Promise<ServiceDescription> {
    const { id, service: found } = await service(serviceId);
    const cached = serviceDescriptions.get(id);
    if (cached) return cached;
    if (!found.SCPDURL) throw new Error(`Service ${id} has no SCPDURL`);
    const answer = await http.makeUpnpGet({ url: found.SCPDURL });
    const description = parseServiceDescription(bodyText(answer.data));
    serviceDescriptions.set(id, description);
    return description;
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
      throw e;
    }
    if (answer.status !== 200) throw readFault(bodyText(answer.data), answer.status);
    return readActionOutputs(bodyText(answer.data), actionName, action.outputs.map((o) => o.name));
  }

  return { url, getDeviceDescription, getServiceDescription, callAction };
}
