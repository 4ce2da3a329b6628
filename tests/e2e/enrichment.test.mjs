// Enrichment in the real program against the loopback metadata fakes, which keep the web
// service's limit (503 to a request under 1 s after the previous one): FLAC albums tagged with the
// fixtures' ids are scanned and ingested, the enrichment chained to the ingest completes them from
// the web service, and the album page shows the archive's cover, fetched over TLS through the
// archive's redirect with the fakes' test CA in the program's trust bundle. Runs inside a network
// namespace of its own (loopback, and a veth pair with a default route so the web view counts
// itself online while no traffic leaves); the program runs in a private mount namespace inside it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { insideNamespace } from './lib/private-lan.mjs';

if (await insideNamespace(import.meta.url, { name: 'enrichment in the real program, in a network namespace of its own', timeout: 600000, mark: 'VELMAR_ENRICH_NETNS', setup: 'ip link set lo up && ip link add v0 type veth peer name v1 && ip addr add 10.79.0.1/24 dev v0 && ip link set v0 up && ip link set v1 up && ip route add default dev v0' })) {
  const { startDesktop, freshProfile } = await import('./lib/desktop.mjs');
  const { launch } = await import('./lib/webdriver.mjs');
  const { interfaceBundle } = await import('./lib/interface-bundle.mjs');
  const { startProgramFakes } = await import('./lib/metadata-fakes.mjs');
  const { writeTaggedAlbum } = await import('./lib/tagged-flac.mjs');
  const { FIXTURES } = await import('../fakes/metadata-services.mjs');

  const id = (prefix, n) => `${prefix}-0000-4000-8000-${String(n).padStart(12, '0')}`;
  const MIRA = id('7e57e125', 3);
  const OTTO = id('7e57e125', 4);
  const ADA = id('7e57e125', 2);
  const DF = { group: id('d0b1e000', 201), release: id('d0b1e000', 211) };
  const NS = { group: id('4e1e0000', 401), release: id('4e1e0000', 411) };
  const LOST = { group: id('deadbeef', 404), release: id('deadbeef', 414) };

  const ALBUMS = [
    {
      folder: 'Double Feature', title: 'Double Feature', albumartist: 'Mira Vale & Otto Kern', date: '2004', releaseGroupId: DF.group, releaseId: DF.release, albumArtistId: MIRA,
      tracks: [1, 2, 3, 4, 5, 6].map((n) => ({ title: `Reel ${n}`, disc: n <= 3 ? 1 : 2, no: ((n - 1) % 3) + 1, trackId: id('d0b1b000', n), recordingId: id('d0b1a000', n) }))
    },
    {
      folder: 'Night Shift', title: 'Night Shift', albumartist: 'Ada Loop', date: '2011', releaseGroupId: NS.group, releaseId: NS.release, albumArtistId: ADA,
      tracks: [{ title: 'Clock In', disc: 1, no: 1 }, { title: 'Clock Out', disc: 1, no: 2 }]
    },
    {
      folder: 'Lost Tapes', title: 'Lost Tapes', albumartist: 'Nobody Known', date: '1999', releaseGroupId: LOST.group, releaseId: LOST.release, albumArtistId: id('7e57e125', 9),
      tracks: [{ title: 'Gone', disc: 1, no: 1 }]
    }
  ];

  let desktop, profile, app, services, work, bundle;

  before(async () => {
    work = mkdtempSync(join(tmpdir(), 'velmar-enrich-e2e-'));
    chmodSync(work, 0o755);
    for (const album of ALBUMS) writeTaggedAlbum(join(work, 'music'), album);
    bundle = await interfaceBundle('tests/e2e/lib/import-operations.ts', 'VelmarImport');
    services = await startProgramFakes();
    desktop = await startDesktop();
    profile = freshProfile(desktop);
    app = await launch(desktop, profile, { wrap: services.wrap });
    await app.waitForLanding(undefined, 60000);
    await app.exec('localStorage.setItem("service-endpoints", arguments[0])', services.endpoints);
    await app.exec(bundle);
    assert.deepEqual(await app.evaluate('await window.VelmarImport.openMusicDb(); await window.VelmarImport.loadLibraryRegistry(); return true;'), { ok: true });
  });

  after(async () => {
    await app?.close();
    await desktop?.stop();
    await services?.close();
    if (work) rmSync(work, { recursive: true, force: true });
  });

  const inPage = async (body, ...a) => {
    const answer = await app.evaluate(`const ops = window.VelmarImport; ${body}`, ...a);
    if ('err' in answer) throw new Error(`in the page: ${JSON.stringify(answer.err)}`);
    return answer.ok;
  };

  let libraryId;
  let progress;
  test('the tagged albums are scanned and ingested, and the enrichment chained to the ingest completes them', async () => {
    const report = await inPage(`await ops.allowFolder({ path: args[0] });
      const libraryId = ops.addFilesystemLibrary({ rootPath: args[0], friendlyName: 'Tagged music' });
      // Every progress item the enrichment job takes in, as the library page shows it.
      const seen = [];
      const debug = console.debug;
      console.debug = (...parts) => {
        if (parts[0] === 'ENRICH LIBRARY PROGRESS |') seen.push('Enriching album ' + parts[1].current + ' of ' + parts[1].total);
        debug.apply(console, parts);
      };
      const scan = ops.queueScanThenIngest({ libraryId });
      await scan.finished;
      await ops.jobsSettled();
      console.debug = debug;
      return { libraryId, scan: [scan.status, scan.result], seen };`, join(work, 'music'));
    libraryId = report.libraryId;
    progress = report.seen;
    assert.deepEqual(report.scan, ['done', { scanned: { albums: 3 }, added: { albums: 3 }, skipped: 0, missing: 0 }]);
    const ws = services.fakes.webServiceLog();
    // In key order: Night Shift, Double Feature, then the group the service does not know.
    assert.deepEqual(ws.map((e) => [e.path, e.status]), [
      [`/ws/2/release-group/${NS.group}`, 200], [`/ws/2/release/${NS.release}`, 200],
      [`/ws/2/release-group/${DF.group}`, 200], [`/ws/2/release/${DF.release}`, 200],
      [`/ws/2/release-group/${LOST.group}`, 404]
    ]);
    assert.ok(ws[2].time - ws[1].time >= 2500 && ws[4].time - ws[3].time >= 2500, 'albums 2500 ms apart');
    assert.equal(ws.filter((e) => e.status === 503).length, 0);
    for (let i = 1; i < ws.length; i++) assert.ok(ws[i].time - ws[i - 1].time >= 1000, `requests ${i - 1} and ${i} arrived ${ws[i].time - ws[i - 1].time} ms apart`);
  });

  test('the database holds the matched albums with the service\'s data and the unknown group marked', async () => {
    const rows = await inPage(`const albums = await ops.musicDb.albums.toArray();
      return Promise.all(albums.map(async (a) => ({ ...a, trackRows: (await ops.musicDb.tracks.where('albumId').equals(a.albumId).toArray()).sort((x, y) => x.trackId.localeCompare(y.trackId)) })));`);
    const byGroup = Object.fromEntries(rows.map((r) => [r.musicbrainz_releasegroupid, r]));
    const df = byGroup[DF.group];
    assert.equal(df.albumId, `album-${DF.group}`);
    assert.deepEqual(
      [df.title, df.year, df.genre, df.styles, df.disks, df.country, df.musicbrainz_albumid, df.musicbrainz_albumartistid, df.musicbrainz.status, df.musicbrainz.source],
      ['Double Feature', 2005, 'jazz-blues', ['bossa nova'], 2, 'DE', DF.release, [MIRA, OTTO], 'matched', 'api']
    );
    const recordings = df.trackRows.map((t) => [t.disk.no, t.track.no, t.title, t.musicbrainz_recordingid]).sort((a, b) => a[0] - b[0] || a[1] - b[1]);
    assert.deepEqual(recordings, [
      [1, 1, 'Opening Reel', id('d0b1a000', 1)], [1, 2, 'Second Act', id('d0b1a000', 2)], [1, 3, 'Intermission', id('d0b1a000', 3)],
      [2, 1, 'Matinee', id('d0b1a000', 4)], [2, 2, 'Late Show', id('d0b1a000', 5)], [2, 3, 'Credits', id('d0b1a000', 6)]
    ]);
    const ns = byGroup[NS.group];
    assert.deepEqual([ns.year, ns.genre, ns.styles, ns.format, ns.musicbrainz.status], [2011, 'electronic', ['techno', 'detroit'], 'ep', 'matched']);
    assert.deepEqual(ns.trackRows.map((t) => t.musicbrainz_recordingid), [id('4e1ea000', 1), id('4e1ea000', 2)]);
    const lost = byGroup[LOST.group];
    assert.deepEqual([lost.musicbrainz.status, lost.musicbrainz.source, lost.musicbrainz.enrichError], ['tagged', 'file', 'HTTP 404']);
    assert.match(lost.musicbrainz.matchedAt, /^\d{4}-\d\d-\d\dT/);
    assert.deepEqual(progress, ['Enriching album 1 of 3', 'Enriching album 2 of 3', 'Enriching album 3 of 3']);
  });

  test('the album page shows the front cover, stored as <albumId>-cover.png, fetched over https through the redirect', async () => {
    const albumId = `album-${DF.group}`;
    await app.navigate(`velmar-app://localhost/app/album/${albumId}`);
    await app.waitFor('return document.querySelector("[data-testid=album-cover][data-state=image] img")?.src?.startsWith("blob:") === true', 30000);
    const stored = readFileSync(join(profile.XDG_DATA_HOME, 'org.velmar.app', 'covers', `${albumId}-cover.png`));
    assert.ok(stored.equals(readFileSync(join(FIXTURES, 'images', 'cover-250.png'))));
    // Other views (the home page's cards) may ask for the other albums' covers: only this release's requests count.
    const archive = services.fakes.log.filter((e) => e.service !== 'ws' && e.path.includes(DF.release)).map((e) => [e.service, e.path, e.status]);
    assert.deepEqual(archive, [
      ['caa', `/caa/release/${DF.release}`, 200],
      ['image', `/release/${DF.release}/cover-250.png`, 307],
      ['download', `/download/${DF.release}/cover-250.png`, 200]
    ]);
    assert.equal(services.fakes.log.find((e) => e.service === 'image').headers['user-agent'], 'Velmar/0.9 ( https://velmar.org )');
    assert.ok(libraryId);
  });

  test('the library page follows an enrichment album by album', async () => {
    await app.navigate(`velmar-app://localhost/app/library/${libraryId}`);
    // The start's own ingest, with its enrichment chained, of a library with nothing left to do.
    await app.waitFor('return document.querySelector("[data-testid=btn-library-enrich]")?.dataset.active === "false"', 60000);
    // The albums set back to tagged, so that Enrich has all three to do again.
    await app.exec(bundle);
    assert.equal(await inPage(`await ops.openMusicDb();
      const albums = await ops.musicDb.albums.toArray();
      for (const a of albums) await ops.musicDb.albums.update(a.albumId, { 'musicbrainz.status': 'tagged', 'musicbrainz.enrichError': undefined });
      return albums.length;`), 3);
    // Every state of the progress line, as the page draws it.
    await app.exec(`window.__enrichSeen = [];
      new MutationObserver(() => {
        const line = document.querySelector('[data-testid=enrich-progress-line]');
        const bar = document.querySelector('[data-testid=enrich-progress]');
        if (!line) return;
        const seen = [line.textContent.trim(), Number(bar?.value), Number(bar?.max)];
        if (JSON.stringify(seen) !== JSON.stringify(window.__enrichSeen.at(-1))) window.__enrichSeen.push(seen);
      }).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });`);
    await app.click(await app.findCss('[data-testid=btn-library-enrich]'));
    await app.waitFor('return window.__enrichSeen.length > 0 && document.querySelector("[data-testid=btn-library-enrich]")?.dataset.active === "false"', 60000);
    const seen = await app.exec('return window.__enrichSeen');
    // Each album but the last stays shown through the pause before the next; the last may end the job at once.
    assert.deepEqual(seen.slice(0, 2), [['Enriching album 1 of 3', 1, 3], ['Enriching album 2 of 3', 2, 3]]);
    assert.ok(seen.length <= 3 && (seen.length === 2 || seen[2][0] === 'Enriching album 3 of 3'), JSON.stringify(seen));
  });
}
