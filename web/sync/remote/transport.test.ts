// The transport against real relays on loopback, one of them down.
import { afterEach, describe, expect, it } from 'vitest';
import { generateSecretKey } from 'nostr-tools/pure';
import { buildRemoteCommand, signCommandEvent } from './messages';
import { createNostrTransport, type NostrTransport } from './transport';
import { pairedConfig, startLocalRelay, until, type LocalRelay } from './testing';

const relays: LocalRelay[] = [];
const transports: NostrTransport[] = [];
afterEach(async () => {
  for (const t of transports.splice(0)) await t.close();
  for (const r of relays.splice(0)) await r.stop();
});

async function relay(port = 0) {
  const started = await startLocalRelay({ port });
  relays.push(started);
  return started;
}

function transport(urls: string[], sessionId = 's-1', reports: string[][] = []) {
  const t = createNostrTransport({ relays: urls, sessionId, onRelayStateChange: (list) => reports.push(list) });
  transports.push(t);
  return t;
}

async function commandEvent(sessionId: string) {
  const now = Math.floor(Date.now() / 1000);
  const command = await buildRemoteCommand({
    sessionId, commandId: 'cmd_000000000001', seq: 1, action: 'play', createdAt: now, expiresAt: now + 10,
    senderDeviceId: 'dev-browser-001', targetDeviceId: 'dev-mobile-001', sessionSecret: pairedConfig([]).config.sessionSecret
  });
  return signCommandEvent(command, generateSecretKey());
}

describe('createNostrTransport', () => {
  it('keeps the relay that connected, reports it, and publishes to it alone', async () => {
    const up = await relay();
    const down = await relay();
    const downPort = down.port;
    await down.stop();
    relays.splice(relays.indexOf(down), 1);
    const reports: string[][] = [];
    const t = transport([down.url, up.url], 's-1', reports);
    await t.connect();
    expect(t.getConnectedRelays()).toEqual([up.url]);
    expect(reports.at(-1)).toEqual([up.url]);
    // the stopped relay comes back: the transport does not reconnect to it
    const back = await relay(downPort);
    const event = await commandEvent('s-1');
    await t.publishCommand(event);
    expect(up.events.map((e) => e.id)).toEqual([event.id]);
    expect(back.connections).toBe(0);
    expect(back.events).toEqual([]);
    await t.close();
    expect(reports.at(-1)).toEqual([]);
  });

  it('sends an event published twice at once a single time, and both publishes end', async () => {
    // The client waits for a relay's answer by event id; two waits for one id would leave one forever.
    const up = await relay();
    const t = transport([up.url]);
    await t.connect();
    const event = await commandEvent('s-1');
    await Promise.all([t.publishAck(event), t.publishAck(event)]);
    expect(up.events.map((e) => e.id)).toEqual([event.id]);
    await t.publishAck(event);
    expect(up.events.length).toBe(2);
  });

  it('fails "No Nostr relays connected." when every relay is down', async () => {
    const a = await relay();
    const b = await relay();
    for (const r of [a, b]) await r.stop();
    relays.length = 0;
    await expect(transport([a.url, b.url]).connect()).rejects.toThrow('No Nostr relays connected.');
  });

  it('refuses to publish or subscribe before connecting: "Nostr transport not connected."', async () => {
    const r = await relay();
    const t = transport([r.url]);
    await expect(t.publishCommand(await commandEvent('s-1'))).rejects.toThrow('Nostr transport not connected.');
    await expect(t.publishAck(await commandEvent('s-1'))).rejects.toThrow('Nostr transport not connected.');
    expect(() => t.subscribeCommands(() => {})).toThrow('Nostr transport not connected.');
    expect(() => t.subscribeAcks(() => {})).toThrow('Nostr transport not connected.');
    expect(r.connections).toBe(0);
  });

  it('delivers one copy per relay of its own session\'s commands only, until the subscription ends', async () => {
    const a = await relay();
    const b = await relay();
    const listener = transport([a.url, b.url], 's-1');
    const witness = transport([a.url], 's-1');
    await Promise.all([listener.connect(), witness.connect()]);
    const seen: string[] = [];
    const witnessed: string[] = [];
    const stop = listener.subscribeCommands((event) => seen.push(event.id));
    witness.subscribeCommands((event) => witnessed.push(event.id));
    await until(() => a.subscriptions === 2 && b.subscriptions === 1, 'the subscriptions');
    const sender = transport([a.url, b.url], 's-1');
    await sender.connect();
    const first = await commandEvent('s-1');
    await sender.publishCommand(first);
    await sender.publishCommand(await commandEvent('s-2'));
    const last = await commandEvent('s-1');
    await sender.publishCommand(last);
    await until(() => seen.length === 4 && witnessed.length === 2, 'two copies of each');
    expect(seen).toEqual([first.id, first.id, last.id, last.id]);
    stop();
    await until(() => a.subscriptions === 1 && b.subscriptions === 0, 'the subscription closed');
    const after = await commandEvent('s-1');
    await sender.publishCommand(after);
    await until(() => witnessed.includes(after.id), 'the witness copy');
    expect(seen.length).toBe(4);
  });
});
