// HttpClient: every outside request of the interface. Bodies go out as JSON or as they are,
// answers are read by their content type, statuses of 400 and more become HttpError, and host
// failures become errors with a stable code.
import { readBody } from './body';
import { ClarifiedError, HttpError, type NetworkError } from './errors';
import { withTimeLimit } from './time-limit';
import type { HttpResponse, RequestOptions, Transport } from './types';
import { failureText } from '../native/failure';

export const DEFAULT_TIMEOUT_MS = 10000;
export const PING_TIMEOUT_MS = 2000;

export interface PingOptions extends Pick<RequestOptions, 'timeout' | 'signal'> {
  /** The whole exchange, answer included (twice the connection limit when not given). */
  totalTimeout?: number;
}

export interface HttpClient {
  get<T = unknown>(url: string, options?: RequestOptions): Promise<HttpResponse<T>>;
  post<T = unknown>(url: string, body?: unknown, options?: RequestOptions): Promise<HttpResponse<T>>;
  put<T = unknown>(url: string, body?: unknown, options?: RequestOptions): Promise<HttpResponse<T>>;
  patch<T = unknown>(url: string, body?: unknown, options?: RequestOptions): Promise<HttpResponse<T>>;
  del<T = unknown>(url: string, options?: RequestOptions): Promise<HttpResponse<T>>;
  /**
   * Whether a HEAD of the address answers below 400 within its limits: a peer that accepts the
   * connection and never answers counts as not answering once the total limit has passed.
   */
  ping(url: string, options?: PingOptions): Promise<boolean>;
}

const isStructured = (body: unknown) => body !== null && typeof body === 'object' && !(body instanceof Uint8Array);

function headerRecord(headers: Headers): Record<string, string> {
  const out: Record<string, string> = {};
  headers.forEach((value, name) => {
    out[name.toLowerCase()] = value;
  });
  return out;
}

const failureName = (e: unknown) => (e && typeof e === 'object' ? (e as { name?: unknown }).name : undefined);
const failureCode = (e: unknown) => (e && typeof e === 'object' ? (e as { code?: unknown }).code : undefined);

export function createHttpClient(transport: Transport, mapError: (text: unknown) => NetworkError): HttpClient {
  async function request<T>(url: string, options: RequestOptions = {}): Promise<HttpResponse<T>> {
    const { method = 'GET', body, headers = {}, timeout = DEFAULT_TIMEOUT_MS, clarifyTimeoutError = false, ...rest } = options;
    const structured = isStructured(body);
    const sentHeaders = structured ? { 'content-type': 'application/json', accept: 'application/json', ...headers } : { ...headers };
    let sentBody: string | Uint8Array | null = null;
    if (body) sentBody = structured ? JSON.stringify(body) : body instanceof Uint8Array ? body : String(body);
    try {
      const response = await transport(url, { ...rest, method, headers: sentHeaders, body: sentBody, connectTimeout: timeout });
      const answer: HttpResponse<T> = {
        data: (await readBody(response)) as T,
        status: response.status,
        headers: headerRecord(response.headers)
      };
      if (answer.status >= 400) throw new HttpError(answer);
      return answer;
    } catch (e) {
      let failure: unknown = typeof e === 'string' ? mapError(e) : e;
      if (clarifyTimeoutError) {
        if (failureName(failure) === 'TimeoutError' || failureCode(failure) === 'ETIMEDOUT') failure = new ClarifiedError('timeout');
        else if (failureName(failure) === 'AbortError' || failureCode(failure) === 'AbortError') failure = new ClarifiedError('abort');
      }
      throw failure;
    }
  }

  return {
    get: (url, options) => request(url, options),
    post: (url, body, options) => request(url, { method: 'POST', body, ...options }),
    put: (url, body, options) => request(url, { method: 'PUT', body, ...options }),
    patch: (url, body, options) => request(url, { method: 'PATCH', body, ...options }),
    del: (url, options) => request(url, { method: 'DELETE', ...options }),
    async ping(url, options = {}) {
      const timeout = options.timeout ?? PING_TIMEOUT_MS;
      try {
        const answer = await withTimeLimit(url, options.totalTimeout ?? 2 * timeout, (signal) =>
          request(url, { method: 'HEAD', timeout, signal, headers: { 'cache-control': 'no-cache', pragma: 'no-cache' } }),
          options.signal
        );
        return answer.status < 400;
      } catch (e) {
        console.debug('PING FAILED |', url, failureText(e));
        return false;
      }
    }
  };
}
