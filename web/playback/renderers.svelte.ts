// The renderer registry: the built-in local player and the network renderers discovery found,
// which of them receives the commands (the selection) and which one the user chose. A selected
// renderer that stops answering hands the selection to the local player until it answers again.
// Kept under "upnp-services", written 1000 ms after the last change and at page unload.
import { makeContentId } from '$db';
import { readJsonObjectOrSetAside, writeJson } from '$shell/storage/local-storage';
import { debounce } from '$shell/utils/timing';

export interface RendererRecord {
  /** "renderer-<8 hex>" of the description URL; "local-renderer" for the local player. */
  id: string;
  ip?: string;
  friendlyName: string;
  deviceType?: string;
  /** The device description URL, unique in the registry; "local" for the local player. */
  href: string;
  server?: string;
  enabled?: boolean;
  /** Whether it answered the last reachability check; the local player always is. */
  available?: boolean;
}

export interface RendererRegistry {
  renderers: RendererRecord[];
  selectedRendererHref: string;
  userSelectedRendererHref: string;
}

export const RENDERERS_KEY = 'upnp-services';
export const RENDERERS_SAVE_DELAY_MS = 1000;
export const LOCAL_HREF = 'local';
export const LOCAL_RENDERER: Readonly<RendererRecord> = Object.freeze({ id: 'local-renderer', friendlyName: 'Local player', href: LOCAL_HREF, available: true });

export const rendererRegistry: RendererRegistry = $state({
  renderers: [{ ...LOCAL_RENDERER }],
  selectedRendererHref: LOCAL_HREF,
  userSelectedRendererHref: LOCAL_HREF
});

const save = debounce(() => writeJson(RENDERERS_KEY, $state.snapshot(rendererRegistry)), RENDERERS_SAVE_DELAY_MS);
const scheduleSave = () => save();
/** Writes a pending change now. */
export const flushRendererRegistry = () => save.flush();

if (typeof window !== 'undefined' && typeof window.addEventListener === 'function') {
  // A choice made just before the window closes is kept too.
  window.addEventListener('beforeunload', () => save.flush());
}

const find = (href: string) => rendererRegistry.renderers.find((r) => r.href === href);
const isListed = (href: unknown): href is string => typeof href === 'string' && href !== '' && !!find(href);

export function loadRendererRegistry(): void {
  const stored = readJsonObjectOrSetAside<Partial<RendererRegistry>>(RENDERERS_KEY);
  if (!stored) return;
  if (Array.isArray(stored.renderers)) {
    const seen = new Set<string>();
    const renderers = stored.renderers.filter((r): r is RendererRecord => {
      if (!r || typeof r !== 'object' || typeof r.href !== 'string' || seen.has(r.href)) return false;
      seen.add(r.href);
      return true;
    });
    if (!seen.has(LOCAL_HREF)) renderers.unshift({ ...LOCAL_RENDERER });
    rendererRegistry.renderers = renderers;
  }
  if (isListed(stored.selectedRendererHref)) rendererRegistry.selectedRendererHref = stored.selectedRendererHref;
  if (isListed(stored.userSelectedRendererHref)) rendererRegistry.userSelectedRendererHref = stored.userSelectedRendererHref;
  // Both hrefs always name a listed renderer.
  if (!isListed(rendererRegistry.selectedRendererHref)) rendererRegistry.selectedRendererHref = LOCAL_HREF;
  if (!isListed(rendererRegistry.userSelectedRendererHref)) rendererRegistry.userSelectedRendererHref = LOCAL_HREF;
}

export function resetRendererRegistry(): void {
  rendererRegistry.renderers = [{ ...LOCAL_RENDERER }];
  rendererRegistry.selectedRendererHref = LOCAL_HREF;
  rendererRegistry.userSelectedRendererHref = LOCAL_HREF;
  scheduleSave();
}

export interface DiscoveredRenderer {
  location?: string;
  friendlyName?: string;
  deviceType?: string;
  server?: string;
  ip?: string;
  [other: string]: unknown;
}

export function addRenderer({ location, friendlyName, deviceType, server, ip }: DiscoveredRenderer): void {
  if (!location) throw new Error(`Device ${friendlyName} miss location attribute.`);
  const href = location;
  const listed = find(href);
  if (listed?.available) {
    console.info('UPNP | Device already added. Ignoring.', { href, friendlyName });
    return;
  }
  if (listed) {
    console.info('UPNP | Device rediscovered. Marking as available.', { href });
    listed.available = true;
    scheduleSave();
    return;
  }
  const id = makeContentId(location, 'renderer');
  console.info('UPNP | Add Renderer |', { id, deviceType, friendlyName });
  rendererRegistry.renderers.push({ id, ip, friendlyName: friendlyName ?? '', deviceType, href, server, enabled: true, available: true });
  scheduleSave();
}

export function setRendererAvailability(href: string, available: boolean): void {
  const renderer = find(href);
  if (!renderer) throw new Error(`UPNP | updateRendererAvailability: unknown href ${href}`);
  renderer.available = available;
  const { selectedRendererHref, userSelectedRendererHref } = rendererRegistry;
  if (!available && selectedRendererHref === href) {
    console.info('UPNP | Renderer unavailable. Falling back to local.', { href });
    rendererRegistry.selectedRendererHref = LOCAL_HREF;
  } else if (available && userSelectedRendererHref === href && selectedRendererHref === LOCAL_HREF && href !== LOCAL_HREF) {
    console.info('UPNP | Renderer back online. Restoring user selection.', { href });
    rendererRegistry.selectedRendererHref = href;
  }
  scheduleSave();
}

/** Whether an answer of that renderer would give it the selection back from the local player. */
export function wouldRestore(href: string): boolean {
  const { selectedRendererHref, userSelectedRendererHref } = rendererRegistry;
  return href !== LOCAL_HREF && userSelectedRendererHref === href && selectedRendererHref === LOCAL_HREF;
}

/** The local player, which took over while the chosen renderer was away, is the user's choice from now on. */
export function keepLocalSelected(): void {
  console.info('UPNP | The local player plays what was started meanwhile. Keeping it selected.', { href: rendererRegistry.userSelectedRendererHref });
  rendererRegistry.selectedRendererHref = LOCAL_HREF;
  rendererRegistry.userSelectedRendererHref = LOCAL_HREF;
  scheduleSave();
}

export function selectRenderer({ rendererHref }: { rendererHref: string }): void {
  const renderer = find(rendererHref);
  if (!renderer) throw new Error(`UPNP | selectRenderer: unknown href ${rendererHref}`);
  console.info('UPNP | SELECT RENDERER', $state.snapshot(renderer));
  rendererRegistry.selectedRendererHref = rendererHref;
  rendererRegistry.userSelectedRendererHref = rendererHref;
  scheduleSave();
}

export function selectedRenderer(): RendererRecord {
  return find(rendererRegistry.selectedRendererHref) ?? { ...LOCAL_RENDERER };
}

export const rendererByHref = (href: string): RendererRecord | undefined => find(href);
export const isLocalRenderer = (renderer: Pick<RendererRecord, 'href'> = selectedRenderer()) => renderer.href === LOCAL_HREF;
