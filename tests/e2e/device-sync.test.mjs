// Device sync in the real program, inside a private LAN namespace: a desktop with the demo
// library offers it to a scripted second device (SSDP search, download with the code, album
// updates, a restart's new code), a second program instance imports it through an import link
// handed over by a second launch, and that instance's welcome scan finds minidlna and an OpenHome
// source while leaving a MediaRenderer out.
import { insidePrivateLan, LAN_ADDRESS } from './lib/private-lan.mjs';

const LAN_LINK = 'v0';

if (await insidePrivateLan(import.meta.url, { timeout: 420000, name: 'device sync, in a private LAN namespace' })) {
  const { test, before, after } = await import('node:test');
  const assert = (await import('node:assert/strict')).default;
  const { spawn, execFileSync } = await import('node:child_process');
  const dgram = (await import('node:dgram')).default;
  const { mkdirSync, writeFileSync } = await import('node:fs');
  const { join } = await import('node:path');
  const { startDesktop, freshProfile, sleep } = await import('./lib/desktop.mjs');
  const { launch } = await import('./lib/webdriver.mjs');
  const { start } = await import('./lib/program.mjs');

  const EXPORT = `http://${LAN_ADDRESS}:41235`;
  const services = [];
  let desktop, busB, profileA, profileB, appA, appB, serviceRoot;

  /** A service of the test LAN, stopped by its pid in `after`; its output is kept. */
  function service(name, command, args, options = {}) {
    const child = spawn(command, args, { stdio: ['ignore', 'pipe', 'pipe'], ...options });
    const entry = { name, child, output: '' };
    child.stdout.on('data', (d) => (entry.output += d));
    child.stderr.on('data', (d) => (entry.output += d));
    services.push(entry);
    return entry;
  }
  async function until(check, what, timeoutMs = 20000) {
    const end = Date.now() + timeoutMs;
    for (;;) {
      try {
        const value = await check();
        if (value) return value;
      } catch {}
      if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
      await sleep(50);
    }
  }
  const answers = (url) => fetch(url, { method: 'HEAD' }).then((r) => r.status < 400);
  const http = (await import('node:http')).default;
  /** One request on a connection of its own, as a device that comes back later opens one. */
  function request(method, url, { headers = {}, body } = {}) {
    return new Promise((resolve, reject) => {
      const req = http.request(url, { method, headers, agent: false }, (res) => {
        const chunks = [];
        res.on('data', (c) => chunks.push(c));
        res.on('end', () => {
          const text = Buffer.concat(chunks).toString('utf8');
          resolve({ status: res.statusCode, text, json: () => JSON.parse(text) });
        });
      });
      req.on('error', reject);
      req.end(body);
    });
  }

  /** One SSDP search from this machine's LAN address, sent again every 500 ms until `st` answers. */
  async function ssdpSearch(st) {
    const socket = dgram.createSocket('udp4');
    await new Promise((ok) => socket.bind(0, LAN_ADDRESS, ok));
    socket.setMulticastInterface(LAN_ADDRESS);
    const request = `M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: "ssdp:discover"\r\nMX: 1\r\nST: ${st}\r\n\r\n`;
    try {
      return await new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error(`no SSDP answer for ${st}`)), 10000);
        socket.on('message', (message) => {
          const headers = Object.fromEntries(message.toString().split('\r\n').filter((l) => l.includes(':')).map((l) => [l.slice(0, l.indexOf(':')).trim().toUpperCase(), l.slice(l.indexOf(':') + 1).trim()]));
          if (headers.ST !== st) return;
          clearTimeout(timer);
          clearInterval(again);
          resolve(headers);
        });
        const send = () => socket.send(request, 1900, '239.255.255.250');
        const again = setInterval(send, 500);
        send();
      });
    } finally {
      socket.close();
    }
  }

  const testId = (id) => `[data-testid="${id}"]`;
  const textOf = (app, id) => app.exec('return document.querySelector(arguments[0])?.textContent?.trim() ?? null', testId(id));
  const waitText = (app, id, expected, timeoutMs = 20000) =>
    app.waitFor(`return document.querySelector('${testId(id)}')?.textContent?.trim() === ${JSON.stringify(expected)}`, timeoutMs);
  // A click the single-page router handles (no reload): the interface keeps running.
  const clickVisible = (app, id) =>
    app.waitFor(`const e = [...document.querySelectorAll('${testId(id)}')].find((x) => x.offsetParent !== null && !x.disabled); if (e) e.click(); return !!e;`);
  async function tableCounts(app) {
    const r = await app.evaluate(`return await new Promise((ok, fail) => {
      const open = indexedDB.open('velmar');
      open.onerror = () => fail(String(open.error));
      open.onsuccess = () => {
        const db = open.result, out = {}, tx = db.transaction(['albums', 'tracks', 'artists']);
        for (const n of ['albums', 'tracks', 'artists']) { const c = tx.objectStore(n).count(); c.onsuccess = () => (out[n] = c.result); }
        tx.oncomplete = () => { db.close(); ok(out); };
      };
    });`);
    if (r.err) throw new Error(r.err);
    return r.ok;
  }
  const storedJson = (app, key) => app.exec('return JSON.parse(localStorage.getItem(arguments[0]) ?? "null")', key);
  const libraries = (app) => app.exec('return Object.keys(localStorage).filter((k) => k.startsWith("library:")).map((k) => JSON.parse(localStorage.getItem(k)))');
  const importState = (app) => app.exec(`return ['import-stage-name', 'import-stage-label', 'sync-status-error', 'sync-status-complete'].map((id) => document.querySelector('[data-testid="' + id + '"]')?.textContent?.trim() ?? '-').join(' | ')`);
  async function importCompletes(app) {
    try {
      await waitText(app, 'sync-status-complete', 'All systems ready.', 120000);
    } catch (e) {
      throw new Error(`${e.message}; page: ${await importState(app)}`);
    }
  }
  const importLink = (code) => 'velmar://import?src=' + encodeURIComponent(`${EXPORT}/download/db?code=${code}`);

  before(async () => {
    desktop = await startDesktop();
    // The second instance's own session bus: two programs, two single-instance names.
    const [address, pid] = execFileSync('dbus-daemon', ['--session', '--fork', '--print-address=1', '--print-pid=1'], { encoding: 'utf8' }).trim().split('\n');
    busB = { address: address.trim(), pid: Number(pid) };
    profileA = freshProfile(desktop, 'desktop-a');
    profileB = freshProfile(desktop, 'device-b');
    serviceRoot = join(desktop.root, 'lan');

    // The home network: minidlna, a scripted OpenHome source that answers SSDP, gmediarender.
    const media = join(serviceRoot, 'media');
    mkdirSync(media, { recursive: true });
    writeFileSync(join(serviceRoot, 'minidlna.conf'), [`media_dir=A,${media}`, `db_dir=${serviceRoot}/db`, `log_dir=${serviceRoot}`, 'port=8200',
      `network_interface=${LAN_LINK}`, 'friendly_name=Test DLNA', 'inotify=no'].join('\n') + '\n');
    service('minidlna', 'minidlnad', ['-S', '-f', join(serviceRoot, 'minidlna.conf'), '-P', join(serviceRoot, 'minidlna.pid'), '-R']);
    const source = service('openhome', process.execPath, ['tests/fakes/openhome-renderer.mjs', JSON.stringify({ address: LAN_ADDRESS, port: 49160, name: 'Fake Source', uuid: 'uuid:fake-source-1' })]);
    service('ssdp', process.execPath, ['tests/fakes/ssdp-answerer.mjs', JSON.stringify({ interface: LAN_ADDRESS, devices: [{ location: `http://${LAN_ADDRESS}:49160/description.xml`, usn: 'uuid:fake-source-1' }] })]);
    service('gmediarender', 'gmediarender', ['-I', LAN_LINK, '-p', '49494', '-f', 'Real Renderer', '-u', 'a1b2c3d4-0000-4000-8000-000000000001', '--gstout-audiopipe', 'audioconvert ! fakesink sync=true']);
    await until(() => answers(`http://${LAN_ADDRESS}:8200/rootDesc.xml`), 'minidlna');
    await until(() => source.output.includes('"READY"'), 'the OpenHome source');
    await until(() => services.find((s) => s.name === 'ssdp').output.includes('READY'), 'the SSDP answerer');
    await until(() => answers(`http://${LAN_ADDRESS}:49494/description.xml`), 'gmediarender');

    appA = await launch(desktop, profileA, { args: ['--demo'] });
    await appA.waitForLanding('/app');
    await until(async () => /SYNC SERVER \| Started successfully/.test(await appA.output()), 'the export server', 30000);
  });

  after(async () => {
    await appB?.close();
    await appA?.close();
    for (const { child } of services.reverse()) child.kill('SIGTERM');
    await Promise.all(services.map(({ child }) => (child.exitCode !== null || child.signalCode ? null : new Promise((r) => child.on('exit', r)))));
    if (busB) try { process.kill(busB.pid, 'SIGTERM'); } catch {}
    await desktop?.stop();
  });

  let code;
  test('a scripted second device finds the service, downloads with the code, sends albums back, and a restart changes the code', { timeout: 120000 }, async () => {
    await clickVisible(appA, 'dock-libraries');
    await clickVisible(appA, 'btn-synced-devices');
    await waitText(appA, 'server-status', 'Server Online');
    code = await textOf(appA, 'pairing-code');
    assert.match(code, /^\d{4}$/);

    const found = await ssdpSearch('urn:velmar-org:service:export:1');
    assert.equal(found.LOCATION, `${EXPORT}/download/db`);
    assert.equal('X-VELMAR-CODE' in found, false, 'the answer carries no code');

    assert.equal((await request('GET', found.LOCATION)).status, 403);
    const download = await request('GET', `${found.LOCATION}?code=${code}`);
    assert.equal(download.status, 200);
    const doc = download.json();
    const counts = await tableCounts(appA);
    assert.deepEqual({ albums: doc.total_albums, tracks: doc.total_tracks, artists: doc.total_artists }, counts);
    assert.deepEqual({ albums: doc.albums.length, tracks: doc.tracks.length, artists: doc.artists.length }, counts);
    assert.deepEqual(doc.libraries.map((l) => l.libraryId), ['demo-library']);

    // an album sent back replaces the desktop's record whole
    const album = doc.albums[0];
    const dropped = Object.keys(album).find((k) => !['albumId', 'title', 'libraryIds'].includes(k));
    const changed = { ...album, title: `${album.title} (remastered)` };
    delete changed[dropped];
    const put = (body) => request('PUT', `${EXPORT}/album`, { headers: { 'content-type': 'application/json', 'x-velmar-code': code }, body: JSON.stringify(body) });
    assert.equal((await put(changed)).status, 200);
    const again = (await request('GET', `${EXPORT}/download/db`, { headers: { 'x-velmar-code': code } })).json();
    const stored = again.albums.find((a) => a.albumId === album.albumId);
    assert.equal(stored.title, changed.title);
    assert.equal(dropped in stored, false, `"${dropped}" is gone`);
    const unknown = await put({ albumId: 'album-00000000', title: 'Nobody', libraryIds: [] });
    assert.equal(unknown.status, 404);
    assert.equal(unknown.text, 'Album not found');
    // a record of a held album that cannot be stored is answered with what is wrong, and changes nothing
    const broken = await put({ ...changed, title: 42 });
    assert.equal(broken.status, 400);
    assert.equal(broken.text, 'Invalid album record: title is not a text');
    // an id with a line break cannot forge a line of the program's output
    const forged = await put({ albumId: 'x\nPUT /album | Updated OK: forged', title: 'x', libraryIds: [] });
    assert.equal(forged.status, 404);
    const output = await appA.waitForOutput((text) => text.includes('PUT /album | Not found: x\\nPUT /album | Updated OK: forged'));
    assert.match(output, new RegExp(`PUT /album \\| Updated OK: ${album.albumId}`));
    assert.equal(output.split('\n').some((line) => line.startsWith('PUT /album | Updated OK: forged')), false);
    assert.equal((await request('GET', `${EXPORT}/download/db`, { headers: { 'x-velmar-code': code } })).json().albums.find((a) => a.albumId === album.albumId).title, changed.title);

    // Restart: a new code, and the old one no longer opens anything
    let next = code;
    for (let attempt = 0; next === code && attempt < 3; attempt++) {
      // every status the page shows from the click on
      await appA.exec(`const el = document.querySelector('${testId('server-status')}'); window.__statuses = [];
        new MutationObserver(() => window.__statuses.push(el.textContent.trim())).observe(el, { childList: true, characterData: true, subtree: true });`);
      await clickVisible(appA, 'btn-restart-server');
      await appA.waitFor('return window.__statuses.includes("Restarting...") && window.__statuses.at(-1) === "Server Online"', 20000);
      next = await textOf(appA, 'pairing-code');
    }
    assert.notEqual(next, code);
    assert.equal((await request('GET', `${EXPORT}/download/db?code=${code}`)).status, 403);
    code = next;
    assert.equal((await request('GET', `${EXPORT}/download/db?code=${code}`)).status, 200);
    assert.equal((await appA.output()).split('SYNC SERVER | Search ready, starting server...').length - 1, 1);
  });

  test('a second instance scans the network: minidlna becomes a disabled library, the OpenHome source a renderer, the MediaRenderer nothing', { timeout: 120000 }, async () => {
    appB = await launch(desktop, profileB, { env: { DBUS_SESSION_BUS_ADDRESS: busB.address } });
    await appB.waitForLanding();
    // its own export server cannot have the port the first instance holds
    await until(async () => /SYNC SERVER \| Failed to start:.*(in use|Address already)/i.test(await appB.output()), 'the second export start', 30000);
    await appB.exec('location.href = "/app/welcome/ssdp"');
    await waitText(appB, 'ssdp-found-title', 'Network libraries found: 1', 30000);
    const [library] = await libraries(appB);
    assert.equal(library.type, 'dlna');
    assert.equal(library.enabled, false);
    assert.equal(library.href, `http://${LAN_ADDRESS}:8200/rootDesc.xml`);
    assert.equal(library.ip, LAN_ADDRESS);
    assert.equal(library.friendlyName, 'Test DLNA');
    const renderers = await until(async () => {
      const stored = await storedJson(appB, 'upnp-services');
      return stored?.renderers?.length > 1 ? stored.renderers : undefined;
    }, 'the stored renderer list');
    assert.deepEqual(renderers.map((r) => r.friendlyName), ['Local player', 'Fake Source']);
    assert.equal(renderers.some((r) => r.href.includes(':49494/')), false);
  });

  test('the second instance imports the desktop\'s library from its link after confirming; a second import duplicates nothing', { timeout: 180000 }, async () => {
    assert.ok(appB, 'the second instance runs');
    const expected = await tableCounts(appA);
    const before = await tableCounts(appB);
    const openLink = async () => {
      const second = start(desktop, profileB, [importLink(code)], { DBUS_SESSION_BUS_ADDRESS: busB.address });
      assert.equal((await second.exited).code, 0);
      await appB.waitFor(`return location.pathname === "/app/import" && !!document.querySelector('${testId('btn-import-confirm')}')`, 20000);
    };
    await openLink();
    assert.equal(await textOf(appB, 'import-source'), `${LAN_ADDRESS}:41235`);
    assert.deepEqual(await tableCounts(appB), before, 'nothing fetched before Import');
    await clickVisible(appB, 'btn-import-confirm');
    await importCompletes(appB);
    const after = await tableCounts(appB);
    assert.deepEqual(after, { albums: before.albums + expected.albums, tracks: before.tracks + expected.tracks, artists: before.artists + expected.artists });
    const demo = (await libraries(appB)).find((l) => l.libraryId === 'demo-library');
    assert.equal(demo?.enabled, true);
    const librariesAfter = (await libraries(appB)).length;

    await clickVisible(appB, 'btn-done');
    await openLink();
    await clickVisible(appB, 'btn-import-confirm');
    await importCompletes(appB);
    assert.deepEqual(await tableCounts(appB), after);
    assert.equal((await libraries(appB)).length, librariesAfter);
    assert.doesNotMatch(await appB.output(), new RegExp(`code=${code}`), 'the code stays out of the log');
  });

  test('documents that carry this device\'s own tables, wrong field types or a version below 1 change nothing of them', { timeout: 180000 }, async () => {
    assert.ok(appB, 'the second instance runs');
    // A scripted device on the LAN that answers each path with one document.
    const documents = new Map();
    const scripted = http.createServer((req, res) => {
      const doc = documents.get(new URL(req.url, 'http://x').pathname);
      if (!doc) return void res.writeHead(404).end();
      res.writeHead(200, { 'content-type': 'application/json' }).end(JSON.stringify(doc));
    });
    await new Promise((ok) => scripted.listen(0, LAN_ADDRESS, ok));
    const base = `http://${LAN_ADDRESS}:${scripted.address().port}`;
    const own = ['downloads', 'covers', 'likes', 'playbackHistory', 'folders'];
    const countsOf = async (tables) => {
      const r = await appB.evaluate(`return await new Promise((ok, fail) => {
        const open = indexedDB.open('velmar');
        open.onerror = () => fail(String(open.error));
        open.onsuccess = () => {
          const db = open.result, out = {}, tx = db.transaction(args[0]);
          for (const n of args[0]) { const c = tx.objectStore(n).count(); c.onsuccess = () => (out[n] = c.result); }
          tx.oncomplete = () => { db.close(); ok(out); };
        };
      });`, tables);
      if (r.err) throw new Error(r.err);
      return r.ok;
    };
    const importFrom = async (path) => {
      await appB.exec('window.__leaving = true; location.href = "/app/import?src=" + encodeURIComponent(arguments[0])', base + path);
      await appB.waitFor(`return !window.__leaving && !!document.querySelector('${testId('btn-import-confirm')}')`, 30000);
      await clickVisible(appB, 'btn-import-confirm');
      await appB.waitFor(`return !!document.querySelector('${testId('sync-status-complete')}, ${testId('sync-status-error')}')`, 60000);
      return (await textOf(appB, 'sync-status-error')) ?? 'complete';
    };
    try {
      const album = { albumId: 'album-from-elsewhere', indexType: 'album', title: 'From Elsewhere', albumartist: 'Them', albumartists: ['Them'], libraryId: 'demo-library', libraryIds: ['demo-library'], tracks: 1 };
      const track = { trackId: 'track-from-elsewhere', indexType: 'track', albumId: album.albumId, title: 'Over There', artists: ['Them'], track: { no: 1, of: 1 }, disk: { no: 1, of: 1 } };
      const doc = (changes) => ({ version: 66, export_date: '2026-01-01T00:00:00.000Z', total_albums: 1, albums: [album], tracks: [track], ...changes });
      const ownTables = {
        downloads: [{ itemId: track.trackId, type: 'track', offlineAt: '2026-01-01T00:00:00.000Z' }, { itemId: album.albumId, type: 'album', offlineAt: '2026-01-01T00:00:00.000Z' }],
        covers: [{ albumId: album.albumId, paths: ['elsewhere.jpg'], status: 'available' }],
        likes: [{ id: 1, itemId: album.albumId, type: 'album', date: '2026-01-01T00:00:00.000Z' }],
        playbackHistory: [{ id: 1, trackId: track.trackId, albumId: album.albumId, timestamp: 1, playbackDuration: 1, playbackPercentage: 1 }],
        folders: [{ sourceId: '/elsewhere', id: '/elsewhere', title: 'x', path: '/elsewhere', libraryId: 'demo-library', sourceType: 'filesystem', synced: 3, state: 'active' }]
      };
      const hostile = [
        ['/title-object', doc({ albums: [{ ...album, title: { text: 'From Elsewhere' } }] }), /"title" is not a text/],
        ['/library-ids-text', doc({ albums: [{ ...album, libraryIds: 'demo-library' }] }), /"libraryIds" is not a list of texts/],
        ['/album-id-list', doc({ tracks: [{ ...track, albumId: [album.albumId] }] }), /has no albumId text/],
        ...[0, -1, -1e308].map((version) => [`/version${version}`, doc({ version }), /is not a positive whole number/])
      ];
      for (const [path, body] of hostile) documents.set(path, body);
      documents.set('/own-tables', doc(ownTables));

      const before = await countsOf(['albums', 'tracks', 'artists', ...own]);
      for (const [path, , failure] of hostile) {
        assert.match(await importFrom(path), failure, path);
        assert.deepEqual(await countsOf(['albums', 'tracks', 'artists', ...own]), before, `${path} wrote nothing`);
      }
      assert.equal(await importFrom('/own-tables'), 'complete');
      const after = await countsOf(['albums', 'tracks', 'artists', ...own]);
      assert.deepEqual(after, { ...before, albums: before.albums + 1, tracks: before.tracks + 1 }, 'only the catalogue arrived');
    } finally {
      scripted.closeAllConnections();
      await new Promise((ok) => scripted.close(ok));
    }
  });
}
