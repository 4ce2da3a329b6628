// The analytics client of this page load, set up once when this module is first loaded.
// No project token: no client, so nothing is ever sent (and the client's code is never loaded).
import { ANALYTICS_SERVICE_NAME, createAnalytics, type AnalyticsClient } from './analytics';
import { analyticsSettings } from './settings';
import { scrubProperties } from './privacy';
import { failureText } from '../native/failure';

async function loadClient(token: string, apiHost: string, uiHost: string): Promise<AnalyticsClient> {
  const { default: posthog } = await import('posthog-js/dist/module.full.no-external');
  posthog.init(token, {
    api_host: apiHost,
    ui_host: uiHost,
    defaults: '2026-01-30',
    person_profiles: 'identified_only',
    disable_session_recording: true,
    capture_exceptions: {
      capture_unhandled_errors: true,
      capture_unhandled_rejections: true,
      capture_console_errors: false
    },
    before_send: (event) => {
      if (event) {
        event.properties = scrubProperties(event.properties) as typeof event.properties;
        if (event.$set) event.$set = scrubProperties(event.$set);
        if (event.$set_once) event.$set_once = scrubProperties(event.$set_once);
      }
      return event;
    }
  });
  return posthog as unknown as AnalyticsClient;
}

/** Hands calls made while the client loads over to it, in order, once it is there. */
function deferredClient(loading: Promise<AnalyticsClient>): AnalyticsClient {
  let client: AnalyticsClient | null | undefined;
  const waiting: Array<(client: AnalyticsClient) => void> = [];
  const run = (call: (client: AnalyticsClient) => void) => {
    try {
      call(client!);
    } catch (error) {
      console.error(`${ANALYTICS_SERVICE_NAME} signal failed |`, { type: 'call', error: failureText(error) });
    }
  };
  loading.then(
    (loaded) => {
      client = loaded;
      waiting.splice(0).forEach(run);
    },
    (error) => {
      client = null;
      waiting.length = 0;
      console.error(`${ANALYTICS_SERVICE_NAME} signal failed |`, { type: 'load', error: failureText(error) });
    }
  );
  const call = (fn: (client: AnalyticsClient) => void) => {
    if (client) fn(client);
    else if (client === undefined) waiting.push(fn);
  };
  return {
    capture: (event, properties) => call((c) => c.capture(event, properties)),
    captureException: (error, properties) => call((c) => c.captureException(error, properties)),
    register: (properties) => call((c) => c.register(properties)),
    identify: (id, properties) => call((c) => c.identify(id, properties))
  };
}

/** The client being loaded for this page, or nothing when none will be. */
function startLoading(): Promise<AnalyticsClient> | null {
  if (typeof window === 'undefined') return null;
  const { token, apiHost, uiHost } = analyticsSettings();
  if (!token) return null;
  return loadClient(token, apiHost, uiHost);
}

export const clientLoading = startLoading();
export const analytics = createAnalytics(clientLoading && deferredClient(clientLoading));
export const { registerAnalyticsProperties, identifyDevice, captureEvent, captureError } = analytics;
