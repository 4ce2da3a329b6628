// Nostr key pairs kept in the desktop's secret store, one per name, as 64 lower-case hex digits.
// A key an older build left in localStorage under the same name is moved once, then removed.
import { generateSecretKey, getPublicKey } from 'nostr-tools/pure';
import { nsecEncode, npubEncode } from 'nostr-tools/nip19';
import { bytesToHex, hexToBytes } from 'nostr-tools/utils';
import { lookupSecret, storeSecret } from '$shell/native/secrets';
import { readText, removeKey } from '$shell/storage/local-storage';

export interface NostrKeyPair {
  secretKey: Uint8Array;
  /** 64 lower-case hex digits. */
  publicKey: string;
  npub: string;
  nsec: string;
}

const HEX_KEY = /^[0-9a-f]{64}$/;

export function keyPairFromSecret(secretKey: Uint8Array): NostrKeyPair {
  return { secretKey, publicKey: getPublicKey(secretKey), npub: npubEncode(getPublicKey(secretKey)), nsec: nsecEncode(secretKey) };
}

export const freshKeyPair = (): NostrKeyPair => keyPairFromSecret(generateSecretKey());

/** The hex key of a stored text: plain hex, or a JSON string holding it (as older builds wrote). */
function hexOf(text: string): string | null {
  let value = text.trim();
  if (value.startsWith('"')) {
    try {
      value = String(JSON.parse(value));
    } catch {
      return null;
    }
  }
  value = value.toLowerCase();
  if (!HEX_KEY.test(value)) return null;
  try {
    getPublicKey(hexToBytes(value));
    return value;
  } catch {
    return null; // outside the curve's order
  }
}

const pending = new Map<string, Promise<NostrKeyPair>>();

/**
 * The key pair stored under `name`, created from the system's random source when there is none.
 * Two callers at once share one load, so a first start never makes two keys. A stored value that
 * is no key fails loudly: overwriting it would silently break every pairing made with it.
 */
export function loadOrCreateStoredKey(name: string): Promise<NostrKeyPair> {
  let load = pending.get(name);
  if (!load) {
    load = loadOrCreate(name).finally(() => pending.delete(name));
    pending.set(name, load);
  }
  return load;
}

async function loadOrCreate(name: string): Promise<NostrKeyPair> {
  const stored = await lookupSecret(name);
  if (stored !== null) {
    const hex = hexOf(stored);
    if (!hex) throw new Error(`The key stored as "${name}" in the secret store is not a Nostr secret key.`);
    return keyPairFromSecret(hexToBytes(hex));
  }
  const legacy = readText(name);
  if (legacy !== null) {
    const hex = hexOf(legacy);
    if (!hex) throw new Error(`The key kept as "${name}" in local storage is not a Nostr secret key.`);
    await storeSecret(name, hex);
    removeKey(name); // only once the secret store holds it
    return keyPairFromSecret(hexToBytes(hex));
  }
  const created = freshKeyPair();
  await storeSecret(name, bytesToHex(created.secretKey));
  return created;
}
