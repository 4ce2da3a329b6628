// The library pages of the program's own build in Chromium with the fake native host: the SMB
// address field's states, its pause and its dropped late answers; the job-locked buttons, the job
// warnings and their copy, the folder counts' state over a real start ingest whose folder scans
// the test scripts; the reachability dots; the missing-sources page.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { APP_DIR, launchBrowser, openPage } from '../lib/browser.mjs';
import { startStaticServer } from '../lib/static-server.mjs';
import { forwardHttp } from '../lib/forward.mjs';
import http from 'node:http';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { putRows } from '../lib/database.mjs';

let browser, app;
before(async () => {
  browser = await launchBrowser();
  app = await startStaticServer(APP_DIR);
});
after(async () => {
  await browser?.close();
  await app?.close();
});

const text = (page, id) => page.getByTestId(id).first().innerText().then((t) => t.trim());
const waitText = (page, id, expected, timeout = 15000) =>
  page.waitForFunction(([i, e]) => document.querySelector(`[data-testid="${i}"]`)?.innerText.trim() === e, [id, expected], { timeout });
const toasts = (page) => page.getByTestId('toast-message').allInnerTexts();

/** A page whose app has booted once (so its database exists), with these libraries stored. */
async function openApp({ libraries = [], host = {}, contextOptions = {} } = {}) {
  const opened = await openPage(browser, { host, ...contextOptions });
  await opened.page.goto(app.url + '/app/search');
  await opened.page.getByTestId('search-page').waitFor();
  await opened.page.evaluate((list) => { for (const l of list) localStorage.setItem(`library:${l.libraryId}`, JSON.stringify(l)); }, libraries);
  return opened;
}

