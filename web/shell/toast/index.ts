export { createToastQueue, toastQueue, type Toast, type ToastInput, type ToastQueue, type ToastType } from './toast-queue.svelte';
export { errorMessage, reportOperationError, runWithErrorToast, withErrorToast, type ErrorLevel, type ErrorToastOptions } from './error-toast';
export { default as ToastList } from './ToastList.svelte';
export { default as ToastRow } from './ToastRow.svelte';
export { default as ErrorPanel } from './ErrorPanel.svelte';
