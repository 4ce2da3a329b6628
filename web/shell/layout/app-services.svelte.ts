// What the /app layout starts for the run of the interface (deep links, the remote-control
// receiver, the pollers and the local player's skipped-track notices, resumed downloads, the
// export server and the start ingest, the keyboard shortcuts and the scroll bookkeeping), with
// the one function that stops it all again.
import { goto } from '$app/navigation';
import { page } from '$app/state';
import { ingestAllLibrariesOnce } from '$library_sources/library-jobs';
import { resumeDownloads } from '$playback/downloads.svelte';
import { startRendererPolling, startRendererReachabilityPolling } from '$playback/polling';
import { loadRendererRegistry } from '$playback/renderers.svelte';
import { listenForSkippedTracks } from '$playback/skipped-tracks';
import { subscribeDeepLinks } from '$sync/deep-links';
import { createRemoteControlReceiver, type RemoteControlReceiver } from '$sync/remote-control';
import { bindShortcut, unbindShortcut } from '../shortcuts';
import { startSyncServerWhenSearchReady } from './export-server-start';
import { startLibraryConnectivityPolling } from './pollers';
import { restoreScrollPositions } from './scroll-restoration';
import { searchState } from './search-state.svelte';

/** The build flags the layout's load answers; fixed for the run. */
export interface BuildFlags {
  isDesktop?: boolean;
  isMobile?: boolean;
  isBrowser?: boolean;
}

/**
 * Starts everything; call it while the layout component initialises, since the scroll
 * bookkeeping hooks into the router there. `scrollArea` answers the element that scrolls.
 */
export function startAppServices(flags: BuildFlags, scrollArea: () => HTMLElement | undefined): () => void {
  const stops: Array<() => void> = [];

  if (flags.isDesktop || flags.isMobile) {
    subscribeDeepLinks().then(
      (unlisten) => stops.push(unlisten),
      (error) => console.error('Deep link handler failed', error)
    );
  }
  let receiver: RemoteControlReceiver | undefined;
  if (flags.isMobile) {
    try {
      receiver = createRemoteControlReceiver();
      receiver.connect().catch((error) => console.error('Remote control mobile runtime failed', error));
    } catch (error) {
      console.error('Remote control mobile runtime failed', error);
    }
  }
  loadRendererRegistry();
  stops.push(startLibraryConnectivityPolling());
  if (!flags.isBrowser) stops.push(startRendererPolling(), listenForSkippedTracks());
  stops.push(startRendererReachabilityPolling());
  void resumeDownloads();
  if (flags.isDesktop) {
    stops.push(
      $effect.root(() => {
        $effect(() => {
          if (searchState.ready) startSyncServerWhenSearchReady();
        });
      })
    );
    void ingestAllLibrariesOnce();
  }

  const alt = { altKey: true };
  const shortcuts = [
    bindShortcut({
      modifiers: alt,
      bindKey: 'h',
      handle: () => (page.url.pathname === '/app' ? window.dispatchEvent(new Event('focus-search')) : void goto('/app'))
    }),
    bindShortcut({ modifiers: alt, bindKey: 'b', handle: () => void goto('/app/browse') }),
    bindShortcut({ modifiers: alt, bindKey: 'q', handle: () => void goto('/app/queue') })
  ];
  stops.push(restoreScrollPositions(scrollArea, 200));

  return () => {
    for (const stop of stops) stop();
    for (const handler of shortcuts) unbindShortcut(handler);
    void receiver?.disconnect().catch(() => {});
  };
}
