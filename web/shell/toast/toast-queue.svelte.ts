// The shared queue of toast messages: oldest first, at most `maxItems`, nothing stored.
import { nanoid } from 'nanoid';

export type ToastType = 'error' | 'warning' | 'info' | 'success' | (string & {});

export interface Toast {
  id: string;
  message: string;
  type: ToastType;
  context?: string;
  onRetry?: () => unknown;
  href?: string;
  detail?: string;
  copyable: boolean;
  timestamp: number;
}

export interface ToastInput {
  message: string;
  type?: ToastType;
  timeout?: number;
  context?: string;
  onRetry?: () => unknown;
  href?: string;
  detail?: string;
  copyable?: boolean;
}

export interface ToastQueue {
  push(input: ToastInput): string;
  dismiss(id: string): void;
  clear(): void;
  readonly list: Toast[];
}

export function createToastQueue({ maxItems = 20 }: { maxItems?: number } = {}): ToastQueue {
  const list: Toast[] = $state([]);

  function dismiss(id: string) {
    const index = list.findIndex((toast) => toast.id === id);
    if (index !== -1) list.splice(index, 1);
  }

  function push(input: ToastInput): string {
    const id = nanoid();
    // Only the known fields are kept, in their fixed order.
    const toast: Toast = { id, message: input.message, type: input.type ?? 'warning' } as Toast;
    if (input.context !== undefined) toast.context = input.context;
    if (input.onRetry !== undefined) toast.onRetry = input.onRetry;
    if (input.href !== undefined) toast.href = input.href;
    if (input.detail !== undefined) toast.detail = input.detail;
    toast.copyable = input.copyable ?? false;
    toast.timestamp = Date.now();
    list.push(toast);
    if (list.length > maxItems) list.splice(0, list.length - maxItems);
    const timeout = input.timeout ?? 0;
    if (timeout > 0) setTimeout(() => dismiss(id), timeout);
    return id;
  }

  return {
    push,
    dismiss,
    clear: () => void list.splice(0, list.length),
    get list() {
      return list;
    }
  };
}

export const toastQueue = createToastQueue();
