// Sender and receiver over two local relays: every command reaches the receiver twice.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { generateSecretKey, type Event, type VerifiedEvent } from 'nostr-tools/pure';
import type { RemoteControlConfig } from './config';
import { ACK_KIND, COMMAND_KIND, buildRemoteAck, buildRemoteCommand, signAckEvent, signCommandEvent, type RemoteAck } from './messages';
import { createReceiverSession, type PlaybackAdapter, type ReceiverState } from './receiver';
import { createSenderSession, memorySequence, type SenderSession, type SenderState, type SequenceStore } from './sender';
import { createNostrTransport, type NostrTransport } from './transport';
import { pairedConfig, startLocalRelay, until, type LocalRelay, type PairedKeys } from './testing';

const cleanups: Array<() => Promise<void>> = [];
afterEach(async () => {
  vi.useRealTimers();
  for (const c of cleanups.splice(0).reverse()) await c();
});

interface Rig extends PairedKeys {
  relays: LocalRelay[];
  calls: string[];
  acks: RemoteAck[];
  receiverStates: ReceiverState[];
  /** Resolves once every answer begun has been published and the receiver has moved on. */
  settled(): Promise<void>;
  /** A third party on the same relays, for events the sender would never send. */
  inject(event: VerifiedEvent): Promise<void>;
  sender(sequence?: SequenceStore): Promise<{ session: SenderSession; states: SenderState[] }>;
  disconnect(session: SenderSession): Promise<void>;
}

async function rig(adapter: Partial<PlaybackAdapter> = {}): Promise<Rig> {
  const relays = [await startLocalRelay(), await startLocalRelay()];
  cleanups.push(async () => void (await Promise.all(relays.map((r) => r.stop()))));
  const urls = relays.map((r) => r.url);
  const paired = pairedConfig(urls);
  const calls: string[] = [];
  const playback: PlaybackAdapter = {
    play: async () => void calls.push('play'),
    pause: async () => void calls.push('pause'),
    next: async () => void calls.push('next'),
    ...adapter
  };
  const receiverStates: ReceiverState[] = [];
  const acks: RemoteAck[] = [];
  // Every answer the receiver publishes, in order.
  const receiverTransport = transportFor(paired.config);
  const publishAck = receiverTransport.publishAck;
  let published = 0;
  receiverTransport.publishAck = async (event) => {
    acks.push(JSON.parse(event.content));
    await publishAck(event);
    published++;
  };
  const receiver = createReceiverSession({
    config: paired.config, transport: receiverTransport, playbackAdapter: playback, secretKey: paired.receiverKey,
    onStateChange: (s) => void receiverStates.push(s)
  });
  await receiver.connect();
  cleanups.push(() => receiver.disconnect());
  const injector = transportFor(paired.config);
  await injector.connect();
  await until(() => relays.every((r) => r.subscriptionsOfKind(COMMAND_KIND) === 1), 'the receiver\'s subscriptions');
  let liveSenders = 0;
  return {
    ...paired, relays, calls, acks, receiverStates,
    async settled() {
      await until(() => published === acks.length, 'the answers published');
      await new Promise((r) => setImmediate(r)); // and the receiver's steps after each
    },
    inject: (event) => injector.publishCommand(event),
    async sender(sequence = memorySequence()) {
      const states: SenderState[] = [];
      const session = createSenderSession({
        config: paired.config, transport: transportFor(paired.config), secretKey: paired.senderKey, onStateChange: (s) => states.push(s), sequence
      });
      await session.connect();
      liveSenders++;
      cleanups.push(() => session.disconnect());
      await until(() => relays.every((r) => r.subscriptionsOfKind(ACK_KIND) === liveSenders), 'the sender\'s subscriptions');
      return { session, states };
    },
    async disconnect(session) {
      await session.disconnect();
      liveSenders--;
      await until(() => relays.every((r) => r.subscriptionsOfKind(ACK_KIND) === liveSenders), 'the sender\'s subscriptions closed');
    }
  };
}

function transportFor(config: RemoteControlConfig): NostrTransport {
  const t = createNostrTransport({ relays: config.relays, sessionId: config.sessionId });
  cleanups.push(() => t.close());
  return t;
}

const now = () => Math.floor(Date.now() / 1000);

