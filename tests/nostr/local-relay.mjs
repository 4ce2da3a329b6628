// A real Nostr relay on loopback for tests and benchmarks: @nostr-relay/core over ws, with an
// in-memory store. It checks signatures and expiry, delivers by filter, and counts what it saw.
import { WebSocketServer } from 'ws';
import { NostrRelay } from '@nostr-relay/core';
import { EventRepository } from '@nostr-relay/common';
import { matchFilter } from 'nostr-tools/filter';

class MemoryRepository extends EventRepository {
  events = new Map();
  isSearchSupported() {
    return false;
  }
  upsert(event) {
    if (this.events.has(event.id)) return { isDuplicate: true };
    this.events.set(event.id, event);
    return { isDuplicate: false };
  }
  find(filter) {
    return [...this.events.values()].filter((event) => matchFilter(filter, event)).slice(0, filter.limit ?? Infinity);
  }
  async destroy() {
    this.events.clear();
  }
}

/**
 * Starts a relay on 127.0.0.1 (port 0 picks a free one). `hostname` makes it send an AUTH
 * challenge on connect. Answers {url, port, connections, subscriptions, events, stop()}:
 * `connections` counts every WebSocket accepted, `subscriptions` the open ones, `events` holds
 * every EVENT message received, in order.
 */
export async function startLocalRelay({ port = 0, hostname } = {}) {
  const relay = new NostrRelay(new MemoryRepository(), { hostname, logLevel: 3, eventHandlingResultCacheTtl: 0 });
  const server = new WebSocketServer({ host: '127.0.0.1', port });
  const state = { connections: 0, events: [] };
  const subscriptionsByClient = new Map();
  server.on('connection', (ws) => {
    state.connections++;
    const open = new Map(); // subscription id -> filters
    subscriptionsByClient.set(ws, open);
    relay.handleConnection(ws, '127.0.0.1');
    ws.on('message', async (data) => {
      let message;
      try {
        message = JSON.parse(String(data));
      } catch {
        return;
      }
      if (!Array.isArray(message)) return;
      if (message[0] === 'EVENT') state.events.push(message[1]);
      await relay.handleMessage(ws, message).catch(() => {});
      // Counted once the relay delivers to it, so a test can wait for its listeners to be ready.
      if (message[0] === 'REQ') open.set(message[1], message.slice(2));
      if (message[0] === 'CLOSE') open.delete(message[1]);
    });
    ws.on('close', () => {
      subscriptionsByClient.delete(ws);
      relay.handleDisconnect(ws);
    });
    ws.on('error', () => {});
  });
  await new Promise((ok, fail) => {
    server.once('listening', ok);
    server.once('error', fail);
  });
  const actual = server.address().port;
  return {
    url: `ws://127.0.0.1:${actual}`,
    port: actual,
    get connections() {
      return state.connections;
    },
    get subscriptions() {
      let n = 0;
      for (const open of subscriptionsByClient.values()) n += open.size;
      return n;
    },
    /** Open subscriptions with a filter asking for `kind`. */
    subscriptionsOfKind(kind) {
      let n = 0;
      for (const open of subscriptionsByClient.values())
        for (const filters of open.values()) if (filters.some((f) => f.kinds?.includes(kind))) n++;
      return n;
    },
    events: state.events,
    /** Closes every client connection and the listening socket (once; later calls do nothing). */
    async stop() {
      if (state.stopped) return;
      state.stopped = true;
      for (const client of server.clients) client.terminate();
      await new Promise((ok) => server.close(() => ok()));
      await relay.destroy();
    }
  };
}
