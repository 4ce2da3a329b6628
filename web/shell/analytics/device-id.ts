// The installation's device id: "<platform>-" and five URL-safe random characters, made once.
import { nanoid } from 'nanoid';
import { readJson, readJsonObjectOrSetAside, writeJson } from '../storage/local-storage';

export const DEVICE_ID_KEY = 'device-id';

interface StoredDeviceId {
  id?: unknown;
}

/** A stored value that cannot be read is set aside and a new id is made: the start goes on. */
export function ensureDeviceId(platform: string | undefined): string {
  if (!platform) throw new Error('We do not accept on unknown platforms.');
  const stored = readJsonObjectOrSetAside<StoredDeviceId>(DEVICE_ID_KEY);
  if (stored && typeof stored.id === 'string' && stored.id !== '') return stored.id;
  const id = `${platform}-${nanoid(5)}`;
  writeJson(DEVICE_ID_KEY, { id });
  return id;
}

export function getDeviceId(): string {
  const stored = readJson<StoredDeviceId>(DEVICE_ID_KEY);
  if (stored === undefined || stored === null || typeof stored !== 'object' || Object.keys(stored).length === 0) {
    throw new Error('deviceId missing.');
  }
  return stored.id as string;
}
