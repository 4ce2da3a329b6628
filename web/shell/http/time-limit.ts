// A bound on a whole request, answer body included. The connection timeout alone lets a peer
// that accepts the connection and then never answers hold its caller forever.
import { NetworkError } from './errors';

/**
 * Runs one request with a signal that aborts at the limit (or with the caller's own signal).
 * At the limit the call fails with ETIMEDOUT, even if the request ignores its signal; a caller's
 * abort passes on the request's own failure, which is not a time-out.
 */
export async function withTimeLimit<T>(
  url: string,
  limitMs: number,
  run: (signal: AbortSignal) => Promise<T>,
  callerSignal?: AbortSignal | null
): Promise<T> {
  const limit = new AbortController();
  const signal = callerSignal ? AbortSignal.any([callerSignal, limit.signal]) : limit.signal;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const expired = new Promise<never>((_, reject) => {
    timer = setTimeout(() => {
      reject(new NetworkError(`request to ${url} failed: no complete answer within ${limitMs} ms (timed out)`, 'ETIMEDOUT'));
      limit.abort();
    }, limitMs);
  });
  const request = run(signal);
  // Once the limit has won, the cancelled request's own failure has no one left to hear it.
  request.catch(() => {});
  try {
    return await Promise.race([request, expired]);
  } finally {
    clearTimeout(timer);
  }
}
