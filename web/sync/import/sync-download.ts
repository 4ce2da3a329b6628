// The download of another device's sync document: bounded in time from the request to the last
// byte and in size, so a stalled or endless answer fails with a clear text instead of holding
// the import (or the memory) forever.
import { readSyncDocument } from '$db';
import { HttpError, mapNativeHttpError, type HttpResponse } from '$shell/http';
import { failureText } from '$shell/native/failure';
import { hostFetch, type HostRequestInit } from '$shell/native/http';

/** Milliseconds allowed for the connection, as the desktop's own clients are given. */
export const SYNC_CONNECT_TIMEOUT_MS = 5000;
/** Milliseconds allowed for the whole download. The desktop may take 10 s to prepare the document. */
export const SYNC_DOWNLOAD_TIMEOUT_MS = 120_000;
const MIB = 1024 * 1024;
/** The largest document taken: a collection of 50,000 tracks is well below it. */
export const SYNC_DOCUMENT_MAX_BYTES = 256 * MIB;
/** Of a refusal's body only its start is kept: it is read for the error, not imported. */
const ERROR_BODY_MAX_BYTES = 64 * 1024;

export const documentTooLarge = (maxBytes: number) =>
  `The sync document is larger than ${formatSize(maxBytes)}; nothing was imported.`;
export const downloadTooSlow = (timeoutMs: number) =>
  `The sync document did not arrive within ${timeoutMs / 1000} seconds; nothing was imported.`;
export const notASyncDocument = (reason: string) => `The download is not a sync document: ${reason}`;

function formatSize(bytes: number): string {
  return bytes >= MIB && bytes % MIB === 0 ? `${bytes / MIB} MiB` : `${bytes} bytes`;
}

export type HostFetch = (url: string, init: HostRequestInit) => Promise<Response>;

export interface SyncDownloadOptions {
  connectTimeoutMs?: number;
  totalTimeoutMs?: number;
  maxBytes?: number;
  fetch?: HostFetch;
}

/**
 * The answer with `data` read as a JSON document (see `readSyncDocument`); fails with
 * "HTTP <status>" from 400 on, like the HTTP client.
 */
export async function downloadSyncDocument(src: string, options: SyncDownloadOptions = {}): Promise<HttpResponse> {
  const { totalTimeoutMs = SYNC_DOWNLOAD_TIMEOUT_MS } = options;
  const stop = new AbortController();
  let timer: ReturnType<typeof setTimeout> | undefined;
  const expired = new Promise<never>((_, reject) => {
    timer = setTimeout(() => {
      reject(new Error(downloadTooSlow(totalTimeoutMs)));
      stop.abort();
    }, totalTimeoutMs);
  });
  const download = fetchDocument(src, options, stop.signal);
  // Once the limit has won, the stopped transfer's own failure has no one left to hear it.
  download.catch(() => {});
  try {
    return await Promise.race([download, expired]);
  } finally {
    clearTimeout(timer);
  }
}

async function fetchDocument(src: string, options: SyncDownloadOptions, signal: AbortSignal): Promise<HttpResponse> {
  const { connectTimeoutMs = SYNC_CONNECT_TIMEOUT_MS, maxBytes = SYNC_DOCUMENT_MAX_BYTES, fetch = hostFetch } = options;
  let response: Response;
  try {
    response = await fetch(src, { method: 'GET', headers: { accept: 'application/json' }, connectTimeout: connectTimeoutMs, stream: true, signal });
  } catch (failure) {
    throw typeof failure === 'string' ? mapNativeHttpError(failure) : failure;
  }
  const headers: Record<string, string> = {};
  response.headers.forEach((value, name) => (headers[name.toLowerCase()] = value));
  if (response.status >= 400) {
    const data = await readBody(response, ERROR_BODY_MAX_BYTES, 'truncate').then(decode, () => '');
    throw new HttpError({ data, status: response.status, headers });
  }
  const declared = Number(headers['content-length']);
  if (Number.isFinite(declared) && declared > maxBytes) {
    await response.body?.cancel().catch(() => {});
    throw new Error(documentTooLarge(maxBytes));
  }
  const body = await readBody(response, maxBytes, 'refuse');
  let data: unknown;
  try {
    // Its tables stay bytes until the import writes them, a batch at a time.
    data = readSyncDocument(body);
  } catch (failure) {
    throw new Error(notASyncDocument(failureText(failure)));
  }
  return { data, status: response.status, headers };
}

/** The body's bytes up to `maxBytes`; beyond, the transfer stops and the read fails ("refuse") or ends there ("truncate"). */
async function readBody(response: Response, maxBytes: number, beyond: 'refuse' | 'truncate'): Promise<Uint8Array> {
  if (!response.body) return new Uint8Array();
  const reader = response.body.getReader();
  const pieces: Uint8Array[] = [];
  let size = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    if (size + value.length > maxBytes) {
      await reader.cancel().catch(() => {});
      if (beyond === 'refuse') throw new Error(documentTooLarge(maxBytes));
      pieces.push(value.subarray(0, maxBytes - size));
      size = maxBytes;
      break;
    }
    pieces.push(value);
    size += value.length;
  }
  if (pieces.length === 1) return pieces[0];
  const whole = new Uint8Array(size);
  let at = 0;
  for (const piece of pieces) {
    whole.set(piece, at);
    at += piece.length;
  }
  return whole;
}

const decode = (bytes: Uint8Array) => new TextDecoder().decode(bytes);