async function commandOf(config: RemoteControlConfig, change: { commandId: string; seq: number; action?: string; sessionSecret?: string }) {
  return buildRemoteCommand({
    sessionId: config.sessionId, action: 'play', createdAt: now(), expiresAt: now() + 10, senderDeviceId: config.browserDeviceId,
    targetDeviceId: config.mobileDeviceId, sessionSecret: config.sessionSecret, ...change
  });
}

const acksFor = (r: Rig, commandId: string) => r.acks.filter((a) => a.commandId === commandId);

/**
 * The answers to two copies of one command: both "ignored", the first handled copy with `reason`;
 * the other copy has the same reason, or arrived while the first was still in flight.
 */
function expectRefusals(answers: RemoteAck[], reason: string) {
  expect(answers.length).toBe(2);
  expect(answers.every((a) => a.status === 'ignored')).toBe(true);
  expect(answers.map((a) => a.reason).sort()).toEqual(expect.arrayContaining([reason]));
  for (const a of answers) expect([reason, 'Command already in flight']).toContain(a.reason);
}

// Real relays on a machine that may be busy: generous bounds; each wait ends as soon as its state is reached.
describe('sender and receiver over two relays', { timeout: 30000 }, () => {
  it('runs a command once: the first copy is executed, the second answered "ignored"', async () => {
    // The player takes its time, so the second copy arrives while the first still runs.
    let release!: () => void;
    const r = await rig({ play: () => new Promise<void>((ok) => (release = () => { r.calls.push('play'); ok(); })) });
    const { session, states } = await r.sender();
    const command = await session.sendAction('play');
    await until(() => acksFor(r, command.commandId).length === 1, 'the in-flight answer');
    expect(acksFor(r, command.commandId)[0]).toMatchObject({ status: 'ignored', reason: 'Command already in flight' });
    release();
    await until(() => acksFor(r, command.commandId).length === 2, 'the executed answer');
    expect(acksFor(r, command.commandId)[1]).toMatchObject({ status: 'executed', commandAction: 'play' });
    expect(r.calls).toEqual(['play']);
    // the sender took the first valid answer, the "ignored" one
    await until(() => states.at(-1)?.status === 'acked', 'acked');
    expect(states.at(-1)).toMatchObject({ pendingCommandId: '', lastError: '', lastAck: { commandId: command.commandId, status: 'ignored' } });
    // two copies arriving later: the first is "Command already processed"
    await r.settled();
    await r.inject(signCommandEvent(command, r.senderKey));
    await until(() => acksFor(r, command.commandId).length === 4, 'the late copies\' answers');
    expectRefusals(acksFor(r, command.commandId).slice(2), 'Command already processed');
    expect(r.calls).toEqual(['play']);
  });

  it('answers a forged command with a large seq "Invalid auth", and the next genuine one runs', async () => {
    const r = await rig();
    const forged = await commandOf(r.config, { commandId: 'cmd_forged000000', seq: 100000, action: 'next', sessionSecret: 'not-the-session-secret-0123456789abcdef' });
    await r.inject(signCommandEvent(forged, r.senderKey));
    await until(() => acksFor(r, forged.commandId).length === 2, 'both answers to the forgery');
    expectRefusals(acksFor(r, forged.commandId), 'Invalid auth');
    await r.settled();
    const { session, states } = await r.sender();
    const genuine = await session.sendAction('next');
    await until(() => states.at(-1)?.status === 'acked', 'acked');
    await until(() => acksFor(r, genuine.commandId).some((a) => a.status === 'executed'), 'executed');
    expect(genuine.seq).toBe(1);
    expect(r.calls).toEqual(['next']);
  });

  it('refuses a command with the right code signed by an unpaired key, and remembers nothing of it', async () => {
    const r = await rig();
    const stolen = await commandOf(r.config, { commandId: 'cmd_stolen000000', seq: 50, action: 'pause' });
    await r.inject(signCommandEvent(stolen, generateSecretKey()));
    await until(() => acksFor(r, stolen.commandId).length === 2, 'both refusals');
    expect(acksFor(r, stolen.commandId).map((a) => [a.status, a.reason])).toEqual([['ignored', 'Unpaired sender'], ['ignored', 'Unpaired sender']]);
    await r.settled();
    expect(r.receiverStates.at(-1)).toMatchObject({ status: 'ignored', lastError: 'Unpaired sender' });
    expect(r.calls).toEqual([]);
    // Neither its id nor its seq went into the cache: the same command from the paired key runs,
    // and so does the paired sender's seq 1 afterwards.
    await r.inject(signCommandEvent(stolen, r.senderKey));
    await until(() => acksFor(r, stolen.commandId).some((a) => a.status === 'executed'), 'executed from the paired key');
    await r.settled();
    const { session, states } = await r.sender(memorySequence(50));
    await session.sendAction('play');
    await until(() => states.at(-1)?.status === 'acked' && r.calls.length === 2, 'the next one');
    expect(r.calls).toEqual(['pause', 'play']);
  });

  it('answers a player failure "error" with its message, and a later copy "Command already processed"', async () => {
    const r = await rig({ next: async () => { throw new Error('Renderer unreachable'); } });
    const { session, states } = await r.sender();
    const command = await session.sendAction('next');
    await until(() => states.at(-1)?.status === 'acked', 'acked');
    await until(() => acksFor(r, command.commandId).some((a) => a.status === 'error'), 'the error answer');
    expect(acksFor(r, command.commandId).find((a) => a.status === 'error')).toMatchObject({ reason: 'Renderer unreachable', commandAction: 'next' });
    await until(() => acksFor(r, command.commandId).length === 2, 'both answers');
    await r.settled();
    await r.inject(signCommandEvent(command, r.senderKey));
    await until(() => acksFor(r, command.commandId).length === 4, 'the late copies');
    expectRefusals(acksFor(r, command.commandId).slice(2), 'Command already processed');
  });

  it('a re-opened sender continues its counter and is answered "executed"; a fresh counter would be a replay', async () => {
    const r = await rig();
    const kept = memorySequence();
    const first = await r.sender(kept);
    await first.session.sendAction('play');
    await until(() => first.states.at(-1)?.status === 'acked', 'acked');
    await r.disconnect(first.session);
    const again = await r.sender(kept);
    const second = await again.session.sendAction('pause');
    expect(second.seq).toBe(2);
    await until(() => acksFor(r, second.commandId).some((a) => a.status === 'executed'), 'executed');
    const fresh = await r.sender(memorySequence());
    const replayed = await fresh.session.sendAction('next');
    await until(() => acksFor(r, replayed.commandId).length === 2, 'the answers');
    expectRefusals(acksFor(r, replayed.commandId), 'Command already processed');
    expect(r.calls).toEqual(['play', 'pause']);
  });

  it('records content that is not JSON as an error and answers nothing', async () => {
    const r = await rig();
    const valid = signCommandEvent(await commandOf(r.config, { commandId: 'cmd_garbled00000', seq: 1 }), r.senderKey);
    const { finalizeEvent } = await import('nostr-tools/pure');
    await r.inject(finalizeEvent({ kind: valid.kind, created_at: valid.created_at, tags: valid.tags, content: '{not json' }, r.senderKey));
    await until(() => r.receiverStates.at(-1)?.status === 'error', 'the error');
    expect(r.receiverStates.at(-1)!.lastError).toMatch(/JSON/);
    expect(r.acks).toEqual([]);
  });
});

