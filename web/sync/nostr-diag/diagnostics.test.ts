// A relay's diagnostic run against loopback relays, the keepalive left out (the page tests hold a
// real one); the report's shape.
import { afterEach, describe, expect, it } from 'vitest';
import { freshKeyPair } from '../nostr/stored-key';
import { startLocalRelay } from '../remote/testing';
import { startFaultRelay } from '../../../tests/nostr/fault-relay.mjs';
import { runAllRelayDiagnostics, runRelayDiagnostic, type RelayMessage } from './diagnostics';
import { buildDiagnosticReport, sizeLabel } from './report';

const stops: Array<() => Promise<void>> = [];
afterEach(async () => {
  for (const stop of stops.splice(0)) await stop();
});

const keys = freshKeyPair();
const run = (url: string, messages: RelayMessage[] = []) =>
  runRelayDiagnostic(url, keys.secretKey, keys.publicKey, { keepaliveMs: 0, onMessage: (_, m) => messages.push(m) });

describe('runRelayDiagnostic', { timeout: 30000 }, () => {
  it('passes on a healthy relay: every step ok, the events back through its own subscription', async () => {
    const relay = await startLocalRelay();
    stops.push(() => relay.stop());
    const progress: string[] = [];
    const result = await runRelayDiagnostic(relay.url, keys.secretKey, keys.publicKey, { keepaliveMs: 0, onProgress: (_, r) => progress.push(r.status) });
    expect(result.status).toBe('pass');
    for (const step of [result.connect, result.subscribe, result.request, result.response, result.presence, ...result.payloads]) {
      expect(step.ok).toBe(true);
      expect(step.latency_ms).toBeGreaterThanOrEqual(0);
    }
    expect(result.subscribe.event_id).toBeTruthy();
    const [request, response, presence, ...payloads] = relay.events;
    expect(request).toMatchObject({ kind: 24133, id: result.request.event_id, tags: [['p', keys.publicKey], ['velmar', 'remote-test'], ['rid', expect.stringMatching(/^[A-Za-z0-9_-]{21}$/)]] });
    expect(request.content).toMatch(/^velmar-diag-request-[A-Za-z0-9_-]{8}$/);
    expect(response).toMatchObject({ kind: 24134, tags: [['p', keys.publicKey], ['rid', request.tags[2][1]], ['e', request.id]] });
    expect(presence).toMatchObject({ kind: 24136, tags: [['p', keys.publicKey], ['velmar', 'presence']] });
    expect(payloads.map((p) => p.content.length)).toEqual([1024, 8192, 16384, 32768]);
    expect(result.messages.map((m) => m.type)).toEqual(['EOSE', 'OK', 'OK', 'OK', 'OK', 'OK', 'OK', 'OK']);
    expect(result.messages[1].raw).toBe(`${request.id}: `);
    expect(progress.at(-1)).toBe('pass');
    expect(progress.slice(0, -1).every((s) => s === 'running')).toBe(true);
  });

  it('fails the size a relay refuses, skips the larger ones, and fails the relay', async () => {
    const relay = await startFaultRelay({ maxMessageBytes: 16384 });
    stops.push(() => relay.stop());
    const result = await run(relay.url);
    expect(result.payloads.map((p) => [p.size, p.ok, p.error])).toEqual([
      [1024, true, null], [8192, true, null], [16384, false, 'invalid: event too large'], [32768, false, 'skipped: previous size failed']
    ]);
    expect(result.request.ok && result.response.ok && result.presence.ok).toBe(true);
    expect(result.status).toBe('fail');
    expect(result.messages.filter((m) => m.type === 'OK').at(-1)!.raw).toBe(`${result.payloads[2].event_id}: invalid: event too large`);
  });

  it('fails the subscription closed before EOSE with the relay\'s reason, and goes no further', async () => {
    const relay = await startFaultRelay({ closeBeforeEose: 'auth-required: we only serve members' });
    stops.push(() => relay.stop());
    const result = await run(relay.url);
    expect(result.subscribe.error).toBe('subscription closed before EOSE: auth-required: we only serve members');
    expect(result.status).toBe('fail');
    expect(result.request).toEqual({ ok: false, latency_ms: null, event_id: null, error: null });
    expect(relay.events).toEqual([]);
  });

  it('answers an AUTH challenge with an event signed by the page\'s key, and records it', async () => {
    const relay = await startFaultRelay({ authChallenge: 'challenge-1234', notice: '<b>welcome</b>' });
    stops.push(() => relay.stop());
    const result = await run(relay.url);
    expect(result.status).toBe('pass');
    const auth = result.messages.find((m) => m.type === 'AUTH')!;
    expect(JSON.parse(auth.raw).tags).toContainEqual(['challenge', 'challenge-1234']);
    expect(relay.auths).toHaveLength(1);
    expect(relay.auths[0]).toMatchObject({ kind: 22242, pubkey: keys.publicKey });
    expect(result.messages.find((m) => m.type === 'NOTICE')!.raw).toBe('<b>welcome</b>');
  });

  it('records a relay that refuses the connection as a failed connect, and the others still run', async () => {
    const relay = await startLocalRelay();
    stops.push(() => relay.stop());
    const closed = await startLocalRelay();
    await closed.stop();
    const results = await runAllRelayDiagnostics([closed.url, relay.url], keys.secretKey, keys.publicKey, { keepaliveMs: 0 });
    expect(results[closed.url]).toMatchObject({ status: 'fail', connect: { ok: false, error: expect.any(String) } });
    expect(results[closed.url].subscribe).toEqual({ ok: false, latency_ms: null, event_id: null, error: null });
    expect(results[relay.url].status).toBe('pass');
  });

  it('ends the keepalive with "disconnected 1 time(s)" when the relay goes away', async () => {
    const relay = await startFaultRelay();
    stops.push(() => relay.stop());
    const running = runRelayDiagnostic(relay.url, keys.secretKey, keys.publicKey, {
      onProgress: (_, r) => r.payloads[3].ok && r.keepalive.duration_s === 0 && relay.dropClients()
    });
    const result = await running;
    expect(result.keepalive).toMatchObject({ ok: false, disconnects: 1, error: 'disconnected 1 time(s)' });
    expect(result.messages.some((m) => m.type === 'CLOSED' && m.raw === 'relay connection closed')).toBe(true);
    expect(result.status).toBe('fail');
  });
});

