// Device identities in the secret store, moved there once from localStorage.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { getPublicKey } from 'nostr-tools/pure';
import { hexToBytes } from 'nostr-tools/utils';
import { installNativeHost, type FakeNativeHost } from '$db/testing/native-host';
import { loadOrCreateRemoteIdentity, remoteIdentityStorageKey } from './identity';

let host: FakeNativeHost;
beforeEach(() => {
  localStorage.clear();
  host = installNativeHost();
});
afterEach(() => host.dispose());

const NAME = remoteIdentityStorageKey('dev-browser-001');
const HEX = '7f'.repeat(32);

describe('loadOrCreateRemoteIdentity', () => {
  it('names the identity after the device id', () => {
    expect(NAME).toBe('velmar-remote-control-identity:dev-browser-001');
  });

  it('moves an identity found in localStorage to the secret store and removes it there', async () => {
    for (const stored of [HEX, JSON.stringify(HEX), HEX.toUpperCase()]) {
      localStorage.setItem(NAME, stored);
      host.secrets.clear();
      const identity = await loadOrCreateRemoteIdentity(NAME);
      expect(identity.publicKey).toBe(getPublicKey(hexToBytes(HEX)));
      expect(identity.npub).toMatch(/^npub1/);
      expect(identity.nsec).toMatch(/^nsec1/);
      expect(host.secrets.get(NAME)).toBe(HEX);
      expect(localStorage.getItem(NAME)).toBeNull();
    }
  });

  it('keeps the localStorage copy when the secret store refuses it', async () => {
    localStorage.setItem(NAME, HEX);
    host.failures.set('plugin:secret-store|store', 'secret store: cannot store the secret: locked');
    await expect(loadOrCreateRemoteIdentity(NAME)).rejects.toMatch(/locked/);
    expect(localStorage.getItem(NAME)).toBe(HEX);
  });

  it('creates one identity on first use, once even for two callers, and finds it again', async () => {
    const [a, b] = await Promise.all([loadOrCreateRemoteIdentity(NAME), loadOrCreateRemoteIdentity(NAME)]);
    expect(a.publicKey).toBe(b.publicKey);
    expect(host.secrets.get(NAME)).toMatch(/^[0-9a-f]{64}$/);
    expect(host.calls.filter((c) => c.cmd === 'plugin:secret-store|store').length).toBe(1);
    expect((await loadOrCreateRemoteIdentity(NAME)).publicKey).toBe(a.publicKey);
    expect(localStorage.length).toBe(0);
  });

  it('refuses a stored value that is no key rather than replacing it', async () => {
    host.secrets.set(NAME, 'not-a-key');
    await expect(loadOrCreateRemoteIdentity(NAME)).rejects.toThrow('is not a Nostr secret key');
    expect(host.secrets.get(NAME)).toBe('not-a-key');
    host.secrets.clear();
    localStorage.setItem(NAME, '00'.repeat(32)); // zero is outside the curve's order
    await expect(loadOrCreateRemoteIdentity(NAME)).rejects.toThrow('is not a Nostr secret key');
    expect(localStorage.getItem(NAME)).toBe('00'.repeat(32));
  });
});
