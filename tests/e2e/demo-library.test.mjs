// The demo library of "--demo" in the real program: its albums are made up and their tracks have no
// audio, so the libraries page and the albums give one answer, not reachable, also while another
// program answers on the DLNA port at the demo library's address (a MiniDLNA of the user's own).
// Inside a private LAN namespace: the port is the test's own.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { insidePrivateLan, LAN_ADDRESS } from './lib/private-lan.mjs';

if (await insidePrivateLan(import.meta.url, { timeout: 300000, name: 'the demo library, in a private LAN namespace' })) {
  const { startDesktop, freshProfile } = await import('./lib/desktop.mjs');
  const { testIdHelpers } = await import('./lib/test-ids.mjs');
  const { launch } = await import('./lib/webdriver.mjs');

  let desktop, app, server;
  before(async () => {
    // Answers every request: a DLNA server of the user's, on every address of this computer.
    server = createServer((req, res) => res.writeHead(200, { 'content-type': 'text/plain' }).end('ok'));
    await new Promise((ok) => server.listen(8200, '0.0.0.0', ok));
    desktop = await startDesktop();
    app = await launch(desktop, freshProfile(desktop), { args: ['--demo'] });
    await app.waitForLanding('/app');
  });
  after(async () => {
    server?.closeAllConnections();
    await new Promise((ok) => (server ? server.close(ok) : ok()));
    await app?.close();
    await desktop?.stop();
  });

  const { css, open } = testIdHelpers(() => app);

  test('the demo library is not reachable on the libraries page, and its albums say "Library is offline" and offer no playing', async () => {
    // A library of a real server at the same port: once its dot is green a check has run.
    await app.exec(`localStorage.setItem('library:uuid:probe', JSON.stringify({ libraryId: 'uuid:probe', type: 'dlna', enabled: true, friendlyName: 'Probe', ip: '${LAN_ADDRESS}', href: 'http://${LAN_ADDRESS}:8200/rootDesc.xml' })); return true;`);
    await open('/app/libraries', 'libraries-page');
    const dots = (libraryId) => `Array.from(document.querySelectorAll('[data-library-id="${libraryId}"] [data-testid="availability-dot"]'), (d) => d.dataset.state).join(' ')`;
    await app.waitFor(`return ${dots('uuid:probe')} === 'online offline'`, 30000);
    assert.equal(await app.exec(`return ${dots('demo-library')}`), 'offline offline');

    const albumId = (await app.evaluate(`return await new Promise((ok, fail) => {
      const open = indexedDB.open('velmar');
      open.onerror = () => fail(String(open.error));
      open.onsuccess = () => {
        const all = open.result.transaction('albums').objectStore('albums').getAll();
        all.onsuccess = () => { open.result.close(); ok(all.result.find((a) => a.libraryId === 'demo-library').albumId); };
      };
    });`)).ok;
    // Opened from the page, in the same interface: the flags the check wrote are the ones read.
    await app.exec(`const link = document.createElement('a'); link.href = '/app/album/' + arguments[0]; document.body.append(link); link.click(); link.remove(); return true;`, albumId);
    await app.waitFor(`return !!document.querySelector('${css('album-action-bar')}')`, 30000);
    assert.equal(await app.exec(`return document.querySelector('${css('library-offline')}')?.textContent.trim() ?? null`), 'Library is offline');
    assert.equal(await app.exec(`return document.querySelector('${css('album-action-bar')}').dataset.canPlay`), 'false');
  });
}
