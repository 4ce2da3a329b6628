// The library import in the real program: a local folder library and a guest SMB library (a real
// smbd, files read by byte ranges through the real SMB proxy) are added and scanned and ingested;
// their albums show on the home and album pages, survive a restart, and are not read again. The
// tag reader's failures against the real proxy and loopback servers come first. Runs inside a
// network namespace of its own (loopback, a private address on a veth pair and a default route
// through it, so the web view counts itself online while no traffic leaves).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createServer } from 'node:http';
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { insideNamespace } from './lib/private-lan.mjs';

const LAN = '10.78.0.1';

if (await insideNamespace(import.meta.url, { name: 'the library import, in a network namespace of its own', timeout: 600000, mark: 'VELMAR_IMPORT_NETNS', setup: `ip link set lo up && ip link add v0 type veth peer name v1 && ip addr add ${LAN}/24 dev v0 && ip link set v0 up && ip link set v1 up && ip route add default dev v0` })) {
  const { startSamba } = await import('./lib/samba.mjs');
  const { startImportSession } = await import('./lib/import-session.mjs');

  const freePort = () => new Promise((resolve) => {
    const s = createServer();
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });

  function tone(path, seconds, tags) {
    mkdirSync(join(path, '..'), { recursive: true });
    const metadata = Object.entries(tags).flatMap(([k, v]) => ['-metadata', `${k}=${v}`]);
    execFileSync('ffmpeg', ['-loglevel', 'error', '-f', 'lavfi', '-i', `sine=frequency=440:duration=${seconds}`, ...metadata, path]);
  }

  const NAMES = ['First', 'Second', 'Third', 'Fourth', 'Fifth', 'Sixth'];
  /** An album of six tracks of 3, 4 and 5 s (the home page picks albums of six or more), in three formats. */
  function album(folder, title, artist, date, formats) {
    NAMES.forEach((name, i) =>
      tone(join(folder, `0${i + 1} ${name}.${formats[i % 3]}`), 3 + (i % 3), { title: `${name} ${title}`, artist, album_artist: artist, album: title, track: `${i + 1}/6`, date }));
  }
  const expectedTracks = (title, sourceType) => NAMES.map((name, i) => [`${name} ${title}`, i + 1, 3 + (i % 3), sourceType]);

  // smbd with one guest share, on a port of its own; stopped by its pid.
  async function startGuestShare(root, port) {
    mkdirSync(join(root, 'guest'), { recursive: true });
    execFileSync('chmod', ['-R', 'a+rX', join(root, 'guest')]);
    return startSamba({ root, port, shares: { guest: { path: join(root, 'guest') } } });
  }

  /** Loopback servers that answer the way some servers do: ranges ignored, sizes unknown, a stall. */
  async function oddServers(file) {
    const bytes = readFileSync(file);
    const server = createServer((req, res) => {
      if (req.url === '/whole.mp3') return res.writeHead(200, { 'content-length': bytes.length }).end(bytes);
      if (req.url === '/unsized.mp3') {
        const [, from, to] = /bytes=(\d+)-(\d+)/.exec(req.headers.range).map(Number);
        const part = bytes.subarray(from, Math.min(to + 1, bytes.length));
        return res.writeHead(206, { 'content-range': `bytes ${from}-${from + part.length - 1}/*`, 'content-type': 'audio/mpeg' }).end(part);
      }
      if (req.url === '/stall.mp3') return res.writeHead(206, { 'content-range': `bytes 0-262143/${bytes.length}` }).write(bytes.subarray(0, 100));
      res.writeHead(404).end();
    });
    await new Promise((r) => server.listen(0, '127.0.0.1', r));
    return { base: `http://127.0.0.1:${server.address().port}`, close: () => (server.closeAllConnections(), server.close()) };
  }

  let session, app, samba, work, smbPort, proxyPort, odd;
  const local = () => join(work, 'local');
  const share = () => join(work, 'samba', 'guest');

  async function start() {
    await session.restart();
    app = session.app;
  }
  const inPage = (body, ...a) => session.inPage(body, ...a);
  const failureOf = (body, ...a) => inPage(`try { ${body}; return 'no failure'; } catch (e) { return e.message ?? String(e); }`, ...a);

  before(async () => {
    work = mkdtempSync(join(tmpdir(), 'velmar-import-e2e-'));
    chmodSync(work, 0o755);
    album(join(local(), 'Harbour Lights'), 'Harbour Lights', 'Mara Quill', '2004', ['mp3', 'flac', 'mp3']);
    album(join(share(), 'Night Ferry'), 'Night Ferry', 'Olu Banks', '2019', ['m4a', 'ogg', 'flac']);
    writeFileSync(join(share(), 'empty.mp3'), '');
    writeFileSync(join(work, 'odd.wv'), 'wvpk');
    [smbPort, proxyPort] = [await freePort(), await freePort()];
    samba = await startGuestShare(join(work, 'samba'), smbPort);
    odd = await oddServers(join(local(), 'Harbour Lights', '01 First.mp3'));
    session = await startImportSession({ env: { SMB_PROXY_PORT: String(proxyPort) } });
    app = session.app;
  });

  after(async () => {
    await session?.stop();
    await samba?.stop();
    odd?.close();
    if (work) rmSync(work, { recursive: true, force: true });
  });

  test('tag reading fails each file with its own text against the real proxy and odd servers', async () => {
    const proxy = await inPage('return await ops.restartSmbProxy({ stop: false });');
    assert.equal(proxy, `http://${LAN}:${proxyPort}`);
    await inPage(`await ops.addSmbLibrary({ host: '127.0.0.1', port: args[0], share: 'guest', friendlyName: 'Guest share' }); return true;`, smbPort);
    const smbId = await inPage(`return ops.smbProxy.baseUrl && Object.keys(localStorage).find((k) => k.startsWith('library:smb-')).slice(8);`);
    const read = (href, sourceType = 'smb') => failureOf(`await ops.readTrackMetadata({ href: args[0], sourceType: args[1] })`, href, sourceType);
    const unknown = `${proxy}/smb/smb-00000000/Night%20Ferry/01%20First.m4a`;
    assert.equal(await read(unknown), `Request failed for ${unknown} (status: 404)`);
    const empty = `${proxy}/smb/${smbId}/empty.mp3`;
    assert.equal(await read(empty), `Request failed for ${empty} (status: 416)`);
    assert.equal(await read(`${odd.base}/whole.mp3`), `Server does not support Range requests for ${odd.base}/whole.mp3`);
    assert.equal(await read(`file://${join(work, 'odd.wv')}`, 'filesystem'), 'Unknown audio extension: .wv');
    assert.equal(await read('ftp://host/a.mp3'), 'Unsupported href |');
    // A size the probe cannot tell: read on without one.
    const unsized = await inPage(`const m = await ops.readTrackMetadata({ href: args[0], sourceType: 'smb' }); return [m.common.title, m.common.track];`, `${odd.base}/unsized.mp3`);
    assert.deepEqual(unsized, ['First Harbour Lights', { no: 1, of: 6 }]);
    // A server that stops sending fails that file once the stall bound passes.
    const stalled = await failureOf(`ops.tagReadLimits.stallTimeoutMs = 500;
      try { await ops.readTrackMetadata({ href: args[0], sourceType: 'smb' }); } finally { ops.tagReadLimits.stallTimeoutMs = 20000; }`, `${odd.base}/stall.mp3`);
    assert.match(stalled, /timed out: no data for 500 ms/);
    // Both range sources read the same tags of a real file through the real proxy.
    const both = await inPage(`const url = args[0];
      const plain = await ops.openRangeSource(url); const a = await ops.parseRangeSource(plain);
      const blocks = await ops.openBlockRangeSource(url); const b = await ops.parseRangeSource(blocks);
      return { same: JSON.stringify([a.common, a.format]) === JSON.stringify([b.common, b.format]), plain: plain.stats.requests, blocks: blocks.stats.requests };`,
      `${proxy}/smb/${smbId}/Night%20Ferry/01%20First.m4a`);
    assert.equal(both.same, true);
    assert.ok(both.blocks < both.plain && both.blocks <= 2, JSON.stringify(both));
  });

  let albums;
  test('a folder library and a guest SMB library are scanned and ingested', async () => {
    const report = await inPage(`await ops.allowFolder({ path: args[0] });
      const fsId = ops.addFilesystemLibrary({ rootPath: args[0], friendlyName: 'Music folder' });
      const smbId = await ops.addSmbLibrary({ host: '127.0.0.1', port: args[1], share: 'guest', friendlyName: 'Guest share' });
      const scans = [ops.queueScanThenIngest({ libraryId: fsId }), ops.queueScanThenIngest({ libraryId: smbId })];
      const done = await Promise.all(scans.map((job) => job.finished));
      await ops.jobsSettled();
      return { scans: done.map((j) => [j.status, j.result]), imported: [ops.getLibrary(fsId).importedAt, ops.getLibrary(smbId).importedAt].every(Boolean) };`,
      local(), smbPort);
    assert.deepEqual(report.scans, [
      ['done', { scanned: { albums: 1 }, added: { albums: 1 }, skipped: 0, missing: 0 }],
      // The share's root holds empty.mp3: a folder of its own, which fails to read.
      ['done', { scanned: { albums: 2 }, added: { albums: 2 }, skipped: 0, missing: 0 }]
    ]);
    assert.equal(report.imported, true);
    albums = await inPage(`const albums = (await ops.musicDb.albums.toArray()).sort((a, b) => a.title.localeCompare(b.title));
      return Promise.all(albums.map(async (a) => ({ albumId: a.albumId, title: a.title, albumartist: a.albumartist, year: a.year, duration: a.duration, updatedAt: a.updatedAt,
        tracks: (await ops.musicDb.tracks.where('albumId').equals(a.albumId).sortBy('trackId')).map((t) => [t.title, t.track.no, t.duration, t.sourceType]).sort((x, y) => x[1] - y[1]) })));`);
    assert.deepEqual(albums.map(({ albumId, updatedAt, ...a }) => a), [
      { title: 'Harbour Lights', albumartist: 'Mara Quill', year: 2004, duration: 24, tracks: expectedTracks('Harbour Lights', 'filesystem') },
      { title: 'Night Ferry', albumartist: 'Olu Banks', year: 2019, duration: 24, tracks: expectedTracks('Night Ferry', 'smb') }
    ]);
  });

  async function pagesShowTheAlbums() {
    await app.navigate('velmar-app://localhost/app');
    const titles = await app.waitFor(`const t = [...document.querySelectorAll('[data-testid="album-title-link"]')].map((a) => a.textContent.trim());
      return t.includes('Harbour Lights') && t.includes('Night Ferry') && t;`, 30000);
    assert.ok(titles.length >= 2);
    for (const album of albums) {
      await app.navigate(`velmar-app://localhost/app/album/${album.albumId}`);
      const shown = await app.waitFor(`const rows = [...document.querySelectorAll('[data-testid="track-card"]')];
        return rows.length === 6 && {
          title: document.querySelector('[data-testid="album-title"]').textContent.trim(),
          artist: document.querySelector('[data-testid="album-page-artist"]').textContent.trim(),
          meta: document.querySelector('[data-testid="album-meta"]').textContent.replace(/\\s+/g, ' ').trim(),
          rows: rows.map((r) => [r.querySelector('[data-testid="track-number"]').textContent.trim(), r.querySelector('[data-testid="track-title"]').textContent.trim()])
        };`, 30000);
      assert.deepEqual(shown, {
        title: album.title,
        artist: album.albumartist,
        meta: `${album.year} • 6 tracks • 0 min`,
        rows: album.tracks.map(([title, no]) => [String(no), title])
      });
    }
  }

  test('their albums show on the home and album pages with the tags\' titles and track numbers', async () => {
    await pagesShowTheAlbums();
  });

  test('after a restart they are still there, and nothing is read again', async () => {
    await start();
    // The start ingests every enabled library: nothing is waiting, so nothing is read or written.
    await app.waitFor('return !document.querySelector(\'a[title="Library operation in progress..."]\') && !!document.querySelector(\'[data-testid="top-bar"]\')', 60000);
    const again = await inPage(`return ((await ops.musicDb.albums.toArray()).sort((a, b) => a.title.localeCompare(b.title))).map((a) => [a.albumId, a.updatedAt, a.tracks]);`);
    assert.deepEqual(again, albums.map((a) => [a.albumId, a.updatedAt, 6]));
    assert.equal(await inPage('return await ops.musicDb.tracks.count();'), 12);
    await pagesShowTheAlbums();
  });
}