describe('buildDiagnosticReport', () => {
  it('holds the browser, the key and each relay\'s steps under the report\'s names', async () => {
    const relay = await startLocalRelay();
    stops.push(() => relay.stop());
    (globalThis as { navigator?: object }).navigator ??= { userAgent: 'node', platform: 'linux', language: 'en' };
    const results = { [relay.url]: await run(relay.url) };
    const report = buildDiagnosticReport(keys, results);
    expect(Object.keys(report)).toEqual(['timestamp', 'browser', 'session_pubkey', 'session_npub', 'relays']);
    expect(Object.keys(report.browser)).toEqual(['userAgent', 'platform', 'language']);
    expect(report.session_npub).toBe(keys.npub);
    const entry = report.relays[relay.url] as Record<string, Record<string, unknown>>;
    expect(Object.keys(entry)).toEqual(['status', 'connect', 'subscribe', 'request', 'response', 'presence', 'payloads', 'keepalive', 'messages']);
    expect(Object.keys(entry.response)).toEqual(['ok', 'event_id', 'round_trip_ms']);
    expect(Object.keys(entry.keepalive)).toEqual(['ok', 'duration_s', 'disconnects']);
    expect(Object.keys((entry.payloads as unknown as object[])[0])).toEqual(['size', 'ok', 'latency_ms', 'error']);
  });

  it('labels sizes in B, KB and MB', () => {
    expect([1, 1023, 1024, 8192, 16384, 1048575, 1048576, 3 * 1048576].map(sizeLabel)).toEqual(['1B', '1023B', '1KB', '8KB', '16KB', '1024KB', '1MB', '3MB']);
  });
});
