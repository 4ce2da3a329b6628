import { beforeEach, describe, expect, it, vi } from 'vitest';
import {
  clearStorage, readAllJsonObjectsWithPrefix, readAllJsonWithPrefix, readJson, readJsonObjectOrSetAside, removeKey, reportSetAsideValues, writeJson
} from './local-storage';
import { defaultFeatures, featuresFromText } from './feature-record';
import { createConnectivity } from './connectivity.svelte';

beforeEach(() => localStorage.clear());

describe('localStorage helpers', () => {
  it.each([
    { name: 'a record', stored: { id: 'a', n: 1 }, read: { id: 'a', n: 1 } },
    { name: 'a list comes back keyed by position', stored: ['x', 'y'], read: { 0: 'x', 1: 'y' } },
    { name: 'a number', stored: 42, read: 42 },
    { name: 'a text', stored: 'plain', read: 'plain' }
  ])('round trip of $name', ({ stored, read }) => {
    writeJson('k', stored);
    expect(readJson('k')).toEqual(read);
  });

  it('answers a new object each time', () => {
    writeJson('k', { a: 1 });
    const first = readJson<{ a: number }>('k')!;
    first.a = 2;
    expect(readJson('k')).toEqual({ a: 1 });
  });

  it.each([
    { name: 'a missing key', setup: () => {} },
    { name: 'an empty text', setup: () => localStorage.setItem('k', '') }
  ])('answers nothing for $name', ({ setup }) => {
    setup();
    expect(readJson('k')).toBeUndefined();
  });

  it('throws the parse error for a text that is not JSON', () => {
    localStorage.setItem('k', '{nope');
    expect(() => readJson('k')).toThrow(SyntaxError);
  });

  it('writeJson passes a full storage error on', () => {
    const full = new Error('QuotaExceededError');
    const spy = vi.spyOn(localStorage, 'setItem').mockImplementation(() => {
      throw full;
    });
    expect(() => writeJson('k', { a: 1 })).toThrow(full);
    spy.mockRestore();
  });

  it('readAllJsonWithPrefix keeps storage order and skips empty values', () => {
    writeJson('library:a', { id: 'a' });
    localStorage.setItem('library:empty', '');
    writeJson('other', { id: 'x' });
    writeJson('library:b', { id: 'b' });
    expect(readAllJsonWithPrefix('library:')).toEqual([{ id: 'a' }, { id: 'b' }]);
  });

  it('removeKey and clearStorage remove keys', () => {
    writeJson('a', 1);
    writeJson('b', 2);
    removeKey('a');
    expect(localStorage.getItem('a')).toBeNull();
    clearStorage();
    expect(localStorage.length).toBe(0);
  });
});

describe('an unreadable stored value', () => {
  const asideKeys = () => Array.from({ length: localStorage.length }, (_, i) => localStorage.key(i)!).filter((k) => k.startsWith('unreadable:'));

  it.each([
    { name: 'a text that is not JSON', text: 'linux-abcde', reason: /^not JSON: / },
    { name: 'JSON that is not an object', text: '[1,2]', reason: /^not a JSON object$/ },
    { name: 'null', text: 'null', reason: /^not a JSON object$/ }
  ])('$name is set aside under a key of its own and logged, and nothing is answered', ({ text, reason }) => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    localStorage.setItem('device-id', text);
    expect(readJsonObjectOrSetAside('device-id')).toBeUndefined();
    expect(localStorage.getItem('device-id')).toBeNull();
    const [aside] = asideKeys();
    expect(aside).toMatch(/^unreadable:device-id@\d{4}-\d\d-\d\dT/);
    expect(localStorage.getItem(aside)).toBe(text);
    reportSetAsideValues();
    expect(warn).toHaveBeenCalledWith('STORAGE | Unreadable value set aside |', { key: 'device-id', setAsideAs: aside, reason: expect.stringMatching(reason) });
    warn.mockRestore();
  });

  it('is logged once the console reaches the native log, and at once from then on', async () => {
    vi.resetModules();
    const fresh = await import('./local-storage');
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    localStorage.setItem('device-id', '{');
    fresh.readJsonObjectOrSetAside('device-id');
    expect(warn).not.toHaveBeenCalled();
    fresh.reportSetAsideValues();
    expect(warn).toHaveBeenCalledTimes(1);
    localStorage.setItem('library:x', '{');
    fresh.readJsonObjectOrSetAside('library:x');
    expect(warn.mock.calls.map(([, note]) => (note as { key: string }).key)).toEqual(['device-id', 'library:x']);
    warn.mockRestore();
  });

  it('an object is read as readJson reads it', () => {
    writeJson('k', { id: 'a' });
    expect(readJsonObjectOrSetAside('k')).toEqual({ id: 'a' });
    expect(readJsonObjectOrSetAside('missing')).toBeUndefined();
    expect(asideKeys()).toEqual([]);
  });

  it('stays where it is, and the read fails with the parse error, when it cannot be set aside', () => {
    localStorage.setItem('device-id', '{nope');
    const spy = vi.spyOn(localStorage, 'setItem').mockImplementation(() => {
      throw new Error('QuotaExceededError');
    });
    expect(() => readJsonObjectOrSetAside('device-id')).toThrow(SyntaxError);
    spy.mockRestore();
    expect(localStorage.getItem('device-id')).toBe('{nope');
  });

  it('of a prefix is passed over and the readable ones are answered in storage order', () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    writeJson('library:a', { libraryId: 'a' });
    localStorage.setItem('library:bad', 'not json');
    writeJson('library:b', { libraryId: 'b' });
    expect(readAllJsonObjectsWithPrefix('library:')).toEqual([{ libraryId: 'a' }, { libraryId: 'b' }]);
    expect(asideKeys().map((k) => localStorage.getItem(k))).toEqual(['not json']);
    // The set-aside key no longer begins with the prefix: the next read finds the same two.
    expect(readAllJsonObjectsWithPrefix('library:')).toHaveLength(2);
    vi.restoreAllMocks();
  });
});

