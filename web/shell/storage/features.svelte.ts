// The shared feature switches, observable, loaded once and saved whole on every change.
import { featuresFromText, FEATURES_KEY, isFeatureName, type FeatureName, type FeatureRecord } from './feature-record';
import { readText, writeJson } from './local-storage';

export const features: FeatureRecord = $state(featuresFromText(readText(FEATURES_KEY)));

function checkName(name: unknown): asserts name is FeatureName {
  if (!isFeatureName(name)) throw new Error(`Unknown feature: ${String(name)}`);
}

export function isFeatureEnabled(name: FeatureName): boolean {
  return isFeatureName(name) && features[name].enabled === true;
}

export function updateFeature<N extends FeatureName>(name: N, partial: Partial<FeatureRecord[N]>): void {
  checkName(name);
  Object.assign(features[name], partial);
  writeJson(FEATURES_KEY, $state.snapshot(features));
}

export function toggleFeature(name: FeatureName): void {
  checkName(name);
  updateFeature(name, { enabled: !features[name].enabled } as Partial<FeatureRecord[typeof name]>);
}
