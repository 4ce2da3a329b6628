// The device-sync pages of the program's own build in Chromium with the fake native host: the
// synced devices page (and its debug view through the page harness), the welcome network scan in
// both languages, the desktop search page's four states, the QR page without a camera, and the
// import page's confirmation.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { APP_DIR, HARNESS_DIR, launchBrowser, openPage, waitForLanding } from '../lib/browser.mjs';
import { startStaticServer } from '../lib/static-server.mjs';
import { forwardHttp } from '../lib/forward.mjs';

let browser, app, harness, devices;
const DATA = '/home/listener/.local/share/org.velmar.app';
const SERVER_URL = 'http://10.200.0.1:41235/download/db';

// Loopback stand-ins for the home network: a media server's description and a desktop's document.
const MEDIA_SERVER_XML = `<?xml version="1.0"?><root xmlns="urn:schemas-upnp-org:device-1-0"><device>
<deviceType>urn:schemas-upnp-org:device:MediaServer:1</deviceType><friendlyName>Loopback DLNA</friendlyName><UDN>uuid:loopback-dlna</UDN>
</device></root>`;
const SYNC_DOCUMENT = { version: 66, export_date: '2024-01-01T00:00:00.000Z', total_albums: 1, total_tracks: 0, total_artists: 0, artists: [], albums: [{ albumId: 'album-00000001', title: 'One', libraryIds: [] }], tracks: [], playlists: [], playlistTracks: [], libraries: [] };
const requests = [];

before(async () => {
  browser = await launchBrowser();
  app = await startStaticServer(APP_DIR);
  harness = await startStaticServer(HARNESS_DIR);
  devices = http.createServer((req, res) => {
    requests.push(req.url);
    if (req.url === '/rootDesc.xml') return void res.writeHead(200, { 'content-type': 'text/xml' }).end(MEDIA_SERVER_XML);
    if (req.url.startsWith('/download/db')) return void res.writeHead(200, { 'content-type': 'application/json' }).end(JSON.stringify(SYNC_DOCUMENT));
    res.writeHead(404).end();
  });
  await new Promise((ok) => devices.listen(0, '127.0.0.1', ok));
});
after(async () => {
  await browser?.close();
  await app?.close();
  await harness?.close();
  await new Promise((ok) => devices.close(ok));
});
const devicesBase = () => `http://127.0.0.1:${devices.address().port}`;

/** The app folders, a file facility that only records, and export-server commands a test releases one by one. */
function desktopHost(dataFolder) {
  const host = window.__VELMAR_FAKE_HOST__;
  host.handle('plugin:path|resolve_directory', ({ path }) => (path ? `${dataFolder}/${path}` : dataFolder));
  host.handle('plugin:path|join', ({ paths }) => paths.join('/'));
  host.handle('plugin:fs|write_text_file', () => null);
  host.handle('plugin:fs|mkdir', () => null);
  host.handle('plugin:fs|exists', () => true);
  host.handle('stop_export_server', () => null);
  window.__starts = [];
  host.handle('start_export_server', () => new Promise((ok, fail) => window.__starts.push({ ok, fail })));
}
const answerStart = (page, answer) =>
  page.waitForFunction(() => window.__starts.length > 0).then(() => page.evaluate((a) => {
    const start = window.__starts.shift();
    if (a.fail) start.fail(a.fail);
    else start.ok(JSON.stringify({ code: a.code, url: a.url }));
  }, answer));
const text = (page, id) => page.getByTestId(id).innerText();
const waitText = (page, id, expected) =>
  page.waitForFunction(([i, e]) => document.querySelector(`[data-testid="${i}"]`)?.innerText.trim() === e, [id, expected], { timeout: 15000 });
const calls = (page, prefix) => page.evaluate((p) => window.__VELMAR_FAKE_HOST__.calls.filter((c) => c.cmd.startsWith(p)).map((c) => c.cmd), prefix);

