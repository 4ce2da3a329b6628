import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const captured = vi.hoisted(() => ({ errors: [] as Array<[Error, Record<string, unknown>]> }));
vi.mock('../analytics/client', () => ({
  captureError: (error: Error, properties: Record<string, unknown>) => captured.errors.push([error, properties])
}));

import { createToastQueue, toastQueue } from './toast-queue.svelte';
import { errorMessage, reportOperationError, runWithErrorToast, withErrorToast } from './error-toast';

beforeEach(() => {
  captured.errors.length = 0;
  toastQueue.clear();
});
afterEach(() => vi.useRealTimers());

describe('toast queue', () => {
  it('a 21st toast removes the oldest and keeps the 20 newest, oldest first', () => {
    const queue = createToastQueue();
    for (let i = 1; i <= 21; i++) queue.push({ message: `m${i}` });
    expect(queue.list.map((t) => t.message)).toEqual(Array.from({ length: 20 }, (_, i) => `m${i + 2}`));
  });

  it('fills the defaults and drops unknown fields', () => {
    const queue = createToastQueue({ maxItems: 3 });
    const id = queue.push({ message: 'hi', extra: 1 } as never);
    const [toast] = queue.list;
    expect(toast.id).toBe(id);
    expect(id).toHaveLength(21);
    expect(toast).toMatchObject({ message: 'hi', type: 'warning', copyable: false });
    expect(toast).not.toHaveProperty('extra');
    expect(typeof toast.timestamp).toBe('number');
  });

  it('a toast with a timeout of 3000 ms is gone after three seconds', () => {
    vi.useFakeTimers();
    const queue = createToastQueue();
    queue.push({ message: 'short', timeout: 3000 });
    queue.push({ message: 'stays' });
    vi.advanceTimersByTime(2999);
    expect(queue.list).toHaveLength(2);
    vi.advanceTimersByTime(1);
    expect(queue.list.map((t) => t.message)).toEqual(['stays']);
  });

  it('dismissing early leaves nothing for the timer, and an unknown id changes nothing', () => {
    vi.useFakeTimers();
    const queue = createToastQueue();
    const id = queue.push({ message: 'a', timeout: 1000 });
    queue.push({ message: 'b' });
    queue.dismiss(id);
    queue.dismiss('nope');
    vi.advanceTimersByTime(5000);
    expect(queue.list.map((t) => t.message)).toEqual(['b']);
    queue.clear();
    expect(queue.list).toEqual([]);
  });
});

describe('errorMessage', () => {
  it.each([
    { value: 'plain', text: 'plain' },
    { value: new Error('disk full'), text: 'disk full' },
    { value: { message: 'from object' }, text: 'from object' },
    { value: new Error(''), text: 'Undefined Error' },
    { value: undefined, text: 'Undefined Error' },
    { value: null, text: 'Undefined Error' },
    { value: 42, text: 'Undefined Error' }
  ])('$value gives $text', ({ value, text }) => expect(errorMessage(value)).toBe(text));
});

describe('withErrorToast', () => {
  it.each([
    { name: 'a text under the default context', thrown: 'it broke', options: {}, message: 'UNNAMED OPERATION | it broke' },
    { name: 'an error without a message', thrown: new Error(''), options: { context: 'Library Scan' }, message: 'LIBRARY SCAN | Undefined Error' },
    { name: 'the context in upper case', thrown: new Error('disk full'), options: { context: 'Restore from Backup' }, message: 'RESTORE FROM BACKUP | disk full' }
  ])('$name', async ({ thrown, options, message }) => {
    const run = withErrorToast(async () => {
      throw thrown;
    }, options);
    expect(await run()).toBeUndefined();
    expect(toastQueue.list).toHaveLength(1);
    const [toast] = toastQueue.list;
    expect(toast.message).toBe(message);
    expect(toast.type).toBe('warning');
    expect(toast.copyable).toBe(false);
    expect(toast.onRetry).toBeUndefined();
    expect(toast.href).toBeUndefined();
    expect(toast.context).toBeUndefined();
    const [error, properties] = captured.errors[0];
    expect(error).toBeInstanceOf(Error);
    expect(properties).toEqual({ context: (options as { context?: string }).context ?? 'Unnamed Operation', error_level: 'warn' });
  });

  it('a native AppError reaches the toast and the analytics exception as its message', async () => {
    const appError = { message: 'SMB connection failed: NT_STATUS_LOGON_FAILURE', source: 'velmar-native', context: 'smb_scan' };
    await withErrorToast(async () => {
      throw appError;
    }, { context: 'SMB CONNECTIVITY' })();
    expect(toastQueue.list.map((t) => t.message)).toEqual(['SMB CONNECTIVITY | SMB connection failed: NT_STATUS_LOGON_FAILURE']);
    expect(captured.errors.map(([error]) => (error as Error).message)).toEqual(['SMB connection failed: NT_STATUS_LOGON_FAILURE']);
  });

  it('passes arguments through and answers the result on success', async () => {
    const calls: string[] = [];
    const run = withErrorToast(async (a: number, b: number) => a * b, {
      onStart: () => calls.push('start'),
      onSuccess: (r) => calls.push(`success ${r}`),
      onFinally: () => calls.push('finally')
    });
    expect(await run(6, 7)).toBe(42);
    expect(calls).toEqual(['start', 'success 42', 'finally']);
    expect(toastQueue.list).toEqual([]);
  });

  it('a failing onSuccess answers nothing and raises a toast; onFinally still runs', async () => {
    const onFinally = vi.fn();
    const run = withErrorToast(async () => 1, {
      context: 'x',
      onSuccess: () => {
        throw new Error('after');
      },
      onFinally
    });
    expect(await run()).toBeUndefined();
    expect(toastQueue.list[0].message).toBe('X | after');
    expect(onFinally).toHaveBeenCalledOnce();
  });

  it('a failing onStart is reported and the operation does not run', async () => {
    const operation = vi.fn();
    await withErrorToast(operation, { onStart: () => { throw new Error('no start'); } })();
    expect(operation).not.toHaveBeenCalled();
    expect(toastQueue.list[0].message).toBe('UNNAMED OPERATION | no start');
  });

  it('a failing onFinally reaches the caller', async () => {
    const run = withErrorToast(async () => 1, { onFinally: () => { throw new Error('final'); } });
    await expect(run()).rejects.toThrow('final');
  });

  it('another level is used as the toast type and reaches the exception', async () => {
    const queue = createToastQueue();
    await runWithErrorToast(async () => { throw new Error('e'); }, { level: 'error', errorQueue: queue, context: 'c' });
    expect(queue.list[0].type).toBe('error');
    expect(captured.errors[0][1]).toEqual({ context: 'c', error_level: 'error' });
    expect(toastQueue.list).toEqual([]);
  });

  it('reportOperationError converts a text before reporting', () => {
    reportOperationError({ error: 'raw', context: 'SSDP Error' });
    expect(captured.errors[0][0].message).toBe('raw');
    expect(toastQueue.list[0].message).toBe('SSDP ERROR | raw');
  });
});
