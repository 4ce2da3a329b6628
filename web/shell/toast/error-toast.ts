// Runs operations that may fail: a failure becomes an analytics exception and a toast, never a throw.
import { captureError } from '../analytics/client';
import { toError } from '../analytics/to-error';
import { toastQueue, type ToastQueue } from './toast-queue.svelte';
import { failureMessage } from '../native/failure';

export type ErrorLevel = 'warn' | (string & {});

/** The text of any failure value; "Undefined Error" when it has none. */
export function errorMessage(error: unknown): string {
  return failureMessage(error) ?? 'Undefined Error';
}

export interface ReportOptions {
  error: unknown;
  context: string;
  level?: ErrorLevel;
  errorQueue?: ToastQueue;
}

export function reportOperationError({ error, context, level = 'warn', errorQueue = toastQueue }: ReportOptions): void {
  captureError(toError(error), { context, error_level: level });
  errorQueue.push({
    message: `${context.toUpperCase()} | ${errorMessage(error)}`,
    type: level === 'warn' ? 'warning' : level
  });
}

export interface ErrorToastOptions<R> {
  context?: string;
  level?: ErrorLevel;
  errorQueue?: ToastQueue;
  onStart?: () => unknown;
  onSuccess?: (result: R) => unknown;
  onFinally?: () => unknown;
}

export function withErrorToast<A extends unknown[], R>(
  operation: (...args: A) => Promise<R> | R,
  options: ErrorToastOptions<R> = {}
): (...args: A) => Promise<R | undefined> {
  const { context = 'Unnamed Operation', level = 'warn', errorQueue = toastQueue, onStart, onSuccess, onFinally } = options;
  return async (...args: A) => {
    try {
      if (onStart) await onStart();
      const result = await operation(...args);
      if (onSuccess) await onSuccess(result);
      return result;
    } catch (error) {
      reportOperationError({ error, context, level, errorQueue });
      return undefined;
    } finally {
      // Not guarded: a failing onFinally reaches the caller.
      if (onFinally) await onFinally();
    }
  };
}

export function runWithErrorToast<R>(operation: () => Promise<R> | R, options: ErrorToastOptions<R> = {}): Promise<R | undefined> {
  return withErrorToast(operation, options)();
}
