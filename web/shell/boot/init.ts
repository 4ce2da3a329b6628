// The interface's boot, awaited by the router once before its first navigation.
import { loadLibraryRegistry, openMusicDb } from '$db';
import { captureError, ensureDeviceId, getDeviceId, identifyDevice, registerAnalyticsProperties, toError } from '../analytics';
import * as build from '../build-constants';
import { attachConsoleToLog } from '../console_bridge';
import { reportSetAsideValues } from '../storage/local-storage';
import { bootFailureText, bootState } from './boot-state.svelte';
import { readLaunchArgs } from './launch-args';
import { nativeBoot } from './native-boot';

export async function boot(): Promise<void> {
  const { platform, platformVersion, appVersion, isDesktop, isMobile, isBrowser, isDebug, release } = build;
  const deviceId = ensureDeviceId(platform);
  await identifyDevice(deviceId, { name: deviceId });
  await registerAnalyticsProperties({ appVersion, isDebug, platform, platformVersion, release });
  await attachConsoleToLog();
  reportSetAsideValues();
  console.info('HOOK BOOT |', { platform, platformVersion, appVersion, isDesktop, isMobile, isBrowser, isDebug, deviceId: getDeviceId() });
  await loadLibraryRegistry();
  try {
    await nativeBoot();
  } catch (error) {
    console.error('NATIVE BOOT | Startup error:', error);
    void captureError(toError(error), { context: 'native.boot' });
  }
  await readLaunchArgs();
  await openMusicDb();
}

/** Never leaves the router unstarted: a failed boot is shown by the root layout with a retry. */
export async function init(): Promise<void> {
  try {
    await boot();
  } catch (error) {
    console.error('BOOT | Failed |', error);
    bootState.failure = bootFailureText(error);
    void Promise.resolve(captureError(toError(error), { context: 'boot' })).catch(() => {});
  }
}
