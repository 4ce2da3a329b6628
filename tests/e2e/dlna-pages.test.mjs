// The folder and DLNA library pages and the DLNA server set-up in the real program: a local folder
// added through the real chooser; a program that holds port 8200 and never answers, which neither
// stops the other libraries' checks nor leaves "Start Server" waiting; "/dlna/setup" starting the
// real MiniDLNA beside the program on
// chosen folders, again with more folders (the one server started again, not a second), and a
// refused start; that server added as a DLNA library by its address, after the question about an
// older library of its name; and the server ended with the program. Inside a private LAN
// namespace, with a private /run/minidlna (the server's pid file as root).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, readlinkSync, renameSync, rmSync } from 'node:fs';
import { request } from 'node:http';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { insidePrivateLan, LAN_ADDRESS } from './lib/private-lan.mjs';

if (await insidePrivateLan(import.meta.url, { timeout: 300000, name: 'the DLNA pages, in a private LAN namespace', privateFolders: ['/run/minidlna'] })) {
  const { startDesktop, freshProfile, until } = await import('./lib/desktop.mjs');
  const { testIdHelpers } = await import('./lib/test-ids.mjs');
  const { launch } = await import('./lib/webdriver.mjs');
  const { answerDialog, chooseFolder, chooserStartsInWorkingFolder } = await import('./lib/dialogs.mjs');

  let work, desktop, profile, app;
  // Album folders, picked in the choosers by typing their paths: a folder without folders inside
  // opens no completion list in the chooser's location entry to take the Return for itself.
  const harbour = () => join(work, 'Local Music', 'Harbour');
  const lantern = () => join(work, 'Local Music', 'Lantern');
  const meadow = () => join(work, 'More Music', 'Meadow');
  const conf = () => join(profile.XDG_DATA_HOME, 'org.velmar.app', 'minidlna', 'minidlna.conf');

  function album(folder, title, artist) {
    mkdirSync(folder, { recursive: true });
    ['One', 'Two'].forEach((name, i) => {
      execFileSync('ffmpeg', ['-loglevel', 'error', '-f', 'lavfi', '-i', `sine=frequency=${500 + 30 * i}:duration=1`, '-c:a', 'flac',
        '-metadata', `title=${title} ${name}`, '-metadata', `artist=${artist}`, '-metadata', `album_artist=${artist}`, '-metadata', `album=${title}`,
        '-metadata', `track=${i + 1}/2`, join(folder, `0${i + 1} ${name}.flac`)]);
    });
  }

  before(async () => {
    work = mkdtempSync(join(tmpdir(), 'velmar-dlna-pages-'));
    album(harbour(), 'Harbour', 'Ida Marlowe');
    album(lantern(), 'Lantern', 'Otto Kern');
    album(meadow(), 'Meadow', 'Mira Vale');
    execFileSync('chmod', ['-R', 'a+rX', work]);
    desktop = await startDesktop();
    profile = freshProfile(desktop);
    // The choosers start in the program's working folder, one of the test's own.
    app = await launch(desktop, profile, { env: chooserStartsInWorkingFolder(profile), cwd: work });
    await app.waitForLanding('/app/welcome/desktop');
  });

  after(async () => {
    await app?.close();
    await desktop?.stop();
    if (work) rmSync(work, { recursive: true, force: true });
  });

  const { css, textOf, waitText, press, open } = testIdHelpers(() => app);
  /** The MiniDLNA processes of this namespace (the only ones the test may see or touch), by pid with their parent's. */
  const netns = readlinkSync('/proc/self/ns/net');
  const minidlnaProcesses = () => readdirSync('/proc').filter((p) => /^\d+$/.test(p)).flatMap((pid) => {
    try {
      if (readlinkSync(`/proc/${pid}/exe`) !== '/usr/sbin/minidlnad' || readlinkSync(`/proc/${pid}/ns/net`) !== netns) return [];
      const [, state, parent] = /^\S+ \(.*\) (\S) (\d+)/.exec(readFileSync(`/proc/${pid}/stat`, 'utf8'));
      return state === 'Z' ? [] : [{ pid: Number(pid), parent: Number(parent) }];
    } catch {
      return [];
    }
  });
  // The servers: a server forks children of its own (its media scanner, its streams), which
  // live on for a while beside it and are not a second server.
  const servers = () => {
    const all = minidlnaProcesses();
    return all.filter((p) => !all.some((q) => q.pid === p.parent)).map((p) => p.pid);
  };
  const http = (method, path, body, headers = {}) => new Promise((resolve, reject) => {
    const req = request({ host: LAN_ADDRESS, port: 8200, method, path, headers }, (res) => {
      let text = '';
      res.on('data', (d) => (text += d));
      res.on('end', () => resolve({ status: res.statusCode, text }));
    }).on('error', reject);
    req.end(body);
  });
  /** The albums the server lists in its "Album" container. */
  const serverAlbums = async () => {
    const soap = '<?xml version="1.0"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" s:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body>'
      + '<u:Browse xmlns:u="urn:schemas-upnp-org:service:ContentDirectory:1"><ObjectID>1$7</ObjectID><BrowseFlag>BrowseDirectChildren</BrowseFlag><Filter>*</Filter>'
      + '<StartingIndex>0</StartingIndex><RequestedCount>100</RequestedCount><SortCriteria></SortCriteria></u:Browse></s:Body></s:Envelope>';
    const { text } = await http('POST', '/ctl/ContentDir', soap, { 'content-type': 'text/xml; charset="utf-8"', soapaction: '"urn:schemas-upnp-org:service:ContentDirectory:1#Browse"' });
    return Number(/<NumberReturned>(\d+)<\/NumberReturned>/.exec(text)?.[1] ?? 0);
  };

  test('the folder page: Browse opens the chooser, the folder names the library, the scan finds its folders', async () => {
    await open('/app/library/new/files', 'add-folder-library-page');
    await press('btn-filesystem-browse');
    await chooseFolder(desktop, harbour(), { title: 'Select Music Folder' });
    await app.waitFor(`return document.querySelector('#folder-path')?.value === ${JSON.stringify(harbour())}`);
    assert.equal(await app.exec('return document.querySelector("#library-name").value'), 'Harbour');
    await press('btn-filesystem-add-import');
    await waitText('scan-result', 'Found 1 folders.', 60000);
    // Home, which sends a collection without albums on to the libraries.
    await press('btn-go-home');
    await app.waitFor('return location.pathname === "/app/libraries" && !!document.querySelector(\'[data-testid="libraries-page"]\')');
    assert.equal(await app.exec(`return document.querySelector('#libraries-filesystem [data-testid="library-name-link"]')?.textContent`), 'Harbour');
  });

  test('a program that takes connections on port 8200 and never answers: the other libraries are still checked, and "Start Server" says the port is taken', async () => {
    const held = new Set();
    const silent = createServer((socket) => held.add(socket));
    await new Promise((ok) => silent.listen(8200, '0.0.0.0', ok));
    // A DLNA library at that port, checked first in each run (the oldest import of the enabled ones).
    const silentId = 'uuid:silent-server';
    await app.exec(`localStorage.setItem('library:${silentId}', JSON.stringify({ libraryId: '${silentId}', type: 'dlna', enabled: true, friendlyName: 'Silent Server', ip: '${LAN_ADDRESS}', href: 'http://${LAN_ADDRESS}:8200/rootDesc.xml', importedAt: '2000-01-01 00:00' })); return true;`);
    try {
      await open('/app/libraries', 'libraries-page');
      const dots = (name) => `Array.from(document.querySelectorAll('#libraries-${name === 'Harbour' ? 'filesystem' : 'dlna'} [data-testid="library-row"]')).find((r) => r.querySelector('[data-testid="library-name-link"]').textContent === '${name}')?.querySelector('[data-testid="availability-dot"]')?.dataset.state`;
      await app.waitFor(`return ${dots('Harbour')} === 'online'`, 30000);
      // The folder goes and comes back: the checks see it, although the silent server comes first.
      const away = `${harbour()}.away`;
      renameSync(harbour(), away);
      try {
        await app.waitFor(`return ${dots('Harbour')} === 'offline'`, 30000);
        await app.waitFor(`return ${dots('Silent Server')} === 'offline'`, 30000);
      } finally {
        renameSync(away, harbour());
      }
      await app.waitFor(`return ${dots('Harbour')} === 'online'`, 30000);
      // Off, so that it stays out of the later checks until its record goes with the next load.
      await app.click(await app.findCss(`[data-library-id="${silentId}"] [data-testid="library-toggle"]`));
      await app.waitFor(`return document.querySelector('[data-library-id="${silentId}"]').classList.contains('opacity-50')`);
      await app.exec(`localStorage.removeItem('library:${silentId}'); return true;`);

      await open('/dlna/setup', 'dlna-setup-page');
      await press('btn-dlna-add-folder');
      await chooseFolder(desktop, harbour(), { title: 'Select Music Folders' });
      await waitText('dlna-folder-path', harbour());
      await press('btn-dlna-start');
      await waitText('dlna-status', 'Error starting server: Port 8200 is taken by a program that does not answer', 30000);
      assert.equal(await app.exec(`return document.querySelector('${css('btn-dlna-start')}').disabled`), false);
      assert.deepEqual(servers(), []);
    } finally {
      // Already gone on the way through; after a failure, the next test's load goes without it.
      await app.exec(`localStorage.removeItem('library:${silentId}'); return true;`);
      for (const socket of held) socket.destroy();
      await new Promise((ok) => silent.close(ok));
    }
  });

  test('"/dlna/setup" starts MiniDLNA beside the program, starts it again for more folders, and shows a refused start', async () => {
    await open('/dlna/setup', 'dlna-setup-page');
    assert.equal(await textOf('dlna-no-folders'), 'No folders selected yet');
    assert.equal(await app.exec(`return document.querySelector('${css('btn-dlna-start')}').disabled`), true);
    await press('btn-dlna-add-folder');
    await chooseFolder(desktop, harbour(), { title: 'Select Music Folders' });
    await waitText('dlna-folder-path', harbour());
    await press('btn-dlna-start');
    await waitText('dlna-status', 'Server started successfully!', 60000);
    assert.equal(await app.exec(`return document.querySelector('${css('dlna-status')}').classList.contains('text-success')`), true);
    const description = await http('GET', '/rootDesc.xml');
    assert.equal(description.status, 200);
    assert.match(description.text, /<friendlyName>Velmar Music<\/friendlyName>/);
    assert.equal(readFileSync(conf(), 'utf8').split('\n').at(-1), `media_dir=A,${harbour()}`);
    const first = servers();
    assert.equal(first.length, 1);

    // Again with more folders: the server this run started is replaced, never doubled.
    for (const folder of [lantern(), meadow()]) {
      await press('btn-dlna-add-folder');
      await chooseFolder(desktop, folder, { title: 'Select Music Folders' });
    }
    await app.waitFor(`return document.querySelectorAll('${css('dlna-folder')}').length === 3`);
    await press('btn-dlna-start');
    await app.waitFor(`return document.querySelector('${css('btn-dlna-start')}').disabled`);
    await app.waitFor(`return !document.querySelector('${css('btn-dlna-start')}').disabled`, 60000);
    assert.equal(await textOf('dlna-status'), 'Server started successfully!');
    const second = servers();
    assert.equal(second.length, 1);
    assert.notEqual(second[0], first[0]);
    assert.deepEqual(readFileSync(conf(), 'utf8').split('\n').slice(-3), [harbour(), lantern(), meadow()].map((f) => `media_dir=A,${f}`));
    await until(async () => (await serverAlbums()) === 3, 'the server to list the three albums');

    // A configuration that cannot be written: the start is refused and the server runs on.
    rmSync(conf());
    mkdirSync(conf());
    await press('btn-dlna-start');
    await app.waitFor(`return document.querySelector('${css('dlna-status')}')?.textContent.startsWith('Error starting server: ')`, 30000);
    assert.equal(await app.exec(`return document.querySelector('${css('dlna-status')}').classList.contains('text-error')`), true);
    assert.match(await textOf('dlna-status'), /^Error starting server: \S/);
    rmSync(conf(), { recursive: true });
    assert.deepEqual(servers(), second);
  });

  test('the DLNA page: the server\'s address names the library; an older library of its name is kept on "No"; the scan lists its albums', async () => {
    await app.exec(`localStorage.setItem('library:uuid:older-server', JSON.stringify({ libraryId: 'uuid:older-server', type: 'dlna', enabled: false, friendlyName: 'Velmar Music', ip: '10.78.0.99' })); return true;`);
    await open('/app/library/new/dlna', 'add-dlna-library-page');
    await app.type(await app.findCss(css('library-lan-ip-input')), LAN_ADDRESS);
    await app.waitFor(`return document.querySelector('${css('library-name-input')}')?.value === 'Velmar Music'`, 30000);
    await app.waitFor(`return document.querySelector('${css('library-address-editor')} [data-testid="availability-dot"]')?.dataset.state === 'online'`, 30000);
    await press('btn-dlna-add-import');
    await answerDialog(desktop, 'Escape');
    await waitText('scan-result', 'Found 3 folders.', 60000);
    const libraries = await app.exec(`return Object.keys(localStorage).filter((k) => k.startsWith('library:')).map((k) => JSON.parse(localStorage.getItem(k))).filter((l) => l.type === 'dlna').map((l) => [l.friendlyName, l.libraryId.startsWith('uuid:'), l.ip ?? null]).sort()`);
    assert.equal(libraries.length, 2, JSON.stringify(libraries));
    assert.ok(libraries.every(([name, uuid]) => name === 'Velmar Music' && uuid));
    assert.equal(await app.exec(`return localStorage.getItem('library:uuid:older-server') !== null`), true);
    assert.equal(await app.exec(`return !!document.querySelector('${css('library-sync-status')}')`), true);
  });

  test('the program stops the server it started when it ends', async () => {
    const running = servers();
    assert.equal(running.length, 1);
    await app.close();
    app = undefined;
    await until(() => minidlnaProcesses().length === 0, 'the server and its children to end with the program');
    assert.equal(existsSync(`/proc/${running[0]}`) && servers().includes(running[0]), false);
  });
}