describe('the SMB address field', () => {
  /** Every check waits until the test answers it: window.__checks holds {args, answer, fail}. */
  function scriptedChecks() {
    window.__checks = [];
    window.__VELMAR_FAKE_HOST__.handle('check_smb_connectivity', (args) => new Promise((answer, fail) => window.__checks.push({ args, answer, fail })));
  }
  const answerCheck = (page, index, value) => page.evaluate(([i, v]) => window.__checks[i].answer(v), [index, value]);
  const checks = (page) => page.evaluate(() => window.__checks.map((c) => c.args));
  const state = (page) => page.getByTestId('smb-address-field').getAttribute('data-state');
  const waitState = (page, expected) => page.waitForFunction((e) => document.querySelector('[data-testid="smb-address-field"]')?.dataset.state === e, expected, { timeout: 15000 });

  async function openSmbPage() {
    const opened = await openApp();
    await opened.context.addInitScript(scriptedChecks);
    await opened.page.goto(app.url + '/app/library/new/smb');
    await opened.page.getByTestId('add-smb-library-page').waitFor();
    return opened;
  }

  it('shows each state of the check with its text, and the credentials fields follow them', async () => {
    const { context, page, errors } = await openSmbPage();
    const address = page.locator('#smb-address');
    const cases = [
      ['nas/public', { status: 'ok', code: null, access: 'anonymous' }, 'ok', 'Connected'],
      ['nas/gone', { status: 'error', code: 'share_not_found', access: null }, 'share_not_found', 'Share does not exist'],
      ['10.9.9.9:1445/music', { status: 'error', code: 'network_unreachable', access: null }, 'network_unreachable', 'Address not reachable'],
      ['nas/nocode', { status: 'error', code: null, access: null }, 'network_unreachable', 'Address not reachable'],
      ['nas/odd', { status: 'error', code: 'invalid_address', access: null }, 'invalid_address', 'Invalid address'],
      ['nas/private', { status: 'ok', code: null, access: 'credentials_required' }, 'credentials_required', 'Credentials required']
    ];
    for (const [typed, answer, expected, shown] of cases) {
      const before = (await checks(page)).length;
      await address.fill(typed);
      await waitState(page, 'checking');
      assert.equal(await text(page, 'smb-address-state'), 'Checking share...');
      await answerCheck(page, before, answer);
      await waitState(page, expected);
      assert.equal(await text(page, 'smb-address-state'), shown, typed);
      assert.equal(await page.getByTestId('smb-address-mark').count(), 1);
    }
    // Only host, share and port are asked: never credentials.
    assert.deepEqual((await checks(page)).slice(0, 3), [{ host: 'nas', share: 'public' }, { host: 'nas', share: 'gone' }, { host: '10.9.9.9', share: 'music', port: 1445 }]);
    assert.equal(await page.locator('#smb-username').isEnabled(), true);
    assert.equal(await page.getByTestId('btn-smb-add-import').isEnabled(), false);
    await page.locator('#smb-username').fill('ann');
    await waitState(page, 'credentials_added');
    assert.equal(await text(page, 'smb-address-state'), 'Credentials added');
    assert.equal(await page.getByTestId('btn-smb-add-import').isEnabled(), true);
    assert.equal((await checks(page)).length, cases.length, 'no new check for typed credentials');

    // An address the parser refuses is "Invalid address" at once, with no check; empty shows nothing.
    await address.fill('http://nas/music');
    await waitState(page, 'invalid_address');
    await address.fill('');
    await waitState(page, '');
    assert.equal(await text(page, 'smb-address-state'), '');
    assert.equal((await checks(page)).length, cases.length);

    // A failed check: a toast of its context and "Could not check address".
    await address.fill('nas/broken');
    await waitState(page, 'checking');
    await page.evaluate(() => window.__checks.at(-1).fail('the command failed'));
    await waitState(page, 'check_failed');
    assert.equal(await text(page, 'smb-address-state'), 'Could not check address');
    assert.deepEqual(await toasts(page), ['SMB CONNECTIVITY | the command failed']);
    assert.deepEqual(errors, []);
    await context.close();
  });

  it('checks only an address left unchanged for 300 ms, and drops an answer that comes after a further edit', async () => {
    const { context, page } = await openSmbPage();
    await page.clock.install();
    await page.clock.pauseAt(Date.now() + 1000);
    const address = page.locator('#smb-address');
    await address.fill('nas/mu');
    await page.clock.runFor(299);
    await address.fill('nas/musi');
    await page.clock.runFor(299);
    await address.fill('nas/music');
    await page.clock.runFor(299);
    assert.deepEqual(await checks(page), []);
    assert.equal(await state(page), '');
    await page.clock.runFor(1);
    await waitState(page, 'checking');
    // The fake host answers after a timer of its own.
    await page.clock.runFor(1);
    await page.waitForFunction(() => window.__checks.length === 1);
    assert.deepEqual(await checks(page), [{ host: 'nas', share: 'music' }]);

    // The first check has not answered when the address changes; its late answer is dropped.
    await address.fill('nas/other');
    assert.equal(await state(page), '');
    await page.clock.runFor(300);
    await waitState(page, 'checking');
    await page.clock.runFor(1);
    await page.waitForFunction(() => window.__checks.length === 2);
    await answerCheck(page, 1, { status: 'ok', code: null, access: 'anonymous' });
    await waitState(page, 'ok');
    await answerCheck(page, 0, { status: 'error', code: 'share_not_found', access: null });
    // Both answers have reached the field once a later answer has (they resolve in order).
    await page.clock.runFor(50);
    await page.evaluate(() => new Promise((r) => queueMicrotask(r)));
    assert.equal(await state(page), 'ok');
    assert.equal(await text(page, 'smb-address-state'), 'Connected');
    // The name follows the share until one is typed.
    assert.equal(await page.locator('#library-name').inputValue(), 'other');
    await context.close();
  });
});

