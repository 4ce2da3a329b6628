import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { musicDb } from './db';
import {
  addLibrary, deleteLibrary, enabledLibraryIds, getLibrary, libraryRegistry, listLibraries, loadLibraryRegistry,
  markLibraryImported, mergeSyncedLibraries, removeAllLibraries, secretWritesSettled, updateLibrary
} from './registry.svelte';
import { installNativeHost, type FakeNativeHost } from './testing/native-host';
import { freshMusicDb } from './testing/reset';

let host: FakeNativeHost;
beforeEach(async () => {
  await freshMusicDb();
  localStorage.clear();
  host = installNativeHost();
  await loadLibraryRegistry({ reload: true });
});
afterEach(() => host.dispose());

const stored = (id: string) => JSON.parse(localStorage.getItem(`library:${id}`)!);
const smb = { libraryId: 'smb-1', type: 'smb' as const, host: 'nas', share: 'music', username: 'ann', password: 's3cret!' };

describe('library registry', () => {
  it('starts empty', () => {
    expect(listLibraries()).toEqual([]);
    expect(enabledLibraryIds()).toEqual([]);
  });

  it('sets an unreadable stored value aside and loads the others', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    localStorage.setItem('library:good', JSON.stringify({ libraryId: 'good', type: 'dlna', enabled: true }));
    localStorage.setItem('library:broken', '{"libraryId": "broken", "type": ');
    await loadLibraryRegistry({ reload: true });
    expect(listLibraries().map((l) => l.libraryId)).toEqual(['good']);
    expect(localStorage.getItem('library:broken')).toBeNull();
    const aside = Array.from({ length: localStorage.length }, (_, i) => localStorage.key(i)!).filter((k) => k.startsWith("unreadable:library:broken@"));
    expect(aside.map((k) => localStorage.getItem(k))).toEqual(['{"libraryId": "broken", "type": ']);
    vi.restoreAllMocks();
  });

  it('lists enabled libraries first, by oldest import, then the others', () => {
    addLibrary({ libraryId: 'late', type: 'dlna', enabled: true, importedAt: '2024-02-01 10:00' });
    addLibrary({ libraryId: 'off', type: 'dlna' });
    addLibrary({ libraryId: 'never', type: 'dlna', enabled: true });
    addLibrary({ libraryId: 'early', type: 'filesystem', enabled: true, importedAt: '2024-01-01 10:00' });
    expect(listLibraries().map((l) => l.libraryId)).toEqual(['early', 'late', 'never', 'off']);
    expect(listLibraries({ disabled: false }).map((l) => l.libraryId)).toEqual(['early', 'late', 'never']);
    expect(listLibraries({ type: 'filesystem' }).map((l) => l.libraryId)).toEqual(['early']);
    expect(enabledLibraryIds()).toEqual(['late', 'never', 'early']);
  });

  it('adds once, requires an id and a type, and defaults enabled to false', () => {
    expect(() => addLibrary({ type: 'dlna' })).toThrow('CRITICAL | addLibrary requires a libraryId');
    expect(() => addLibrary({ libraryId: 'x' })).toThrow('CRITICAL | addLibrary requires a type');
    const { library, added } = addLibrary({ libraryId: 'x', type: 'dlna', friendlyName: 'One' });
    expect(added).toBe(true);
    expect(stored('x')).toEqual({ friendlyName: 'One', libraryId: 'x', type: 'dlna', enabled: false });
    const again = addLibrary({ libraryId: 'x', friendlyName: 'Two' });
    expect(again).toEqual({ library, added: false });
    expect(getLibrary('x').friendlyName).toBe('One');
  });

  it('keeps a direct change in memory and stores it with the next update', () => {
    addLibrary({ libraryId: 'x', type: 'dlna', friendlyName: 'One' });
    getLibrary('x').friendlyName = 'Renamed';
    expect(libraryRegistry[0].friendlyName).toBe('Renamed');
    expect(stored('x').friendlyName).toBe('One');
    updateLibrary('x', { ip: '10.0.0.2' });
    expect(stored('x')).toMatchObject({ friendlyName: 'Renamed', ip: '10.0.0.2' });
    expect(() => updateLibrary('nope', { ip: 'x' })).toThrow(/^CRITICAL \| Library not found \| id: nope url: /);
    expect(localStorage.getItem('library:nope')).toBeNull();
  });

  it('marks an import, enabling the library at the current minute', () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(new Date(2024, 4, 6, 7, 8, 9));
    addLibrary({ libraryId: 'x', type: 'dlna' });
    markLibraryImported('x');
    vi.useRealTimers();
    expect(getLibrary('x')).toMatchObject({ enabled: true, importedAt: '2024-05-06 07:08' });
  });

  it('merges synced libraries: a known one takes only its address, a new one arrives enabled', () => {
    addLibrary({ libraryId: 'known', type: 'dlna', friendlyName: 'Mine', enabled: false, ip: '1.1.1.1', importedAt: 'T' });
    mergeSyncedLibraries([
      { libraryId: 'known', type: 'dlna', friendlyName: 'Theirs', enabled: true, ip: '2.2.2.2' },
      { libraryId: 'new', type: 'dlna', friendlyName: 'New', enabled: false, ip: '3.3.3.3' }
    ]);
    expect(getLibrary('known')).toMatchObject({ friendlyName: 'Mine', enabled: false, ip: '2.2.2.2', importedAt: 'T' });
    expect(getLibrary('new')).toMatchObject({ enabled: true, ip: '3.3.3.3' });
    mergeSyncedLibraries([{ libraryId: 'known', type: 'dlna' }]);
    expect(getLibrary('known').ip).toBeUndefined();
    expect(stored('known')).not.toHaveProperty('ip');
  });

  it('deletes only what belonged to the library alone', async () => {
    addLibrary({ libraryId: 'A', type: 'filesystem' });
    await musicDb.albums.bulkPut([
      { albumId: 'x', indexType: 'album', albumartists: [], tracks: 1, libraryIds: ['A'], libraryId: 'A' },
      { albumId: 'y', indexType: 'album', albumartists: [], tracks: 1, libraryIds: ['A', 'B'], libraryId: 'A' }
    ]);
    await deleteLibrary('A');
    expect((await musicDb.albums.toArray()).map((a) => [a.albumId, a.libraryIds])).toEqual([['y', ['B']]]);
    expect(localStorage.getItem('library:A')).toBeNull();
    expect(listLibraries()).toEqual([]);
    await expect(deleteLibrary('unregistered')).resolves.toBeUndefined();
    await expect(deleteLibrary(42)).rejects.toThrow('CRITICAL | deleteLibrary requires a valid libraryId, got: 42');
  });

  describe('SMB credentials', () => {
    const entry = (id: string) => JSON.parse(host.secrets.get(`smb-library:${id}`)!);

    it('keep the user name in the secret store, never in localStorage, and no password on the record', async () => {
      addLibrary(smb);
      await secretWritesSettled();
      expect(localStorage.getItem('library:smb-1')).not.toMatch(/ann|s3cret/);
      expect(stored('smb-1')).not.toHaveProperty('username');
      expect(entry('smb-1')).toEqual({ username: 'ann', password: 's3cret!' });
      expect(getLibrary('smb-1')).not.toHaveProperty('password');
      await loadLibraryRegistry({ reload: true });
      expect(getLibrary('smb-1')).toMatchObject({ username: 'ann', host: 'nas' });
      expect(getLibrary('smb-1')).not.toHaveProperty('password');
    });

    it('no registry write blanks a stored password, also before the user name was read back', async () => {
      addLibrary(smb);
      await secretWritesSettled();
      const reload = loadLibraryRegistry({ reload: true });
      updateLibrary('smb-1', { share: 'other' });
      await reload;
      updateLibrary('smb-1', { username: 'bob', password: '' });
      updateLibrary('smb-1', { proxyAvailable: true });
      await secretWritesSettled();
      expect(entry('smb-1')).toEqual({ username: 'bob', password: 's3cret!' });
      expect(getLibrary('smb-1')).toMatchObject({ share: 'other', username: 'bob' });
    });

    it('writes the secret store only when the user name changes', async () => {
      addLibrary(smb);
      await secretWritesSettled();
      const writes = () => host.calls.filter((c) => c.cmd === 'plugin:secret-store|store').length;
      const before = writes();
      for (let i = 0; i < 5; i++) updateLibrary('smb-1', { lanAvailable: i % 2 === 0 });
      await secretWritesSettled();
      expect(writes()).toBe(before);
    });

    it('reads an entry stored by an earlier version', async () => {
      localStorage.setItem('library:smb-1', JSON.stringify({ libraryId: 'smb-1', type: 'smb', host: 'nas', share: 'music', enabled: true }));
      host.secrets.set('smb-library:smb-1', JSON.stringify({ username: 'ann', password: 'old-pw' }));
      await loadLibraryRegistry({ reload: true });
      expect(getLibrary('smb-1').username).toBe('ann');
      expect(entry('smb-1').password).toBe('old-pw');
    });

    it('moves a plain stored value into the secret store on load', async () => {
      localStorage.setItem('library:smb-1', JSON.stringify({ ...smb, enabled: true }));
      await loadLibraryRegistry({ reload: true });
      expect(getLibrary('smb-1')).toMatchObject({ username: 'ann' });
      expect(getLibrary('smb-1')).not.toHaveProperty('password');
      expect(stored('smb-1')).toEqual({ libraryId: 'smb-1', type: 'smb', host: 'nas', share: 'music', enabled: true });
      expect(entry('smb-1')).toEqual({ username: 'ann', password: 's3cret!' });
    });

    it('keeps a plain stored value while the secret store fails, through later saves, and moves it once it works', async () => {
      vi.spyOn(console, 'error').mockImplementation(() => {});
      host.failures.set('plugin:secret-store|store', 'no keyring');
      localStorage.setItem('library:smb-1', JSON.stringify(smb));
      await loadLibraryRegistry({ reload: true });
      expect(stored('smb-1').password).toBe('s3cret!');
      updateLibrary('smb-1', { share: 'other' });
      await expect(secretWritesSettled()).rejects.toBe('no keyring');
      expect(stored('smb-1')).toMatchObject({ share: 'other', password: 's3cret!', username: 'ann' });
      host.failures.delete('plugin:secret-store|store');
      updateLibrary('smb-1', { share: 'third' });
      await secretWritesSettled();
      expect(entry('smb-1')).toEqual({ username: 'ann', password: 's3cret!' });
      expect(stored('smb-1')).toEqual({ libraryId: 'smb-1', type: 'smb', host: 'nas', share: 'third' });
    });

    it('removes the secret with the library', async () => {
      addLibrary(smb);
      addLibrary({ ...smb, libraryId: 'smb-2' });
      await secretWritesSettled();
      await deleteLibrary('smb-1');
      removeAllLibraries();
      await secretWritesSettled();
      expect(host.secrets.size).toBe(0);
      expect(localStorage.length).toBe(0);
    });
  });
});