describe('the synced devices page', () => {
  it('shows the server offline, then online with its code; Restart spins, gives a new code, and a failed one toasts', async () => {
    const { context, page, errors } = await openPage(browser);
    await context.addInitScript(desktopHost, DATA);
    const lines = [];
    page.on('console', (m) => lines.push(m.text()));
    await page.goto(app.url + '/app/libraries');
    await waitForLanding(page, '/app/libraries');
    await page.getByTestId('btn-synced-devices').click();
    await page.waitForURL((u) => u.pathname === '/app/libraries/devices');
    assert.equal(await page.getByTestId('page-header').locator('h1').innerText(), 'Synced Devices');
    // the automatic start waits on the native side: the page shows what the store holds
    await page.waitForFunction(() => window.__starts.length === 1);
    assert.equal(await text(page, 'server-status'), 'Server Offline');
    assert.match(await text(page, 'server-not-running'), /Server not running\s+Click Restart to start the sync server/);
    await answerStart(page, { code: '0042', url: SERVER_URL });
    await waitText(page, 'server-status', 'Server Online');
    assert.equal(await text(page, 'pairing-code'), '0042');
    assert.equal(await page.getByTestId('btn-toggle-debug').count(), 0);
    assert.equal(await page.getByTestId('server-dot').getAttribute('data-running'), 'true');

    await page.getByTestId('btn-restart-server').click();
    await waitText(page, 'server-status', 'Restarting...');
    const button = page.getByTestId('btn-restart-server');
    assert.equal(await button.isDisabled(), true);
    assert.match(await button.getAttribute('class'), /btn-disabled/);
    assert.match(await button.locator('svg').getAttribute('class'), /animate-spin/);
    await answerStart(page, { code: '7310', url: SERVER_URL });
    await waitText(page, 'server-status', 'Server Online');
    assert.equal(await text(page, 'pairing-code'), '7310');
    assert.match(await button.getAttribute('class'), /btn-outline/);
    // Restart stopped the running server and wrote the document before it started
    const order = (await calls(page, '')).filter((c) => c.endsWith('_export_server') || c === 'plugin:fs|write_text_file');
    assert.deepEqual(order, ['stop_export_server', 'start_export_server', 'stop_export_server', 'plugin:fs|write_text_file', 'start_export_server']);

    await button.click();
    await answerStart(page, { fail: 'Address already in use (os error 98)' });
    await page.getByText('UNNAMED OPERATION | Address already in use (os error 98)').waitFor();
    await waitText(page, 'server-status', 'Server Offline');
    await page.getByTestId('server-not-running').waitFor();
    assert.equal(lines.filter((l) => l.includes('SYNC SERVER | Search ready, starting server...')).length, 1);
    assert.deepEqual(errors, []);
    await context.close();
  });

  it('with the debug flag shows the server and its link, copies each ("Copied!" for 2 s) and opens the exported folder', async () => {
    const { context, page, errors } = await openPage(browser, { permissions: ['clipboard-read', 'clipboard-write'] });
    await context.addInitScript(desktopHost, DATA);
    await page.goto(harness.url + '/pages.html?isDebug=1');
    await answerStart(page, { code: '0427', url: SERVER_URL });
    await waitText(page, 'pairing-code', '0427');
    const toggle = page.getByTestId('btn-toggle-debug');
    assert.equal(await toggle.innerText(), 'Show Debug Info');
    await toggle.click();
    assert.equal(await toggle.innerText(), 'Hide Debug Info');
    assert.match(await toggle.locator('svg').getAttribute('class'), /rotate-180/);
    const link = 'velmar://import?src=' + encodeURIComponent(SERVER_URL + '?code=0427');
    assert.equal(await text(page, 'debug-server-url'), SERVER_URL);
    assert.equal(await text(page, 'debug-import-link'), link);
    await page.getByTestId('debug-import-link').click();
    await waitText(page, 'debug-import-link', 'Copied!');
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), link);
    assert.equal(await text(page, 'debug-server-url'), SERVER_URL);
    await waitText(page, 'debug-import-link', link);
    await page.getByTestId('debug-server-url').click();
    await waitText(page, 'debug-server-url', 'Copied!');
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), SERVER_URL);
    await page.getByTestId('btn-browse-exported').click();
    await page.waitForFunction((folder) => window.__VELMAR_FAKE_HOST__.calls.some((c) => c.cmd === 'plugin:opener|open_path' && c.args.path === folder), `${DATA}/exports`);
    await toggle.click();
    assert.equal(await page.getByTestId('sync-debug-info').count(), 0);
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe('the welcome network scan', () => {
  /** A search that hands the page one answer per location, then ends. */
  function scanHost(locations) {
    window.__VELMAR_FAKE_HOST__.handle('start_ssdp_raw_scan', async () => {
      for (const location of locations) {
        window.__VELMAR_FAKE_HOST__.emit('ssdp-response', JSON.stringify({ location, search_target: 'upnp:rootdevice', server: 'Loopback/1', usn: 'uuid:x' }));
      }
      return null;
    });
  }
  for (const [locale, found, notFound, offline] of [
    ['en-US', 'Network libraries found: 1', 'No libraries found', 'Device is offline'],
    ['it-IT', 'Librerie di rete trovate: 1', 'Nessuna libreria trovata', 'Dispositivo offline']
  ]) {
    it(`reads "${found}" after finding a media server, else "${notFound}", and offline "${offline}" (${locale})`, async () => {
      const forward = forwardHttp();
      const { context, page, errors } = await openPage(browser, { host: forward.host, locale });
      await forward.expose(context);
      await context.addInitScript(scanHost, [`${devicesBase()}/rootDesc.xml`]);
      await page.goto(app.url + '/app/welcome/ssdp');
      await waitText(page, 'ssdp-found-title', found);
      const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('library:uuid:loopback-dlna')));
      assert.equal(stored.enabled, false);
      assert.equal(stored.href, `${devicesBase()}/rootDesc.xml`);
      await context.close();
      forward.close();

      const empty = await openPage(browser, { locale });
      await empty.context.addInitScript(scanHost, []);
      await empty.page.goto(app.url + '/app/welcome/ssdp');
      await waitText(empty.page, 'ssdp-not-found-title', notFound);
      await empty.page.getByTestId('ssdp-help-link').click();
      await empty.page.waitForFunction(() => window.__VELMAR_FAKE_HOST__.calls.some((c) => c.cmd === 'plugin:opener|open_url'));
      assert.deepEqual([...errors, ...empty.errors], []);
      await empty.context.close();

      // the web view's own test reports no network
      const away = await openPage(browser, { locale });
      await away.context.addInitScript(() => Object.defineProperty(Navigator.prototype, 'onLine', { get: () => false }));
      await away.context.addInitScript(scanHost, []);
      await away.page.goto(app.url + '/app/welcome/ssdp');
      await waitText(away.page, 'ssdp-offline-title', offline);
      assert.deepEqual(await calls(away.page, 'start_ssdp_raw_scan'), []);
      await away.context.close();
    });
  }
});

