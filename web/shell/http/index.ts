// The interface's one HTTP client, over the native HTTP facility.
import { hostFetch } from '../native/http';
import { createHttpClient } from './client';
import { mapNativeHttpError } from './errors';

export const httpClient = createHttpClient(
  (url, { method, headers, body, connectTimeout, ...rest }) =>
    hostFetch(url, {
      method, headers, body, connectTimeout,
      signal: (rest.signal as AbortSignal | undefined) ?? null,
      maxBodyBytes: typeof rest.maxBodyBytes === 'number' ? rest.maxBodyBytes : undefined
    }),
  mapNativeHttpError
);

export { createHttpClient, DEFAULT_TIMEOUT_MS, PING_TIMEOUT_MS, type HttpClient, type PingOptions } from './client';
export { HttpError, NetworkError, ClarifiedError, mapNativeHttpError, type NetworkErrorCode } from './errors';
export { bodyKind, readBody } from './body';
export { withTimeLimit } from './time-limit';
export type { HttpResponse, RequestOptions, Transport, TransportInit } from './types';
