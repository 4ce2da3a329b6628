// The errors of the UPnP client: a missing service or action, a SOAP fault, and the AVTransport
// error that renderer clients make of a fault's code.

export type UpnpErrorCode = 'ENOSERVICE' | 'ENOACTION' | 'EUPNP';

export interface UpnpFaultExtra {
  /** The device's UPnP error code, 0 when the fault names none. */
  errorCode: number;
  /** The HTTP status of the answer that carried the fault. */
  httpCode: number;
}

/** Its text form starts with the code, so callers can test `String(error).includes('ENOSERVICE')`. */
export class UpnpError extends Error {
  readonly code: string;
  readonly extra: Record<string, unknown>;
  constructor(code: string, message: string, extra: Record<string, unknown> = {}) {
    super(`${code}: ${message}`);
    this.name = 'UpnpError';
    this.code = code;
    this.extra = extra;
  }
}

export function upnpError(code: string, message: string, extra: Record<string, unknown> = {}): UpnpError {
  return new UpnpError(code, message, extra);
}

export const isUpnpError = (value: unknown): value is UpnpError => value instanceof UpnpError;

/** The control errors of the device architecture and the AVTransport service's own errors. */
const AV_TRANSPORT_ERRORS: Record<number, [message: string, description: string]> = {
  401: ['Invalid Action', 'no action by that name at this service'],
  402: ['Invalid Args', 'not enough in args, too many, no in arg by that name, or an in arg of the wrong data type'],
  404: ['Invalid Var', 'no state variable by that name at this service'],
  501: ['Action Failed', 'the current state of the service prevents invoking that action'],
  701: ['Transition not available', 'the immediate transition from the current to the desired transport state is not supported'],
  702: ['No contents', 'the media holds nothing that can be played'],
  703: ['Read error', 'the media cannot be read'],
  704: ['Format not supported for playback', 'the storage format of the loaded media is not supported for playback'],
  705: ['Transport is locked', 'the transport is hold-locked by a hold switch of the device'],
  706: ['Write error', 'the media cannot be written'],
  707: ['Media is protected or not writable', 'the media is write-protected or of a type that cannot be written'],
  708: ['Format not supported for recording', 'the storage format of the loaded media is not supported for recording'],
  709: ['Media is full', 'no free space is left on the loaded media'],
  710: ['Seek mode not supported', 'the seek mode is not supported by the device'],
  711: ['Illegal seek target', 'the seek target is not given in terms of the seek mode or is not present on the media'],
  712: ['Play mode not supported', 'the play mode is not supported by the device'],
  713: ['Record quality not supported', 'the record quality is not supported by the device'],
  714: ['Illegal MIME-type', 'the resource has a MIME type that the AVTransport service does not support'],
  715: ['Content "BUSY"', 'the resource is already being played by other means'],
  716: ['Resource not found', 'the resource cannot be found in the network'],
  717: ['Play speed not supported', 'the playback speed is not supported by the AVTransport service'],
  718: ['Invalid InstanceID', 'the instance id is not valid for this AVTransport'],
  737: ['No DNS Server', 'the DNS server is not available (HTTP error 503)'],
  738: ['Bad Domain Name', 'the fully qualified domain name cannot be resolved (HTTP error 502)'],
  739: ['Server Error', 'the server that hosts the resource is unreachable or unresponsive (HTTP error 404 or 410)']
};

export class AvTransportError extends Error {
  /** "AVT_" followed by the UPnP error code. */
  readonly code: string;
  readonly errorCode: number;
  constructor(errorCode: number) {
    const [message, description] = AV_TRANSPORT_ERRORS[errorCode] ?? ['Unknown error', 'No description available'];
    super(`AVTransportError: ${errorCode} - ${message} - ${description}`);
    this.name = 'AvTransportError';
    this.code = `AVT_${errorCode}`;
    this.errorCode = errorCode;
  }
}

export function avTransportError(code: number): AvTransportError {
  return new AvTransportError(code);
}
