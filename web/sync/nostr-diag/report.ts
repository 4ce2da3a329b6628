// The diagnostic report the page copies: the browser, the page's key and each relay's steps.
import type { NostrKeyPair } from '../nostr/stored-key';
import type { RelayDiagnosticResult } from './diagnostics';

export function buildDiagnosticReport(identity: Pick<NostrKeyPair, 'publicKey' | 'npub'>, results: Record<string, RelayDiagnosticResult>) {
  const relays: Record<string, unknown> = {};
  for (const [url, r] of Object.entries(results)) {
    relays[url] = {
      status: r.status,
      connect: { ok: r.connect.ok, latency_ms: r.connect.latency_ms },
      subscribe: { ok: r.subscribe.ok, latency_ms: r.subscribe.latency_ms },
      request: { ok: r.request.ok, event_id: r.request.event_id, latency_ms: r.request.latency_ms },
      response: { ok: r.response.ok, event_id: r.response.event_id, round_trip_ms: r.response.latency_ms },
      presence: { ok: r.presence.ok, latency_ms: r.presence.latency_ms },
      payloads: r.payloads.map((p) => ({ size: p.size, ok: p.ok, latency_ms: p.latency_ms, error: p.error })),
      keepalive: { ok: r.keepalive.ok, duration_s: r.keepalive.duration_s, disconnects: r.keepalive.disconnects },
      messages: r.messages.map((m) => ({ type: m.type, raw: m.raw, timestamp: m.timestamp }))
    };
  }
  return {
    timestamp: new Date().toISOString(),
    browser: { userAgent: navigator.userAgent, platform: navigator.platform, language: navigator.language },
    session_pubkey: identity.publicKey,
    session_npub: identity.npub,
    relays
  };
}

/** Below 1024 bytes "<n>B", below 1 MiB "<n>KB", else "<n>MB" (rounded). */
export function sizeLabel(bytes: number): string {
  if (bytes < 1024) return `${bytes}B`;
  if (bytes < 1024 * 1024) return `${Math.round(bytes / 1024)}KB`;
  return `${Math.round(bytes / 1048576)}MB`;
}
