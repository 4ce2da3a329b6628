// The native HTTP facility: a request performed by the native side, answered as a Response.
// Failures reject with the facility's text (see shell/http for the codes it maps to);
// a request stopped through its signal rejects with "Request cancelled".
import { facilityCommand, invoke } from './ipc';

export interface HostRequestInit {
  method?: string;
  headers?: Record<string, string> | [string, string][];
  /** Text is sent as UTF-8; bytes as they are. */
  body?: string | Uint8Array | null;
  /** Milliseconds allowed for establishing the connection. */
  connectTimeout?: number;
  signal?: AbortSignal | null;
}

interface ResponseHead {
  status: number;
  statusText: string;
  url: string;
  headers: [string, string][];
  rid: number;
}

const http = (command: string) => facilityCommand('http', command);
const CANCELLED = 'Request cancelled';
const NULL_BODY_STATUS = new Set([101, 204, 205, 304]);

function headerPairs(headers: HostRequestInit['headers']): [string, string][] {
  if (!headers) return [];
  if (Array.isArray(headers)) return headers.map(([k, v]) => [String(k), String(v)]);
  return Object.entries(headers).map(([k, v]) => [k, String(v)]);
}

function bodyData(body: HostRequestInit['body']): string | number[] | null {
  if (body === undefined || body === null) return null;
  if (typeof body === 'string') return body;
  return Array.from(body);
}

export async function hostFetch(url: string, init: HostRequestInit = {}): Promise<Response> {
  const { signal } = init;
  if (signal?.aborted) throw CANCELLED;
  const rid = await invoke<number>(http('fetch'), {
    clientConfig: {
      method: init.method ?? 'GET',
      url,
      headers: headerPairs(init.headers),
      data: bodyData(init.body),
      connectTimeout: init.connectTimeout ?? null
    }
  });
  const abort = () => {
    void invoke(http('fetch_cancel'), { rid }).catch(() => {});
  };
  if (signal?.aborted) abort();
  signal?.addEventListener('abort', abort, { once: true });
  try {
    const head = await invoke<ResponseHead>(http('fetch_send'), { rid });
    if (signal?.aborted) throw CANCELLED;
    const body = await invoke<Uint8Array>(http('fetch_read_body'), { rid });
    if (signal?.aborted) throw CANCELLED;
    const headers = new Headers();
    for (const [k, v] of head.headers) {
      try {
        headers.append(k, v);
      } catch {
        // A header the page's Headers cannot hold is left out.
      }
    }
    const status = head.status >= 200 && head.status <= 599 ? head.status : 200;
    const response = new Response(NULL_BODY_STATUS.has(status) || body.length === 0 ? null : (body as Uint8Array<ArrayBuffer>), {
      status,
      statusText: head.statusText,
      headers
    });
    Object.defineProperty(response, 'url', { value: head.url });
    return response;
  } catch (e) {
    if (signal?.aborted) throw CANCELLED;
    throw e;
  } finally {
    signal?.removeEventListener('abort', abort);
  }
}
