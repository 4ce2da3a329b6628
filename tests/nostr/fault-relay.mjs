// A small Nostr relay on loopback with fault switches, for the relay diagnostics tests. It speaks
// just enough of the protocol (EVENT with OK, REQ with EOSE, CLOSE, AUTH) and misbehaves on request:
//   noEose                 never sends EOSE
//   closeBeforeEose        answers REQ with CLOSED and this reason
//   maxMessageBytes        refuses an EVENT message longer than this ("invalid: event too large")
//   noOkFor(event)         sends no OK (and delivers nothing) for the events it answers true for
//   authChallenge          sends ["AUTH", challenge] on connect and answers AUTH with OK
//   notice                 sends ["NOTICE", text] on connect
import { createServer } from 'node:net';
import { WebSocketServer } from 'ws';
import { matchFilters } from 'nostr-tools/filter';
import { verifyEvent } from 'nostr-tools/pure';

export async function startFaultRelay(faults = {}) {
  const server = new WebSocketServer({ host: '127.0.0.1', port: 0 });
  const subscriptions = new Map(); // ws -> Map(id -> filters)
  const state = { connections: 0, events: [], auths: [] };
  const send = (ws, message) => ws.readyState === ws.OPEN && ws.send(JSON.stringify(message));

  server.on('connection', (ws) => {
    state.connections++;
    subscriptions.set(ws, new Map());
    if (faults.authChallenge) send(ws, ['AUTH', faults.authChallenge]);
    if (faults.notice) send(ws, ['NOTICE', faults.notice]);
    ws.on('message', (data) => {
      const text = String(data);
      let message;
      try {
        message = JSON.parse(text);
      } catch {
        return send(ws, ['NOTICE', 'invalid: not JSON']);
      }
      const [type, ...rest] = message;
      if (type === 'EVENT') {
        const event = rest[0];
        state.events.push(event);
        if (faults.noOkFor?.(event)) return;
        if (faults.maxMessageBytes && Buffer.byteLength(text) > faults.maxMessageBytes) return send(ws, ['OK', event.id, false, 'invalid: event too large']);
        if (!verifyEvent(event)) return send(ws, ['OK', event.id, false, 'invalid: signature is wrong']);
        send(ws, ['OK', event.id, true, '']);
        for (const [client, subs] of subscriptions)
          for (const [id, filters] of subs) if (matchFilters(filters, event)) send(client, ['EVENT', id, event]);
      } else if (type === 'REQ') {
        const [id, ...filters] = rest;
        if (faults.closeBeforeEose) return send(ws, ['CLOSED', id, faults.closeBeforeEose]);
        subscriptions.get(ws)?.set(id, filters);
        if (!faults.noEose) send(ws, ['EOSE', id]);
      } else if (type === 'CLOSE') {
        subscriptions.get(ws)?.delete(rest[0]);
      } else if (type === 'AUTH') {
        state.auths.push(rest[0]);
        send(ws, ['OK', rest[0].id, verifyEvent(rest[0]), '']);
      }
    });
    ws.on('close', () => subscriptions.delete(ws));
    ws.on('error', () => {});
  });
  await new Promise((ok, fail) => {
    server.once('listening', ok);
    server.once('error', fail);
  });
  const { port } = server.address();
  return {
    url: `ws://127.0.0.1:${port}`,
    get connections() {
      return state.connections;
    },
    events: state.events,
    auths: state.auths,
    /** Drops every client connection, as a relay going away would. */
    dropClients() {
      for (const client of server.clients) client.terminate();
    },
    async stop() {
      for (const client of server.clients) client.terminate();
      await new Promise((ok) => server.close(() => ok()));
    }
  };
}

/** Accepts TCP connections and never answers the WebSocket handshake. */
export async function startSilentServer() {
  const sockets = new Set();
  const server = createServer((socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
    socket.on('error', () => {});
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  const { port } = server.address();
  let connections = 0;
  server.on('connection', () => connections++);
  return {
    url: `ws://127.0.0.1:${port}`,
    get connections() {
      return connections;
    },
    async stop() {
      for (const socket of sockets) socket.destroy();
      await new Promise((ok) => server.close(() => ok()));
    }
  };
}
