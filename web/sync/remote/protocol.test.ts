// Codes, formats and the two checks, against codes made once with `openssl dgst -sha256 -hmac`.
import { describe, expect, it } from 'vitest';
import { generateSecretKey, verifyEvent } from 'nostr-tools/pure';
import { computeAuthCode } from './auth-code';
import { buildRemoteAck, buildRemoteCommand, parseRemoteCommand, signAckEvent, signCommandEvent, type RemoteCommand } from './messages';
import { createReplayCache, markCommandProcessed } from './replay-cache';
import { validateRemoteAck, validateRemoteCommand } from './validation';

const SECRET = 'kat-secret-0123456789abcdef0123456789';
const NOW = 1700000000;
const key = generateSecretKey();

const fields = {
  sessionId: 's-1', commandId: 'cmd_abcdefghijkl', seq: 7, action: 'play', createdAt: NOW, expiresAt: NOW + 10,
  senderDeviceId: 'dev-browser-001', targetDeviceId: 'dev-mobile-001', sessionSecret: SECRET
};

describe('authentication codes', () => {
  it('match the codes openssl made for a command and an acknowledgement text', async () => {
    // printf '%s' TEXT | openssl dgst -sha256 -hmac kat-secret-0123456789abcdef0123456789
    expect(await computeAuthCode(SECRET, '1|velmar|remote-control|s-1|cmd_abcdefghijkl|7|play|1700000000|1700000010|dev-browser-001|dev-mobile-001'))
      .toBe('22702948cea0424917004989d2a99e2995350cddf48150fa0d3fe7c9461ee21f');
    expect((await buildRemoteCommand(fields)).auth).toBe('22702948cea0424917004989d2a99e2995350cddf48150fa0d3fe7c9461ee21f');
    const ack = { ...fields, commandAction: 'play', createdAt: NOW + 1, expiresAt: NOW + 11, senderDeviceId: 'dev-mobile-001', targetDeviceId: 'dev-browser-001' };
    expect((await buildRemoteAck({ ...ack, status: 'ignored', reason: 'Command already processed' })).auth)
      .toBe('9e2a36ef5a1c891c2be16d074ba5794634e48201f75b8d9c423c9b499f2c29dd');
    // no reason: the last field is empty, and the key is left out of the content
    const executed = await buildRemoteAck({ ...ack, status: 'executed' });
    expect(executed.auth).toBe('2a3fc5c546385ba3e23e7c69e895d8a1ab60094644100c677872a09a9b5e5739');
    expect('reason' in executed).toBe(false);
  });

  it('orders the content keys and signs the events as both ends expect', async () => {
    const command = await buildRemoteCommand(fields);
    expect(Object.keys(command)).toEqual(['v', 'app', 'feature', 'sessionId', 'commandId', 'seq', 'action', 'createdAt', 'expiresAt', 'senderDeviceId', 'targetDeviceId', 'auth']);
    const event = signCommandEvent(command, key);
    expect(verifyEvent(event)).toBe(true);
    expect(event).toMatchObject({ kind: 20042, created_at: NOW, tags: [['t', 'velmar'], ['d', 's-1'], ['expiration', String(NOW + 10)]] });
    const ack = await buildRemoteAck({ ...fields, commandAction: 'play', status: 'error', reason: 'boom' });
    expect(Object.keys(ack).at(-1)).toBe('reason');
    expect(signAckEvent(ack, key).tags).toEqual([['t', 'velmar'], ['d', 's-1'], ['e', 'cmd_abcdefghijkl'], ['expiration', String(NOW + 10)]]);
  });

  it('refuses to build an action outside play, pause and next', async () => {
    await expect(buildRemoteCommand({ ...fields, action: 'stop' })).rejects.toMatchObject({ code: 'ignored', message: 'Unsupported action: stop' });
  });
});

