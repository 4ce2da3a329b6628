// Remote control's link to the relays: every configured relay at once, each event published to all
// of them, and one subscription per relay. Dropped relays are neither pinged nor reconnected.
import { Relay } from 'nostr-tools/relay';
import type { Event, VerifiedEvent } from 'nostr-tools/pure';
import { ACK_KIND, APP, COMMAND_KIND } from './messages';

export const NOT_CONNECTED = 'Nostr transport not connected.';
export const NONE_CONNECTED = 'No Nostr relays connected.';
/** A relay that accepts the TCP connection and never answers the handshake must not hold connect. */
export const RELAY_CONNECT_TIMEOUT_MS = 10000;
/** Seconds before now from which a subscription asks for events. */
export const SUBSCRIPTION_LOOKBACK_S = 30;

export interface NostrTransport {
  connect(): Promise<void>;
  close(): Promise<void>;
  publishCommand(event: VerifiedEvent): Promise<void>;
  publishAck(event: VerifiedEvent): Promise<void>;
  subscribeCommands(handler: (event: Event) => void): () => void;
  subscribeAcks(handler: (event: Event) => void): () => void;
  getConnectedRelays(): string[];
}

export interface TransportOptions {
  relays: string[];
  sessionId: string;
  /** Unix seconds. */
  now?: () => number;
  onRelayStateChange?: (connectedRelays: string[]) => void;
}

export const unixNow = () => Math.floor(Date.now() / 1000);

/** Longest wait for one relay's answer to a publish (the client's own bound is a little shorter). */
export const PUBLISH_TIMEOUT_MS = 5000;

function bounded(answer: Promise<unknown>): Promise<unknown> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const limit = new Promise((_, fail) => (timer = setTimeout(() => fail(new Error('publish timed out')), PUBLISH_TIMEOUT_MS)));
  return Promise.race([answer, limit]).finally(() => clearTimeout(timer));
}

export function createNostrTransport({ relays, sessionId, now = unixNow, onRelayStateChange }: TransportOptions): NostrTransport {
  let kept: Relay[] | null = null;
  // The addresses as configured: the client normalises its own copy.
  const configured = new Map<Relay, string>();
  // Not connected is not connected, whether no relay ever answered or every one has gone since.
  const connectedNow = () => kept?.filter((relay) => relay.connected) ?? [];
  const urls = () => connectedNow().map((r) => configured.get(r)!);
  const report = () => onRelayStateChange?.(urls());

  async function open(url: string): Promise<Relay | null> {
    let relay: Relay;
    try {
      relay = new Relay(url, { enablePing: false, enableReconnect: false });
    } catch {
      return null; // not an address
    }
    configured.set(relay, url);
    try {
      await relay.connect({ timeout: RELAY_CONNECT_TIMEOUT_MS });
    } catch {
      relay.close();
      return null;
    }
    // A relay that goes away leaves the list shown to the user; it is not reconnected.
    relay.onclose = () => {
      if (!kept?.includes(relay)) return;
      kept = kept.filter((r) => r !== relay);
      report();
    };
    return relay;
  }

  // A publish to no relay would be "sent" to nobody and then time out.
  function live(): Relay[] {
    const relays = connectedNow();
    if (relays.length === 0) throw new Error(NOT_CONNECTED);
    return relays;
  }

  // The client keys its wait for a relay's answer by event id: a second publish of the same event
  // while the first waits would leave the first waiting forever. An identical event (two equal
  // answers within one second) is sent once, and every wait is bounded.
  const publishing = new Map<string, Promise<void>>();

  async function publish(event: VerifiedEvent): Promise<void> {
    const relays = live();
    let sending = publishing.get(event.id);
    if (!sending) {
      // A refusal or a failure of one relay is not the others' concern.
      sending = Promise.allSettled(relays.map((relay) => bounded(relay.publish(event)))).then(() => {
        publishing.delete(event.id);
      });
      publishing.set(event.id, sending);
    }
    return sending;
  }

  function subscribe(kind: number, handler: (event: Event) => void): () => void {
    const filter = { kinds: [kind], '#t': [APP], '#d': [sessionId], since: now() - SUBSCRIPTION_LOOKBACK_S };
    const subs = live().map((relay) => relay.subscribe([filter], { onevent: handler, oneose: () => {} }));
    return () => {
      for (const sub of subs) {
        try {
          sub.close();
        } catch {
          // the relay is gone already
        }
      }
    };
  }

  return {
    async connect() {
      const opened = await Promise.all(relays.map(open));
      const connected = opened.filter((r): r is Relay => r !== null);
      if (connected.length === 0) {
        kept = null;
        report();
        throw new Error(NONE_CONNECTED);
      }
      kept = connected;
      report();
    },
    async close() {
      const closing = kept ?? [];
      kept = null;
      for (const relay of closing) {
        try {
          relay.close();
        } catch {
          // closing is best effort
        }
      }
      report();
    },
    publishCommand: publish,
    publishAck: publish,
    subscribeCommands: (handler) => subscribe(COMMAND_KIND, handler),
    subscribeAcks: (handler) => subscribe(ACK_KIND, handler),
    getConnectedRelays: urls
  };
}
