// Reading device descriptions and service descriptions (SCPD) into plain records.
import { childElement, descendants, firstDescendant, readTree, textOf, type XmlElement } from './xml';

export interface DeviceIcon {
  mimetype?: string;
  width?: string;
  height?: string;
  depth?: string;
  url?: string;
}

export interface DeviceService {
  serviceType?: string;
  SCPDURL?: string;
  controlURL?: string;
  eventSubURL?: string;
}

export interface DeviceDescription {
  deviceType?: string;
  friendlyName?: string;
  manufacturer?: string;
  manufacturerURL?: string;
  modelName?: string;
  modelNumber?: string;
  modelDescription?: string;
  UDN?: string;
  icons: DeviceIcon[];
  /** By serviceId; embedded devices' services included. */
  services: Record<string, DeviceService>;
}

export interface ActionArgument {
  name: string;
  relatedStateVariable?: string;
}

export interface ServiceAction {
  inputs: ActionArgument[];
  outputs: ActionArgument[];
}

export interface StateVariable {
  dataType: string;
  sendEvents: string | null;
  allowedValues: string[];
  defaultValue?: string;
}

export interface ServiceDescription {
  actions: Record<string, ServiceAction>;
  stateVariables: Record<string, StateVariable>;
}

const TEXT_FIELDS = ['deviceType', 'friendlyName', 'manufacturer', 'manufacturerURL', 'modelName', 'modelNumber', 'modelDescription', 'UDN'] as const;
const ICON_FIELDS = ['mimetype', 'width', 'height', 'depth', 'url'] as const;
const SERVICE_URLS = ['SCPDURL', 'controlURL', 'eventSubURL'] as const;

/** A short id such as "ContentDirectory" names the standard service "urn:upnp-org:serviceId:ContentDirectory". */
export const normalizeServiceId = (serviceId: string): string =>
  serviceId.includes(':') ? serviceId : `urn:upnp-org:serviceId:${serviceId}`;

/** Keys come from the device: one that would replace the map's prototype is left out. */
function put<T>(target: Record<string, T>, key: string, value: T): void {
  if (key !== '__proto__') target[key] = value;
}

/** Addresses resolve against the description's own URL; URLBase is not consulted. */
const absolute = (value: string, base: string) => new URL(value, base).href;

/**
 * Reads one entry (a service, an icon); one whose address is malformed is left out with a
 * warning, so the rest of the device stays usable.
 */
function entryOf<T>(what: string, read: () => T): T | undefined {
  try {
    return read();
  } catch (error) {
    if (!(error instanceof TypeError)) throw error;
    console.warn(`UPNP | ${what} left out: malformed address |`, error.message);
    return undefined;
  }
}

const fieldText = (root: XmlElement, name: string): string | undefined => {
  const element = firstDescendant(root, name);
  return element ? textOf(element) : undefined;
};

export function parseDeviceDescription(text: string, descriptionUrl: string): DeviceDescription {
  const device = firstDescendant(readTree(text), 'device');
  if (!device) throw new Error(`Device description has no device element: ${descriptionUrl}`);

  const description: DeviceDescription = { icons: [], services: {} };
  for (const field of TEXT_FIELDS) {
    const value = fieldText(device, field);
    if (value !== undefined) description[field] = value;
  }
  for (const icon of descendants(device, 'icon')) {
    const entry = entryOf('An icon', () => {
      const read: DeviceIcon = {};
      for (const field of ICON_FIELDS) {
        const value = fieldText(icon, field);
        if (value !== undefined) read[field] = field === 'url' ? absolute(value, descriptionUrl) : value;
      }
      return read;
    });
    if (entry) description.icons.push(entry);
  }
  for (const service of descendants(device, 'service')) {
    const id = fieldText(service, 'serviceId');
    if (!id) continue;
    const entry = entryOf(`The service ${id}`, () => {
      const read: DeviceService = {};
      const serviceType = fieldText(service, 'serviceType');
      if (serviceType !== undefined) read.serviceType = serviceType;
      for (const field of SERVICE_URLS) {
        const value = fieldText(service, field);
        if (value !== undefined) read[field] = absolute(value, descriptionUrl);
      }
      return read;
    });
    if (entry) put(description.services, id, entry);
  }
  return description;
}

/** Names, directions and types are read from the element's own children, never from a nested argument. */
const ownText = (root: XmlElement, name: string): string | undefined => {
  const element = childElement(root, name);
  return element ? textOf(element) : undefined;
};

export function parseServiceDescription(text: string): ServiceDescription {
  const document = readTree(text);
  const description: ServiceDescription = { actions: {}, stateVariables: {} };

  for (const action of descendants(document, 'action')) {
    const name = ownText(action, 'name');
    if (!name) continue;
    const entry: ServiceAction = { inputs: [], outputs: [] };
    for (const argument of descendants(action, 'argument')) {
      const argumentName = ownText(argument, 'name') ?? '';
      const related = ownText(argument, 'relatedStateVariable');
      const record: ActionArgument = related === undefined ? { name: argumentName } : { name: argumentName, relatedStateVariable: related };
      (ownText(argument, 'direction') === 'in' ? entry.inputs : entry.outputs).push(record);
    }
    put(description.actions, name, entry);
  }

  for (const variable of descendants(document, 'stateVariable')) {
    const name = ownText(variable, 'name') ?? '';
    const dataType = ownText(variable, 'dataType');
    if (dataType === undefined) throw new Error(`State variable ${name} has no dataType`);
    const entry: StateVariable = {
      dataType,
      sendEvents: variable.attributes.sendEvents ?? null,
      allowedValues: descendants(variable, 'allowedValue').map(textOf)
    };
    const defaultValue = ownText(variable, 'defaultValue');
    if (defaultValue !== undefined) entry.defaultValue = defaultValue;
    put(description.stateVariables, name, entry);
  }
  return description;
}
