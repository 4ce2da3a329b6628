// Whether a relay is fit for remote control: with the page's own key, publish events addressed to
// itself, wait for each to come back through its own subscription, then hold the connection for
// two minutes. A relay's run never throws: every failure lands in its result.
import { nanoid } from 'nanoid';
import { finalizeEvent, type Event, type EventTemplate } from 'nostr-tools/pure';
import { Relay, type Subscription } from 'nostr-tools/relay';

export const REQUEST_KIND = 24133;
export const RESPONSE_KIND = 24134;
export const PRESENCE_KIND = 24136;
export const PAYLOAD_SIZES = [1024, 8192, 16384, 32768] as const;
export const CONNECT_TIMEOUT_MS = 10000;
export const STEP_TIMEOUT_MS = 15000;
export const KEEPALIVE_MS = 120000;
export const KEEPALIVE_INTERVAL_MS = 15000;
/**
 * The client gives up on an answer or on the end of stored events by itself after a while, and then
 * reports the end as if the relay had sent it. Its bounds are set above the page's, so a relay that
 * never answers fails here, by the page's timeout.
 */
const CLIENT_TIMEOUT_MS = STEP_TIMEOUT_MS + 5000;

export type RelayMessageType = 'OK' | 'EOSE' | 'NOTICE' | 'CLOSED' | 'AUTH' | 'ERROR';
export interface RelayMessage {
  type: RelayMessageType;
  raw: string;
  /** Milliseconds since the epoch. */
  timestamp: number;
}

export interface StepResult {
  ok: boolean;
  latency_ms: number | null;
  event_id: string | null;
  error: string | null;
}

export interface PayloadResult {
  size: number;
  ok: boolean;
  event_id: string | null;
  latency_ms: number | null;
  error: string | null;
}

export interface KeepaliveResult {
  ok: boolean;
  duration_s: number;
  disconnects: number;
  error: string | null;
}

export type RelayStatus = 'pending' | 'running' | 'pass' | 'fail';

export interface RelayDiagnosticResult {
  url: string;
  status: RelayStatus;
  connect: StepResult;
  subscribe: StepResult;
  request: StepResult;
  response: StepResult;
  presence: StepResult;
  payloads: PayloadResult[];
  keepalive: KeepaliveResult;
  messages: RelayMessage[];
}

const emptyStep = (): StepResult => ({ ok: false, latency_ms: null, event_id: null, error: null });

export function emptyRelayResult(url: string): RelayDiagnosticResult {
  return {
    url, status: 'pending', connect: emptyStep(), subscribe: emptyStep(), request: emptyStep(), response: emptyStep(), presence: emptyStep(),
    payloads: PAYLOAD_SIZES.map((size) => ({ size, ok: false, event_id: null, latency_ms: null, error: null })),
    keepalive: { ok: false, duration_s: 0, disconnects: 0, error: null }, messages: []
  };
}

export interface DiagnosticOptions {
  onProgress?: (url: string, result: RelayDiagnosticResult) => void;
  onMessage?: (url: string, message: RelayMessage) => void;
  signal?: AbortSignal;
  /** How long the connection is held at the end (benchmarks leave it out with 0). */
  keepaliveMs?: number;
}

const messageOf = (error: unknown) => (error instanceof Error ? error.message : typeof error === 'string' ? error : String(error));

class StepTimeout extends Error {}

/** The operation, or a failure "<label> timed out after <ms>ms", whichever comes first. */
export function withTimeout<T>(operation: Promise<T>, ms: number, label: string): Promise<T> {
  return deadline(operation, ms, () => new StepTimeout(`${label} timed out after ${ms}ms`));
}

function deadline<T>(operation: Promise<T>, ms: number, failure: () => Error): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  operation.catch(() => {}); // a late failure of an operation given up on is nobody's concern
  const limit = new Promise<never>((_, fail) => (timer = setTimeout(() => fail(failure()), ms)));
  return Promise.race([operation, limit]).finally(() => clearTimeout(timer));
}

/** Sleeps for `ms`, or less when aborted. */
function pause(ms: number, signal?: AbortSignal): Promise<void> {
  return new Promise((done) => {
    if (signal?.aborted) return done();
    const timer = setTimeout(finish, ms);
    function finish() {
      clearTimeout(timer);
      signal?.removeEventListener('abort', finish);
      done();
    }
    signal?.addEventListener('abort', finish);
  });
}

const elapsed = (start: number) => Math.round(performance.now() - start);
const unixNow = () => Math.floor(Date.now() / 1000);

