// Remote control in the real program: the sender page against a local relay and a receiver
// stand-in on Node, all inside a network namespace that has nothing but loopback, so no request
// can reach a public relay. The keys and the session secret live in a real keyring.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { insideNamespace } from './lib/private-lan.mjs';

const repo = fileURLToPath(new URL('../../', import.meta.url));

if (await insideNamespace(import.meta.url, { name: 'remote control, in a loopback-only network namespace', timeout: 300000, mark: 'VELMAR_LOOPBACK_NETNS', setup: 'ip link set lo up' })) {
  const { runnerImport } = await import('vite');
  const { startDesktop, freshProfile } = await import('./lib/desktop.mjs');
  const { launch } = await import('./lib/webdriver.mjs');
  const { startKeyring } = await import('./lib/keyring.mjs');
  const { startLocalRelay } = await import('../nostr/local-relay.mjs');
  const { interfaceAliases } = await import('./lib/interface-bundle.mjs');
  const { module: standIn } = await runnerImport(fileURLToPath(new URL('../nostr/receiver-stand-in.ts', import.meta.url)), { root: repo, configFile: false, logLevel: 'warn', resolve: { alias: interfaceAliases() } });

  let desktop, profile, keyring, app, relay;
  const testId = (id) => `[data-testid="${id}"]`;
  const textOf = (id) => app.exec(`return document.querySelector('${testId(id)}')?.textContent ?? null`);
  const waitText = (id, expected, timeoutMs = 20000) =>
    app.waitFor(`return document.querySelector('${testId(id)}')?.textContent === ${JSON.stringify(expected)}`, timeoutMs);
  const click = async (id) => app.click(await app.findCss(testId(id)));
  async function until(check, what, timeoutMs = 10000) {
    const end = Date.now() + timeoutMs;
    while (!check()) {
      if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
      await new Promise((r) => setTimeout(r, 20));
    }
  }
  const secretTool = (account) => {
    try {
      return execFileSync('secret-tool', ['lookup', 'account', account], { env: { ...desktop.env, ...profile }, encoding: 'utf8' });
    } catch {
      return null;
    }
  };

  before(async () => {
    assert.deepEqual(execFileSync('ip', ['-o', 'link', 'show'], { encoding: 'utf8' }).trim().split('\n').map((l) => l.split(':')[1].trim()), ['lo']);
    relay = await startLocalRelay();
    desktop = await startDesktop();
    profile = freshProfile(desktop);
    keyring = startKeyring({ ...desktop.env, ...profile });
    await keyring.ready;
    app = await launch(desktop, profile);
    await app.waitForLanding();
    await app.exec('localStorage.setItem("remote-control-relays", JSON.stringify([arguments[0]]))', relay.url);
    await app.navigate('velmar-app://localhost/app/remote-control');
    await app.waitForLanding('/app/remote-control');
    await waitText('remote-status', 'Not paired');
  });

  after(async () => {
    await app?.close();
    keyring?.stop();
    await desktop?.stop();
    await relay?.stop();
  });

  test('unpaired, the page connects nowhere; paired, only the paired receiver\'s answer counts; the keys are in the keyring', { timeout: 120000 }, async () => {
    // unpaired: nothing reached the relay while the page was up
    assert.equal(await textOf('remote-last-error'), '-');
    assert.equal(await app.exec(`return document.querySelector('${testId('btn-remote-play')}').disabled`), true);
    assert.equal(relay.connections, 0);

    // pairing with the receiver's npub
    const keys = standIn.receiverKeys();
    await app.exec(`const input = document.querySelector('${testId('remote-receiver-key')}'); input.value = arguments[0]; input.dispatchEvent(new Event('input', { bubbles: true }));`, keys.npub);
    await click('btn-remote-pair');
    await waitText('remote-status', 'connected');
    assert.equal(await textOf('remote-relays'), relay.url);
    const pairingText = await app.exec(`return document.querySelector('${testId('remote-pairing-text')}').value`);
    const pairing = JSON.parse(pairingText);
    assert.equal(await textOf('remote-session-id'), pairing.sessionId);

    // a stand-in that answers with the right code, signed by a stranger's key: no answer taken
    const stranger = await standIn.startReceiverStandIn({ pairingText, keys, signWith: standIn.receiverKeys().secretKey });
    await until(() => relay.subscriptionsOfKind(20042) === 1, 'the stand-in\'s subscription');
    await click('btn-remote-play');
    await waitText('remote-status', 'timeout', 20000);
    assert.equal(await textOf('remote-last-error'), 'Ack timeout after 5000ms');
    assert.deepEqual(stranger.calls, ['play']);
    assert.ok(stranger.states.some((s) => s.lastAck?.status === 'executed'), 'the stranger did answer');
    assert.equal(await textOf('remote-last-ack'), '-');
    await stranger.stop();

    // the paired receiver
    const receiver = await standIn.startReceiverStandIn({ pairingText, keys });
    await until(() => relay.subscriptionsOfKind(20042) === 1, 'the receiver\'s subscription');
    await click('btn-remote-next');
    await waitText('remote-status', 'acked');
    const [commandId, action] = (await textOf('remote-last-sent')).split(' ');
    assert.equal(action, 'next');
    assert.equal(await textOf('remote-last-ack'), `${commandId} executed`);
    assert.equal(await textOf('remote-last-error'), '-');
    assert.deepEqual(receiver.calls, ['next']);
    await receiver.stop();

    // Every relay drops: a command is refused at once, never "sent" into nothing to time out later.
    await relay.stop();
    await waitText('remote-relays', '-');
    await app.exec('window.__statuses = []; new MutationObserver(() => window.__statuses.push(document.querySelector(\'[data-testid="remote-status"]\').textContent)).observe(document.querySelector(\'[data-testid="remote-status"]\'), { childList: true, characterData: true, subtree: true })');
    await click('btn-remote-play');
    await waitText('remote-last-error', 'Nostr transport not connected.');
    assert.equal(await textOf('remote-status'), 'error');
    assert.deepEqual(await app.exec('return window.__statuses'), ['error']);

    // the keys and the secret are in the keyring, and nowhere in localStorage or the log
    const identity = secretTool('velmar-remote-control-identity:dev-browser-001');
    assert.match(identity ?? '', /^[0-9a-f]{64}$/);
    assert.equal(secretTool(`velmar-remote-control-secret:${pairing.sessionId}`), pairing.sessionSecret);
    const stored = await app.exec('const all = {}; for (let i = 0; i < localStorage.length; i++) all[localStorage.key(i)] = localStorage.getItem(localStorage.key(i)); return all;');
    const everything = JSON.stringify(stored);
    assert.ok(everything.includes(pairing.sessionId), 'the pairing is kept');
    assert.equal(everything.includes(identity), false);
    assert.equal(everything.includes(pairing.sessionSecret), false);
    assert.equal(Object.keys(stored).some((k) => k.startsWith('velmar-remote-control-identity')), false);
    assert.equal((await app.output()).includes(pairing.sessionSecret), false);

    // unpairing forgets the session and its secret
    await click('btn-remote-unpair');
    await waitText('remote-status', 'Not paired');
    assert.equal(secretTool(`velmar-remote-control-secret:${pairing.sessionId}`), null);
    assert.equal(await app.exec('return localStorage.getItem("remote-control-pairing")'), null);
  });
}
