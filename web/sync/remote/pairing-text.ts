// The pairing text: the session as compact JSON, made by the sender and taken by the receiver.
import { isRelayUrl } from '../nostr/relay-url';
import type { RemoteControlConfig } from './config';

export interface PairingText {
  v: 1;
  sessionId: string;
  sessionSecret: string;
  relays: string[];
  senderDeviceId: string;
  senderPubkey: string;
  receiverDeviceId: string;
}

const HEX_KEY = /^[0-9a-f]{64}$/;

/** The compact JSON text the receiver takes. It holds the secret: shown to the user, never logged. */
export function pairingText(config: RemoteControlConfig): string {
  const text: PairingText = {
    v: 1, sessionId: config.sessionId, sessionSecret: config.sessionSecret, relays: config.relays, senderDeviceId: config.browserDeviceId,
    senderPubkey: config.senderPubkey, receiverDeviceId: config.mobileDeviceId
  };
  return JSON.stringify(text);
}

const invalid = (field: string): never => {
  throw new Error(`Not a pairing text: "${field}" is missing or wrong.`);
};

/** The session a pairing text describes, for the receiver whose key is `receiverPubkey`. */
export function parsePairingText(text: string, receiverPubkey: string): RemoteControlConfig {
  let value: Partial<Record<keyof PairingText, unknown>>;
  try {
    value = JSON.parse(text.trim());
  } catch {
    throw new Error('Not a pairing text: it is not JSON.');
  }
  if (value === null || typeof value !== 'object') invalid('v');
  if (value.v !== 1) invalid('v');
  const nonEmpty = (field: keyof PairingText) => (typeof value[field] === 'string' && value[field] !== '' ? (value[field] as string) : invalid(field));
  const sessionId = nonEmpty('sessionId');
  const sessionSecret = nonEmpty('sessionSecret');
  if (sessionSecret.length < 32) invalid('sessionSecret');
  const relays = value.relays;
  if (!Array.isArray(relays) || relays.length === 0 || !relays.every(isRelayUrl)) invalid('relays');
  const senderPubkey = nonEmpty('senderPubkey');
  if (!HEX_KEY.test(senderPubkey)) invalid('senderPubkey');
  return {
    sessionId, sessionSecret, relays: [...(relays as string[])], browserDeviceId: nonEmpty('senderDeviceId'), mobileDeviceId: nonEmpty('receiverDeviceId'),
    senderPubkey, receiverPubkey
  };
}