describe('the creation pages', () => {
  it('the folder page: the chooser names the library, a refused folder access is a toast, the scan shows its count', async () => {
    const { context, page, errors } = await openApp({
      host: { answers: { 'plugin:dialog|open': '/music/My Albums/' }, failures: { allow_folder: 'forbidden path: /music/My Albums/' } }
    });
    await context.addInitScript(() => {
      window.__VELMAR_FAKE_HOST__.handle('scan_filesystem', ({ rootPath, onEvent }) => {
        const id = Number(String(onEvent).replace('__CHANNEL__:', ''));
        for (const name of ['One', 'Two']) window.__VELMAR_FAKE_HOST__.sendToChannel(id, { id: `${rootPath}${name}`, title: name, path: `${rootPath}${name}`, items: [] });
        return { total_folders: 2, total_files: 0 };
      });
    });
    await page.goto(app.url + '/app/library/new/files');
    await page.getByTestId('add-folder-library-page').waitFor();
    assert.equal(await page.getByTestId('btn-filesystem-add-import').isDisabled(), true);
    await page.getByTestId('btn-filesystem-browse').click();
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="toast-message"]').length === 1);
    assert.deepEqual(await toasts(page), ['CHOOSE FOLDER | forbidden path: /music/My Albums/']);
    assert.equal(await page.getByTestId('btn-filesystem-browse').isEnabled(), true);
    assert.equal(await page.locator('#library-name').inputValue(), '');

    // A handler comes before the scripted failure.
    await page.evaluate(() => window.__VELMAR_FAKE_HOST__.handle('allow_folder', () => null));
    await page.getByTestId('btn-filesystem-browse').click();
    await page.waitForFunction(() => document.querySelector('#library-name')?.value === 'My Albums');
    assert.equal(await page.locator('#folder-path').inputValue(), '/music/My Albums/');
    await page.getByTestId('btn-filesystem-add-import').click();
    await waitText(page, 'scan-result', 'Found 2 folders.');
    assert.equal(await page.getByTestId('btn-filesystem-add-import').count(), 0);
    // The form stays with the folder and the name chosen, its fields disabled.
    assert.equal(await page.locator('#folder-path').inputValue(), '/music/My Albums/');
    assert.equal(await page.locator('#library-name').inputValue(), 'My Albums');
    assert.deepEqual([await page.locator('#library-name').isDisabled(), await page.getByTestId('btn-filesystem-browse').isDisabled()], [true, true]);
    await page.getByTestId('btn-ingest-metadata').click();
    await page.waitForURL((u) => /^\/app\/library\/filesystem-[0-9a-f]{8}$/.test(u.pathname) && u.search === '');
    assert.deepEqual(errors, []);
    await context.close();
  });

  it('the DLNA page: a failed description read is a toast; a description names the library; a failed scan shows its error', async () => {
    // The media server at 10.0.0.9:8200 is a Unix socket; every other address leads nowhere.
    const folder = mkdtempSync(join(tmpdir(), 'velmar-dlna-page-'));
    const server = http.createServer((req, res) => {
      if (req.url === '/rootDesc.xml') {
        return void res.writeHead(200, { 'content-type': 'text/xml' }).end('<?xml version="1.0"?><root xmlns="urn:schemas-upnp-org:device-1-0"><device>'
          + '<deviceType>urn:schemas-upnp-org:device:MediaServer:1</deviceType><friendlyName>Den Server</friendlyName><UDN>uuid:den-server</UDN></device></root>');
      }
      res.writeHead(req.url === '/' ? 200 : 404).end();
    });
    await new Promise((ok) => server.listen(join(folder, 'den.sock'), ok));
    const forward = forwardHttp({ socketFor: (url) => join(folder, url.host === '10.0.0.9:8200' ? 'den.sock' : 'nowhere.sock') });
    const { context, page, errors } = await openApp({ host: forward.host });
    await forward.expose(context);
    await page.goto(app.url + '/app/library/new/dlna');
    await page.getByTestId('add-dlna-library-page').waitFor();
    const lan = page.getByTestId('library-lan-ip-input');
    await lan.fill('10.0.0.8');
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="toast-message"]').length === 1);
    assert.match((await toasts(page))[0], /^DLNA DESCRIPTION \| /);
    assert.equal(await page.getByTestId('btn-dlna-add-import').isDisabled(), true);

    await lan.fill('10.0.0.9');
    await page.waitForFunction(() => document.querySelector('[data-testid="library-name-input"]')?.value === 'Den Server');
    await page.waitForFunction(() => document.querySelector('[data-testid="library-address-editor"] [data-testid="availability-dot"]')?.dataset.state === 'online');
    await page.getByTestId('btn-dlna-add-import').click();
    await page.getByTestId('job-error').waitFor();
    assert.match(await text(page, 'job-error'), /./);
    assert.equal(await page.getByTestId('scan-complete').count(), 0);
    assert.equal(await page.getByTestId('library-sync-status').count(), 1);
    assert.equal(await page.evaluate(() => JSON.parse(localStorage.getItem('library:uuid:den-server')).friendlyName), 'Den Server');
    assert.equal(await page.getByTestId('btn-dlna-add-import').isEnabled(), true, 'usable again');
    assert.deepEqual(errors, []);
    await context.close();
    forward.close();
    await new Promise((ok) => server.close(ok));
    rmSync(folder, { recursive: true, force: true });
  });

  it('the SMB page: a failed add is a toast and leaves the page usable', async () => {
    const { context, page, errors } = await openApp({
      host: { answers: { check_smb_connectivity: { status: 'ok', code: null, access: 'anonymous' }, 'plugin:secret-store|lookup': null }, failures: { 'plugin:secret-store|store': 'no secret service' } }
    });
    const lines = [];
    page.on('console', (m) => lines.push(m.text()));
    await page.goto(app.url + '/app/library/new/smb');
    await page.locator('#smb-address').fill('smb://ann:s3cret-pw@nas/music');
    await waitText(page, 'smb-address-state', 'Connected');
    await page.getByTestId('btn-smb-add-import').click();
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="toast-message"]').length === 1);
    assert.deepEqual(await toasts(page), ['ADD SMB LIBRARY | no secret service']);
    assert.equal(await page.getByTestId('btn-smb-add-import').isEnabled(), true);
    assert.equal(await page.locator('#smb-address').isEnabled(), true);
    // The password never leaves the field: no log line, no stored value, no check argument has it.
    const stored = await page.evaluate(() => JSON.stringify(Object.entries(localStorage)));
    const checked = await page.evaluate(() => JSON.stringify(window.__VELMAR_FAKE_HOST__.calls.filter((c) => c.cmd === 'check_smb_connectivity')));
    for (const seen of [stored, checked, lines.join('\n')]) assert.equal(seen.includes('s3cret-pw'), false);
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe('jobs on the library pages', () => {
  const LIBRARY_A = { libraryId: 'lib-a', type: 'filesystem', enabled: true, friendlyName: 'Attic', rootPath: '/music/a', pathAvailable: true };
  const LIBRARY_B = { libraryId: 'lib-b', type: 'filesystem', enabled: true, friendlyName: 'Basement', rootPath: '/music/b', pathAvailable: true };
  const folder = (libraryId, sourceId) => ({ sourceId, id: sourceId, title: sourceId.split('/').pop(), path: sourceId, libraryId, sourceType: 'filesystem', items: [], synced: 0, state: 'active' });

  /** Folder scans of the ingest: "…/broken-N" fails, "…/slow" waits for window.__releaseSlow(). */
  function scriptedScans() {
    window.__VELMAR_FAKE_HOST__.handle('scan_filesystem', ({ rootPath }) => {
      if (rootPath.endsWith('/slow')) return new Promise((ok) => (window.__releaseSlow = () => ok({ total_folders: 0, total_files: 0 })));
      throw `cannot read ${rootPath}`;
    });
  }

  it('the start ingest: locked buttons, three warnings copied as JSON blocks, markers, "Queued", then "Idle"', async () => {
    const { context, page, errors } = await openApp({ libraries: [LIBRARY_A, LIBRARY_B], contextOptions: { permissions: ['clipboard-read', 'clipboard-write'] } });
    await putRows(page, { folders: ['/music/a/broken-1', '/music/a/broken-2', '/music/a/broken-3', '/music/a/slow'].map((id) => folder('lib-a', id)) });
    await context.addInitScript(scriptedScans);
    // A new start of the interface queues the ingest of each enabled library: lib-a runs, lib-b waits.
    await page.goto(app.url + '/app/library/lib-a');
    await waitText(page, 'job-warnings-count', '3 issues encountered during import.');
    assert.equal(await text(page, 'library-sync-label'), 'Ingest metadata');
    assert.equal(await page.getByTestId('btn-library-import').getAttribute('data-active'), 'true');
    assert.equal(await page.getByTestId('btn-library-import').isDisabled(), true);
    assert.equal(await page.getByTestId('btn-delete-library').isEnabled(), true);
    assert.equal(await text(page, 'btn-stop-ingest'), 'Stop');
    await page.getByTestId('btn-copy-import-errors').click();
    await page.waitForFunction(() => document.querySelector('[data-copied]')?.dataset.copied === 'true');
    const copied = await page.evaluate(() => navigator.clipboard.readText());
    const blocks = copied.split('\n---\n');
    assert.equal(blocks.length, 3);
    assert.deepEqual(blocks.map((b) => JSON.parse(b).sourceId), ['/music/a/broken-1', '/music/a/broken-2', '/music/a/broken-3']);
    assert.equal(blocks[0], JSON.stringify(JSON.parse(blocks[0]), null, 2));
    assert.equal(JSON.parse(blocks[0]).content, 'cannot read /music/a/broken-1');

    // The hub: lib-a runs, lib-b waits; both markers lead to the library's page.
    await page.getByTestId('page-header-back').click();
    await page.getByTestId('libraries-page').waitFor();
    const row = (id) => page.locator(`[data-testid="library-row"][data-library-id="${id}"]`);
    assert.equal(await row('lib-a').getByTestId('library-job-running').count(), 1);
    assert.equal(await row('lib-a').getByTestId('library-job-pending').count(), 0);
    assert.equal(await row('lib-b').getByTestId('library-job-pending').count(), 1);
    assert.equal(await row('lib-b').getByTestId('library-job-pending').getAttribute('href'), '/app/library/lib-b');

    // A creation page's button locks while any library has a job.
    await page.getByTestId('btn-add-library').click();
    await page.getByTestId('card-add-folder').click();
    await page.getByTestId('add-folder-library-page').waitFor();
    assert.equal(await page.getByTestId('btn-filesystem-add-import').getAttribute('data-active'), 'true');
    assert.equal(await page.getByTestId('btn-filesystem-browse').isDisabled(), true);
    await waitText(page, 'job-progress-label', 'Ingest metadata');

    await page.getByTestId('page-header-back').click();
    await page.getByTestId('page-header-back').click();
    await row('lib-b').getByTestId('library-job-pending').click();
    await page.waitForURL((u) => u.pathname === '/app/library/lib-b');
    assert.equal(await text(page, 'library-sync-label'), 'Queued');
    await page.evaluate(() => window.__releaseSlow());
    await waitText(page, 'library-sync-label', 'Idle', 30000);
    assert.equal(await page.getByTestId('library-sync-progress').count(), 0);
    assert.equal(await page.getByTestId('btn-library-refresh').isEnabled(), true, 'lib-b is imported now');
    assert.equal(await text(page, 'folders-pending'), '0');
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe('the library page', () => {
  it('stores the name and address edits of a disabled library on change, and an edit still in its field when the page is left', async () => {
    const den = { libraryId: 'uuid:den', type: 'dlna', enabled: false, friendlyName: 'Den', ip: '10.0.0.9', tailscaleIp: '' };
    const { context, page, errors } = await openApp({ libraries: [den] });
    const stored = () => page.evaluate(() => JSON.parse(localStorage.getItem('library:uuid:den')));
    await page.goto(app.url + '/app/library/' + encodeURIComponent(den.libraryId));
    await page.getByTestId('library-actions').waitFor();
    await page.getByTestId('library-name-input').fill('Den Upstairs');
    await page.getByTestId('library-name-input').press('Tab');
    await page.getByTestId('library-lan-ip-input').fill('10.0.0.10');
    await page.getByTestId('library-lan-ip-input').press('Tab');
    assert.deepEqual(await stored().then(({ friendlyName, ip }) => ({ friendlyName, ip })), { friendlyName: 'Den Upstairs', ip: '10.0.0.10' });
    // Typed, and the page left with the focus still in the field.
    await page.getByTestId('library-tailscale-ip-input').fill('100.64.0.7');
    await page.getByTestId('page-header-back').click();
    await page.getByTestId('libraries-page').waitFor();
    assert.deepEqual(await stored().then(({ friendlyName, ip, tailscaleIp, enabled }) => ({ friendlyName, ip, tailscaleIp, enabled })),
      { friendlyName: 'Den Upstairs', ip: '10.0.0.10', tailscaleIp: '100.64.0.7', enabled: false });
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe('reachability dots', () => {
  it('grey before a check, red when not reachable, green when reachable', async () => {
    const libraries = [
      { libraryId: 'fs-new', type: 'filesystem', enabled: false, friendlyName: 'New', rootPath: '/n' },
      { libraryId: 'fs-gone', type: 'filesystem', enabled: false, friendlyName: 'Gone', rootPath: '/g', pathAvailable: false },
      { libraryId: 'dlna-on', type: 'dlna', enabled: false, friendlyName: 'Den', ip: '10.0.0.9', lanAvailable: true, tailscaleAvailable: false },
      { libraryId: 'smb-1', type: 'smb', enabled: false, friendlyName: 'NAS', host: 'nas', share: 'music', proxyAvailable: true }
    ];
    const { context, page, errors } = await openApp({ libraries });
    await page.goto(app.url + '/app/libraries');
    await page.getByTestId('libraries-page').waitFor();
    const dots = (id) => page.locator(`[data-testid="library-row"][data-library-id="${id}"] [data-testid="availability-dot"]`).evaluateAll((all) => all.map((d) => d.dataset.state));
    assert.deepEqual(await dots('fs-new'), ['unknown']);
    assert.deepEqual(await dots('fs-gone'), ['offline']);
    assert.deepEqual(await dots('dlna-on'), ['online', 'offline']);
    assert.deepEqual(await dots('smb-1'), ['online', 'unknown', 'unknown']);
    const values = await page.locator('[data-library-id="smb-1"] [data-testid="address-value"]').allInnerTexts();
    assert.deepEqual(values, ['http://localhost:41236', 'smb://nas/music', '-']);
    assert.equal(await page.getByTestId('no-dlna-libraries').count(), 0);

    const colours = await page.locator('[data-library-id="dlna-on"] [data-testid="availability-dot"], [data-library-id="fs-new"] [data-testid="availability-dot"]')
      .evaluateAll((all) => all.map((d) => getComputedStyle(d).backgroundColor));
    assert.equal(new Set(colours).size, 3, `green, red and grey differ: ${colours}`);
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe('the missing-sources page', () => {
  it('lists marked albums with their labels, the libraries albums name but the device lacks, and goes back to Organize', async () => {
    const { context, page, errors } = await openApp({ libraries: [{ libraryId: 'lib-1', type: 'filesystem', enabled: false, friendlyName: 'Music' }] });
    const album = (albumId, fields) => ({ albumId, indexType: 'album', albumartist: 'Ann Arbor', albumartists: ['Ann Arbor'], artistId: 'artist-1', libraryId: 'lib-1', libraryIds: ['lib-1'], tracks: 1, ...fields });
    await putRows(page, {
      albums: [
        album('album-1', { title: 'Both Ways', year: 1999, resolutionStatus: 'missing-multi-source' }),
        album('album-2', { title: 'One Way', resolutionStatus: 'missing-single-source' }),
        album('album-3', { title: 'Odd', year: 2001, resolutionStatus: 'needs-a-look' }),
        album('album-4', { title: 'Fine', year: 2002 }),
        album('album-5', { title: 'Away', libraryId: 'smb-away', libraryIds: ['smb-away'], sourceType: 'smb' }),
        // Libraries not registered here whose albums tell where they came from.
        ...['Ann/Away', 'Ann/Far'].map((path, i) => album(`album-share-${i}`, { title: path, libraryId: 'smb-51c268ed', libraryIds: ['smb-51c268ed'], sourceType: 'smb', sourceId: `smb://nas.local/music/${path}`, sourceIds: [`smb://nas.local/music/${path}`] })),
        ...['/home/ann/Music/A/One', '/home/ann/Music/B/Two', '/home/ann/Music/B/Two/CD2'].map((path, i) => album(`album-folder-${i}`, { title: path, libraryId: 'filesystem-1f2e3d4c', libraryIds: ['filesystem-1f2e3d4c'], sourceType: 'filesystem', sourceId: path, sourceIds: [path] })),
        album('album-server', { title: 'Served', libraryId: 'uuid:den', libraryIds: ['uuid:den'], sourceType: 'dlna', sourceId: '64$3', sourceIds: ['64$3'] })
      ],
      tracks: [{ trackId: 'track-served', indexType: 'track', albumId: 'album-server', title: 'One', href: 'http://10.0.0.9:8200/MediaItems/31.flac' }]
    });
    await page.goto(app.url + '/app/browse/missing-sources');
    await page.getByTestId('missing-source-row').first().waitFor();
    const rows = page.getByTestId('missing-source-row');
    assert.deepEqual(await rows.getByTestId('album-title').allInnerTexts(), ['Both Ways', 'One Way', 'Odd']);
    assert.deepEqual(await rows.getByTestId('resolution-label').allInnerTexts(), ['Missing from multiple sources', 'Missing from a single source', 'needs-a-look']);
    assert.equal((await rows.nth(0).innerText()).replace(/\s+/g, ' ').includes('Ann Arbor • 1999'), true, await rows.nth(0).innerText());
    assert.equal(await rows.nth(1).getByTestId('album-year').count(), 0);
    assert.equal((await rows.nth(1).innerText()).includes('•'), false);
    assert.equal(await rows.nth(0).getByTestId('album-title').getAttribute('href'), '/app/album/album-1');
    const unregistered = await page.getByTestId('unregistered-library').evaluateAll((rows) => rows.map((row) => {
      const field = (id) => row.querySelector(`[data-testid="${id}"]`)?.textContent.trim() ?? null;
      return [field('unregistered-library-location'), field('unregistered-library-type'), field('unregistered-library-albums'), field('unregistered-library-id')];
    }));
    assert.deepEqual(unregistered, [
      ['/home/ann/Music', 'Local folder', '3 albums', 'filesystem-1f2e3d4c'],
      ['smb://nas.local/music', 'SMB share', '2 albums', 'smb-51c268ed'],
      [null, 'SMB share', '1 album', 'smb-away'],
      ['10.0.0.9:8200', 'DLNA server', '1 album', 'uuid:den']
    ]);
    assert.equal(await page.getByTestId('no-missing-sources').count(), 0);
    await page.getByTestId('page-header-back').click();
    await page.waitForURL((u) => u.pathname === '/app/browse/organize');
    assert.deepEqual(errors, []);
    await context.close();

    const empty = await openApp();
    await empty.page.goto(app.url + '/app/browse/missing-sources');
    await waitText(empty.page, 'no-missing-sources', 'No albums need resolution.');
    assert.equal(await empty.page.getByTestId('missing-source-row').count(), 0);
    await empty.context.close();
  });
});