describe('the refresh button of the libraries hub', () => {
  it('scans for libraries with a spinning, disabled button, and is disabled with "Device is offline" without a network', async () => {
    const { context, page, errors } = await openPage(browser);
    await context.addInitScript(() => {
      window.__scans = [];
      window.__VELMAR_FAKE_HOST__.handle('start_ssdp_raw_scan', () => new Promise((ok) => window.__scans.push(ok)));
    });
    await page.goto(app.url + '/app/libraries');
    await waitForLanding(page, '/app/libraries');
    const button = page.getByTestId('btn-ssdp-refresh');
    assert.equal(await button.getAttribute('title'), 'Discover Network');
    await button.click();
    await page.waitForFunction(() => window.__scans.length === 1);
    assert.equal(await button.isDisabled(), true);
    assert.match(await button.locator('svg').getAttribute('class'), /animate-spin/);
    await page.evaluate(() => window.__scans[0](null));
    await page.waitForFunction(() => !document.querySelector('[data-testid="btn-ssdp-refresh"]').disabled);
    assert.doesNotMatch(await button.locator('svg').getAttribute('class'), /animate-spin/);
    assert.deepEqual(errors, []);
    await context.close();

    const away = await openPage(browser);
    await away.context.addInitScript(() => Object.defineProperty(Navigator.prototype, 'onLine', { get: () => false }));
    await away.page.goto(app.url + '/app/libraries');
    await waitForLanding(away.page, '/app/libraries');
    const offline = away.page.getByTestId('btn-ssdp-refresh');
    assert.equal(await offline.getAttribute('title'), 'Device is offline');
    assert.equal(await offline.isDisabled(), true);
    await away.context.close();
  });
});

