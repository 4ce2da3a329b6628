// Whether each network renderer answers: a HEAD of its description, one renderer at a time. The
// registry hands the selection to the local player while the chosen renderer is silent, and back
// when it answers again, unless the user has played on the local player meanwhile: then the local
// player keeps the selection and the returned renderer, which may be going on with its own
// playlist, is stopped. One output sounds at a time.
import { httpClient, withTimeLimit } from '$shell/http';
import { getTransportInfo } from '$shell/native/commands';
import { mapSequential } from '$shell/sequential';
import { connectivity } from '$shell/storage';
import { forgetRenderer, runRendererCommand } from './commands/run-command';
import { keepLocalSelected, LOCAL_HREF, rendererByHref, rendererRegistry, setRendererAvailability, wouldRestore, type RendererRecord } from './renderers.svelte';

export const RENDERER_PING_CONNECT_MS = 1000;
/** A renderer that accepts the connection and never answers counts as silent after this. */
export const RENDERER_PING_TOTAL_MS = 2000;

export async function pingRenderer(renderer: Pick<RendererRecord, 'href' | 'friendlyName'>): Promise<{ href: string; alive: boolean }> {
  console.debug('RENDERER CONNECTIVITY | Check |', { friendlyName: renderer.friendlyName, href: renderer.href });
  const alive = await withTimeLimit(renderer.href, RENDERER_PING_TOTAL_MS, (signal) => httpClient.ping(renderer.href, { timeout: RENDERER_PING_CONNECT_MS, signal })).catch(() => false);
  // Silent: when it answers again it may have restarted with other addresses.
  if (!alive) forgetRenderer(renderer.href);
  if (alive && wouldRestore(renderer.href) && (await localPlayerInUse())) {
    keepLocalSelected();
    const returned = rendererByHref(renderer.href);
    if (returned) await runRendererCommand('stop', undefined, { renderer: returned }).catch((e) => console.warn('RENDERER CONNECTIVITY | Stop of the returned renderer failed |', e));
  }
  setRendererAvailability(renderer.href, alive);
  return { href: renderer.href, alive };
}

/** The local player holds a track (playing or paused): the user started it while the chosen renderer was away. */
async function localPlayerInUse(): Promise<boolean> {
  try {
    return (await getTransportInfo()).state !== 'STOPPED';
  } catch {
    return false;
  }
}

/** Nothing changes while the platform reports no network (the user's override does not count). */
export async function checkRenderersReachability(): Promise<void> {
  if (connectivity.isRawOffline) return;
  const remote = rendererRegistry.renderers.filter((r) => r.href !== LOCAL_HREF).map((r) => ({ href: r.href, friendlyName: r.friendlyName }));
  await mapSequential(remote, (r) => pingRenderer(r));
}
