// The UPnP device client: descriptions, SOAP actions, their errors, and DIDL-Lite metadata.
export { createUpnpDevice, type UpnpDevice, type CreateUpnpDeviceOptions } from './device';
export {
  normalizeServiceId,
  parseDeviceDescription,
  parseServiceDescription,
  type DeviceDescription,
  type DeviceIcon,
  type DeviceService,
  type ServiceDescription,
  type ServiceAction,
  type ActionArgument,
  type StateVariable
} from './description';
export { upnpError, avTransportError, isUpnpError, UpnpError, AvTransportError, type UpnpErrorCode, type UpnpFaultExtra } from './errors';
export { buildSoapEnvelope, type ActionArgs } from './soap';
export {
  createUpnpTransport,
  defaultUpnpTransport,
  upnpGet,
  upnpPost,
  UPNP_CONNECT_TIMEOUT_MS,
  UPNP_TOTAL_TIMEOUT_MS,
  type UpnpTransport,
  type DefaultUpnpTransport,
  type UpnpTransportOptions,
  type UpnpGet,
  type UpnpPost,
  type UpnpGetRequest,
  type UpnpPostRequest
} from './transport';
export {
  buildDidlItem,
  parseDidlItem,
  parseBrowseResult,
  type DidlItem,
  type DidlTrack,
  type DidlOptions,
  type DidlResource,
  type BrowseFolder,
  type BrowseItem,
  type BrowseResult
} from './didl';
export { musicTrackClass, musicAlbumClass, openHomeSourceType, mediaServerType } from './constants';
