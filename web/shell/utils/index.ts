export { prettyJson } from './pretty-json';
export { writeClipboard } from './clipboard';
export { createCopyToClipboard, COPIED_FLAG_MS, type Copier } from './copy-to-clipboard.svelte';
export { liveQueryState, type LiveQueryState } from './live-query-state.svelte';
export { debounce, throttle, type ThrottleOptions } from './timing';
export { startPoller } from './poller';
