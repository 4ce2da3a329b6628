// The import in the real program against real sources that hold awkward collections: a folder
// library whose root holds files and a named pipe, a real smbd with same-titled tracks, Opus
// and WAV files and files its guest cannot read, the same album served as a folder, a share
// and by a real minidlna in other orders, and scripted media servers whose containers list
// themselves and whose counts lie. Every file arrives once, or is listed among the library's
// import errors with why; no wait is without end. Runs inside a network namespace of its own.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { insideNamespace } from './lib/private-lan.mjs';

const LAN = '10.78.0.1';
const PAGING_SERVER = '10.78.0.2';
const LOOPING_SERVER = '10.78.0.3';

const SETUP = [
  'ip link set lo up', 'ip link add v0 type veth peer name v1',
  // minidlna's UDN comes from the address of its interface.
  'ip link set v0 address 02:00:00:00:00:01', 'ip link set v1 address 02:00:00:00:00:02',
  `ip addr add ${LAN}/24 dev v0`, `ip addr add ${PAGING_SERVER}/24 dev v0`, `ip addr add ${LOOPING_SERVER}/24 dev v0`,
  'ip link set v0 up', 'ip link set v1 up', 'ip route add default dev v0', 'ip route add 239.0.0.0/8 dev v0'
].join(' && ');