/** A command event with some content fields or event fields changed after signing the code. */
async function received(change: Partial<Record<keyof RemoteCommand, unknown>> = {}, eventChange: object = {}, rebuild = false) {
  const built = await buildRemoteCommand(fields);
  let command: Record<string, unknown> = { ...built, ...change };
  if (rebuild) {
    // re-signed with the right secret over the changed fields: only the named check can fail
    const { auth: _auth, ...rest } = command;
    command = { ...rest, auth: await computeAuthCode(SECRET, Object.values(rest).join('|')) };
  }
  return { command, event: { ...signCommandEvent(built, key), content: JSON.stringify(command), ...eventChange } };
}

const check = (cache = createReplayCache()) => ({ sessionId: 's-1', targetDeviceId: 'dev-mobile-001', sessionSecret: SECRET, now: NOW, cache });

describe('validateRemoteCommand', () => {
  const cases: Array<[string, Partial<Record<keyof RemoteCommand, unknown>>, object, string]> = [
    ['kind', {}, { kind: 20043 }, 'Unexpected command kind'],
    ['no d tag', {}, { tags: [['t', 'velmar']] }, 'Missing d tag'],
    ['d tag of another session', {}, { tags: [['t', 'velmar'], ['d', 's-2']] }, 'Session mismatch'],
    ['v as the text "1"', { v: '1' }, {}, 'Unsupported command version'],
    ['v 2', { v: 2 }, {}, 'Unsupported command version'],
    ['app', { app: 'other' }, {}, 'Unexpected app'],
    ['feature', { feature: 'sync' }, {}, 'Unexpected feature'],
    ['sessionId', { sessionId: 's-2' }, {}, 'Session mismatch'],
    ['target', { targetDeviceId: 'dev-mobile-002' }, {}, 'Target mismatch'],
    ['createdAt 6 s ahead', { createdAt: NOW + 6 }, {}, 'Command from future'],
    ['createdAt as text', { createdAt: String(NOW) }, {}, 'Command from future'],
    ['received at its expiresAt second', { expiresAt: NOW }, {}, 'Command expired'],
    ['auth of another field', { seq: 8 }, {}, 'Invalid auth'],
    ['auth not hex', { auth: 'x'.repeat(64) }, {}, 'Invalid auth'],
    ['auth missing', { auth: undefined }, {}, 'Invalid auth']
  ];
  for (const [name, change, eventChange, message] of cases) {
    it(`rejects ${name}: "${message}"`, async () => {
      const { command, event } = await received(change, eventChange);
      await expect(validateRemoteCommand(parseRemoteCommand(event), event, check())).rejects.toMatchObject({ code: 'ignored', message });
    });
  }

  it('rejects an action stop that carries a valid code, naming it', async () => {
    const { event } = await received({ action: 'stop' }, {}, true);
    await expect(validateRemoteCommand(parseRemoteCommand(event), event, check())).rejects.toMatchObject({ message: 'Unsupported action: stop' });
  });

  it('accepts a command 5 s ahead and one second before its expiry', async () => {
    for (const change of [{ createdAt: NOW + 5, expiresAt: NOW + 15 }, { createdAt: NOW - 9, expiresAt: NOW + 1 }]) {
      const { event } = await received(change, {}, true);
      await expect(validateRemoteCommand(parseRemoteCommand(event), event, check())).resolves.toMatchObject(change);
    }
  });

  it('after seq 4 of a sender, refuses its seq 3 whatever the id; other senders are apart', async () => {
    const cache = createReplayCache();
    const four = await received({ seq: 4, commandId: 'cmd_four00000000' }, {}, true);
    await validateRemoteCommand(parseRemoteCommand(four.event), four.event, check(cache));
    markCommandProcessed(cache, four.command);
    for (const [change, message] of [
      [{ seq: 3, commandId: 'cmd_three0000000' }, 'Command already processed'],
      [{ seq: 4, commandId: 'cmd_other0000000' }, 'Command already processed'],
      [{ seq: 9, commandId: 'cmd_four00000000' }, 'Command already processed']
    ] as const) {
      const { event } = await received(change, {}, true);
      await expect(validateRemoteCommand(parseRemoteCommand(event), event, check(cache))).rejects.toMatchObject({ message });
    }
    const other = await received({ seq: 1, senderDeviceId: 'dev-browser-002', commandId: 'cmd_another00000' }, {}, true);
    await expect(validateRemoteCommand(parseRemoteCommand(other.event), other.event, check(cache))).resolves.toBeTruthy();
  });

  it('a command and an ack built with another secret fail with "Invalid auth"', async () => {
    const { event } = await received();
    await expect(validateRemoteCommand(parseRemoteCommand(event), event, { ...check(), sessionSecret: SECRET + '!' })).rejects.toMatchObject({ message: 'Invalid auth' });
    const ack = await buildRemoteAck({ ...fields, commandAction: 'play', status: 'executed', senderDeviceId: 'dev-mobile-001', targetDeviceId: 'dev-browser-001', sessionSecret: 'another-secret-0123456789abcdef012' });
    await expect(validateRemoteAck(ack, signAckEvent(ack, key), ackCheck())).rejects.toMatchObject({ message: 'Invalid auth' });
  });

  it('fails in the parse, before any check, on content that is not JSON', () => {
    expect(() => parseRemoteCommand({ content: 'not json' })).toThrow(SyntaxError);
    expect(() => parseRemoteCommand({ content: 'null' })).toThrow('Command content is not a JSON object');
  });
});

