// Whether each network renderer answers: a HEAD of its description, one renderer at a time. The
// registry hands the selection to the local player while the chosen renderer is silent.
import { httpClient, withTimeLimit } from '$shell/http';
import { mapSequential } from '$shell/sequential';
import { connectivity } from '$shell/storage';
import { LOCAL_HREF, rendererRegistry, setRendererAvailability, type RendererRecord } from './renderers.svelte';

export const RENDERER_PING_CONNECT_MS = 1000;
/** A renderer that accepts the connection and never answers counts as silent after this. */
export const RENDERER_PING_TOTAL_MS = 2000;

export async function pingRenderer(renderer: Pick<RendererRecord, 'href' | 'friendlyName'>): Promise<{ href: string; alive: boolean }> {
  console.debug('RENDERER CONNECTIVITY | Check |', { friendlyName: renderer.friendlyName, href: renderer.href });
  const alive = await withTimeLimit(renderer.href, RENDERER_PING_TOTAL_MS, (signal) => httpClient.ping(renderer.href, { timeout: RENDERER_PING_CONNECT_MS, signal })).catch(() => false);
  setRendererAvailability(renderer.href, alive);
  return { href: renderer.href, alive };
}

/** Nothing changes while the platform reports no network (the user's override does not count). */
export async function checkRenderersReachability(): Promise<void> {
  if (connectivity.isRawOffline) return;
  const remote = rendererRegistry.renderers.filter((r) => r.href !== LOCAL_HREF).map((r) => ({ href: r.href, friendlyName: r.friendlyName }));
  await mapSequential(remote, (r) => pingRenderer(r));
}
