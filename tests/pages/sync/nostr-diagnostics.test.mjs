// The relay diagnostics page in Chromium against loopback relays: a real one, and small ones that
// misbehave on purpose. One run holds the real two-minute keepalive; the relays run at once.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { APP_DIR, openPage, servePages } from '../lib/browser.mjs';
import { startLocalRelay } from '../../nostr/local-relay.mjs';
import { startFaultRelay, startSilentServer } from '../../nostr/fault-relay.mjs';

const site = servePages(APP_DIR);

// The secret store of the fake host, kept in sessionStorage so that it outlives a reload.
function fakeSecretStore() {
  const read = () => JSON.parse(sessionStorage.getItem('fake-secret-store') || '{}');
  const write = (all) => sessionStorage.setItem('fake-secret-store', JSON.stringify(all));
  const host = window.__VELMAR_FAKE_HOST__;
  host.handle('plugin:secret-store|store', ({ account, secret }) => (write({ ...read(), [account]: secret }), null));
  host.handle('plugin:secret-store|lookup', ({ account }) => read()[account] ?? null);
  host.handle('plugin:secret-store|clear', ({ account }) => {
    const all = read();
    delete all[account];
    write(all);
    return null;
  });
}

async function openDiagnostics(relayUrls) {
  const opened = await openPage(site.browser, { permissions: ['clipboard-read', 'clipboard-write'] });
  await opened.context.addInitScript(fakeSecretStore);
  await opened.context.addInitScript((urls) => localStorage.setItem('nostr-diag-relays', JSON.stringify(urls)), relayUrls);
  await opened.page.goto(site.server.url + '/diagnostics/nostr-tesla');
  await opened.page.getByTestId('diag-npub').waitFor();
  return opened;
}

const card = (page, url) => page.locator(`[data-testid="diag-relay-card"][data-url="${url}"]`);
const rowText = (page, url, row) => card(page, url).getByTestId(row).innerText();
const payloadTexts = (page, url) => card(page, url).getByTestId('diag-payload').allInnerTexts();
const messageTypes = (page, url) => card(page, url).getByTestId('diag-message').evaluateAll((els) => els.map((e) => e.dataset.type));
const relayStatus = (page, url, status) =>
  page.waitForFunction(([u, s]) => document.querySelector(`[data-testid="diag-relay-card"][data-url="${u}"]`)?.dataset.status === s, [url, status], { timeout: 60000 });
const storedKey = (page) => page.evaluate(() => JSON.parse(sessionStorage.getItem('fake-secret-store') || '{}')['nostr-diag-sk'] ?? null);

