// The renderer registry: discovery, availability with fallback and restore, the user's choice,
// its log lines, and its storage (a trailing second, and at page unload).
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';

type Registry = typeof import('./renderers.svelte');
let registry: Registry;
let page: EventTarget;
const info = vi.fn();

/** A fresh module over the given stored value, on a page that can unload. */
async function start(stored?: unknown): Promise<Registry> {
  vi.resetModules();
  localStorage.clear();
  if (stored !== undefined) localStorage.setItem('upnp-services', typeof stored === 'string' ? stored : JSON.stringify(stored));
  page = new EventTarget();
  const g = globalThis as unknown as { window: unknown };
  g.window = { addEventListener: page.addEventListener.bind(page) };
  registry = await import('./renderers.svelte');
  return registry;
}

const A = 'http://10.78.0.5:49152/description.xml';
const B = 'http://10.78.0.6:49152/description.xml';
const OPENHOME = 'urn:av-openhome-org:device:Source:1';
const add = (location: string, friendlyName: string) => registry.addRenderer({ location, friendlyName, deviceType: OPENHOME, server: 'Linux UPnP/1.0', ip: new URL(location).hostname, extra: 'ignored' });
const stored = () => JSON.parse(localStorage.getItem('upnp-services') ?? 'null');
const selection = () => [registry.rendererRegistry.selectedRendererHref, registry.rendererRegistry.userSelectedRendererHref];

// The first import pays for transforming the module graph; each test then starts it afresh.
beforeAll(() => import('./renderers.svelte'), 120000);
beforeEach(() => {
  vi.spyOn(console, 'info').mockImplementation(info);
  info.mockClear();
});
afterEach(() => {
  registry?.flushRendererRegistry();
  vi.useRealTimers();
  vi.restoreAllMocks();
  delete (globalThis as { window?: unknown }).window;
});

