// Relay lists kept as settings: a JSON list of ws:// or wss:// addresses under a localStorage key.
import { readText } from '$shell/storage/local-storage';
import { DEFAULT_REMOTE_CONTROL_RELAYS } from '../remote/config';
import { isRelayUrl } from './relay-url';

export { DEFAULT_REMOTE_CONTROL_RELAYS, isRelayUrl };

export const REMOTE_CONTROL_RELAYS_KEY = 'remote-control-relays';
export const DIAGNOSTIC_RELAYS_KEY = 'nostr-diag-relays';

export const DEFAULT_DIAGNOSTIC_RELAYS = ['wss://relay.damus.io', 'wss://nos.lol', 'wss://relay.primal.net'];

/** The stored list, or the defaults when the key is unset; a value that is no such list throws. */
export function readRelaySetting(key: string, defaults: string[]): string[] {
  const text = readText(key);
  if (text === null || text.trim() === '') return [...defaults];
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    value = undefined;
  }
  if (!Array.isArray(value) || value.length === 0 || !value.every(isRelayUrl)) {
    throw new Error(`The setting "${key}" must be a JSON list of ws:// or wss:// relay addresses.`);
  }
  return [...new Set(value as string[])];
}
