export * from './local-storage';
export * from './feature-record';
export { features, isFeatureEnabled, updateFeature, toggleFeature } from './features.svelte';
export { connectivity, createConnectivity, Connectivity, type ConnectivityOverride } from './connectivity.svelte';
