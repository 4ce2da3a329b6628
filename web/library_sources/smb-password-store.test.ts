import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { addLibrary, loadLibraryRegistry, secretWritesSettled, updateLibrary } from '$db';
import { installNativeHost, type FakeNativeHost } from '$db/testing/native-host';
import { deleteSmbPassword, loadSmbPassword, saveSmbPassword } from './smb-password-store';

let host: FakeNativeHost;
beforeEach(async () => {
  localStorage.clear();
  host = installNativeHost();
  await loadLibraryRegistry({ reload: true });
});
afterEach(() => host.dispose());

const entry = (id: string) => host.secrets.get(`smb-library:${id}`);

describe('SMB password store', () => {
  it('answers the empty text for a library that never had a password', async () => {
    await expect(loadSmbPassword('smb-none')).resolves.toBe('');
  });

  it('keeps only the second of two saves, an empty one included', async () => {
    await saveSmbPassword('smb-1', 'first');
    await saveSmbPassword('smb-1', 'second');
    await expect(loadSmbPassword('smb-1')).resolves.toBe('second');
    await saveSmbPassword('smb-1', '');
    await expect(loadSmbPassword('smb-1')).resolves.toBe('');
  });

  it('deletes the entry of a library that is not registered, user name and all', async () => {
    host.secrets.set('smb-library:smb-gone', JSON.stringify({ username: 'ann', password: 'pw' }));
    await deleteSmbPassword('smb-gone');
    expect(entry('smb-gone')).toBeUndefined();
    await expect(loadSmbPassword('smb-gone')).resolves.toBe('');
    await expect(deleteSmbPassword('smb-never')).resolves.toBeUndefined();
    expect(entry('smb-never')).toBeUndefined();
  });

  it('of a library still registered deletes the password and keeps the user name the registry keeps in the same entry', async () => {
    addLibrary({ libraryId: 'smb-1', type: 'smb', host: 'nas', share: 'm', username: 'ann' });
    await secretWritesSettled();
    await saveSmbPassword('smb-1', 'pw');
    await deleteSmbPassword('smb-1');
    await expect(loadSmbPassword('smb-1')).resolves.toBe('');
    expect(JSON.parse(entry('smb-1')!)).toEqual({ username: 'ann', password: '' });
  });

  it('loses neither field when a password save and a user name change overlap', async () => {
    addLibrary({ libraryId: 'smb-1', type: 'smb', host: 'nas', share: 'm', username: 'ann' });
    const save = saveSmbPassword('smb-1', 'pw');
    updateLibrary('smb-1', { username: 'bob' });
    await Promise.all([save, secretWritesSettled()]);
    expect(JSON.parse(entry('smb-1')!)).toEqual({ username: 'bob', password: 'pw' });
  });

  it('reads an entry an earlier version wrote as the bare password', async () => {
    host.secrets.set('smb-library:smb-1', 'bare-text');
    await expect(loadSmbPassword('smb-1')).resolves.toBe('bare-text');
  });

  it('rejects with the secret store failure', async () => {
    host.failures.set('plugin:secret-store|lookup', 'Cannot autolaunch D-Bus without X11');
    await expect(loadSmbPassword('smb-1')).rejects.toBe('Cannot autolaunch D-Bus without X11');
  });
});
