// Pairing: the sender's pairing and its text, the receiver taking that text, unpairing.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { generateSecretKey, getPublicKey } from 'nostr-tools/pure';
import { npubEncode, nsecEncode } from 'nostr-tools/nip19';
import { installNativeHost, type FakeNativeHost } from '$db/testing/native-host';
import { isUsableConfig } from './config';
import {
  SENDER_PAIRING_KEY, acceptPairingText, loadReceiverPairing, loadSenderPairing, pairWithReceiver, pairingSecretName, pairingText,
  parsePairingText, senderSequence, unpairSender
} from './pairing';

let host: FakeNativeHost;
beforeEach(() => {
  localStorage.clear();
  localStorage.setItem('remote-control-relays', JSON.stringify(['ws://127.0.0.1:7001', 'ws://127.0.0.1:7002']));
  host = installNativeHost();
});
afterEach(() => host.dispose());

const receiverPubkey = getPublicKey(generateSecretKey());

/** Every key and value in localStorage. */
function stored(): Record<string, string> {
  const all: Record<string, string> = {};
  for (let i = 0; i < localStorage.length; i++) all[localStorage.key(i)!] = localStorage.getItem(localStorage.key(i)!)!;
  return all;
}

describe('pairing on the sender', () => {
  it('makes a session for the receiver key, keeps the secret in the secret store only, and shows the text', async () => {
    const config = await pairWithReceiver(`  ${npubEncode(receiverPubkey)} `);
    expect(isUsableConfig(config)).toBe(true);
    expect(config).toMatchObject({ receiverPubkey, relays: ['ws://127.0.0.1:7001', 'ws://127.0.0.1:7002'], browserDeviceId: 'dev-browser-001', mobileDeviceId: 'dev-mobile-001' });
    expect(config.sessionSecret).toMatch(/^[0-9a-f]{64}$/);
    expect(host.secrets.get(pairingSecretName(config.sessionId))).toBe(config.sessionSecret);
    expect(JSON.stringify(stored())).toContain(config.sessionId);
    expect(JSON.stringify(stored())).not.toContain(config.sessionSecret);
    const text = pairingText(config);
    expect(Object.keys(JSON.parse(text))).toEqual(['v', 'sessionId', 'sessionSecret', 'relays', 'senderDeviceId', 'senderPubkey', 'receiverDeviceId']);
    expect(text).not.toContain(' ');
    expect(await loadSenderPairing()).toEqual(config);
  });

  it('makes a different session and secret at each pairing', async () => {
    const a = await pairWithReceiver(npubEncode(receiverPubkey));
    const b = await pairWithReceiver(npubEncode(receiverPubkey));
    expect(a.sessionId).not.toBe(b.sessionId);
    expect(a.sessionSecret).not.toBe(b.sessionSecret);
  });

  it('refuses what is not a receiver npub, and keeps nothing', async () => {
    for (const entry of ['', 'npub1xyz', nsecEncode(generateSecretKey()), receiverPubkey]) {
      await expect(pairWithReceiver(entry)).rejects.toThrow("enter the receiver's npub");
    }
    expect(localStorage.getItem(SENDER_PAIRING_KEY)).toBeNull();
  });

  it('refuses a relay setting that is not a list of relay addresses', async () => {
    localStorage.setItem('remote-control-relays', '["http://example.org"]');
    await expect(pairWithReceiver(npubEncode(receiverPubkey))).rejects.toThrow('"remote-control-relays" must be a JSON list');
    expect(host.secrets.size).toBe(0);
  });

  it('keeps the counter with the pairing; unpairing forgets both, and the secret', async () => {
    const config = await pairWithReceiver(npubEncode(receiverPubkey));
    const sequence = senderSequence(config.sessionId);
    expect(sequence.load()).toBe(0);
    sequence.save(7);
    expect(senderSequence(config.sessionId).load()).toBe(7);
    senderSequence('another-session').save(99); // an older page never writes a newer pairing
    expect(sequence.load()).toBe(7);
    await unpairSender();
    expect(localStorage.getItem(SENDER_PAIRING_KEY)).toBeNull();
    expect(host.secrets.has(pairingSecretName(config.sessionId))).toBe(false);
    expect(await loadSenderPairing()).toBeNull();
  });

  it('sets an unreadable pairing aside and offers pairing again', async () => {
    localStorage.setItem(SENDER_PAIRING_KEY, '{broken');
    expect(await loadSenderPairing()).toBeNull();
    expect(localStorage.getItem(SENDER_PAIRING_KEY)).toBeNull();
    expect(Object.keys(stored()).some((k) => k.startsWith(`unreadable:${SENDER_PAIRING_KEY}@`))).toBe(true);
  });

  it('reports a pairing whose secret the secret store lost', async () => {
    const config = await pairWithReceiver(npubEncode(receiverPubkey));
    host.secrets.delete(pairingSecretName(config.sessionId));
    await expect(loadSenderPairing()).rejects.toThrow('secret is missing');
  });
});

describe('the receiver takes the pairing text', () => {
  it('becomes the same session with its own key as the receiver key', async () => {
    const sender = await pairWithReceiver(npubEncode(receiverPubkey));
    const taken = await acceptPairingText(pairingText(sender));
    expect({ ...taken, receiverPubkey: '' }).toEqual({ ...sender, receiverPubkey: '' });
    expect(taken.receiverPubkey).toMatch(/^[0-9a-f]{64}$/);
    expect(await loadReceiverPairing()).toEqual(taken);
  });

  const good = { v: 1, sessionId: 'abc', sessionSecret: 'f'.repeat(64), relays: ['wss://relay.example'], senderDeviceId: 'a', senderPubkey: receiverPubkey, receiverDeviceId: 'b' };
  const cases: Array<[string, unknown, string]> = [
    ['not JSON', '{', 'it is not JSON'],
    ['v as text', { ...good, v: '1' }, '"v"'],
    ['no session', { ...good, sessionId: '' }, '"sessionId"'],
    ['a short secret', { ...good, sessionSecret: 'short' }, '"sessionSecret"'],
    ['no relays', { ...good, relays: [] }, '"relays"'],
    ['an http relay', { ...good, relays: ['http://relay.example'] }, '"relays"'],
    ['a sender npub in place of hex', { ...good, senderPubkey: npubEncode(receiverPubkey) }, '"senderPubkey"'],
    ['no receiver device', { ...good, receiverDeviceId: undefined }, '"receiverDeviceId"']
  ];
  for (const [name, value, message] of cases) {
    it(`refuses ${name}`, () => {
      expect(() => parsePairingText(typeof value === 'string' ? value : JSON.stringify(value), receiverPubkey)).toThrow(message);
    });
  }
});
