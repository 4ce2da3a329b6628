// Scroll offsets of the main area per route, restored only on a back or forward step.
import { afterNavigate, beforeNavigate } from '$app/navigation';

export type ScrollMap = Map<string, number>;

/** The bookkeeping itself, apart from the router, so it can be driven directly. */
export function createScrollBook(getElement: () => HTMLElement | undefined, delayMs = 200) {
  const offsets: ScrollMap = new Map();
  let pending: ReturnType<typeof setTimeout> | undefined;
  return {
    offsets,
    leaving(routeId: string | null | undefined) {
      const el = getElement();
      if (routeId && el) offsets.set(routeId, el.scrollTop);
    },
    arrived(routeId: string | null | undefined, type: string) {
      if (type !== 'popstate' || !routeId || !offsets.has(routeId)) return;
      const top = offsets.get(routeId)!;
      clearTimeout(pending);
      pending = setTimeout(() => getElement()?.scrollTo({ top, behavior: 'instant' }), delayMs);
    },
    dispose() {
      clearTimeout(pending);
    }
  };
}

/** Call while the layout is being created; answers the function that removes the bookkeeping. */
export function restoreScrollPositions(getElement: () => HTMLElement | undefined, delayMs = 200): () => void {
  const book = createScrollBook(getElement, delayMs);
  let active = true;
  beforeNavigate((nav) => active && book.leaving(nav.from?.route.id));
  afterNavigate((nav) => active && book.arrived(nav.to?.route.id, nav.type));
  return () => {
    active = false;
    book.dispose();
  };
}
