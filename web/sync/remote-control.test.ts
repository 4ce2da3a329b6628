// The receiver of mobile builds, set up from the pairing text the sender page shows, driving this
// device's queue; without a pairing it connects nowhere.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installNativeHost, type FakeNativeHost } from '$db/testing/native-host';
import { playerState } from '$playback/player-state.svelte';
import { playQueue } from '$playback/queue-store.svelte';
import { createRemoteControlReceiver } from './remote-control';
import { acceptPairingText, pairWithReceiver, pairingText, receiverIdentity, senderIdentity, senderSequence } from './remote/pairing';
import { createSenderSession } from './remote/sender';
import { createNostrTransport } from './remote/transport';
import { startLocalRelay, until, type LocalRelay } from './remote/testing';

let host: FakeNativeHost;
let relay: LocalRelay;
beforeEach(async () => {
  localStorage.clear();
  // The local player takes the skip.
  host = installNativeHost({ extra: { seek_index: async () => null } });
  relay = await startLocalRelay();
  localStorage.setItem('remote-control-relays', JSON.stringify([relay.url]));
});
afterEach(async () => {
  await relay.stop();
  host.dispose();
});

describe('createRemoteControlReceiver', { timeout: 30000 }, () => {
  it('without a pairing fails "Remote control is not paired." and connects nowhere', async () => {
    await expect(createRemoteControlReceiver().connect()).rejects.toThrow('Remote control is not paired.');
    expect(relay.connections).toBe(0);
  });

  it('takes the sender\'s pairing text and runs its commands on the queue', async () => {
    const receiverNpub = (await receiverIdentity()).npub;
    const config = await pairWithReceiver(receiverNpub);
    await acceptPairingText(pairingText(config));
    playQueue.splice(0, playQueue.length, { trackId: 't1', albumId: 'a', href: 'file:///m/1.flac', index: 0 }, { trackId: 't2', albumId: 'a', href: 'file:///m/2.flac', index: 1 });
    playerState.currentTrack = 0;
    const receiver = createRemoteControlReceiver();
    await receiver.connect();
    await until(() => relay.subscriptions === 1, 'the receiver\'s subscription');
    const sender = createSenderSession({
      config, transport: createNostrTransport({ relays: config.relays, sessionId: config.sessionId }), secretKey: (await senderIdentity()).secretKey,
      sequence: senderSequence(config.sessionId)
    });
    await sender.connect();
    await until(() => relay.subscriptions === 2, 'the sender\'s subscription');
    await sender.sendAction('next');
    await until(() => sender.snapshot().status === 'acked', 'acked');
    expect(sender.snapshot().lastAck).toMatchObject({ status: 'executed', commandAction: 'next' });
    await until(() => receiver.snapshot()?.status === 'executed', 'the receiver\'s state');
    expect(receiver.snapshot()).toMatchObject({ lastExecutedAction: 'next' });
    expect(playerState.currentTrack).toBe(1);
    await sender.disconnect();
    await receiver.disconnect();
  });
});
