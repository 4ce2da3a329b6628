// The feature switches' record: defaults and how a stored record is merged over them.
import { failureText } from '../native/failure';

export interface PlaybackHistoryFeature {
  enabled: boolean;
  threshold: number;
  maxEntries: number;
  [field: string]: unknown;
}

export interface MusicbrainzFeature {
  enabled: boolean;
  flow: 'manual' | 'automatic' | string;
  [field: string]: unknown;
}

export interface FeatureRecord {
  playbackHistory: PlaybackHistoryFeature;
  musicbrainz: MusicbrainzFeature;
}

export type FeatureName = keyof FeatureRecord;

export const FEATURES_KEY = 'features';

export function defaultFeatures(): FeatureRecord {
  return {
    playbackHistory: { enabled: true, threshold: 40, maxEntries: 20000 },
    musicbrainz: { enabled: true, flow: 'manual' }
  };
}

export const featureNames = Object.keys(defaultFeatures()) as FeatureName[];

export function isFeatureName(name: unknown): name is FeatureName {
  return typeof name === 'string' && (featureNames as string[]).includes(name);
}

const isRecord = (value: unknown): value is Record<string, unknown> =>
  value !== null && typeof value === 'object' && !Array.isArray(value);

/**
 * Builds the record from the stored text: exactly the known features, each its defaults overlaid
 * by the stored fields (unknown fields of a known feature stay; unknown features are dropped).
 * Missing, empty or unreadable text gives the defaults.
 */
export function featuresFromText(text: string | null): FeatureRecord {
  const record = defaultFeatures();
  if (text === null || text === '') return record;
  let stored: unknown;
  try {
    stored = JSON.parse(text);
  } catch (error) {
    console.warn('FEATURES | Stored features are not JSON, using the defaults |', failureText(error));
    return record;
  }
  if (!isRecord(stored)) return record;
  for (const name of featureNames) {
    const fields = stored[name];
    if (isRecord(fields)) Object.assign(record[name], fields);
  }
  return record;
}
