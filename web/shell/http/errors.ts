// Errors of the HTTP client: the answer of a failed status, and network failures with a code.
import type { HttpResponse } from './types';

export class HttpError extends Error {
  readonly response: HttpResponse;
  constructor(response: HttpResponse) {
    super(`HTTP ${response.status}`);
    this.name = 'HttpError';
    this.response = response;
  }
}

export type NetworkErrorCode =
  | 'ECONNREFUSED'
  | 'ETIMEDOUT'
  | 'ENOTFOUND'
  | 'ENETUNREACH'
  | 'REQUEST_CONFIGURATION_WRONG'
  | 'AbortError'
  | 'GENERIC_NETWORK_ERROR';

export class NetworkError extends Error {
  readonly code: NetworkErrorCode;
  constructor(message: string, code: NetworkErrorCode) {
    super(message);
    this.name = 'NetworkError';
    this.code = code;
  }
}

/** The first phrase found in the failure text (any letter case) gives the code. */
const PHRASES: [string, NetworkErrorCode][] = [
  ['connection refused', 'ECONNREFUSED'],
  ['os error 61', 'ECONNREFUSED'],
  ['no connection', 'ECONNREFUSED'],
  ['timed out', 'ETIMEDOUT'],
  ['request canceled', 'ETIMEDOUT'],
  ['dns error', 'ENOTFOUND'],
  ['unreachable', 'ENETUNREACH'],
  ['invalid args', 'REQUEST_CONFIGURATION_WRONG'],
  ['request cancelled', 'AbortError']
];

export function mapNativeHttpError(text: unknown): NetworkError {
  if (typeof text !== 'string') throw new TypeError('Host HTTP errors must be text');
  const lower = text.toLowerCase();
  const hit = PHRASES.find(([phrase]) => lower.includes(phrase));
  return new NetworkError(text, hit ? hit[1] : 'GENERIC_NETWORK_ERROR');
}

/** Raised in place of timeouts and aborts when a caller asks for clarified errors. */
export class ClarifiedError extends Error {
  readonly code: 'TIMEOUT' | 'ABORTED';
  readonly status = 499;
  constructor(kind: 'timeout' | 'abort') {
    super(kind === 'timeout' ? 'Request timeout' : 'Request aborted');
    this.name = kind === 'timeout' ? 'TimeoutError' : 'AbortError';
    this.code = kind === 'timeout' ? 'TIMEOUT' : 'ABORTED';
  }
}