describe('markCommandProcessed', () => {
  it('keeps the greater sequence number when an older copy is recorded later', () => {
    let clock = 0;
    const cache = createReplayCache({ now: () => clock });
    markCommandProcessed(cache, { commandId: 'cmd_b', seq: 5, senderDeviceId: 'd' });
    markCommandProcessed(cache, { commandId: 'cmd_a', seq: 3, senderDeviceId: 'd' });
    expect(cache.lastSeqBySenderDeviceId.get('d')).toBe(5);
    clock = 300001;
    markCommandProcessed(cache, { commandId: 'cmd_c', seq: 6, senderDeviceId: 'd' });
    expect([...cache.processedCommandIds]).toEqual(['cmd_c']); // the others aged out
    expect(cache.lastSeqBySenderDeviceId.get('d')).toBe(6);
  });
});

const ackCheck = () => ({ sessionId: 's-1', targetDeviceId: 'dev-browser-001', sessionSecret: SECRET, now: NOW, commandId: 'cmd_abcdefghijkl' });

describe('validateRemoteAck', () => {
  const base = { ...fields, commandAction: 'play', status: 'executed' as const, senderDeviceId: 'dev-mobile-001', targetDeviceId: 'dev-browser-001' };
  const cases: Array<[string, Record<string, unknown>, object, string]> = [
    ['kind', {}, { kind: 20042 }, 'Unexpected ack kind'],
    ['no d tag', {}, { tags: [] }, 'Missing d tag'],
    ['v as text', { v: '1' }, {}, 'Unsupported command version'],
    ['target', { targetDeviceId: 'dev-browser-002' }, {}, 'Target mismatch'],
    ['another command id', { commandId: 'cmd_zzzzzzzzzzzz' }, {}, 'Ack command mismatch'],
    ['from the future', { createdAt: NOW + 6 }, {}, 'Ack from future'],
    ['expired', { expiresAt: NOW }, {}, 'Ack expired'],
    ['status', { status: 'done' }, {}, 'Unsupported ack status'],
    ['changed reason', { reason: 'forged' }, {}, 'Invalid auth']
  ];
  for (const [name, change, eventChange, message] of cases) {
    it(`rejects ${name}: "${message}"`, async () => {
      const ack = await buildRemoteAck(base);
      const event = { ...signAckEvent(ack, key), ...eventChange };
      await expect(validateRemoteAck({ ...ack, ...change }, event, ackCheck())).rejects.toMatchObject({ code: 'ignored', message });
    });
  }

  it('accepts the pending command\'s ack in every status', async () => {
    for (const status of ['received', 'executed', 'ignored', 'error'] as const) {
      const ack = await buildRemoteAck({ ...base, status });
      await expect(validateRemoteAck(ack, signAckEvent(ack, key), ackCheck())).resolves.toMatchObject({ status });
    }
  });
});
