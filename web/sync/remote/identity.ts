// Each device id's own Nostr key pair, kept in the desktop's secret store.
import { loadOrCreateStoredKey, type NostrKeyPair } from '../nostr/stored-key';

export type RemoteIdentity = NostrKeyPair;

export const remoteIdentityStorageKey = (deviceId: string) => `velmar-remote-control-identity:${deviceId}`;

export const loadOrCreateRemoteIdentity = (storageName: string): Promise<RemoteIdentity> => loadOrCreateStoredKey(storageName);
