// The router's hook for every unexpected failure while it loads a route.
import { captureError, toError } from '../analytics';

export interface ErrorEvent {
  error: unknown;
  event: { params?: Record<string, string>; url?: URL };
  status: number;
}

export function handleError({ error, event, status }: ErrorEvent): { message: string | undefined; status: number } {
  const { params, url } = event ?? {};
  const message = (error as { message?: string } | null)?.message ?? undefined;
  console.error('GLOBAL ERROR CATCH |', { status, message });
  void Promise.resolve(captureError(error instanceof Error ? error : toError(error), { context: 'hooks.client', params, url: url?.href })).catch(() => {});
  return { message, status };
}
