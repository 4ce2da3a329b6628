#!/usr/bin/env node
// Remote control through a local relay on loopback, each figure beside a baseline of the same run:
//  1. a press of "Next" on the remote-control page (Chromium, the program's own build) until the
//     page reads "acked", answered by the real receiver session on Node, beside a bare nostr-tools
//     publish-and-answer round trip between two connections to the same relay;
//  2. one relay's diagnostic run without the keepalive, beside the sum of raw publish-to-receive
//     times of the same seven events on one connection.
//   node bench/remote/run.mjs [--runs 30]   (needs build/web: `npx vite build`)
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { loadavg } from 'node:os';
import { runnerImport } from 'vite';
import { launchBrowser, openPage } from '../../tests/pages/lib/browser.mjs';
import { startStaticServer } from '../../tests/pages/lib/static-server.mjs';
import { startLocalRelay } from '../../tests/nostr/local-relay.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const args = process.argv.slice(2);
const RUNS = args.includes('--runs') ? Number(args[args.indexOf('--runs') + 1]) : 30;
const { module: m } = await runnerImport(join(root, 'bench/remote/modules.ts'), { root, configFile: false, logLevel: 'warn' });

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const fmt = (xs) => `median ${median(xs).toFixed(1)} ms, first ${xs[0].toFixed(1)} ms, min ${Math.min(...xs).toFixed(1)} ms (n=${xs.length})`;
const until = async (check, what, ms = 15000) => {
  const end = Date.now() + ms;
  while (!check()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 5));
  }
};
const unix = () => Math.floor(Date.now() / 1000);

/** Two connections to the relay: one publishes a command and waits for the other's answer. */
async function bareRoundTrips(url) {
  const asker = await m.Relay.connect(url);
  const answerer = await m.Relay.connect(url);
  const askerKey = m.generateSecretKey();
  const answererKey = m.generateSecretKey();
  const session = `bench-${Date.now()}`;
  const tags = (extra = []) => [['t', 'velmar'], ['d', session], ...extra, ['expiration', String(unix() + 10)]];
  const waiting = new Map();
  // both subscriptions in place (their end of stored events seen) before the first command
  await Promise.all([
    new Promise((ready) =>
      answerer.subscribe([{ kinds: [20042], '#t': ['velmar'], '#d': [session], since: unix() - 30 }], {
        oneose: ready,
        onevent: (command) =>
          void answerer.publish(m.finalizeEvent({ kind: 20043, created_at: unix(), tags: tags([['e', command.id]]), content: `{"answer":"${command.id}"}` }, answererKey)).catch(() => {})
      })
    ),
    new Promise((ready) =>
      asker.subscribe([{ kinds: [20043], '#t': ['velmar'], '#d': [session], since: unix() - 30 }], {
        oneose: ready,
        onevent: (answer) => waiting.get(answer.tags.find((t) => t[0] === 'e')?.[1])?.()
      })
    )
  ]);
  const times = [];
  for (let i = 0; i < RUNS; i++) {
    const start = performance.now();
    const command = m.finalizeEvent({ kind: 20042, created_at: unix(), tags: tags(), content: `{"seq":${i}}` }, askerKey);
    const answered = new Promise((done) => waiting.set(command.id, done));
    asker.publish(command).catch(() => {});
    await answered;
    times.push(performance.now() - start);
  }
  asker.close();
  answerer.close();
  return times;
}

