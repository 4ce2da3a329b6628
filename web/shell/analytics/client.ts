// The analytics client of this page load, set up once when this module is first loaded.
// No project token: no client, so nothing is ever sent.
import posthog from 'posthog-js/dist/module.full.no-external';
import { createAnalytics, type AnalyticsClient } from './analytics';
import { analyticsSettings } from './settings';
import { scrubProperties } from './privacy';

function startClient(): AnalyticsClient | null {
  if (typeof window === 'undefined') return null;
  const settings = analyticsSettings();
  if (!settings.token) return null;
  posthog.init(settings.token, {
    api_host: settings.apiHost,
    ui_host: settings.uiHost,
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

export const analytics = createAnalytics(startClient());
export const { registerAnalyticsProperties, identifyDevice, captureEvent, captureError } = analytics;