export async function runRelayDiagnostic(url: string, secretKey: Uint8Array, publicKey: string, options: DiagnosticOptions = {}): Promise<RelayDiagnosticResult> {
  const { onProgress, onMessage, signal, keepaliveMs = KEEPALIVE_MS } = options;
  const result = emptyRelayResult(url);
  result.status = 'running';
  const progress = () => onProgress?.(url, structuredClone(result));
  const record = (type: RelayMessageType, raw: string) => {
    const message = { type, raw, timestamp: Date.now() };
    result.messages.push(message);
    onMessage?.(url, { ...message });
  };

  let relay: Relay | null = null;
  let subscription: Subscription | null = null;
  let disconnected = false;
  let closing = false;
  const awaited = new Map<string, () => void>();

  const close = () => {
    closing = true;
    try {
      subscription?.close();
    } catch {
      // gone already
    }
    try {
      relay?.close();
    } catch {
      // gone already
    }
  };
  const finish = (status: RelayStatus) => {
    result.status = status;
    close();
    progress();
    return result;
  };
  const aborted = () => signal?.aborted === true;

  /** Publishes, recording the relay's answer as "OK" with `prefix`; bounded by the page's timeout. */
  function publish(event: Event, ms: number, label: string, prefix: string): Promise<string> {
    let givenUp = false;
    const answer = relay!.publish(event).then(
      (reason) => {
        if (!givenUp) record('OK', `${prefix}: ${reason}`);
        return reason;
      },
      (error) => {
        // a refusal, while the connection stands, is the relay's answer too
        if (!givenUp && !disconnected) record('OK', `${prefix}: ${messageOf(error)}`);
        throw error;
      }
    );
    return withTimeout(answer, ms, label).catch((error) => {
      givenUp = true;
      throw error;
    });
  }

  /** Publishes the event and waits for it to come back; the latency spans both. */
  async function roundTrip(template: EventTemplate, label: string): Promise<StepResult> {
    const event = finalizeEvent(template, secretKey);
    const start = performance.now();
    const arrived = new Promise<void>((done) => awaited.set(event.id, done));
    try {
      await publish(event, STEP_TIMEOUT_MS, `${label} publish`, event.id);
      await deadline(arrived, STEP_TIMEOUT_MS, () => new Error(`${label} receive: no matching event received in ${STEP_TIMEOUT_MS}ms`));
      return { ok: true, latency_ms: elapsed(start), event_id: event.id, error: null };
    } catch (error) {
      return { ok: false, latency_ms: null, event_id: event.id, error: messageOf(error) };
    } finally {
      awaited.delete(event.id);
    }
  }

  const pTag = ['p', publicKey];
  const random8 = () => nanoid(8);
  const template = (kind: number, tags: string[][], content: string): EventTemplate => ({ kind, created_at: unixNow(), tags: [pTag, ...tags], content });

  try {
    // 1. Connect
    const connectStart = performance.now();
    try {
      relay = new Relay(url, { enablePing: false, enableReconnect: false });
      relay.publishTimeout = CLIENT_TIMEOUT_MS;
      relay.baseEoseTimeout = CLIENT_TIMEOUT_MS;
      // 2. Hooks, in place before the first message can arrive (an AUTH challenge comes at once)
      relay.onnotice = (notice) => record('NOTICE', String(notice));
      relay.onauth = async (challenge) => {
        record('AUTH', JSON.stringify(challenge));
        return finalizeEvent(challenge, secretKey);
      };
      relay.onclose = () => {
        disconnected = true;
        if (!closing) record('CLOSED', 'relay connection closed');
      };
      await withTimeout(relay.connect(), CONNECT_TIMEOUT_MS, 'connect');
      result.connect = { ok: true, latency_ms: elapsed(connectStart), event_id: null, error: null };
    } catch (error) {
      result.connect = { ok: false, latency_ms: null, event_id: null, error: messageOf(error) };
      return finish('fail');
    }
    progress();

    if (aborted()) return finish('fail');

    // 4. Subscribe
    const subscribeStart = performance.now();
    try {
      await withTimeout(
        new Promise<void>((ready, failed) => {
          let eosed = false;
          subscription = relay!.subscribe([{ kinds: [REQUEST_KIND, RESPONSE_KIND, PRESENCE_KIND], '#p': [publicKey], since: unixNow() - 60 }], {
            eoseTimeout: CLIENT_TIMEOUT_MS,
            onevent: (event) => awaited.get(event.id)?.(),
            oneose: () => {
              eosed = true;
              record('EOSE', subscription?.id ?? '');
              ready();
            },
            onclose: (reason) => {
              if (closing) return;
              record('CLOSED', String(reason));
              if (!eosed) failed(new Error(`subscription closed before EOSE: ${reason}`));
            }
          });
        }),
        STEP_TIMEOUT_MS,
        'subscribe'
      );
      result.subscribe = { ok: true, latency_ms: elapsed(subscribeStart), event_id: subscription!.id, error: null };
    } catch (error) {
      result.subscribe = { ok: false, latency_ms: null, event_id: null, error: messageOf(error) };
      return finish('fail');
    }
    progress();
    if (aborted()) return finish('fail');

    // 5-7. Request, response, presence
    const rid = nanoid();
    result.request = await roundTrip(template(REQUEST_KIND, [['velmar', 'remote-test'], ['rid', rid]], `velmar-diag-request-${random8()}`), 'request');
    progress();
    if (aborted()) return finish('fail');
    result.response = await roundTrip(
      template(RESPONSE_KIND, [['rid', rid || 'unknown'], ['e', result.request.event_id ?? '']], `velmar-diag-response-${random8()}`),
      'response'
    );
    progress();
    if (aborted()) return finish('fail');
    result.presence = await roundTrip(template(PRESENCE_KIND, [['velmar', 'presence']], `velmar-diag-presence-${random8()}`), 'presence');
    progress();
    if (aborted()) return finish('fail');

    // 8. Payloads, smallest first; the first failure skips the larger ones
    for (let i = 0; i < PAYLOAD_SIZES.length; i++) {
      if (aborted()) break;
      const size = PAYLOAD_SIZES[i];
      const step = await roundTrip(template(REQUEST_KIND, [['velmar', 'payload-test'], ['rid', nanoid()]], 'x'.repeat(size)), `payload ${size}`);
      result.payloads[i] = { size, ok: step.ok, event_id: step.event_id, latency_ms: step.latency_ms, error: step.error };
      if (!step.ok) {
        for (let j = i + 1; j < PAYLOAD_SIZES.length; j++) {
          result.payloads[j] = { size: PAYLOAD_SIZES[j], ok: false, event_id: null, latency_ms: null, error: 'skipped: previous size failed' };
        }
        progress();
        break;
      }
      progress();
    }
    if (aborted()) return finish('fail');

    // 9. Keepalive: a ping every interval from its start (0, 15, ... 105 s), then the rest of the
    // time. Counting the pings, not the time left, keeps a timer firing a hair early from
    // squeezing in a last ping with a few milliseconds to answer.
    const keepaliveStart = performance.now();
    const sinceStart = () => performance.now() - keepaliveStart;
    let disconnects = 0;
    let failed = false;
    for (let tick = 0; tick * KEEPALIVE_INTERVAL_MS < keepaliveMs; tick++) {
      if (aborted()) break;
      if (disconnected) break;
      const ping = finalizeEvent(template(PRESENCE_KIND, [['velmar', 'presence']], `velmar-diag-presence-${random8()}`), secretKey);
      try {
        await publish(ping, Math.max(1, Math.min(STEP_TIMEOUT_MS, keepaliveMs - sinceStart())), 'keepalive ping', `keepalive-ping ${ping.id.slice(0, 8)}`);
      } catch {
        failed = true;
        break;
      }
      result.keepalive = { ...result.keepalive, duration_s: Math.round(sinceStart() / 1000) };
      progress();
      await pause(Math.min((tick + 1) * KEEPALIVE_INTERVAL_MS, keepaliveMs) - sinceStart(), signal);
    }
    // a failed ping, or the relay gone, is one disconnect
    if (failed || disconnected) disconnects = 1;
    const ok = disconnects === 0 && !aborted();
    result.keepalive = {
      ok, duration_s: Math.round(sinceStart() / 1000), disconnects,
      error: ok ? null : disconnects > 0 ? `disconnected ${disconnects} time(s)` : 'aborted'
    };

    // 10. Verdict
    const passed = [result.connect, result.subscribe, result.request, result.response, result.presence, ...result.payloads, result.keepalive].every((s) => s.ok);
    return finish(passed ? 'pass' : 'fail');
  } catch (error) {
    // 11. Anything unforeseen
    record('ERROR', messageOf(error));
    return finish('fail');
  }
}

export async function runAllRelayDiagnostics(urls: string[], secretKey: Uint8Array, publicKey: string, options: DiagnosticOptions = {}): Promise<Record<string, RelayDiagnosticResult>> {
  const results = await Promise.all(urls.map((url) => runRelayDiagnostic(url, secretKey, publicKey, options)));
  return Object.fromEntries(results.map((r) => [r.url, r]));
}