/** A transport that only records: acknowledgements are handed to the sender by the test. */
function recordingTransport() {
  let handler: ((event: Event) => void) | undefined;
  const published: VerifiedEvent[] = [];
  const transport: NostrTransport = {
    connect: async () => {},
    close: async () => {},
    publishCommand: async (event) => void published.push(event),
    publishAck: async (event) => void published.push(event),
    subscribeCommands: () => () => {},
    subscribeAcks: (h) => ((handler = h), () => (handler = undefined)),
    getConnectedRelays: () => ['ws://127.0.0.1:1']
  };
  return { transport, published, deliver: (event: Event) => handler?.(event) };
}

describe('sender acknowledgements', () => {
  const keys = pairedConfig(['ws://127.0.0.1:1']);

  async function ackFor(commandId: string, signer = keys.receiverKey) {
    const ack = await buildRemoteAck({
      sessionId: keys.config.sessionId, commandId, commandAction: 'play', status: 'executed', createdAt: now(), expiresAt: now() + 10,
      senderDeviceId: keys.config.mobileDeviceId, targetDeviceId: keys.config.browserDeviceId, sessionSecret: keys.config.sessionSecret
    });
    return signAckEvent(ack, signer);
  }

  it('without an answer reports "timeout" with "Ack timeout after 5000ms" once the 5000 ms are over', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const { transport } = recordingTransport();
    const states: SenderState[] = [];
    const session = createSenderSession({ config: keys.config, transport, secretKey: keys.senderKey, onStateChange: (s) => states.push(s) });
    await session.connect();
    await session.sendAction('play');
    await vi.advanceTimersByTimeAsync(4999);
    expect(session.snapshot().status).toBe('sent');
    await vi.advanceTimersByTimeAsync(1);
    expect(session.snapshot()).toMatchObject({ status: 'timeout', lastError: 'Ack timeout after 5000ms', pendingCommandId: '' });
  });

  it('drops an answer for another command or from another key, and keeps waiting', async () => {
    const { transport, deliver } = recordingTransport();
    const session = createSenderSession({ config: keys.config, transport, secretKey: keys.senderKey, createCommandId: () => 'cmd_pending00000' });
    await session.connect();
    await session.sendAction('play');
    deliver(await ackFor('cmd_another00000'));
    deliver(await ackFor('cmd_pending00000', generateSecretKey()));
    await new Promise((r) => setImmediate(r));
    expect(session.snapshot()).toMatchObject({ status: 'sent', pendingCommandId: 'cmd_pending00000' });
    deliver({ ...(await ackFor('cmd_pending00000')), content: 'garbled' });
    await until(() => session.snapshot().status === 'error', 'the parse error');
    expect(session.snapshot().pendingCommandId).toBe('cmd_pending00000');
    deliver(await ackFor('cmd_pending00000'));
    await until(() => session.snapshot().status === 'acked', 'acked');
    expect(session.snapshot()).toMatchObject({ pendingCommandId: '', lastError: '', lastAck: { commandId: 'cmd_pending00000' } });
    await session.disconnect();
  });

  it('with no relay connected, fails "Nostr transport not connected." and runs no timer', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const transport = createNostrTransport({ relays: keys.config.relays, sessionId: keys.config.sessionId });
    const session = createSenderSession({ config: keys.config, transport, secretKey: keys.senderKey });
    await expect(session.sendAction('pause')).rejects.toMatchObject({ code: 'error', message: 'Nostr transport not connected.' });
    expect(session.snapshot()).toMatchObject({ status: 'error', lastError: 'Nostr transport not connected.', pendingCommandId: '' });
    expect(vi.getTimerCount()).toBe(0);
    await expect(session.sendAction('stop')).rejects.toMatchObject({ message: 'Unsupported action: stop' });
  });

  it('with every relay dropped after connecting, fails "Nostr transport not connected." the same way: never "sent", no timer', async () => {
    const relays = [await startLocalRelay(), await startLocalRelay()];
    const paired = pairedConfig(relays.map((r) => r.url));
    const reported: string[][] = [];
    const transport = createNostrTransport({ relays: paired.config.relays, sessionId: paired.config.sessionId, onRelayStateChange: (l) => reported.push(l) });
    const states: SenderState[] = [];
    const session = createSenderSession({ config: paired.config, transport, secretKey: paired.senderKey, onStateChange: (s) => states.push(s) });
    cleanups.push(() => session.disconnect());
    await session.connect();
    expect(transport.getConnectedRelays()).toHaveLength(2);
    for (const r of relays) await r.stop();
    await until(() => transport.getConnectedRelays().length === 0 && reported.at(-1)?.length === 0, 'both relays gone');
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const before = states.length;
    await expect(session.sendAction('play')).rejects.toMatchObject({ code: 'error', message: 'Nostr transport not connected.' });
    expect(session.snapshot()).toMatchObject({ status: 'error', lastError: 'Nostr transport not connected.', pendingCommandId: '' });
    expect(states.slice(before).map((s) => s.status)).toEqual(['error']);
    expect(vi.getTimerCount()).toBe(0);
    await vi.advanceTimersByTimeAsync(10000);
    expect(session.snapshot().status).toBe('error');
    await expect(transport.publishCommand({} as VerifiedEvent)).rejects.toThrow('Nostr transport not connected.');
  });

  it('refuses to connect an unpaired configuration and never reaches a relay', async () => {
    const relay = await startLocalRelay();
    cleanups.push(() => relay.stop());
    const { defaultRemoteControlConfig } = await import('./config');
    const config = { ...defaultRemoteControlConfig, relays: [relay.url] };
    const session = createSenderSession({ config, transport: createNostrTransport({ relays: config.relays, sessionId: config.sessionId }), secretKey: keys.senderKey });
    await expect(session.connect()).rejects.toThrow('Remote control is not paired.');
    expect(relay.connections).toBe(0);
  });
});
