// Fixed when the interface is built.
export const platform = 'linux';
export const platformVersion = '25.10.0';
export const appVersion = '0.9.2';
export const isDesktop = true;
export const isMobile = false;
export const isBrowser = false;
export const isDebug = false;
export const release = `velmar@${appVersion}`;