describe('the desktop search page', () => {
  const state = (page) => page.getByTestId('scan-network-page').getAttribute('data-state');
  const waitState = (page, expected) => page.waitForFunction((e) => document.querySelector('[data-testid="scan-network-page"]')?.dataset.state === e, expected, { timeout: 15000 });

  it('ends in "error" with the refusal on this desktop, and "notfound" when a search finds nothing', async () => {
    const { context, page, errors } = await openPage(browser);
    await page.goto(app.url + '/app/scan-network');
    await waitState(page, 'error');
    assert.equal(await text(page, 'scan-network-error'), 'Command start_velmar_server_scan not found');
    await page.evaluate(() => window.__VELMAR_FAKE_HOST__.handle('start_velmar_server_scan', () => null));
    await page.getByTestId('btn-scan-network-retry').click();
    await waitState(page, 'notfound');
    assert.equal(await text(page, 'scan-network-not-found'), 'Desktop not found');
    assert.deepEqual(errors, []);
    await context.close();
  });

  it('searches, falls back to "notfound" after its 5 s, and a late answer still shows the desktop with its code', async () => {
    const { context, page } = await openPage(browser, { host: {} });
    await context.addInitScript(() => window.__VELMAR_FAKE_HOST__.handle('start_velmar_server_scan', () => new Promise(() => {})));
    await page.goto(app.url + '/app/scan-network');
    assert.equal(await state(page), 'searching');
    assert.match(await text(page, 'scan-network-searching'), /Searching for Velmar desktop on your network/);
    await waitState(page, 'notfound');
    await page.evaluate((location) => window.__VELMAR_FAKE_HOST__.emit('velmar-server-found', { location, code: '0427' }), SERVER_URL + '?code=0427');
    await waitState(page, 'found');
    assert.equal(await text(page, 'scan-network-host'), '10.200.0.1');
    assert.equal(await text(page, 'scan-network-code'), '0427');
    // the import page asks first: nothing is fetched
    await page.getByTestId('btn-scan-network-import').click();
    await page.waitForURL((u) => u.pathname === '/app/import');
    assert.equal(new URL(page.url()).searchParams.get('src'), SERVER_URL + '?code=0427');
    assert.equal(await text(page, 'import-source'), '10.200.0.1:41235');
    assert.deepEqual(await calls(page, 'plugin:http|'), []);
    await context.close();
  });

  it('a found desktop without a code shows no code block; a location that is no URL shows itself', async () => {
    const { context, page } = await openPage(browser);
    await context.addInitScript(() => window.__VELMAR_FAKE_HOST__.handle('start_velmar_server_scan', () => new Promise(() => {})));
    await page.goto(app.url + '/app/scan-network');
    await page.waitForFunction(() => window.__VELMAR_FAKE_HOST__.listenerCount('velmar-server-found') === 1);
    await page.evaluate(() => window.__VELMAR_FAKE_HOST__.emit('velmar-server-found', { location: 'desk' }));
    await waitState(page, 'found');
    assert.equal(await text(page, 'scan-network-host'), 'desk');
    assert.equal(await page.getByTestId('scan-network-code-block').count(), 0);
    await context.close();
  });
});

