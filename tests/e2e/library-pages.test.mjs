// The SMB library pages in the real program against a real smbd: the address field's states as a
// user types (an IPv6 address too), a guest share added, scanned (the form staying in view) and
// ingested from its page once, a share of one user with its password in the keyring, the libraries
// hub's rows, dots and job markers, a library off and on in search, the detail page's questions,
// Stop and the proxy row, the password store's deletions on the keyring, and Delete with
// everything the library brought. Inside a private LAN namespace (the SMB proxy's port is its own).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { get } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { insidePrivateLan } from './lib/private-lan.mjs';

const GUEST_ALBUMS = 40;

if (await insidePrivateLan(import.meta.url, { timeout: 300000, name: 'the SMB library pages, in a private LAN namespace' })) {
  const { startDesktop, freshProfile, until } = await import('./lib/desktop.mjs');
  const { testIdHelpers } = await import('./lib/test-ids.mjs');
  const { launch, invokeInPage } = await import('./lib/webdriver.mjs');
  const { startKeyring } = await import('./lib/keyring.mjs');
  const { answerDialog } = await import('./lib/dialogs.mjs');
  const { startSamba, freePort, SMB_USER } = await import('./lib/samba.mjs');
  const { interfaceBundle } = await import('./lib/interface-bundle.mjs');

  let work, samba, smbPort, desktop, profile, keyring, app;
  const ids = {};

  /** An album folder of two one-second FLAC tracks. */
  function album(folder, title, artist) {
    mkdirSync(folder, { recursive: true });
    ['One', 'Two'].forEach((name, i) => {
      execFileSync('ffmpeg', ['-loglevel', 'error', '-f', 'lavfi', '-i', `sine=frequency=${400 + 40 * i}:duration=1`, '-c:a', 'flac',
        '-metadata', `title=${title} ${name}`, '-metadata', `artist=${artist}`, '-metadata', `album_artist=${artist}`, '-metadata', `album=${title}`,
        '-metadata', `track=${i + 1}/2`, join(folder, `0${i + 1} ${name}.flac`)]);
    });
  }

  before(async () => {
    work = mkdtempSync(join(tmpdir(), 'velmar-library-pages-'));
    for (let a = 0; a < GUEST_ALBUMS; a++) album(join(work, 'music', `Artist ${a % 5}`, `Album ${String(a).padStart(2, '0')}`), `Guest Album ${a}`, `Artist ${a % 5}`);
    album(join(work, 'vault', 'Vault Sessions'), 'Vault Sessions', 'Vault Keeper');
    execFileSync('chmod', ['-R', 'a+rX', work]);
    smbPort = await freePort();
    samba = await startSamba({ root: join(work, 'samba'), port: smbPort, shares: { music: { path: join(work, 'music') }, vault: { path: join(work, 'vault'), user: SMB_USER } } });
    desktop = await startDesktop();
    profile = freshProfile(desktop);
    keyring = startKeyring({ ...desktop.env, ...profile });
    await keyring.ready;
    app = await launch(desktop, profile, { env: { VELMAR_SMB_PROXY_REQUEST_LIMIT_MS: '1500' } });
    await app.waitForLanding('/app/welcome/desktop');
  });

  after(async () => {
    await app?.close();
    keyring?.stop();
    await desktop?.stop();
    await samba?.stop();
    if (work) rmSync(work, { recursive: true, force: true });
  });

  const { css, textOf, waitText, press, open } = testIdHelpers(() => app);
  /** Replaces a field's text as one edit. */
  const setField = (selector, value) => app.exec(`const el = document.querySelector(arguments[0]); el.value = arguments[1]; el.dispatchEvent(new Event('input', { bubbles: true })); return true;`, selector, value);
  const addressState = () => app.exec(`return document.querySelector('${css('smb-address-field')}')?.dataset.state ?? null`);
  const waitAddressState = (state) => app.waitFor(`return document.querySelector('${css('smb-address-field')}')?.dataset.state === ${JSON.stringify(state)}`, 30000);
  const albumsOf = (libraryId) => app.evaluate(`return await new Promise((ok, fail) => {
      const open = indexedDB.open('velmar');
      open.onerror = () => fail(String(open.error));
      open.onsuccess = () => {
        const all = open.result.transaction('albums').objectStore('albums').getAll();
        all.onsuccess = () => { open.result.close(); ok(all.result.filter((a) => (a.libraryIds ?? []).includes(args[0])).length); };
      };
    });`, libraryId).then((r) => r.ok);
  const syncLabel = () => textOf('library-sync-label');
  const secret = (libraryId) => {
    try {
      return execFileSync('secret-tool', ['lookup', 'account', `smb-library:${libraryId}`], { env: { ...desktop.env, ...profile }, encoding: 'utf8' });
    } catch {
      return null; // nothing stored: secret-tool exits with 1
    }
  };
  // A connection of its own each time: the proxy's short idle limit would end a kept-alive one
  // between two checks, under the reused request.
  const fetchStatus = (path) => new Promise((resolve, reject) => {
    get({ host: '127.0.0.1', port: 41236, path, agent: false }, (res) => {
      res.resume();
      res.on('end', () => resolve(res.statusCode));
    }).on('error', reject);
  });

  /** Adds the share at `address` from the SMB page and answers the folder count line. */
  async function connectAndScan(address) {
    await setField('#smb-address', address);
    await waitAddressState('ok');
    await app.waitFor(`return !document.querySelector('${css('btn-smb-add-import')}').disabled`);
    await press('btn-smb-add-import');
    await app.waitFor(`return !!document.querySelector('${css('scan-result')}')`, 60000);
    return textOf('scan-result');
  }

  /** Follows "Ingest metadata" to the library's page and waits for the ingest's end. */
  async function ingestFromScanResult(folders) {
    await press('btn-ingest-metadata');
    await app.waitFor(`return /^\\/app\\/library\\/smb-[0-9a-f]{8}$/.test(location.pathname) && location.search === '' && !!document.querySelector('${css('library-detail-page')}')`);
    const libraryId = await app.exec(`return document.querySelector('${css('library-detail-page')}').dataset.libraryId`);
    await waitText('folders-complete', String(folders), 120000);
    await waitText('library-sync-label', 'Idle', 60000);
    return libraryId;
  }

  test('the SMB address field tells a guest share, a share that asks for credentials, a missing share and a closed port', async () => {
    await open('/app/library/new/smb', 'add-smb-library-page');
    // Typed key by key: only the address left unchanged is checked.
    await app.type(await app.findCss('#smb-address'), `127.0.0.1:${smbPort}/music`);
    await waitAddressState('ok');
    assert.equal(await textOf('smb-address-state'), 'Connected');
    assert.equal(await app.exec('return document.querySelector("#smb-username").disabled'), true);

    await setField('#smb-address', `127.0.0.1:${smbPort}/vault`);
    await waitAddressState('credentials_required');
    assert.equal(await textOf('smb-address-state'), 'Credentials required');
    await app.type(await app.findCss('#smb-username'), SMB_USER);
    await waitAddressState('credentials_added');
    assert.equal(await textOf('smb-address-state'), 'Credentials added');

    await setField('#smb-address', `127.0.0.1:${smbPort}/missing`);
    await waitAddressState('share_not_found');
    assert.equal(await textOf('smb-address-state'), 'Share does not exist');

    await setField('#smb-address', `127.0.0.1:${await freePort()}/music`);
    await waitAddressState('network_unreachable');
    assert.equal(await textOf('smb-address-state'), 'Address not reachable');

    // smbd listens on the IPv6 loopback address too.
    await setField('#smb-address', `[::1]:${smbPort}/music`);
    await waitAddressState('ok');
    assert.equal(await textOf('smb-address-state'), 'Connected');
  });

  test('"Connect & Scan" finds the guest share\'s folders; "Ingest metadata" ingests once, and a reload does not again', async () => {
    await open('/app/library/new/smb', 'add-smb-library-page');
    assert.equal(await connectAndScan(`127.0.0.1:${smbPort}/music`), `Found ${GUEST_ALBUMS} folders.`);
    // The form stays with what was chosen, its fields disabled; only its button gives way.
    const form = await app.exec(`return ['#smb-address', '#smb-username', '#smb-password', '#library-name'].map((f) => [document.querySelector(f)?.value, document.querySelector(f)?.disabled])`);
    assert.deepEqual(form, [[`127.0.0.1:${smbPort}/music`, true], ['', true], ['', true], ['music', true]]);
    assert.equal(await textOf('smb-address-state'), 'Connected');
    assert.equal(await app.exec(`return document.querySelector('${css('btn-smb-add-import')}')`), null);
    ids.music = await ingestFromScanResult(GUEST_ALBUMS);
    assert.equal(await albumsOf(ids.music), GUEST_ALBUMS);
    assert.match(await textOf('library-last-imported'), /^Last imported: \d{4}-\d\d-\d\d \d\d:\d\d$/);

    // Off, so that the start's own ingest leaves it alone: an ingest queued by the page would run
    // before the enrichment queued below and switch it on again.
    await press('library-enabled-toggle');
    await app.waitFor(`return !!document.querySelector('${css('library-disabled')}')`);
    await app.exec('window.__leaving = true; location.reload()');
    await app.waitFor(`return !window.__leaving && !!document.querySelector('${css('library-sync-label')}')`, 30000);
    assert.equal(await syncLabel(), 'Idle');
    await press('btn-library-enrich');
    await app.waitFor(`return document.querySelector('${css('btn-library-enrich')}')?.dataset.active === 'false'`, 60000);
    assert.equal(await app.exec(`return !!document.querySelector('${css('library-disabled')}')`), true, 'no ingest ran after the reload');
    await press('library-enabled-toggle');
    await app.waitFor(`return !document.querySelector('${css('library-disabled')}')`);
  });

  test('a share of one user is added with the credentials typed; its password lands in the keyring only', async () => {
    await open('/app/library/new/smb', 'add-smb-library-page');
    await setField('#smb-address', `127.0.0.1:${smbPort}/vault`);
    await waitAddressState('credentials_required');
    await app.type(await app.findCss('#smb-username'), SMB_USER);
    await app.type(await app.findCss('#smb-password'), samba.password);
    await waitAddressState('credentials_added');
    await press('btn-smb-add-import');
    await waitText('scan-result', 'Found 1 folders.', 60000);
    ids.vault = await ingestFromScanResult(1);
    assert.deepEqual(JSON.parse(secret(ids.vault)), { username: SMB_USER, password: samba.password });
    const stored = await app.exec('return JSON.stringify(Object.entries(localStorage))');
    assert.equal(stored.includes(samba.password), false);
    assert.equal((await app.output()).includes(samba.password), false);
  });

  test('the hub: each row with its dots and job markers; a library switched off leaves search', async () => {
    await open('/app/libraries', 'libraries-page');
    const row = (libraryId) => `[data-testid="library-row"][data-library-id="${libraryId}"]`;
    const dots = (libraryId) => app.exec(`return Array.from(document.querySelectorAll('${row(libraryId)} [data-testid="availability-dot"]'), (d) => d.dataset.state).join(' ')`);
    // The first connectivity run comes one interval after the layout mounts.
    const checked = (libraryId) => `Array.from(document.querySelectorAll('${row(libraryId)} [data-testid="availability-dot"]'), (d) => d.dataset.state).join(' ') === 'online online offline'`;
    await app.waitFor(`return ${checked(ids.music)} && ${checked(ids.vault)}`, 30000);
    assert.equal(await textOf('no-dlna-libraries'), 'No DLNA servers found.');
    const values = await app.exec(`return Array.from(document.querySelectorAll('${row(ids.music)} [data-testid="address-value"]'), (v) => v.textContent)`);
    assert.deepEqual(values, ['http://10.78.0.1:41236', `smb://127.0.0.1/music`, '-']);

    // Off: its tracks leave search; on: they are back.
    // Search opened from the hub in the same interface (a reload would rebuild the index anyway).
    const searchCount = async () => {
      await app.exec(`const link = document.createElement('a'); link.href = '/app/search?q=Vault'; document.body.append(link); link.click(); link.remove(); return true;`);
      await app.waitFor(`return location.pathname === '/app/search' && !!document.querySelector('${css('search-page')}:not([data-index-version="0"])') && (!!document.querySelector('${css('search-empty')}') || !!document.querySelector('${css('track-card')}'))`, 30000);
      const count = await app.exec(`return document.querySelectorAll('${css('track-card')}').length`);
      await app.exec('history.back()');
      await app.waitFor(`return location.pathname === '/app/libraries' && !!document.querySelector('${css('libraries-page')}')`);
      return count;
    };
    // The index is built after the start and rebuilt after each switch: the tracks come once it is.
    await until(async () => (await searchCount()) === 2, 'the tracks in search');
    await app.click(await app.findCss(`${row(ids.vault)} [data-testid="library-toggle"]`));
    await app.waitFor(`return document.querySelector('${row(ids.vault)}').classList.contains('opacity-50')`);
    assert.equal(await searchCount(), 0);
    await app.click(await app.findCss(`${row(ids.vault)} [data-testid="library-toggle"]`));
    await app.waitFor(`return !document.querySelector('${row(ids.vault)}').classList.contains('opacity-50')`);
    await until(async () => (await searchCount()) === 2, 'the tracks back in search');

    // Reset (Yes) runs a long ingest of one library; a Refresh of the other waits behind it.
    await open(`/app/library/${ids.music}`, 'library-actions');
    // The start of this load queued an ingest of each enabled library: Reset waits for their end.
    await app.waitFor(`return document.querySelector('${css('btn-library-reset')}')?.dataset.active === 'false'`, 60000);
    await press('btn-library-reset');
    await answerDialog(desktop, 'Return');
    await app.waitFor(`return !!document.querySelector('${css('btn-stop-ingest')}')`, 30000);
    await press('page-header-back');
    await app.waitFor(`return !!document.querySelector('${row(ids.music)} [data-testid="library-job-running"]')`);
    await app.click(await app.findCss(`${row(ids.vault)} [data-testid="library-name-link"]`));
    await app.waitFor(`return location.pathname === '/app/library/${ids.vault}' && !!document.querySelector('${css('btn-library-refresh')}')`);
    await press('btn-library-refresh');
    await app.waitFor(`return document.querySelector('${css('library-sync-label')}')?.textContent.trim() === 'Queued'`);
    await press('page-header-back');
    await app.waitFor(`return !!document.querySelector('${row(ids.vault)} [data-testid="library-job-pending"]') && !!document.querySelector('${row(ids.music)} [data-testid="library-job-running"]')`);

    // Stop: "Stopping..." until the ingest ends at its next folder; then the waiting work runs.
    await app.click(await app.findCss(`${row(ids.music)} [data-testid="library-job-running"]`));
    await app.waitFor(`return location.pathname === '/app/library/${ids.music}' && !!document.querySelector('${css('btn-stop-ingest')}')`);
    assert.equal(await textOf('btn-stop-ingest'), 'Stop');
    const stopping = await app.exec(`const button = document.querySelector('${css('btn-stop-ingest')}');
      button.click();
      return new Promise((done) => requestAnimationFrame(() => done([button.textContent.trim(), button.disabled])));`);
    assert.deepEqual(stopping, ['Stopping...', true]);
    await app.waitFor(`return !document.querySelector('${css('btn-stop-ingest')}')`, 60000);
    assert.ok(Number(await textOf('folders-pending')) + Number(await textOf('folders-quick')) > 0, 'stopped before the end');
    await press('page-header-back');
    await app.waitFor(`return !document.querySelector('[data-testid="library-job-running"], [data-testid="library-job-pending"]')`, 120000);
  });

  test('the detail page: "No" to Reset or Delete changes nothing; the proxy row goes red and green again', async () => {
    await open(`/app/library/${ids.music}`, 'library-actions');
    await app.waitFor(`return document.querySelector('${css('btn-library-reset')}')?.dataset.active === 'false'`, 60000);
    const counts = async () => [await textOf('folders-pending'), await textOf('folders-quick'), await textOf('folders-complete')];
    await app.waitFor(`return document.querySelector('${css('folders-complete')}')?.textContent !== ''`);
    const before = await counts();
    await press('btn-library-reset');
    await answerDialog(desktop, 'Escape');
    await press('btn-delete-library');
    await answerDialog(desktop, 'Escape');
    assert.equal(await app.exec('return location.pathname'), `/app/library/${ids.music}`);
    assert.deepEqual(await counts(), before);
    assert.equal(await syncLabel(), 'Idle');
    assert.equal(await albumsOf(ids.music), GUEST_ALBUMS);

    await app.waitFor(`return document.querySelector('${css('smb-proxy-row')}')?.dataset.healthy === 'true'`);
    assert.deepEqual(await invokeInPage(app, 'stop_smb_proxy'), { ok: true });
    // A connection the web view kept open to the proxy is served on after a stop, as any accepted
    // before it is, until the proxy's idle limit (set short at launch) ends it: wait for that,
    // then away and back in the same interface (a reload would start the proxy again at boot).
    await until(() => execFileSync('ss', ['-Htn', 'state', 'established', '( sport = :41236 )'], { encoding: 'utf8' }).trim() === '', 'the proxy\'s last connection to end');
    await press('page-header-back');
    await app.waitFor(`return location.pathname === '/app/libraries' && !!document.querySelector('[data-testid="library-row"][data-library-id="${ids.music}"]')`);
    await app.click(await app.findCss(`[data-testid="library-row"][data-library-id="${ids.music}"] [data-testid="library-name-link"]`));
    await app.waitFor(`return document.querySelector('${css('smb-proxy-row')}')?.dataset.healthy === 'false'`, 30000);
    await press('btn-restart-smb-proxy');
    await app.waitFor(`return document.querySelector('${css('smb-proxy-row')}')?.dataset.healthy === 'true'`, 30000);
    assert.equal(await fetchStatus(`/smb/${ids.vault}/${encodeURIComponent('Vault Sessions')}/${encodeURIComponent('01 One.flac')}`), 200);
  });

  test('the password store on the keyring: a deleted library\'s entry goes whole; a registered one keeps its user name', async () => {
    await app.exec(await interfaceBundle('tests/e2e/lib/smb-password-operations.ts', 'passwords'));
    const call = (name, ...args) => app.evaluate(`return await window.passwords[args[0]](...args.slice(1));`, name, ...args);
    // An entry left by a library this device no longer has.
    await call('changeSmbSecretEntry', 'smb-0ld0ld00', { username: 'ann', password: 'old-pass' });
    assert.deepEqual(JSON.parse(secret('smb-0ld0ld00')), { username: 'ann', password: 'old-pass' });
    assert.deepEqual(await call('deleteSmbPassword', 'smb-0ld0ld00'), { ok: null });
    assert.equal(secret('smb-0ld0ld00'), null);
    assert.deepEqual(await call('deleteSmbPassword', 'smb-0ld0ld00'), { ok: null });
    // A library still registered: its user name lives in the same entry and stays.
    await call('deleteSmbPassword', ids.vault);
    assert.deepEqual(JSON.parse(secret(ids.vault)), { username: SMB_USER, password: '' });
    assert.deepEqual(await call('loadSmbPassword', ids.vault), { ok: '' });
  });

  test('Delete removes the library, its albums, its password and the proxy\'s access to it', async () => {
    await open(`/app/library/${ids.vault}`, 'library-actions');
    await press('btn-delete-library');
    await answerDialog(desktop, 'Return');
    await app.waitFor('return location.pathname === "/app/libraries"');
    await app.waitFor(`return !document.querySelector('[data-library-id="${ids.vault}"]')`, 30000);
    await until(async () => (await albumsOf(ids.vault)) === 0, 'the albums to go');
    await until(() => secret(ids.vault) === null, 'the password to leave the keyring');
    assert.equal(await fetchStatus(`/smb/${ids.vault}/${encodeURIComponent('Vault Sessions')}/${encodeURIComponent('01 One.flac')}`), 404);
    assert.equal(await albumsOf(ids.music), GUEST_ALBUMS);
  });
}
