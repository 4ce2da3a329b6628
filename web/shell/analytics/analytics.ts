// The four operations through which the interface talks to the analytics client.
import { isTestMode } from './settings';
import { withoutUserContent } from './privacy';
import { failureText } from '../native/failure';

/** The part of the analytics client these operations use. */
export interface AnalyticsClient {
  capture(event: string, properties?: Record<string, unknown>): unknown;
  captureException(error: Error, properties?: Record<string, unknown>): unknown;
  register(properties: Record<string, unknown>): void;
  identify(id: string, properties?: Record<string, unknown>): void;
}

export const ANALYTICS_SERVICE_NAME = 'PostHog';

export interface Analytics {
  registerAnalyticsProperties(properties: Record<string, unknown>): void;
  identifyDevice(id: string, personProperties?: Record<string, unknown>): void;
  captureEvent(event: string, properties?: Record<string, unknown>): Promise<void>;
  captureError(error: unknown, properties?: Record<string, unknown>): void;
}

/** Without a client (no project token) every operation does nothing and fails for nothing. */
export function createAnalytics(client: AnalyticsClient | null, testMode: () => boolean = isTestMode): Analytics {
  return {
    registerAnalyticsProperties(properties) {
      client?.register(properties);
    },
    identifyDevice(id, personProperties) {
      client?.identify(id, personProperties);
    },
    async captureEvent(event, properties = {}) {
      const payload = { ...withoutUserContent(properties), isTestMode: testMode() };
      try {
        client?.capture(event, payload);
      } catch (error) {
        console.error(`${ANALYTICS_SERVICE_NAME} signal failed |`, { type: event, error: failureText(error) });
      }
    },
    captureError(error, properties = {}) {
      if (!(error instanceof Error)) throw new TypeError('captureException expects an Error instance');
      const context = {
        url: typeof location === 'undefined' ? undefined : location.href,
        ua: typeof navigator === 'undefined' ? undefined : navigator.userAgent,
        ...properties
      };
      client?.captureException(error, context);
    }
  };
}
