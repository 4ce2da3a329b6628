// The two requests of the UPnP client, over the interface's HTTP client. Each has the short
// connection limit devices on the home network are given, and a bound on the whole exchange:
// a device that accepts the connection and then never answers fails that call instead of
// holding it (and every poll behind it) forever.
import { httpClient, withTimeLimit, type HttpClient, type HttpResponse } from '$shell/http';

/** Milliseconds allowed for the connection. */
export const UPNP_CONNECT_TIMEOUT_MS = 500;
/** Milliseconds allowed for the whole request, answer body included. A Browse of 200 entries takes well under a second. */
export const UPNP_TOTAL_TIMEOUT_MS = 5000;

export interface UpnpGetRequest {
  url: string;
  timeout?: number;
  totalTimeout?: number;
}

export interface UpnpPostRequest extends UpnpGetRequest {
  serviceType: string;
  actionName: string;
  xml: string;
}

export type UpnpGet = (request: UpnpGetRequest) => Promise<HttpResponse>;
export type UpnpPost = (request: UpnpPostRequest) => Promise<HttpResponse>;

/** What a device client needs: each key holds the request function itself. */
export interface UpnpTransport {
  makeUpnpGet: UpnpGet;
  makeUpnpPost: UpnpPost;
}

export interface DefaultUpnpTransport extends UpnpTransport {
  upnpGet: UpnpGet;
  upnpPost: UpnpPost;
}

export interface UpnpTransportOptions {
  /** The bound on each whole request unless the request names its own. */
  totalTimeout?: number;
}

export function createUpnpTransport(client: HttpClient, options: UpnpTransportOptions = {}): DefaultUpnpTransport {
  const defaultTotal = options.totalTimeout ?? UPNP_TOTAL_TIMEOUT_MS;

  const upnpGet: UpnpGet = ({ url, timeout = UPNP_CONNECT_TIMEOUT_MS, totalTimeout = defaultTotal }) =>
    withTimeLimit(url, totalTimeout, (signal) => client.get(url, { timeout, signal }));

  const upnpPost: UpnpPost = ({ url, serviceType, actionName, xml, timeout = UPNP_CONNECT_TIMEOUT_MS, totalTimeout = defaultTotal }) =>
    withTimeLimit(url, totalTimeout, (signal) =>
      client.post(url, xml, {
        timeout,
        signal,
        headers: { 'content-type': 'text/xml; charset="utf-8"', soapaction: `"${serviceType}#${actionName}"` }
      })
    );

  return { makeUpnpGet: upnpGet, makeUpnpPost: upnpPost, upnpGet, upnpPost };
}

/** The program's transport, over the native HTTP facility. */
export const defaultUpnpTransport: DefaultUpnpTransport = createUpnpTransport(httpClient);
export const upnpGet: UpnpGet = (request) => defaultUpnpTransport.upnpGet(request);
export const upnpPost: UpnpPost = (request) => defaultUpnpTransport.upnpPost(request);