if (await insideNamespace(import.meta.url, { name: 'the import of awkward collections, in a network namespace of its own', timeout: 600000, mark: 'VELMAR_IMPORT_SOURCES_NETNS', setup: SETUP })) {
  const { startSamba, freePort } = await import('./lib/samba.mjs');
  const { startImportSession } = await import('./lib/import-session.mjs');
  const { startBrowseServer } = await import('../fakes/browse-server.mjs');

  function tone(path, seconds, tags = {}) {
    mkdirSync(join(path, '..'), { recursive: true });
    const metadata = Object.entries(tags).flatMap(([k, v]) => ['-metadata', `${k}=${v}`]);
    execFileSync('ffmpeg', ['-loglevel', 'error', '-y', '-f', 'lavfi', '-i', `sine=frequency=440:duration=${seconds}`, ...metadata, path]);
  }
  /** A folder's names in the order the file system lists them (not sorted). */
  const listingOrder = (dir) => execFileSync('ls', ['-U', dir], { encoding: 'utf8' }).split('\n').filter(Boolean);
  const until = async (what, check, timeoutMs = 60000) => {
    for (const end = Date.now() + timeoutMs; ; ) {
      const value = await check();
      if (value) return value;
      if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
      await new Promise((r) => setTimeout(r, 100));
    }
  };

  let work, session, app, samba, smbPort, proxyPort, minidlna, paging, looping;
  const dir = (...parts) => join(work, ...parts);
  const ids = {};

  /**
   * "Mixed Bag": no album-artist tag, each track by its own artist. The file the folder lists
   * first is not the first by name (the order minidlna gives), nor the album's first track.
   */
  function mixedBag() {
    const bag = dir('shared', 'Mixed Bag');
    mkdirSync(bag, { recursive: true });
    let names = [];
    for (let attempt = 0; ; attempt++) {
      names = ['a', 'b', 'c', 'd'].map((n) => `${n}${attempt}.mp3`);
      for (const n of names) writeFileSync(join(bag, n), '');
      const listed = listingOrder(bag);
      if (listed[0] !== [...listed].sort()[0]) break;
      for (const n of names) rmSync(join(bag, n));
    }
    const listed = listingOrder(bag);
    // Track 1 is neither the first listed nor the first by name.
    const byName = [...listed].sort();
    const first = listed.find((n) => n !== listed[0] && n !== byName[0]);
    const order = [first, ...listed.filter((n) => n !== first)];
    order.forEach((name, i) => tone(join(bag, name), 2, { title: `Piece ${i + 1}`, artist: `Artist ${i + 1}`, album: 'Mixed Bag', track: `${i + 1}` }));
    return { bag, trackOne: first, artistOfTrackOne: 'Artist 1' };
  }

  /** Disc 1 and disc 2 both open with "Intro". */
  function twoDiscs(folder, albumTitle) {
    const t = (name, disc, no, title) => tone(join(folder, name), 1, { title, artist: 'Vera', album_artist: 'Vera', album: albumTitle, disc: `${disc}/2`, track: `${no}` });
    t('1-1.mp3', 1, 1, 'Intro');
    t('1-2.mp3', 1, 2, 'Song');
    t('2-1.mp3', 2, 1, 'Intro');
    t('2-2.mp3', 2, 2, 'Outro');
  }

  function startMinidlna() {
    const root = dir('minidlna');
    mkdirSync(join(root, 'db'), { recursive: true });
    writeFileSync(join(root, 'minidlna.conf'), [
      `media_dir=A,${dir('shared')}`, `media_dir=A,${dir('dlnaonly')}`, `db_dir=${join(root, 'db')}`, `log_dir=${root}`,
      'port=8200', 'network_interface=v0', 'friendly_name=Velmar Test Server', 'inotify=no', ''
    ].join('\n'));
    const child = spawn('minidlnad', ['-S', '-f', join(root, 'minidlna.conf'), '-P', join(root, 'minidlna.pid'), '-R'], { stdio: 'ignore' });
    const exited = new Promise((r) => (child.exitCode !== null ? r() : child.on('exit', r)));
    return {
      async stop() {
        child.kill('SIGTERM');
        const bound = setTimeout(() => child.kill('SIGKILL'), 5000);
        await exited;
        clearTimeout(bound);
      }
    };
  }

  // Scripted servers. Paging: "Album" holds 1199 albums, every page claiming NumberReturned 1.
  const container = (id, parentID, title, cls = 'object.container.album.musicAlbum') => ({ container: true, id, parentID, title, class: cls });
  const item = (server, id, parentID, title, file) => ({ id, parentID, title, res: `http://${server}:8200/MediaItems/${file}` });
  function pagingTree(id) {
    if (id === '1') return [container('A', '1', 'Album', 'object.container')];
    if (id === 'A') return Array.from({ length: 1199 }, (_, i) => container(`A$${i}`, 'A', `Album ${i}`));
    return [];
  }
  // Looping: an album that lists itself, two albums that list each other; item pages claim -1.
  function loopingTree(id) {
    const s = LOOPING_SERVER;
    if (id === '1') return [container('A', '1', 'Album', 'object.container')];
    if (id === 'A') return [container('Self', 'A', 'Self Loop'), container('PairA', 'A', 'Pair')];
    if (id === 'Self') return [item(s, 'S1', 'Self', 'Self One', 'self1.mp3'), item(s, 'S2', 'Self', 'Self Two', 'self2.mp3'), container('Self', 'Self', 'Self Loop')];
    if (id === 'PairA') return [item(s, 'P1', 'PairA', 'Pair One', 'pair1.mp3'), container('PairB', 'PairA', 'Pair B', 'object.container')];
    if (id === 'PairB') return [item(s, 'P2', 'PairB', 'Pair Two', 'pair2.mp3'), container('PairA', 'PairB', 'Pair', 'object.container')];
    return [];
  }
  const paged = (tree, claim) => (objectId, start, count) => {
    const all = tree(objectId);
    return { entries: all.slice(start, start + count), totalMatches: all.length, numberReturned: claim };
  };

  const inPage = (body, ...a) => session.inPage(body, ...a);
  /** The operations in the page again (a page load drops them), with the SMB proxy's address. */
  async function attach() {
    await session.attach();
    await inPage('await ops.restartSmbProxy({ stop: false }); return true;');
  }
  /** Runs one job kind for a library and waits for it and for whatever it chained. */
  const run = (kind, libraryId) => inPage(`const job = ops[args[0]]({ libraryId: args[1] }); await job.finished; await ops.jobsSettled(); return { status: job.status, result: job.result ?? null, error: job.error?.message ?? null, warnings: job.errors };`, kind, libraryId);
  const albumsNamed = (title) => inPage(`const albums = (await ops.musicDb.albums.toArray()).filter((a) => a.title === args[0]);
    const at = (t) => [t.disk.no, t.track.no || 1e9, t.title];
    const order = (x, y) => { const [a, b] = [at(x), at(y)]; return a[0] - b[0] || a[1] - b[1] || a[2].localeCompare(b[2]); };
    return Promise.all(albums.map(async (a) => ({ ...a, rows: (await ops.musicDb.tracks.where('albumId').equals(a.albumId).toArray()).sort(order) })));`, title);
  const folderOf = (sourceId) => inPage('return (await ops.musicDb.folders.get(args[0])) ?? null;', sourceId);
  const folderTitled = (title) => inPage('return (await ops.musicDb.folders.toArray()).find((f) => f.title === args[0]) ?? null;', title);

  before(async () => {
    work = mkdtempSync(join(tmpdir(), 'velmar-import-sources-'));
    chmodSync(work, 0o755);
    // A folder library: two loose files in its root, a folder with a named pipe, Opus and WAV.
    tone(dir('local', 'loose 1.mp3'), 1, { title: 'Loose One', artist: 'Lou', album: 'Loose Ends', track: '1' });
    tone(dir('local', 'loose 2.mp3'), 1, { title: 'Loose Two', artist: 'Lou', album: 'Loose Ends', track: '2' });
    tone(dir('local', 'Pipe', 'a.mp3'), 1, { title: 'Beside The Pipe', artist: 'Pia', album: 'Pipe' });
    execFileSync('mkfifo', [dir('local', 'Pipe', 'x.mp3')]);
    tone(dir('local', 'Formats', '1 long.opus'), 30, { title: 'Long Opus', artist: 'Fay', album: 'Formats', track: '1' });
    tone(dir('local', 'Formats', '2 tone.wav'), 3);
    // The SMB-only share: same-titled tracks, Opus and WAV, files its guest cannot read.
    twoDiscs(dir('smbonly', 'Two Rooms'), 'Two Rooms');
    tone(dir('smbonly', 'Opus', '1 long.opus'), 30, { title: 'Long Opus', artist: 'Oz', album: 'Opus', track: '1' });
    tone(dir('smbonly', 'Opus', '2 tone.wav'), 3);
    for (const n of [1, 2, 3]) tone(dir('smbonly', 'Locked', `${n}.mp3`), 1, { title: `Locked ${n}`, artist: 'Lee', album: 'Locked', track: `${n}` });
    for (const n of [1, 2]) tone(dir('smbonly', 'All Locked', `${n}.mp3`), 1, { title: `Shut ${n}`, artist: 'Sam', album: 'All Locked', track: `${n}` });
    // Served three ways: as a folder library, as a share and by minidlna.
    ids.bag = mixedBag();
    // Served by minidlna only: same-titled tracks, a WAV file.
    twoDiscs(dir('dlnaonly', 'Three Rooms'), 'Three Rooms');
    tone(dir('dlnaonly', 'Waves', 'surf.wav'), 3, { title: 'Surf', artist: 'Wade', album: 'Waves' });
    execFileSync('chmod', ['-R', 'a+rX', work]);
    for (const n of [1, 2]) chmodSync(dir('smbonly', 'All Locked', `${n}.mp3`), 0);

    [smbPort, proxyPort] = [await freePort(), await freePort()];
    samba = await startSamba({ root: dir('samba'), port: smbPort, shares: { smbonly: { path: dir('smbonly') }, shared: { path: dir('shared') } } });
    minidlna = startMinidlna();
    session = await startImportSession({ env: { SMB_PROXY_PORT: String(proxyPort) } });
    app = session.app;
    await attach();
  });

  after(async () => {
    await session?.stop();
    await samba?.stop();
    await minidlna?.stop();
    await paging?.close();
    await looping?.close();
    if (work) rmSync(work, { recursive: true, force: true });
  });

  test('a folder library: the root\'s own files are its album, a named pipe is left out with its own error, Opus and WAV carry their durations', async () => {
    ids.local = await inPage('await ops.allowFolder({ path: args[0] }); return ops.addFilesystemLibrary({ rootPath: args[0], friendlyName: "Local" });', dir('local'));
    const scan = await run('queueScanThenIngest', ids.local);
    assert.equal(scan.status, 'done');
    const [loose] = await albumsNamed('Loose Ends');
    assert.deepEqual([loose.tracks, loose.rows.map((t) => t.title)], [2, ['Loose One', 'Loose Two']]);
    const [pipe] = await albumsNamed('Pipe');
    assert.deepEqual(pipe.rows.map((t) => t.title), ['Beside The Pipe']);
    const [formats] = await albumsNamed('Formats');
    assert.deepEqual(formats.rows.map((t) => [t.title, t.duration]), [['Long Opus', 30], ['2 tone', 3]]);
    assert.equal(formats.duration, 33);
    // Later jobs run: the pipe held nothing up.
    assert.equal((await run('queueIngestJob', ids.local)).status, 'done');
    const pipeError = `failed to read file ${dir('local', 'Pipe', 'x.mp3')}: not a regular file (a named pipe)`;
    assert.deepEqual((await folderOf(dir('local', 'Pipe'))).fileErrors, [{ path: dir('local', 'Pipe', 'x.mp3'), message: pipeError }]);
    // The library's page lists it after the jobs have ended.
    await app.navigate(`velmar-app://localhost/app/library/${encodeURIComponent(ids.local)}`);
    const shown = await app.waitFor(`const rows = [...document.querySelectorAll('[data-testid="library-import-error"]')];
      return rows.length > 0 && { title: document.querySelector('[data-testid="library-import-errors-title"]').textContent.trim(),
        rows: rows.map((r) => [r.querySelector('[data-testid="library-import-error-path"]').textContent.trim(), r.querySelector('[data-testid="library-import-error-message"]').textContent.trim()]) };`, 30000);
    assert.deepEqual(shown, { title: 'Import Errors (1)', rows: [[dir('local', 'Pipe', 'x.mp3'), pipeError]] });
    await attach();
  });

  test('an SMB share: same-titled tracks all kept, Opus and WAV durations, an unreadable first file does not fail its folder, a failed folder is read again by Refresh', async () => {
    ids.smbonly = await inPage('return await ops.addSmbLibrary({ host: "127.0.0.1", port: args[0], share: "smbonly", friendlyName: "SMB only" });', smbPort);
    const scan = await run('queueScanJob', ids.smbonly);
    assert.deepEqual(scan.result, { scanned: { albums: 4 }, added: { albums: 4 }, skipped: 0, missing: 0 });
    // The file the folder lists first becomes unreadable for the share's guest.
    const firstListed = (await folderTitled('Locked')).items[0].path;
    chmodSync(dir('smbonly', firstListed), 0);
    const ingest = await run('queueIngestJob', ids.smbonly);
    assert.equal(ingest.status, 'done');

    const [rooms] = await albumsNamed('Two Rooms');
    assert.ok(rooms, JSON.stringify(ingest.warnings));
    assert.deepEqual(rooms.rows.map((t) => [t.disk.no, t.track.no, t.title]), [[1, 1, 'Intro'], [1, 2, 'Song'], [2, 1, 'Intro'], [2, 2, 'Outro']]);
    assert.equal(new Set(rooms.rows.map((t) => t.trackId)).size, 4);
    assert.equal(rooms.tracks, 4);

    const [opus] = await albumsNamed('Opus');
    assert.deepEqual(opus.rows.map((t) => [t.title, t.duration, t.codec]), [['Long Opus', 30, 'Opus'], ['2 tone', 3, 'PCM']]);

    const [lockedAlbum] = await albumsNamed('Locked');
    assert.deepEqual(lockedAlbum.rows.map((t) => t.sourceRef).sort(), ['Locked/1.mp3', 'Locked/2.mp3', 'Locked/3.mp3'].filter((p) => p !== firstListed));
    const lockedFolder = await folderTitled('Locked');
    assert.equal(lockedFolder.synced, 2);
    assert.deepEqual(lockedFolder.fileErrors.map((e) => e.path), [firstListed]);

    const shut = () => folderTitled('All Locked');
    assert.equal((await shut()).synced, 3);
    for (const n of [1, 2]) chmodSync(dir('smbonly', 'All Locked', `${n}.mp3`), 0o644);
    assert.equal((await run('queueScanThenIngest', ids.smbonly)).status, 'done');
    assert.equal((await shut()).synced, 2);
    const [opened] = await albumsNamed('All Locked');
    assert.deepEqual(opened.rows.map((t) => t.title), ['Shut 1', 'Shut 2']);
  });

  test('the same files as a folder, a share and on minidlna, each listing them in its own order, are one album with every track; re-reads count only their own rows', async () => {
    const description = await inPage('return await ops.createUpnpDevice({ url: args[0] }).getDeviceDescription();', `http://${LAN}:8200/rootDesc.xml`);
    // minidlna has indexed every file it serves: 4 + 4 + 1.
    await until('minidlna\'s index', () => inPage(`const out = await ops.createUpnpDevice({ url: args[0] }).callAction('ContentDirectory', 'Browse', { ObjectID: '1$4', BrowseFlag: 'BrowseDirectChildren', Filter: '*', StartingIndex: 0, RequestedCount: 1, SortCriteria: '' }); return out.TotalMatches === '9';`, `http://${LAN}:8200/rootDesc.xml`));
    ids.shared = await inPage('await ops.allowFolder({ path: args[0] }); return ops.addFilesystemLibrary({ rootPath: args[0], friendlyName: "Shared folder" });', dir('shared'));
    ids.sharedSmb = await inPage('return await ops.addSmbLibrary({ host: "127.0.0.1", port: args[0], share: "shared", friendlyName: "Shared share" });', smbPort);
    ids.dlna = await inPage('return await ops.addDlnaLibrary({ device: { ...args[0], location: args[1] }, ip: args[2], friendlyName: args[0].friendlyName });', description, `http://${LAN}:8200/rootDesc.xml`, LAN);
    const runs = [];
    for (const id of [ids.shared, ids.sharedSmb, ids.dlna]) runs.push(await run('queueScanThenIngest', id));
    assert.deepEqual(runs.map((r) => r.status), ['done', 'done', 'done']);

    const bag = await albumsNamed('Mixed Bag');
    assert.equal(bag.length, 1, JSON.stringify(bag.map((a) => [a.albumId, a.albumartist, a.tracks])));
    assert.deepEqual([bag[0].albumartist, bag[0].tracks, bag[0].rows.length, bag[0].libraryIds], [ids.bag.artistOfTrackOne, 4, 4, [ids.shared, ids.sharedSmb, ids.dlna]]);

    // Only on minidlna: same-titled tracks and a WAV file's duration.
    const [rooms] = await albumsNamed('Three Rooms');
    assert.ok(rooms, JSON.stringify([runs[2], await inPage('return (await ops.musicDb.albums.toArray()).map((a) => a.title);')]));
    assert.deepEqual(rooms.rows.map((t) => [t.disk.no, t.track.no, t.title, t.sourceType]), [[1, 1, 'Intro', 'dlna'], [1, 2, 'Song', 'dlna'], [2, 1, 'Intro', 'dlna'], [2, 2, 'Outro', 'dlna']]);
    assert.equal(new Set(rooms.rows.map((t) => t.trackId)).size, 4);
    // A WAV file is not read for tags: it is known by its media name.
    const wav = await inPage('return (await ops.musicDb.tracks.toArray()).filter((t) => t.container === "WAV" && t.sourceType === "dlna").map((t) => t.duration);');
    assert.deepEqual(wav, [3]);

    // A file goes; each library's Refresh, again and again, leaves the album its three tracks.
    const gone = listingOrder(ids.bag.bag).find((n) => n !== ids.bag.trackOne);
    rmSync(join(ids.bag.bag, gone));
    for (const id of [ids.shared, ids.sharedSmb, ids.shared, ids.sharedSmb]) {
      assert.equal((await run('queueScanThenIngest', id)).status, 'done');
      const [again] = await albumsNamed('Mixed Bag');
      assert.deepEqual([again.tracks, again.rows.length, new Set(again.rows.map((t) => t.sourceRef)).size], [3, 3, 3], `after the refresh of ${id}`);
    }
  });

  test('media servers whose containers list themselves or each other, or whose counts lie, are read in bounded calls with every entry once', async () => {
    // minidlna listens on port 8200 of every address: the scripted servers take its place.
    await minidlna.stop();
    minidlna = undefined;
    const media = Object.fromEntries(['self1', 'self2', 'pair1', 'pair2'].map((name, i) => {
      tone(dir('media', `${name}.mp3`), 1, { title: name, artist: 'Loop', album: i < 2 ? 'Self Loop' : 'Pair', track: `${(i % 2) + 1}` });
      return [`${name}.mp3`, readFileSync(dir('media', `${name}.mp3`))];
    }));
    paging = await startBrowseServer({ listen: { host: PAGING_SERVER, port: 8200 }, browse: paged(pagingTree, 1) });
    looping = await startBrowseServer({ listen: { host: LOOPING_SERVER, port: 8200 }, browse: paged(loopingTree, -1), media });
    const addScripted = (ip, name) => inPage('return await ops.addDlnaLibrary({ device: { UDN: args[2], location: `http://${args[0]}:8200/rootDesc.xml` }, ip: args[0], friendlyName: args[1] });', ip, name, `uuid:scripted-${name}`);
    const pagingId = await addScripted(PAGING_SERVER, 'paging');
    const scan = await run('queueScanJob', pagingId);
    assert.deepEqual([scan.status, scan.error], ['done', null]);
    assert.deepEqual(scan.result, { scanned: { albums: 1199 }, added: { albums: 1199 }, skipped: 0, missing: 0 });
    // Container "1" once, then twelve pages of a hundred albums.
    assert.equal(paging.calls.length, 13);

    const loopingId = await addScripted(LOOPING_SERVER, 'looping');
    const ingest = await run('queueScanThenIngest', loopingId);
    assert.equal(ingest.status, 'done');
    const [self] = await albumsNamed('Self Loop');
    assert.deepEqual(self.rows.map((t) => t.title), ['self1', 'self2']);
    const [pair] = await albumsNamed('Pair');
    assert.deepEqual(pair.rows.map((t) => t.title), ['pair1', 'pair2']);
    // Each album container and each container below it is read once per listing: the scan's two, then two passes over three.
    assert.ok(looping.calls.length <= 2 + 2 * 3, JSON.stringify(looping.calls));
  });
}