describe('feature record', () => {
  it.each([
    { name: 'nothing stored', text: null, expected: defaultFeatures() },
    { name: 'an empty text', text: '', expected: defaultFeatures() },
    { name: 'a text that is not JSON', text: '{broken', expected: defaultFeatures() },
    {
      name: 'only playbackHistory.enabled false',
      text: JSON.stringify({ playbackHistory: { enabled: false } }),
      expected: { playbackHistory: { enabled: false, threshold: 40, maxEntries: 20000 }, musicbrainz: { enabled: true, flow: 'manual' } }
    },
    {
      name: 'an unknown feature is dropped, an unknown field kept',
      text: JSON.stringify({ lyrics: { enabled: true }, musicbrainz: { flow: 'automatic', extra: 7 } }),
      expected: { playbackHistory: { enabled: true, threshold: 40, maxEntries: 20000 }, musicbrainz: { enabled: true, flow: 'automatic', extra: 7 } }
    }
  ])('$name', ({ text, expected }) => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    expect(featuresFromText(text)).toEqual(expected);
    expect(Object.keys(featuresFromText(text))).toEqual(['playbackHistory', 'musicbrainz']);
  });
});

describe('features store', () => {
  async function freshStore(stored?: unknown) {
    vi.resetModules();
    if (stored !== undefined) localStorage.setItem('features', JSON.stringify(stored));
    return import('./features.svelte');
  }

  it('with nothing stored both features are on, flow manual, and nothing is written', async () => {
    const store = await freshStore();
    expect(store.isFeatureEnabled('playbackHistory')).toBe(true);
    expect(store.isFeatureEnabled('musicbrainz')).toBe(true);
    expect(store.features.musicbrainz.flow).toBe('manual');
    expect(localStorage.getItem('features')).toBeNull();
  });

  it('toggleFeature saves the whole record and drops an unknown stored feature', async () => {
    const store = await freshStore({ lyrics: { enabled: true }, playbackHistory: { enabled: true } });
    store.toggleFeature('playbackHistory');
    expect(store.isFeatureEnabled('playbackHistory')).toBe(false);
    expect(JSON.parse(localStorage.getItem('features')!)).toEqual({
      playbackHistory: { enabled: false, threshold: 40, maxEntries: 20000 },
      musicbrainz: { enabled: true, flow: 'manual' }
    });
  });

  it('updateFeature copies the partial fields', async () => {
    const store = await freshStore();
    store.updateFeature('musicbrainz', { flow: 'automatic' });
    expect(store.features.musicbrainz).toEqual({ enabled: true, flow: 'automatic' });
    expect(JSON.parse(localStorage.getItem('features')!).musicbrainz.flow).toBe('automatic');
  });

  it('isFeatureEnabled is true only for exactly true', async () => {
    const store = await freshStore({ musicbrainz: { enabled: 'yes' } });
    expect(store.isFeatureEnabled('musicbrainz')).toBe(false);
  });

  it('refuses other feature names', async () => {
    const store = await freshStore();
    expect(() => store.updateFeature('lyrics' as never, {} as never)).toThrow('Unknown feature: lyrics');
    expect(() => store.toggleFeature('lyrics' as never)).toThrow('Unknown feature: lyrics');
    expect(localStorage.getItem('features')).toBeNull();
  });
});

describe('connectivity', () => {
  function fakeWindow(onLine: boolean) {
    const target = new EventTarget() as EventTarget & { navigator: { onLine: boolean } };
    target.navigator = { onLine };
    return target;
  }

  it.each([
    {
      name: 'raw online',
      onLine: true,
      steps: [
        { override: 'offline', isGlobalOffline: true, isRawOffline: false },
        { override: undefined, isGlobalOffline: false, isRawOffline: false }
      ]
    },
    {
      name: 'raw offline',
      onLine: false,
      steps: [
        { override: 'online', isGlobalOffline: false, isRawOffline: true },
        { override: undefined, isGlobalOffline: true, isRawOffline: true }
      ]
    }
  ])('cycleOverride when $name', ({ onLine, steps }) => {
    const info = vi.spyOn(console, 'info').mockImplementation(() => {});
    const store = createConnectivity(fakeWindow(onLine) as never);
    expect(store.override).toBeUndefined();
    for (const expected of steps) {
      store.cycleOverride();
      expect({ override: store.override, isGlobalOffline: store.isGlobalOffline, isRawOffline: store.isRawOffline }).toEqual(expected);
      expect(info).toHaveBeenLastCalledWith('CONNECTIVITY OVERRIDE |', expected.override);
    }
  });

  it('follows the window going offline and online', () => {
    const win = fakeWindow(true);
    const store = createConnectivity(win as never);
    win.dispatchEvent(new Event('offline'));
    expect(store.isRawOnline).toBe(false);
    expect(store.isGlobalOffline).toBe(true);
    win.dispatchEvent(new Event('online'));
    expect(store.isRawOffline).toBe(false);
  });
});
