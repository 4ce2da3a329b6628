// The root layout's data: the build constants and the home address.
import * as build from '../build-constants';

export function rootLayoutLoad() {
  const { appVersion, platform, platformVersion, isBrowser, isDesktop, isMobile, isDebug } = build;
  const data = { appVersion, home: '/app', platform, platformVersion, isBrowser, isDesktop, isMobile, isDebug };
  console.info('LAYOUT ROOT |', { appVersion, home: data.home });
  return data;
}

export function welcomeTarget({ isMobile, isDesktop }: { isMobile?: boolean; isDesktop?: boolean }): string {
  if (isMobile) return '/app/welcome/mobile';
  if (isDesktop) return '/app/welcome/desktop';
  return '/app/welcome/browser';
}
