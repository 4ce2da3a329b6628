// The two requests of the UPnP client, over the interface's HTTP client. Each has the short
// connection limit devices on the home network are given, a bound on the whole exchange (a
// device that accepts the connection and then never answers fails that call instead of holding
// it, and every poll behind it, forever) and a bound on the answer's size (a description or an
// answer of tens of megabytes would stall the page while it is read and parsed).
import { HttpError, httpClient, withTimeLimit, type HttpClient, type HttpResponse } from '$shell/http';

/** Milliseconds allowed for the connection. */
export const UPNP_CONNECT_TIMEOUT_MS = 500;
/** Milliseconds allowed for the whole request, answer body included. A Browse of 200 entries takes well under a second. */
export const UPNP_TOTAL_TIMEOUT_MS = 5000;
/**
 * The largest answer taken, in bytes. Descriptions are a few kilobytes; a Browse page of 200
 * tracks (the library's page size) stays under a megabyte even with long texts.
 */
export const UPNP_MAX_ANSWER_BYTES = 4 * 1024 * 1024;

export class AnswerTooLargeError extends Error {
  readonly code = 'ETOOLARGE';
  constructor(url: string, limit: number) {
    super(`The answer of ${url} is larger than ${limit / (1024 * 1024)} MiB: not read`);
    this.name = 'AnswerTooLargeError';
  }
}

/** Whether an answer body as the client handed it (text, bytes or nothing) holds more than `limit` bytes. */
function exceeds(data: unknown, limit: number): boolean {
  // A UTF-16 unit is at most three bytes of UTF-8: a short text needs no count.
  if (typeof data === 'string') return data.length * 3 > limit && new TextEncoder().encode(data).length > limit;
  return data instanceof Uint8Array && data.length > limit;
}

/**
 * Asks for one byte more than the bound (the transfer ends there) and refuses an answer that
 * got it, also one that carries a failure status.
 */
async function bounded(url: string, limit: number, run: (maxBodyBytes: number) => Promise<HttpResponse>): Promise<HttpResponse> {
  let answer: HttpResponse;
  try {
    answer = await run(limit + 1);
  } catch (error) {
    if (error instanceof HttpError && exceeds(error.response.data, limit)) throw new AnswerTooLargeError(url, limit);
    throw error;
  }
  if (exceeds(answer.data, limit)) throw new AnswerTooLargeError(url, limit);
  return answer;
}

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
  /** The largest answer taken, in bytes. */
  maxAnswerBytes?: number;
}

export function createUpnpTransport(client: HttpClient, options: UpnpTransportOptions = {}): DefaultUpnpTransport {
  const defaultTotal = options.totalTimeout ?? UPNP_TOTAL_TIMEOUT_MS;
  const limit = options.maxAnswerBytes ?? UPNP_MAX_ANSWER_BYTES;

  const upnpGet: UpnpGet = ({ url, timeout = UPNP_CONNECT_TIMEOUT_MS, totalTimeout = defaultTotal }) =>
    withTimeLimit(url, totalTimeout, (signal) => bounded(url, limit, (maxBodyBytes) => client.get(url, { timeout, signal, maxBodyBytes })));

  const upnpPost: UpnpPost = ({ url, serviceType, actionName, xml, timeout = UPNP_CONNECT_TIMEOUT_MS, totalTimeout = defaultTotal }) =>
    withTimeLimit(url, totalTimeout, (signal) =>
      bounded(url, limit, (maxBodyBytes) =>
        client.post(url, xml, {
          timeout,
          signal,
          maxBodyBytes,
          headers: { 'content-type': 'text/xml; charset="utf-8"', soapaction: `"${serviceType}#${actionName}"` }
        })
      )
    );

  return { makeUpnpGet: upnpGet, makeUpnpPost: upnpPost, upnpGet, upnpPost };
}

/** The program's transport, over the native HTTP facility. */
export const defaultUpnpTransport: DefaultUpnpTransport = createUpnpTransport(httpClient);
export const upnpGet: UpnpGet = (request) => defaultUpnpTransport.upnpGet(request);
export const upnpPost: UpnpPost = (request) => defaultUpnpTransport.upnpPost(request);
