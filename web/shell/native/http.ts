// The native HTTP facility: a request performed by the native side, answered as a Response.
// Failures reject with the facility's text (see shell/http for the codes it maps to);
// a request stopped through its signal rejects with "Request cancelled".
//
// A request is one call: `fetch` starts it, waits for the head and answers it together with the
// whole body, or with the body's first piece for a streamed request, whose later pieces
// `fetch_read_chunk` brings one call each; cancelling the stream stops the transfer natively.
// A request with a signal is two: `fetch` answers its id at once, so the signal can stop it at
// any time, and `fetch_send` then answers as above.
import { facilityCommand, invoke } from './ipc';

export interface HostRequestInit {
  method?: string;
  headers?: Record<string, string> | [string, string][];
  /** Text is sent as UTF-8; bytes as they are. */
  body?: string | Uint8Array | null;
  /** Milliseconds allowed for establishing the connection. */
  connectTimeout?: number;
  /** Milliseconds the transfer may go without receiving a byte before it fails. */
  stallTimeout?: number;
  /** Deliver the body piece by piece as it arrives, instead of whole. */
  stream?: boolean;
  /** The most body bytes wanted: the transfer ends once they have arrived (a byte range of a server that answers more). */
  maxBodyBytes?: number;
  signal?: AbortSignal | null;
}

interface ResponseHead {
  status: number;
  statusText: string;
  url: string;
  headers: [string, string][];
  rid: number;
  /** Whether the body ends with the bytes of this answer. */
  done: boolean;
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

/** A framed answer: a 4-byte big-endian length, that many bytes of JSON, then body bytes. */
export function readFrame<T>(frame: Uint8Array): { head: T; bytes: Uint8Array } {
  if (!(frame instanceof Uint8Array) || frame.length < 4) throw new Error('Malformed answer of the HTTP facility');
  const length = new DataView(frame.buffer, frame.byteOffset, frame.byteLength).getUint32(0);
  const head = JSON.parse(new TextDecoder().decode(frame.subarray(4, 4 + length))) as T;
  return { head, bytes: frame.subarray(4 + length) };
}

function responseHeaders(pairs: [string, string][]): Headers {
  const headers = new Headers();
  for (const [k, v] of pairs) {
    try {
      headers.append(k, v);
    } catch {
      // A header the page's Headers cannot hold is left out.
    }
  }
  return headers;
}

function bodyStream(rid: number, first: Uint8Array, done: boolean, signal: AbortSignal | null | undefined): ReadableStream<Uint8Array> {
  let finished = done;
  let started = false;
  return new ReadableStream<Uint8Array>({
    async pull(controller) {
      if (!started) {
        started = true;
        if (first.length) controller.enqueue(first);
        if (finished) controller.close();
        if (first.length || finished) return;
      }
      if (signal?.aborted) throw CANCELLED;
      const { head, bytes } = readFrame<{ done: boolean }>(await invoke<Uint8Array>(http('fetch_read_chunk'), { rid }));
      if (bytes.length) controller.enqueue(bytes);
      if (head.done) {
        finished = true;
        controller.close();
      }
    },
    async cancel() {
      if (finished) return;
      finished = true;
      await invoke(http('fetch_cancel_body'), { rid }).catch(() => {});
    }
  });
}

export async function hostFetch(url: string, init: HostRequestInit = {}): Promise<Response> {
  const { signal } = init;
  if (signal?.aborted) throw CANCELLED;
  const mode = init.stream ? 'chunk' : 'whole';
  const clientConfig = {
    method: init.method ?? 'GET',
    url,
    headers: headerPairs(init.headers),
    data: bodyData(init.body),
    connectTimeout: init.connectTimeout ?? null,
    stallTimeout: init.stallTimeout ?? null,
    maxBodyBytes: init.maxBodyBytes ?? null
  };
  let rid: number | undefined;
  const abort = () => {
    if (rid !== undefined) void invoke(http('fetch_cancel'), { rid }).catch(() => {});
  };
  try {
    let frame: Uint8Array;
    if (!signal) {
      frame = await invoke<Uint8Array>(http('fetch'), { clientConfig, answer: mode });
    } else {
      rid = await invoke<number>(http('fetch'), { clientConfig });
      if (signal.aborted) abort();
      signal.addEventListener('abort', abort, { once: true });
      frame = await invoke<Uint8Array>(http('fetch_send'), { rid, body: mode });
      if (signal.aborted) throw CANCELLED;
    }
    const { head, bytes } = readFrame<ResponseHead>(frame);
    rid = head.rid;
    const status = head.status >= 200 && head.status <= 599 ? head.status : 200;
    const nullBody = NULL_BODY_STATUS.has(status);
    let body: BodyInit | null = null;
    if (nullBody) {
      if (!head.done) abort();
    } else if (init.stream) {
      body = bodyStream(rid, bytes, head.done, signal);
    } else if (bytes.length) {
      body = bytes as Uint8Array<ArrayBuffer>;
    }
    const response = new Response(body, { status, statusText: head.statusText, headers: responseHeaders(head.headers) });
    Object.defineProperty(response, 'url', { value: head.url });
    return response;
  } catch (e) {
    if (signal?.aborted) throw CANCELLED;
    throw e;
  } finally {
    // A streamed body keeps reading after this; its own cancel stops the transfer.
    if (!init.stream) signal?.removeEventListener('abort', abort);
  }
}
