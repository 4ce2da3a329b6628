// The program's own build against a loopback analytics collector.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { APP_DIR, openPage, servePages, waitForLanding } from './lib/browser.mjs';
import { startCollector } from './lib/collector.mjs';

// A project token of the service's shape: vendor prefix, underscore, 43 letters and digits.
const TOKEN = 'phc_' + 'Velmar0PageTest0Token0'.padEnd(43, 'x');

// The analytics client drops the events of browsers that look automated (a headless user agent,
// navigator.webdriver); these pages present themselves as an ordinary browser.
const USER_AGENT = 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Velmar-page-test';

const site = servePages(APP_DIR);

async function openAsOrdinaryBrowser(host) {
  const opened = await openPage(site.browser, { userAgent: USER_AGENT, host });
  await opened.context.addInitScript(() => Object.defineProperty(Navigator.prototype, 'webdriver', { get: () => false }));
  return opened;
}

// A script of the build that holds the analytics library (told by one of its own option names).
const isAnalyticsLibrary = (path) => readFileSync(join(APP_DIR, path), 'utf8').includes('capture_pageview');

async function waitFor(check, timeoutMs) {
  const end = Date.now() + timeoutMs;
  while (Date.now() < end) {
    if (check()) return true;
    await new Promise((r) => setTimeout(r, 100));
  }
  return check();
}

describe('analytics', () => {
  it('the start of the interface sends "app_launched" once, marked as test mode, without the address query', async () => {
    const collector = await startCollector();
    const { context, page } = await openAsOrdinaryBrowser({ testMark: { analytics: { apiHost: collector.url, token: TOKEN } } });
    const scripts = [];
    page.on('request', (request) => request.url().startsWith(site.server.url) && request.url().endsWith('.js') && scripts.push(new URL(request.url()).pathname));
    await page.goto(site.server.url + '/?src=http%3A%2F%2F10.0.0.2%3A41235%2Fdownload%2Fdb');
    await waitForLanding(page, '/app/welcome/desktop');
    const launched = () => collector.events.filter((e) => e.event === 'app_launched');
    assert.ok(await waitFor(() => launched().length > 0, 15000), `no app_launched among ${JSON.stringify(collector.requests)}`);
    // An uncaught error after the landing leaves as an exception event through the same queue,
    // behind everything queued before it: once it has arrived, a second launch event would have.
    await page.evaluate(() => setTimeout(() => { throw new Error('after the landing'); }));
    const marker = () => collector.events.some((e) => e.event === '$exception' && JSON.stringify(e.properties).includes('after the landing'));
    assert.ok(await waitFor(marker, 15000), `no exception event among ${JSON.stringify(collector.events.map((e) => e.event))}`);
    assert.equal(launched().length, 1);
    assert.equal(scripts.filter(isAnalyticsLibrary).length, 1, 'the analytics library is told apart from the other scripts');
    assert.equal(launched()[0].properties.isTestMode, true);
    assert.equal(launched()[0].properties.$current_url, site.server.url + '/app/welcome/desktop');
    const leaks = collector.events.flatMap((e) => Object.entries(e.properties || {}).filter(([, v]) => JSON.stringify(v).includes('10.0.0.2')).map(([k]) => e.event + ':' + k));
    assert.deepEqual(leaks, []);
    await context.close();
    await collector.close();
  });

  it('an exception leaves with the failure\'s message, without the paths and addresses it named', async () => {
    const collector = await startCollector();
    // The native side rejects with its AppError object; its message names a home folder and a LAN host.
    const appError = { message: 'forbidden path: /home/ann/.local/share/velmar (share //nas/music at 192.168.1.20:445)', source: 'velmar-native', context: 'fs' };
    const { context, page } = await openAsOrdinaryBrowser({
      testMark: { analytics: { apiHost: collector.url, token: TOKEN } },
      failures: { 'plugin:path|resolve_directory': appError }
    });
    await page.goto(site.server.url + '/');
    await page.getByTestId('welcome-desktop').waitFor();
    const exceptions = () => collector.events.filter((e) => e.event === '$exception' && e.properties.context === 'native.boot');
    assert.ok(await waitFor(() => exceptions().length > 0, 15000), `no native.boot exception among ${JSON.stringify(collector.events.map((e) => e.event))}`);
    const [exception] = exceptions();
    assert.equal(exception.properties.$exception_list[0].value, 'forbidden path: <path> (share <address> at <address>)');
    const sent = JSON.stringify(collector.events);
    for (const leak of ['/home/ann', '192.168.1.20', '//nas/music', '[object Object]']) assert.equal(sent.includes(leak), false, leak);
    await context.close();
    await collector.close();
  });

  it('without a project token no request reaches the collector', async () => {
    const collector = await startCollector();
    const { context, page, errors } = await openAsOrdinaryBrowser({ testMark: { analytics: { apiHost: collector.url, token: '' } } });
    const outside = [];
    const scripts = [];
    page.on('request', (request) => {
      if (!request.url().startsWith(site.server.url)) outside.push(request.url());
      else if (request.url().endsWith('.js')) scripts.push(new URL(request.url()).pathname);
    });
    await page.goto(site.server.url + '/');
    await waitForLanding(page, '/app/welcome/desktop');
    // Without a token the client's code is never loaded (with one, it loads as the page starts),
    // so nothing can be sent later either.
    assert.deepEqual(scripts.filter(isAnalyticsLibrary), []);
    assert.deepEqual(collector.requests, []);
    assert.deepEqual(outside, []);
    assert.deepEqual(errors, []);
    await context.close();
    await collector.close();
  });
});
