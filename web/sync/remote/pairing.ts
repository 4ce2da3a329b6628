// Pairing: the sender makes a session (a random id and a 32-byte secret) for one receiver key and
// shows it as a pairing text, which the receiver takes. Each end keeps its pairing in localStorage
// and the secret in the desktop's secret store; nothing works before pairing.
export { pairingText, parsePairingText, type PairingText } from './pairing-text';
import { nanoid } from 'nanoid';
import { decode } from 'nostr-tools/nip19';
import { bytesToHex } from 'nostr-tools/utils';
import { clearSecret, lookupSecret, storeSecret } from '$shell/native/secrets';
import { readJsonObjectOrSetAside, removeKey, writeJson } from '$shell/storage/local-storage';
import { REMOTE_CONTROL_RELAYS_KEY, DEFAULT_REMOTE_CONTROL_RELAYS, readRelaySetting } from '../nostr/relay-settings';
import { parsePairingText } from './pairing-text';
import { defaultRemoteControlConfig, type RemoteControlConfig } from './config';
import { loadOrCreateRemoteIdentity, remoteIdentityStorageKey, type RemoteIdentity } from './identity';
import type { SequenceStore } from './sender';

export const SENDER_PAIRING_KEY = 'remote-control-pairing';
export const RECEIVER_PAIRING_KEY = 'remote-control-receiver-pairing';
export const pairingSecretName = (sessionId: string) => `velmar-remote-control-secret:${sessionId}`;

/** A pairing as kept in localStorage: everything but the secret. */
interface StoredPairing {
  sessionId: string;
  relays: string[];
  senderDeviceId: string;
  receiverDeviceId: string;
  senderPubkey: string;
  receiverPubkey: string;
  /** The sender's last sequence number (sender side only). */
  lastSeq?: number;
}

const HEX_KEY = /^[0-9a-f]{64}$/;

export const senderIdentity = (): Promise<RemoteIdentity> =>
  loadOrCreateRemoteIdentity(remoteIdentityStorageKey(defaultRemoteControlConfig.browserDeviceId));
export const receiverIdentity = (deviceId = defaultRemoteControlConfig.mobileDeviceId): Promise<RemoteIdentity> =>
  loadOrCreateRemoteIdentity(remoteIdentityStorageKey(deviceId));

/** The hex public key of an npub text; anything else is refused with a message for the user. */
export function receiverKeyOf(npub: string): string {
  const text = npub.trim();
  try {
    const decoded = decode(text);
    if (decoded.type === 'npub' && HEX_KEY.test(decoded.data)) return decoded.data;
  } catch {
    // reported below
  }
  throw new Error("That is not a receiver key: enter the receiver's npub (npub1…).");
}

function toConfig(pairing: StoredPairing, sessionSecret: string): RemoteControlConfig {
  return {
    sessionId: pairing.sessionId, sessionSecret, relays: [...pairing.relays], browserDeviceId: pairing.senderDeviceId,
    mobileDeviceId: pairing.receiverDeviceId, senderPubkey: pairing.senderPubkey, receiverPubkey: pairing.receiverPubkey
  };
}

function randomSecret(): string {
  return bytesToHex(crypto.getRandomValues(new Uint8Array(32)));
}

/** Pairs this sender with the receiver whose npub the user entered, and keeps the pairing. */
export async function pairWithReceiver(npub: string): Promise<RemoteControlConfig> {
  const receiverPubkey = receiverKeyOf(npub);
  const relays = readRelaySetting(REMOTE_CONTROL_RELAYS_KEY, DEFAULT_REMOTE_CONTROL_RELAYS);
  const identity = await senderIdentity();
  if (identity.publicKey === receiverPubkey) throw new Error('That is this device\'s own key: enter the receiver\'s npub.');
  const pairing: StoredPairing = {
    sessionId: nanoid(21), relays, senderDeviceId: defaultRemoteControlConfig.browserDeviceId,
    receiverDeviceId: defaultRemoteControlConfig.mobileDeviceId, senderPubkey: identity.publicKey, receiverPubkey, lastSeq: 0
  };
  const secret = randomSecret();
  await storeSecret(pairingSecretName(pairing.sessionId), secret);
  writeJson(SENDER_PAIRING_KEY, pairing);
  return toConfig(pairing, secret);
}

/** The stored pairing; an unreadable one is set aside, so the page offers pairing again. */
function readPairing(key: string): StoredPairing | null {
  const stored = readJsonObjectOrSetAside<StoredPairing>(key);
  return stored && typeof stored.sessionId === 'string' ? stored : null;
}

async function loadPairing(key: string): Promise<RemoteControlConfig | null> {
  const pairing = readPairing(key);
  if (!pairing) return null;
  const secret = await lookupSecret(pairingSecretName(pairing.sessionId));
  if (!secret) throw new Error('The pairing\'s secret is missing from the secret store: unpair and pair again.');
  return toConfig(pairing, secret);
}

async function forgetPairing(key: string): Promise<void> {
  const pairing = readPairing(key);
  if (pairing) await clearSecret(pairingSecretName(pairing.sessionId));
  removeKey(key);
}

export const hasSenderPairing = () => readPairing(SENDER_PAIRING_KEY) !== null;
export const loadSenderPairing = () => loadPairing(SENDER_PAIRING_KEY);
export const unpairSender = () => forgetPairing(SENDER_PAIRING_KEY);

/** The sender's counter, kept with its pairing; a later pairing is never written by an older page. */
export function senderSequence(sessionId: string): SequenceStore {
  const current = () => {
    const pairing = readPairing(SENDER_PAIRING_KEY);
    return pairing?.sessionId === sessionId ? pairing : null;
  };
  return {
    load: () => {
      const seq = current()?.lastSeq;
      return typeof seq === 'number' && Number.isInteger(seq) && seq >= 0 ? seq : 0;
    },
    save: (seq) => {
      const pairing = current();
      if (pairing) writeJson(SENDER_PAIRING_KEY, { ...pairing, lastSeq: seq });
    }
  };
}

/** The receiver end takes a pairing text and keeps it in place of any earlier one. */
export async function acceptPairingText(text: string): Promise<RemoteControlConfig> {
  const probe = parsePairingText(text, '0'.repeat(64));
  const identity = await receiverIdentity(probe.mobileDeviceId);
  const config = { ...probe, receiverPubkey: identity.publicKey };
  await forgetPairing(RECEIVER_PAIRING_KEY);
  await storeSecret(pairingSecretName(config.sessionId), config.sessionSecret);
  const pairing: StoredPairing = {
    sessionId: config.sessionId, relays: config.relays, senderDeviceId: config.browserDeviceId, receiverDeviceId: config.mobileDeviceId,
    senderPubkey: config.senderPubkey, receiverPubkey: config.receiverPubkey
  };
  writeJson(RECEIVER_PAIRING_KEY, pairing);
  return config;
}

export const loadReceiverPairing = () => loadPairing(RECEIVER_PAIRING_KEY);
export const unpairReceiver = () => forgetPairing(RECEIVER_PAIRING_KEY);