describe('relay diagnostics page', { concurrency: true }, () => {
  const relays = {};
  before(async () => {
    relays.healthy = await startLocalRelay();
    relays.sizeLimit = await startFaultRelay({ maxMessageBytes: 16384 });
    // no OK for the request, nor for presence events after the first: the presence step passes,
    // the first keepalive ping does not
    let presences = 0;
    relays.noOk = await startFaultRelay({
      noOkFor: (e) => (e.kind === 24133 && e.tags.some((t) => t[1] === 'remote-test')) || (e.kind === 24136 && ++presences > 1)
    });
    relays.closed = await startFaultRelay({ closeBeforeEose: 'restricted: members only' });
    relays.noEose = await startFaultRelay({ noEose: true });
    relays.auth = await startFaultRelay({ authChallenge: 'diag-challenge-42', notice: '<img src=x onerror="window.__relayHtml=1">hello' });
    relays.silent = await startSilentServer();
    relays.single = await startLocalRelay();
  });
  after(async () => {
    for (const relay of Object.values(relays)) await relay.stop();
  });

  it('runs every step on each relay at once, with the real 2-minute keepalive, and copies the report', { timeout: 240000 }, async () => {
    const urls = ['healthy', 'sizeLimit', 'noOk', 'closed', 'noEose', 'auth', 'silent'].map((name) => relays[name].url);
    const { context, page, errors } = await openDiagnostics(urls);
    // nothing connects before "Run All Tests"
    assert.equal(await page.getByTestId('diag-relay-card').count(), 0);
    for (const name of ['healthy', 'sizeLimit', 'noOk', 'closed', 'noEose', 'auth', 'silent']) assert.equal(relays[name].connections, 0, name);

    await page.getByTestId('diag-run').click();
    assert.match(await page.getByTestId('diag-run').innerText(), /Running\.\.\./);
    assert.equal(await page.getByTestId('diag-run').isDisabled(), true);
    await page.getByTestId('diag-stop').waitFor();
    await card(page, urls[0]).getByTestId('diag-badge').filter({ hasText: 'Running' }).waitFor();

    // the failures that end a relay's run early
    await relayStatus(page, relays.closed.url, 'fail');
    assert.match(await rowText(page, relays.closed.url, 'diag-subscribe'), /❌.*subscription closed before EOSE: restricted: members only/);
    await relayStatus(page, relays.silent.url, 'fail');
    await relayStatus(page, relays.noEose.url, 'fail');
    assert.match(await rowText(page, relays.noEose.url, 'diag-subscribe'), /❌.*subscribe timed out after 15000ms/);
    assert.match(await rowText(page, relays.silent.url, 'diag-connect'), /❌.*connect timed out after 10000ms/);
    assert.equal(await rowText(page, relays.silent.url, 'diag-subscribe'), 'Subscribe\t#p filter');

    // the whole run: the longest relay holds its keepalive for 120 s
    await page.getByTestId('diag-summary').waitFor({ timeout: 200000 });
    assert.equal(await page.getByTestId('diag-stop').count(), 0);
    const badges = Object.fromEntries(await Promise.all(Object.entries(relays).filter(([n]) => n !== 'single').map(async ([n, r]) => [n, await card(page, r.url).getByTestId('diag-badge').innerText()])));
    const cards = (await page.getByTestId('diag-relay-card').allInnerTexts()).join('\n---\n');
    assert.deepEqual(badges, { healthy: 'PASS', sizeLimit: 'FAIL', noOk: 'FAIL', closed: 'FAIL', noEose: 'FAIL', auth: 'PASS', silent: 'FAIL' }, cards);
    assert.equal(await page.getByTestId('diag-summary').innerText(), '2/7 relays passed');
    assert.match(await page.getByTestId('diag-summary').getAttribute('class'), /text-warning/);

    // a healthy relay: every row, the keepalive held for its two minutes
    const healthy = relays.healthy.url;
    assert.match(await rowText(page, healthy, 'diag-connect'), /✅ \d+ms/);
    assert.match(await rowText(page, healthy, 'diag-subscribe'), /✅ #p filter \d+ms|#p filter ✅ \d+ms/);
    assert.match(await rowText(page, healthy, 'diag-request'), /24133 ✅ \d+ms [0-9a-f]{8}/);
    assert.match(await rowText(page, healthy, 'diag-response'), /24134 ✅ RTT \d+ms [0-9a-f]{8}/);
    assert.match(await rowText(page, healthy, 'diag-presence'), /24136 ✅ \d+ms/);
    assert.deepEqual((await payloadTexts(page, healthy)).map((t) => t.replace(/\d+ms/, 'Nms').trim()), ['1KB ✅ Nms', '8KB ✅ Nms', '16KB ✅ Nms', '32KB ✅ Nms']);
    assert.match(await rowText(page, healthy, 'diag-keepalive'), /✅ 120s \/ 120s · 0 drops/);

    // a relay refusing more than 16384 bytes
    const sizes = await payloadTexts(page, relays.sizeLimit.url);
    assert.match(sizes[0], /^1KB ✅ \d+ms/);
    assert.match(sizes[1], /^8KB ✅ \d+ms/);
    assert.match(sizes[2], /^16KB ❌ .*invalid: event too large/);
    assert.match(sizes[3], /^32KB ❌ skipped: previous size failed/);
    assert.match(await rowText(page, relays.sizeLimit.url, 'diag-keepalive'), /✅ 120s \/ 120s · 0 drops/);

    // a relay that sends no OK: the step fails on the page's own timeout, the run goes on
    assert.match(await rowText(page, relays.noOk.url, 'diag-request'), /24133 ❌ [0-9a-f]{8} request publish timed out after 15000ms/);
    assert.match(await rowText(page, relays.noOk.url, 'diag-response'), /24134 ✅ RTT \d+ms/);
    assert.match(await rowText(page, relays.noOk.url, 'diag-keepalive'), /❌ \d+s \/ 120s · 1 drops disconnected 1 time\(s\)/);

    // an AUTH challenge answered and recorded; the relay's notice shown as text, never as markup
    const authTypes = await messageTypes(page, relays.auth.url);
    assert.ok(authTypes.includes('AUTH') && authTypes.includes('NOTICE') && authTypes.includes('EOSE'), authTypes.join(','));
    assert.equal(relays.auth.auths.length, 1);
    await card(page, relays.auth.url).getByTestId('diag-messages').locator('summary').click();
    assert.match(await card(page, relays.auth.url).getByTestId('diag-messages').locator('summary').innerText(), /^Messages \(\d+\)$/);
    const notice = card(page, relays.auth.url).locator('[data-testid="diag-message"][data-type="NOTICE"]');
    assert.match(await notice.innerText(), /<img src=x onerror="window.__relayHtml=1">hello/);
    assert.equal(await page.locator('[data-testid="nostr-diagnostics-page"] img').count(), 0);
    assert.equal(await page.evaluate(() => window.__relayHtml), undefined);

    // the report
    await page.getByTestId('diag-copy-report').click();
    await page.getByTestId('diag-copy-report').filter({ hasText: 'Copied!' }).waitFor();
    const report = JSON.parse(await page.evaluate(() => navigator.clipboard.readText()));
    assert.deepEqual(Object.keys(report), ['timestamp', 'browser', 'session_pubkey', 'session_npub', 'relays']);
    assert.equal(report.session_npub, await page.getByTestId('diag-npub').innerText());
    assert.deepEqual(Object.keys(report.relays), urls);
    const entry = report.relays[healthy];
    assert.deepEqual(Object.keys(entry), ['status', 'connect', 'subscribe', 'request', 'response', 'presence', 'payloads', 'keepalive', 'messages']);
    assert.deepEqual(Object.keys(entry.response), ['ok', 'event_id', 'round_trip_ms']);
    assert.deepEqual(entry.keepalive, { ok: true, duration_s: 120, disconnects: 0 });
    assert.equal(report.relays[relays.sizeLimit.url].payloads[3].error, 'skipped: previous size failed');
    assert.deepEqual(errors, []);
    await context.close();
  });

  it('Stop during the keepalive ends it "aborted"; Clear Keys gives the next run a fresh key, stored only when the page opens again', { timeout: 120000 }, async () => {
    const url = relays.single.url;
    const { context, page } = await openDiagnostics([url]);
    const firstKey = await storedKey(page);
    assert.match(firstKey, /^[0-9a-f]{64}$/);
    const firstNpub = await page.getByTestId('diag-npub').innerText();
    assert.equal(await page.getByTestId('diag-nsec').innerText(), '•'.repeat(20));
    await page.getByTestId('diag-show-nsec').click();
    assert.match(await page.getByTestId('diag-nsec').innerText(), /^nsec1/);
    assert.equal(await page.getByTestId('diag-show-nsec').innerText(), 'Hide');

    await page.getByTestId('diag-clear-keys').click();
    await page.waitForFunction((before) => document.querySelector('[data-testid="diag-npub"]').textContent !== before, firstNpub);
    assert.equal(await storedKey(page), null);
    const freshNpub = await page.getByTestId('diag-npub').innerText();

    await page.getByTestId('diag-run').click();
    // the keepalive is running once the last payload has passed
    await card(page, url).locator('[data-testid="diag-payload"][data-size="32768"]').filter({ hasText: '✅' }).waitFor({ timeout: 30000 });
    await page.getByTestId('diag-stop').click();
    await relayStatus(page, url, 'fail');
    assert.match(await rowText(page, url, 'diag-keepalive'), /❌ \d+s \/ 120s · 0 drops aborted/);
    await page.getByTestId('diag-summary').waitFor();
    assert.equal(await page.getByTestId('diag-summary').innerText(), '0/1 relays passed');
    assert.match(await page.getByTestId('diag-summary').getAttribute('class'), /text-error/);
    // the run used the fresh key: the relay saw events of its public key
    const { nip19 } = await import('nostr-tools');
    const freshHex = nip19.decode(freshNpub).data;
    assert.ok(relays.single.events.length > 0 && relays.single.events.every((e) => e.pubkey === freshHex));

    await page.reload();
    await page.getByTestId('diag-npub').waitFor();
    const reopened = await page.getByTestId('diag-npub').innerText();
    assert.notEqual(reopened, freshNpub);
    assert.notEqual(reopened, firstNpub);
    assert.match(await storedKey(page), /^[0-9a-f]{64}$/);
    await context.close();
  });
});
