// Where analytics go. The endpoint and the project token are build settings
// (VITE_ANALYTICS_HOST, VITE_ANALYTICS_UI_HOST, VITE_ANALYTICS_TOKEN); without a token nothing is sent.
// A test harness marks the page's global scope with `__VELMAR_TEST__` and may point the client at
// a collector of its own there.

export interface AnalyticsSettings {
  apiHost: string;
  uiHost: string;
  token: string;
}

export interface TestHarnessMark {
  analytics?: Partial<AnalyticsSettings>;
}

declare global {
  // eslint-disable-next-line no-var
  var __VELMAR_TEST__: TestHarnessMark | undefined;
}

const DEFAULT_API_HOST = 'https://eu.i.posthog.com';
const DEFAULT_UI_HOST = 'https://eu.posthog.com';

export function isTestMode(): boolean {
  return typeof globalThis.__VELMAR_TEST__ === 'object' && globalThis.__VELMAR_TEST__ !== null;
}

export function analyticsSettings(): AnalyticsSettings {
  const env = (import.meta as { env?: Record<string, string | undefined> }).env ?? {};
  const built: AnalyticsSettings = {
    apiHost: env.VITE_ANALYTICS_HOST || DEFAULT_API_HOST,
    uiHost: env.VITE_ANALYTICS_UI_HOST || DEFAULT_UI_HOST,
    token: (env.VITE_ANALYTICS_TOKEN ?? '').trim()
  };
  const harness = isTestMode() ? globalThis.__VELMAR_TEST__?.analytics : undefined;
  return harness ? { ...built, ...harness, token: (harness.token ?? built.token).trim() } : built;
}
