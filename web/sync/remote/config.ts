// One remote-control session as both ends see it. The interface builds it only from a pairing;
// the development values below name the two devices and mark where a secret belongs.

/** Public relays, until the setting "remote-control-relays" names others. */
export const DEFAULT_REMOTE_CONTROL_RELAYS = ['wss://relay.damus.io', 'wss://nos.lol'];
export interface RemoteControlConfig {
  sessionId: string;
  /** The HMAC key, shared out of band (the pairing text). */
  sessionSecret: string;
  relays: string[];
  /** The sender's device id. */
  browserDeviceId: string;
  /** The receiver's device id. */
  mobileDeviceId: string;
  /** The sender's Nostr public key (hex): the receiver takes commands signed by it only. */
  senderPubkey: string;
  /** The receiver's Nostr public key (hex): the sender takes acknowledgements signed by it only. */
  receiverPubkey: string;
}

/** Marks where the shared secret goes; it never authenticates anything (see `isUsableConfig`). */
export const SECRET_PLACEHOLDER = 'replace-with-shared-secret-now';

export const defaultRemoteControlConfig: Readonly<RemoteControlConfig> = Object.freeze({
  sessionId: 'dev-session-001',
  sessionSecret: SECRET_PLACEHOLDER,
  relays: [...DEFAULT_REMOTE_CONTROL_RELAYS],
  browserDeviceId: 'dev-browser-001',
  mobileDeviceId: 'dev-mobile-001',
  senderPubkey: '',
  receiverPubkey: ''
});

const HEX_KEY = /^[0-9a-f]{64}$/;

/** A session that pairing made: a real secret, both keys and at least one relay. */
export function isUsableConfig(config: RemoteControlConfig | null | undefined): config is RemoteControlConfig {
  return (
    !!config &&
    typeof config.sessionSecret === 'string' &&
    config.sessionSecret.length >= 32 &&
    config.sessionSecret !== SECRET_PLACEHOLDER &&
    HEX_KEY.test(config.senderPubkey) &&
    HEX_KEY.test(config.receiverPubkey) &&
    config.relays.length > 0
  );
}

export const NOT_PAIRED = 'Remote control is not paired.';
