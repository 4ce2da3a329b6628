// The router's hook for every unexpected failure while it loads a route.
import { captureError, toError } from '../analytics';
import { failureMessage } from '../native/failure';

export interface ErrorEvent {
  error: unknown;
  event: { params?: Record<string, string>; url?: URL };
  status: number;
}

export function handleError({ error, event, status }: ErrorEvent): { message: string | undefined; status: number } {
  const { params, url } = event ?? {};
  const message = failureMessage(error);
  console.error('GLOBAL ERROR CATCH |', { status, message });
  void Promise.resolve(captureError(toError(error), { context: 'hooks.client', params, url: url?.href })).catch(() => {});
  return { message, status };
}