/** Presses "Next" on the page and measures until the page shows "acked" for that command. */
async function pressesToAcked(url) {
  const server = await startStaticServer(join(root, 'build/web'));
  const browser = await launchBrowser();
  try {
    const { page, context } = await openPage(browser, {});
    await context.addInitScript(() => {
      const secrets = new Map();
      const host = window.__VELMAR_FAKE_HOST__;
      host.handle('plugin:secret-store|store', ({ account, secret }) => (secrets.set(account, secret), null));
      host.handle('plugin:secret-store|lookup', ({ account }) => secrets.get(account) ?? null);
      host.handle('plugin:secret-store|clear', ({ account }) => (secrets.delete(account), null));
    });
    await context.addInitScript((relay) => localStorage.setItem('remote-control-relays', JSON.stringify([relay])), url);
    await page.goto(server.url + '/app/remote-control');
    const keys = m.receiverKeys();
    await page.getByTestId('remote-receiver-key').fill(keys.npub);
    await page.getByTestId('btn-remote-pair').click();
    await page.waitForFunction(() => document.querySelector('[data-testid="remote-status"]')?.textContent === 'connected');
    const pairingText = await page.getByTestId('remote-pairing-text').inputValue();
    const receiver = await m.startReceiverStandIn({ pairingText, keys });
    const times = [];
    for (let i = 0; i < RUNS; i++) {
      const ms = await page.evaluate(
        () =>
          new Promise((done, fail) => {
            const text = (id) => document.querySelector(`[data-testid="${id}"]`).textContent;
            const before = text('remote-last-sent');
            const observer = new MutationObserver(check);
            const timer = setTimeout(() => (observer.disconnect(), fail(new Error(`no ack: ${text('remote-status')} ${text('remote-last-error')}`))), 10000);
            let start;
            function check() {
              const sent = text('remote-last-sent');
              if (sent === before || text('remote-status') !== 'acked' || !text('remote-last-ack').startsWith(sent.split(' ')[0] + ' ')) return;
              observer.disconnect();
              clearTimeout(timer);
              done(performance.now() - start);
            }
            observer.observe(document.querySelector('[data-testid="remote-control-page"]'), { subtree: true, childList: true, characterData: true });
            start = performance.now();
            document.querySelector('[data-testid="btn-remote-next"]').click();
          })
      );
      times.push(ms);
    }
    await receiver.stop();
    if (receiver.calls.length !== RUNS) throw new Error(`the receiver ran ${receiver.calls.length} of ${RUNS} commands`);
    return times;
  } finally {
    await browser.close();
    await server.close();
  }
}

/** The same seven events the diagnostic sends, each published and awaited on one subscription. */
async function rawPublishToReceive(url) {
  const key = m.generateSecretKey();
  const pubkey = m.getPublicKey(key);
  const relay = await m.Relay.connect(url);
  const waiting = new Map();
  await new Promise((ready) =>
    relay.subscribe([{ kinds: [24133, 24134, 24136], '#p': [pubkey], since: unix() - 60 }], { onevent: (e) => waiting.get(e.id)?.(), oneose: ready })
  );
  const contents = ['velmar-diag-request-xxxxxxxx', 'velmar-diag-response-xxxxxxxx', 'velmar-diag-presence-xxxxxxxx', ...m.PAYLOAD_SIZES.map((n) => 'x'.repeat(n))];
  const kinds = [24133, 24134, 24136, 24133, 24133, 24133, 24133];
  let sum = 0;
  for (let i = 0; i < contents.length; i++) {
    const event = m.finalizeEvent({ kind: kinds[i], created_at: unix(), tags: [['p', pubkey]], content: contents[i] }, key);
    const start = performance.now();
    const back = new Promise((done) => waiting.set(event.id, done));
    await relay.publish(event);
    await back;
    sum += performance.now() - start;
  }
  relay.close();
  return sum;
}

async function diagnosticRuns(url) {
  const key = m.generateSecretKey();
  const pubkey = m.getPublicKey(key);
  const whole = [];
  const raw = [];
  for (let i = 0; i < Math.max(5, Math.round(RUNS / 3)); i++) {
    const start = performance.now();
    const result = await m.runRelayDiagnostic(url, key, pubkey, { keepaliveMs: 0 });
    whole.push(performance.now() - start);
    if (result.status !== 'pass') throw new Error(`the diagnostic failed: ${JSON.stringify(result)}`);
    raw.push(await rawPublishToReceive(url));
  }
  return { whole, raw };
}

const relay = await startLocalRelay();
try {
  const load = loadavg()[0].toFixed(1);
  const bare = await bareRoundTrips(relay.url);
  const presses = await pressesToAcked(relay.url);
  console.log(`REMOTE CONTROL BENCH | through one local relay on loopback (load average ${load})`);
  console.log(`  bare nostr-tools publish-and-answer (baseline) : ${fmt(bare)}`);
  console.log(`  "Next" pressed on the page until "acked"       : ${fmt(presses)}`);
  const { whole, raw } = await diagnosticRuns(relay.url);
  console.log('NOSTR DIAGNOSTICS BENCH | one relay, without the keepalive');
  console.log(`  sum of raw publish-to-receive, 7 events (baseline) : ${fmt(raw)}`);
  console.log(`  whole diagnostic run (connect, subscribe, 7 events): ${fmt(whole)}`);
} finally {
  await relay.stop();
}
