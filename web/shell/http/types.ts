export type HttpData = unknown;

export interface HttpResponse<T = HttpData> {
  data: T;
  status: number;
  /** Lower-case names; repeated headers joined by ", ". */
  headers: Record<string, string>;
}

export interface RequestOptions {
  method?: string;
  body?: unknown;
  headers?: Record<string, string>;
  /** Milliseconds allowed for establishing the connection. */
  timeout?: number;
  clarifyTimeoutError?: boolean;
  signal?: AbortSignal | null;
  /** The most body bytes wanted: the transfer ends once they have arrived. */
  maxBodyBytes?: number;
  [other: string]: unknown;
}

/** What the client needs of the host: one request, answered as a Response or rejected with a text. */
export interface TransportInit {
  method: string;
  headers: Record<string, string>;
  body: string | Uint8Array | null;
  connectTimeout: number;
  [other: string]: unknown;
}
export type Transport = (url: string, init: TransportInit) => Promise<Response>;