describe('the QR scan page', () => {
  it('without a camera shows its frame and nothing else; Cancel goes back and takes the transparency away', async () => {
    const { context, page, errors } = await openPage(browser);
    await page.goto(app.url + '/app/libraries');
    await waitForLanding(page, '/app/libraries');
    await page.goto(app.url + '/app/scan');
    await page.getByTestId('qr-frame').waitFor();
    await page.waitForFunction(() => window.__VELMAR_FAKE_HOST__.calls.some((c) => c.cmd === 'plugin:barcode-scanner|check_permissions'));
    assert.equal(await page.evaluate(() => document.body.classList.contains('bg-transparent') && document.documentElement.classList.contains('bg-transparent')), true);
    assert.equal(await page.getByTestId('scan-permission-denied').count(), 0);
    assert.deepEqual(await calls(page, 'plugin:barcode-scanner|scan'), []);
    await page.getByTestId('btn-scan-cancel').click();
    await page.waitForURL((u) => u.pathname === '/app/libraries');
    assert.equal(await page.evaluate(() => document.body.classList.contains('bg-transparent')), false);
    assert.deepEqual(errors, []);
    await context.close();
  });

  it('a code with "src" leads to the import page with that address decoded once; a refused camera says so and goes back', async () => {
    const encodedTwice = encodeURIComponent(encodeURIComponent('http://10.0.0.2:41235/download/db?code=1'));
    const { context, page } = await openPage(browser, { host: { answers: { 'plugin:barcode-scanner|check_permissions': 'granted', 'plugin:barcode-scanner|scan': { content: `velmar://import?src=${encodedTwice}` } } } });
    await page.goto(app.url + '/app/scan');
    await page.waitForURL((u) => u.pathname === '/app/import');
    assert.equal(new URL(page.url()).searchParams.get('src'), encodeURIComponent('http://10.0.0.2:41235/download/db?code=1'));
    await context.close();

    const refused = await openPage(browser, { host: { answers: { 'plugin:barcode-scanner|check_permissions': 'prompt', 'plugin:barcode-scanner|request_permissions': 'denied' } } });
    await refused.page.goto(app.url + '/app/libraries');
    await waitForLanding(refused.page, '/app/libraries');
    await refused.page.goto(app.url + '/app/scan');
    await waitText(refused.page, 'scan-permission-denied', 'Camera permission denied');
    await refused.page.waitForURL((u) => u.pathname === '/app/libraries');
    await refused.context.close();
  });
});

describe('the import page', () => {
  it('asks before it fetches: Cancel fetches nothing, Import runs to "All systems ready."', async () => {
    const forward = forwardHttp();
    const { context, page, errors } = await openPage(browser, { host: forward.host });
    await forward.expose(context);
    const src = `${devicesBase()}/download/db?code=0042`;
    const before = requests.length;
    await page.goto(`${app.url}/app/import?src=${encodeURIComponent(src)}`);
    assert.equal(await text(page, 'import-source'), `127.0.0.1:${devices.address().port}`);
    await page.getByTestId('btn-import-cancel').click();
    await page.waitForURL((u) => u.pathname !== '/app/import');
    assert.equal(requests.length, before);
    assert.deepEqual(await calls(page, 'plugin:http|'), []);

    await page.goto(`${app.url}/app/import?src=${encodeURIComponent(src)}`);
    await page.getByTestId('btn-import-confirm').click();
    await waitText(page, 'sync-status-complete', 'All systems ready.');
    assert.deepEqual(requests.slice(before), ['/download/db?code=0042']);
    await page.getByTestId('btn-done').click();
    await page.waitForURL((u) => u.pathname !== '/app/import');
    assert.deepEqual(errors, []);
    await context.close();
    forward.close();
  });

  it('without an address fails at once with "Missing import URL." and offers the scan page', async () => {
    const { context, page } = await openPage(browser);
    await page.goto(`${app.url}/app/import`);
    await waitText(page, 'sync-status-error', 'Missing import URL.');
    assert.equal(await page.getByTestId('btn-import-confirm').count(), 0);
    await page.getByTestId('btn-scan-again').click();
    await page.waitForURL((u) => u.pathname === '/app/scan');
    await context.close();
  });
});
