export { ensureDeviceId, getDeviceId, DEVICE_ID_KEY } from './device-id';
export { toError } from './to-error';
export { isTestMode } from './settings';
export { analytics, registerAnalyticsProperties, identifyDevice, captureEvent, captureError } from './client';
