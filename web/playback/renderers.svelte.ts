// The renderer registry: the built-in local player and the network renderers found on the network.
// Network control comes with the control point; here are the registry, the selection and the
// local player's own state queries.
import { getTransportInfo, getVolume, setVolume } from '$shell/native/commands';
import { readJson, writeJson } from '$shell/storage/local-storage';

export interface RendererRecord {
  id: string;
  ip?: string;
  friendlyName: string;
  deviceType?: string;
  href: string;
  server?: string;
  enabled?: boolean;
  available?: boolean;
}

export const RENDERERS_KEY = 'upnp-services';
export const LOCAL_HREF = 'local';
export const LOCAL_RENDERER: RendererRecord = { id: 'local-renderer', friendlyName: 'Local player', href: LOCAL_HREF, enabled: true, available: true };

export const rendererRegistry = $state<{ renderers: RendererRecord[]; selectedRendererHref: string; userSelectedRendererHref: string }>({
  renderers: [{ ...LOCAL_RENDERER }],
  selectedRendererHref: LOCAL_HREF,
  userSelectedRendererHref: LOCAL_HREF
});

let saveTimer: ReturnType<typeof setTimeout> | undefined;
function saveSoon(): void {
  clearTimeout(saveTimer);
  saveTimer = setTimeout(() => writeJson(RENDERERS_KEY, $state.snapshot(rendererRegistry)), 1000);
}

export function loadRendererRegistry(): void {
  let stored: Record<string, unknown> | undefined;
  try {
    const text = localStorage.getItem(RENDERERS_KEY);
    stored = text ? JSON.parse(text) : undefined;
  } catch (error) {
    console.warn('UPNP | Stored renderers unreadable |', error);
  }
  if (!stored || typeof stored !== 'object') return;
  if (Array.isArray(stored.renderers)) rendererRegistry.renderers = stored.renderers as RendererRecord[];
  if (typeof stored.selectedRendererHref === 'string' && stored.selectedRendererHref) rendererRegistry.selectedRendererHref = stored.selectedRendererHref;
  if (typeof stored.userSelectedRendererHref === 'string' && stored.userSelectedRendererHref) rendererRegistry.userSelectedRendererHref = stored.userSelectedRendererHref;
}

export function selectedRenderer(): RendererRecord {
  return rendererRegistry.renderers.find((r) => r.href === rendererRegistry.selectedRendererHref) ?? LOCAL_RENDERER;
}

export function switchRenderer(href: string): void {
  rendererRegistry.selectedRendererHref = href;
  rendererRegistry.userSelectedRendererHref = href;
  saveSoon();
}

export function setRendererAvailability(href: string, alive: boolean): void {
  const renderer = rendererRegistry.renderers.find((r) => r.href === href);
  if (!renderer) throw new Error(`UPNP | updateRendererAvailability: unknown href ${href}`);
  renderer.available = alive;
  if (!alive && rendererRegistry.selectedRendererHref === href) {
    console.info('UPNP | Renderer unavailable. Falling back to local.');
    rendererRegistry.selectedRendererHref = LOCAL_HREF;
  } else if (alive && href === rendererRegistry.userSelectedRendererHref && rendererRegistry.selectedRendererHref === LOCAL_HREF) {
    console.info('UPNP | Renderer back online. Restoring user selection.');
    rendererRegistry.selectedRendererHref = href;
  }
  saveSoon();
}

/** Reads the volume, sets it to volume + step within 0..100, reads it again. */
export async function changeVolume(step: number): Promise<{ before: number; after: number }> {
  if (selectedRenderer().href !== LOCAL_HREF) throw new Error('Network renderers are not available in this build');
  const before = Math.round((await getVolume()).volume);
  await setVolume(Math.min(100, Math.max(0, before + step)));
  const after = Math.round((await getVolume()).volume);
  return { before, after };
}

export interface RendererInfo {
  transportInfo: { CurrentTransportState: string };
  positionInfo?: { RelTime?: string };
  volume: number;
}

export async function fetchRendererInfo(): Promise<RendererInfo | undefined> {
  if (selectedRenderer().href !== LOCAL_HREF) return undefined;
  const [{ state }, { volume }] = await Promise.all([getTransportInfo(), getVolume()]);
  return { transportInfo: { CurrentTransportState: state }, volume: Math.round(volume) };
}
