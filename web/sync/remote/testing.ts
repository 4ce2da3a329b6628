// Test helpers for remote control: local relays, paired configurations and waiting for a state.
import { generateSecretKey, getPublicKey } from 'nostr-tools/pure';
import { useWebSocketImplementation } from 'nostr-tools/relay';
import { bytesToHex } from 'nostr-tools/utils';
import WebSocket from 'ws';
import { startLocalRelay } from '../../../tests/nostr/local-relay.mjs';
import type { RemoteControlConfig } from './config';

// Node 20 has no WebSocket of its own.
useWebSocketImplementation(WebSocket);

export type LocalRelay = Awaited<ReturnType<typeof startLocalRelay>>;
export { startLocalRelay };

export interface PairedKeys {
  config: RemoteControlConfig;
  senderKey: Uint8Array;
  receiverKey: Uint8Array;
}

export function pairedConfig(relays: string[]): PairedKeys {
  const senderKey = generateSecretKey();
  const receiverKey = generateSecretKey();
  const config: RemoteControlConfig = {
    sessionId: `test-${bytesToHex(generateSecretKey()).slice(0, 12)}`, sessionSecret: bytesToHex(generateSecretKey()), relays,
    browserDeviceId: 'dev-browser-001', mobileDeviceId: 'dev-mobile-001', senderPubkey: getPublicKey(senderKey), receiverPubkey: getPublicKey(receiverKey)
  };
  return { config, senderKey, receiverKey };
}

/** Waits until `check` answers something truthy; polls, so it never depends on a fixed delay. */
export async function until<T>(check: () => T, what: string, timeoutMs = 10000): Promise<NonNullable<T>> {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = check();
    if (value) return value as NonNullable<T>;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 10));
  }
}
