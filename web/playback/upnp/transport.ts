// The two requests of the UPnP client, over the interface's HTTP client. Each has the short
// connection limit devices on the home network are given, and a bound on the whole exchange:
// a device that accepts the connection and then never answers fails that call instead of
// holding it (and every poll behind it) forever.
import { httpClient, NetworkError, type HttpClient, type HttpResponse } from '$shell/http';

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

/** Runs one request under the bound; at the bound the request is cancelled and the call fails with ETIMEDOUT. */
async function bounded<T>(url: string, totalTimeout: number, run: (signal: AbortSignal) => Promise<T>): Promise<T> {
  const controller = new AbortController();
  let timer: ReturnType<typeof setTimeout> | undefined;
  const expired = new Promise<never>((_, reject) => {
    timer = setTimeout(() => {
      reject(new NetworkError(`UPnP request timed out after ${totalTimeout} ms: ${url}`, 'ETIMEDOUT'));
      controller.abort();
    }, totalTimeout);
  });
  const request = run(controller.signal);
  // Once the bound has won, the cancelled request's own failure has no one left to hear it.
  request.catch(() => {});
  try {
    return await Promise.race([request, expired]);
  } finally {
    clearTimeout(timer);
  }
}

export function createUpnpTransport(client: HttpClient, options: UpnpTransportOptions = {}): DefaultUpnpTransport {
  const defaultTotal = options.totalTimeout ?? UPNP_TOTAL_TIMEOUT_MS;

  const upnpGet: UpnpGet = ({ url, timeout = UPNP_CONNECT_TIMEOUT_MS, totalTimeout = defaultTotal }) =>
    bounded(url, totalTimeout, (signal) => client.get(url, { timeout, signal }));

  const upnpPost: UpnpPost = ({ url, serviceType, actionName, xml, timeout = UPNP_CONNECT_TIMEOUT_MS, totalTimeout = defaultTotal }) =>
    bounded(url, totalTimeout, (signal) =>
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
