// Layers that cover the whole window over a dimmed, blurred backdrop (the renderer sheet) count
// themselves here while they are open, so that the /app frame blurs its permanent strip (toasts,
// player bar, dock) under them as the page blurs its own content. The web view draws without
// compositing, where `backdrop-filter` draws nothing: what a layer covers carries the blur itself
// (the `under-layer` class of the style sheet).
import { untrack } from 'svelte';

let open = $state(0);

/**
 * Marks a covering layer open; the answer marks it closed (once, however often it is called). It
 * reads nothing reactively, so an effect may call it and return the answer as its cleanup.
 */
export function openCoveringLayer(): () => void {
  untrack(() => (open += 1));
  let closed = false;
  return () => {
    if (closed) return;
    closed = true;
    untrack(() => (open -= 1));
  };
}

/** Whether a covering layer is open. */
export const windowCovered = () => open > 0;