describe('renderer registry', { timeout: 30000 }, () => {
  it('starts with the local player alone and selected', async () => {
    await start();
    expect(registry.rendererRegistry.renderers).toEqual([{ id: 'local-renderer', friendlyName: 'Local player', href: 'local', available: true }]);
    expect(selection()).toEqual(['local', 'local']);
  });

  it('lists a renderer found twice once, and marks a silent one available again without selecting it', async () => {
    await start();
    add(A, 'Living Room');
    add(A, 'Living Room');
    const record = registry.rendererRegistry.renderers[1];
    expect(record).toEqual({ id: expect.stringMatching(/^renderer-[0-9a-f]{8}$/), ip: '10.78.0.5', friendlyName: 'Living Room', deviceType: OPENHOME, href: A, server: 'Linux UPnP/1.0', enabled: true, available: true });
    registry.selectRenderer({ rendererHref: A });
    registry.selectRenderer({ rendererHref: 'local' });
    registry.setRendererAvailability(A, false);
    add(A, 'Living Room');
    expect(registry.rendererRegistry.renderers).toHaveLength(2);
    expect(registry.rendererRegistry.renderers[1].available).toBe(true);
    expect(selection()).toEqual(['local', 'local']);
    expect(info.mock.calls.map((c) => c[0])).toEqual([
      'UPNP | Add Renderer |', 'UPNP | Device already added. Ignoring.', 'UPNP | SELECT RENDERER', 'UPNP | SELECT RENDERER', 'UPNP | Device rediscovered. Marking as available.'
    ]);
    expect(info.mock.calls[0][1]).toEqual({ id: record.id, deviceType: OPENHOME, friendlyName: 'Living Room' });
    expect(info.mock.calls[1][1]).toEqual({ href: A, friendlyName: 'Living Room' });
    expect(info.mock.calls[4][1]).toEqual({ href: A });
  });

  it('falls back to the local player while the chosen renderer is silent and restores it when it answers', async () => {
    await start();
    add(A, 'Living Room');
    registry.selectRenderer({ rendererHref: A });
    info.mockClear();
    registry.setRendererAvailability(A, false);
    expect(selection()).toEqual(['local', A]);
    registry.setRendererAvailability(A, false);
    registry.setRendererAvailability(A, true);
    expect(selection()).toEqual([A, A]);
    registry.setRendererAvailability(A, true);
    expect(info.mock.calls).toEqual([
      ['UPNP | Renderer unavailable. Falling back to local.', { href: A }],
      ['UPNP | Renderer back online. Restoring user selection.', { href: A }]
    ]);
  });

  it('does not restore a renderer the user has moved away from', async () => {
    await start();
    add(A, 'Living Room');
    add(B, 'Kitchen');
    registry.selectRenderer({ rendererHref: A });
    registry.setRendererAvailability(A, false);
    registry.selectRenderer({ rendererHref: B });
    registry.setRendererAvailability(A, true);
    expect(selection()).toEqual([B, B]);
  });

  it('refuses unknown hrefs and a renderer without location, changing nothing', async () => {
    await start();
    expect(() => registry.setRendererAvailability(B, true)).toThrow(`UPNP | updateRendererAvailability: unknown href ${B}`);
    expect(() => registry.selectRenderer({ rendererHref: B })).toThrow(`UPNP | selectRenderer: unknown href ${B}`);
    expect(() => registry.addRenderer({ friendlyName: 'Nowhere' })).toThrow('Device Nowhere miss location attribute.');
    expect(registry.rendererRegistry.renderers).toHaveLength(1);
    expect(selection()).toEqual(['local', 'local']);
  });

  it('a network scan leaves only the local player, selected', async () => {
    await start();
    add(A, 'Living Room');
    registry.selectRenderer({ rendererHref: A });
    registry.resetRendererRegistry();
    add(B, 'Kitchen');
    expect(registry.rendererRegistry.renderers.map((r) => r.href)).toEqual(['local', B]);
    expect(selection()).toEqual(['local', 'local']);
  });

  it('is stored one second after the last change, and at once when the page unloads', async () => {
    vi.useFakeTimers();
    await start();
    add(A, 'Living Room');
    vi.advanceTimersByTime(900);
    registry.selectRenderer({ rendererHref: A });
    vi.advanceTimersByTime(999);
    expect(stored()).toBeNull();
    vi.advanceTimersByTime(1);
    expect(stored()).toMatchObject({ selectedRendererHref: A, userSelectedRendererHref: A });
    registry.selectRenderer({ rendererHref: 'local' });
    page.dispatchEvent(new Event('beforeunload'));
    expect(stored()).toMatchObject({ selectedRendererHref: 'local', userSelectedRendererHref: 'local' });
  });

  it('loads what was stored, keeping both hrefs on listed renderers', async () => {
    const renderers = [{ id: 'local-renderer', friendlyName: 'Local player', href: 'local', available: true }, { id: 'renderer-00000001', friendlyName: 'Living Room', href: A, deviceType: OPENHOME, available: false }];
    (await start({ renderers, selectedRendererHref: A, userSelectedRendererHref: A })).loadRendererRegistry();
    expect(registry.rendererRegistry.renderers).toEqual(renderers);
    expect(selection()).toEqual([A, A]);
    (await start({ renderers: [renderers[1]], selectedRendererHref: B, userSelectedRendererHref: '' })).loadRendererRegistry();
    expect(registry.rendererRegistry.renderers.map((r) => r.href)).toEqual(['local', A]);
    expect(selection()).toEqual(['local', 'local']);
  });

  it('sets an unreadable stored value aside and keeps its initial value', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    (await start('{not json')).loadRendererRegistry();
    expect(selection()).toEqual(['local', 'local']);
    expect(localStorage.getItem('upnp-services')).toBeNull();
    const keys = Array.from({ length: localStorage.length }, (_, i) => localStorage.key(i));
    expect(keys).toEqual([expect.stringMatching(/^unreadable:upnp-services@/)]);
  });
});
